// Element lookups: one element by id, the elements a filter keeps, and their count. The list is loaded
// from the service on first need, also while a change batch is open, so that no lookup answers from a
// list that was never loaded.

#include "element/ElementInternal.h"
#include "foundation/ArgumentValidation.h"
#include "library/LibraryInternal.h"
#include "manager/SharedData.h"
#include "queues/MainQueuePosting.h"

#include <algorithm>
#include <orvexLumoLib/Error.h>
#include <utility>

namespace _orvexLumoLib {

using orvexLumoLib::ResultCallback;
using orvexLumoLib::ResultFuture;
using orvexLumoLib::ValueOrError;

namespace {

// Delivers the worker's list as the operation's result: the completion on the callback queue, then
// the promise.
template <class T, class Convert>
Completion<LibraryInternal::Elements> deliverAs(std::shared_ptr<const LibraryInternal> library,
                                                SharedResultPromise<T> promise, ResultCallback<T> callback,
                                                Convert convert) {
    // The closure owns the library, so it stays alive for as long as a fetch or a filter run is
    // pending, even if the caller lets go of it.
    return [library = std::move(library), promise = std::move(promise), callback = std::move(callback),
            convert](const ValueOrError<LibraryInternal::Elements>& result) {
        // convert runs on a valid result only; an error is rewrapped for T and never reaches it.
        library->notifyValueOrError<T>(promise, callback,
                                       result.isValid() ? ValueOrError<T>(convert(result.value()))
                                                        : ValueOrError<T>(result.error()));
    };
}

// One worker serves the count and both lists. It yields a list of elements in each case, and make
// supplies the completion that turns this list into T.
template <class T>
ResultFuture<T>
listElements(const LibraryInternal& library, LibraryInternal::ElementFilter filter,
             ResultCallback<T> callback,
             Completion<LibraryInternal::Elements> (*make)(std::shared_ptr<const LibraryInternal>,
                                                           SharedResultPromise<T>, ResultCallback<T>)) {
    auto promise = std::make_shared<ResultPromise<T>>();
    // Taken before the work is posted, since the main queue may complete the promise before this
    // function returns.
    auto future = promise->get_future();
    // The lookup is const to its caller, yet the first one may load the list and so change the
    // library's children, hence the cast.
    auto self = std::const_pointer_cast<LibraryInternal>(library._sharedSelf());
    // The caller's filter runs on the background queue and may read the elements through their getters.
    LibraryInternal::ElementFilter callersFilter;
    // A missing filter stays missing. Wrapped, it would test as set, and the code further on could
    // no longer tell that there is nothing to call.
    if (filter) {
        callersFilter = [filter =
                             std::move(filter)](const std::shared_ptr<const orvexLumoLib::Element>& element) {
            // Lives until the filter has returned, so the whole run of the caller's code lies
            // within the scope.
            CallersCodeScope callersCode;
            return filter(element);
        };
    }
    TRunOnMainTQ(self.get(), &LibraryInternal::_elements, std::move(callersFilter),
                 make(self, promise, std::move(callback)));
    return future;
}

// The count is the size of the list that elements() would deliver for the same filter, so the two
// cannot follow different rules; the price is that the list is built and then dropped.
Completion<LibraryInternal::Elements> countOf(std::shared_ptr<const LibraryInternal> library,
                                              SharedResultPromise<uint64_t> promise,
                                              ResultCallback<uint64_t> callback) {
    return deliverAs<uint64_t>(
        std::move(library), std::move(promise), std::move(callback),
        [](const LibraryInternal::Elements& elements) { return static_cast<uint64_t>(elements.size()); });
}

// Vectors of pointers to const and non-const elements do not convert into each other, so a new
// vector is built from the range. The elements themselves are shared, not copied.
Completion<LibraryInternal::Elements> constListOf(std::shared_ptr<const LibraryInternal> library,
                                                  SharedResultPromise<LibraryInternal::ConstElements> promise,
                                                  ResultCallback<LibraryInternal::ConstElements> callback) {
    return deliverAs<LibraryInternal::ConstElements>(
        std::move(library), std::move(promise), std::move(callback),
        [](const LibraryInternal::Elements& elements) {
            return LibraryInternal::ConstElements(elements.begin(), elements.end());
        });
}

Completion<LibraryInternal::Elements> listOf(std::shared_ptr<const LibraryInternal> library,
                                             SharedResultPromise<LibraryInternal::Elements> promise,
                                             ResultCallback<LibraryInternal::Elements> callback) {
    return deliverAs<LibraryInternal::Elements>(
        std::move(library), std::move(promise), std::move(callback),
        [](const LibraryInternal::Elements& elements) { return elements; });
}

// The id is checked before anything is posted. A bad one is caught below and arrives through the
// future and the callback, as a failed fetch does, so callers have one place to look for errors.
template <class T>
ResultFuture<T> findElement(const LibraryInternal& library, const char* id, ResultCallback<T> callback) {
    auto promise = std::make_shared<ResultPromise<T>>();
    auto future = promise->get_future();
    try {
        // The string that checkedId returns is what travels to the main queue, so the caller's
        // buffer need not outlive the call.
        const std::string trimmed = checkedId(id);
        auto self = std::const_pointer_cast<LibraryInternal>(library._sharedSelf());
        Completion<std::shared_ptr<ElementInternal>> found =
            [self, promise, callback](const ValueOrError<std::shared_ptr<ElementInternal>>& result) {
                // An id that no element has is not an error: the result is valid and holds a null
                // pointer.
                self->notifyValueOrError<T>(promise, callback,
                                            result.isValid() ? ValueOrError<T>(T(result.value()))
                                                             : ValueOrError<T>(result.error()));
            };
        TRunOnMainTQ(self.get(), &LibraryInternal::_elementAsync, trimmed, std::move(found));
    } catch (...) {
        library.notifyError<T>(promise, std::move(callback), Detail::errorOfCurrentException());
    }
    return future;
}

} // namespace

// --- Public operations -----------------------------------------------------------------------------------

ResultFuture<uint64_t> LibraryInternal::count(ElementFilter filter, ResultCallback<uint64_t> callback) const {
    return listElements<uint64_t>(*this, std::move(filter), std::move(callback), &countOf);
}

ResultFuture<LibraryInternal::ConstElements>
LibraryInternal::elements(ElementFilter filter, ResultCallback<ConstElements> callback) const {
    return listElements<ConstElements>(*this, std::move(filter), std::move(callback), &constListOf);
}

ResultFuture<LibraryInternal::Elements> LibraryInternal::elements(ElementFilter filter,
                                                                  ResultCallback<Elements> callback) {
    return listElements<Elements>(*this, std::move(filter), std::move(callback), &listOf);
}

ResultFuture<std::shared_ptr<const orvexLumoLib::Element>>
LibraryInternal::element(const char* id,
                         ResultCallback<std::shared_ptr<const orvexLumoLib::Element>> callback) const {
    // T follows from the type of the callback, which is how the const and the non-const overload
    // share findElement.
    return findElement(*this, id, std::move(callback));
}

ResultFuture<std::shared_ptr<orvexLumoLib::Element>>
LibraryInternal::element(const char* id, ResultCallback<std::shared_ptr<orvexLumoLib::Element>> callback) {
    return findElement(*this, id, std::move(callback));
}

// For code that brings its own completion and wants no filter; the same worker runs, so the list
// is loaded first here too.
void LibraryInternal::elementsOnMainQueue(Completion<Elements> completion) {
    TRunOnMainTQ(this, &LibraryInternal::_elements, ElementFilter(), std::move(completion));
}

// --- Workers
// --------------------------------------------------------------------------------------------------

void LibraryInternal::_whenElementsLoaded(std::function<void(const ErrorPtr& error)> then) {
    // With the list loaded, then runs inside this call, before it returns; otherwise it runs when
    // the fetch has answered. Callers must be correct for both.
    if (childrenLoaded) {
        then(nullptr);
        return;
    }
    fetchChildrenFromBackEnd(
        [self = _sharedSelf(), then = std::move(then)](const ValueOrError<InternalElements>& fetched) {
            // Nothing is stored on failure, so childrenLoaded is not touched here and a later
            // lookup can try the fetch again.
            if (!fetched.isValid()) {
                then(fetched.error());
                return;
            }
            // The fetched elements enter the tree before then runs. The lookups read children
            // afterwards and not the fetched list, so they see the objects the tree holds.
            self->_updateChildren(fetched.value(), false);
            self->_invalidateOrderedNodesCache();
            then(nullptr);
        });
}

bool LibraryInternal::_isListed(const ElementInternal& element) const {
    // An element whose removal is under way is no longer listed; one that is deleted with its whole
    // library still is, so that a library the service removed can still be read.
    return !element._isDeleted() || _isDeleted();
}

// Must run on the main queue, as it walks children and reads the state of each element. The list
// has the order of that walk; no sorting is done.
LibraryInternal::Elements LibraryInternal::_listedElements() const {
    const auto types = _supportedElementTypes();
    Elements listed;
    listed.reserve(children.size());
    for (const auto& [id, element] : children) {
        if (!_isListed(*element)) {
            continue;
        }
        // An empty list of types means no restriction. With two supported types, an element of a
        // third is left out even though the tree holds it.
        if (!types.empty() && std::find(types.begin(), types.end(), element->_type()) == types.end()) {
            continue;
        }
        listed.push_back(element);
    }
    return listed;
}

void LibraryInternal::_elements(ElementFilter filter, Completion<Elements> callback) {
    try {
        _ensureUsable(true);
    } catch (...) {
        // Even this early failure goes through the background queue, so the completion is not run
        // inside the call that asked for the list.
        enqueueCompletionHandlerOnBGTQ<Elements>(sharedData.get(), callback,
                                                 ValueOrError<Elements>(Detail::errorOfCurrentException()));
        return;
    }
    _whenElementsLoaded([self = _sharedSelf(), filter = std::move(filter),
                         callback = std::move(callback)](const ErrorPtr& error) {
        // A failed load ends the lookup with its error, not with an empty list that would look
        // like a library without elements.
        if (error) {
            enqueueCompletionHandlerOnBGTQ<Elements>(self->sharedData.get(), callback,
                                                     ValueOrError<Elements>(error));
            return;
        }
        // The type test reads each element here, on the main queue; only the caller's filter runs on
        // the background queue.
        TFilterOnBGQueue(self->_listedElements(), filter, &self->sharedData->backgroundQueue, callback);
    });
}

// Unlike _elements this worker calls its callback directly, on the main queue when the list is
// loaded already; the callback from findElement then passes the result on to the caller.
void LibraryInternal::_elementAsync(const std::string& id,
                                    Completion<std::shared_ptr<ElementInternal>> callback) {
    try {
        _ensureUsable(true);
    } catch (...) {
        callback(ValueOrError<std::shared_ptr<ElementInternal>>(Detail::errorOfCurrentException()));
        return;
    }
    // The id is captured by value: the parameter is a reference, and the fetch may answer long
    // after this call has returned.
    _whenElementsLoaded([self = _sharedSelf(), id, callback = std::move(callback)](const ErrorPtr& error) {
        if (error) {
            callback(ValueOrError<std::shared_ptr<ElementInternal>>(error));
            return;
        }
        // Only the id decides. The deletion and type tests of _listedElements are not applied, so
        // an element that the lists leave out can still be found here.
        auto entry = self->children.find(id);
        callback(ValueOrError<std::shared_ptr<ElementInternal>>(
            entry == self->children.end() ? nullptr : entry->second));
    });
}

} // namespace _orvexLumoLib
