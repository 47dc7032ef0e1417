// Copying and moving elements of one library into this one. The service makes the new elements; only
// when it has answered do they enter this library and, for a move, the moved ones leave theirs.

#include "element/AsyncOperation.h"
#include "element/ElementInternal.h"
#include "element/JsonBodyWriters.h"
#include "http/HTTPRequestQueue.h"
#include "library/ElementListAnswer.h"
#include "library/LibraryImpl.h"
#include "manager/SharedData.h"

#include <orvexLumoLib/Element.h>
#include <orvexLumoLib/Error.h>
#include <sstream>
#include <unordered_set>
#include <utility>

namespace _orvexLumoLib {

using orvexLumoLib::ResultCallback;
using orvexLumoLib::ResultFuture;
using orvexLumoLib::ValueOrError;

namespace {

// Both operations post to this one collection; the member name inside the body is what tells a
// copy from a move.
constexpr char kElementsCollection[] = "elements";

using ElementRecords = std::shared_ptr<std::vector<BackEndElementInfo>>;

// Runs before the work is posted to the main queue. The workers and sourceOf dereference each
// pointer and take front() without testing again, so an empty list or a null entry has to be
// stopped here.
template <class List>
void checkList(const List& elements) {
    if (elements.empty()) {
        throw predefinedError(kErrorInvalidArgument);
    }
    for (const auto& element : elements) {
        if (!element) {
            throw predefinedError(kErrorInvalidArgument);
        }
    }
}

// The checks of both operations on the main queue; the library the elements come from.
template <class Internal>
std::shared_ptr<LibraryInternal> sourceOf(LibraryInternal& target, const std::vector<Internal>& elements) {
    // State of the target comes first, so that an unusable or read-only library is reported before
    // anything about the elements is looked at.
    target._ensureUsable();
    target._checkNotReadOnly();
    if (target._isBatchingChanges()) {
        // The new elements come from the service's answer, which a batch would only bring at its end.
        throw predefinedError(kErrorLogicalError);
    }
    // The first element's parent is the library that all the others must share, because the
    // request body has room for one library id only. With parents L1, L1, L2 the third element
    // ends the call with kErrorNotAChild.
    auto source = elements.front()->_parent();
    if (!source) {
        throw predefinedError(kErrorNotAChild);
    }
    for (const auto& element : elements) {
        if (element->_parent() != source) {
            throw predefinedError(kErrorNotAChild);
        }
        // The body names elements by their stored ids, so each one has to be known to the service
        // before it can be copied or moved.
        if (!element->knownAtBackEnd) {
            throw predefinedError(kErrorNotOnCloud);
        }
    }
    // A copy drops this pointer and calls for the checks alone; a move compares it with the target
    // and later removes the moved elements from it.
    return source;
}

// {"source"|"self":{"id":"<library>","elements":["<id>",…]}}
template <class Internal>
std::string copyBody(const char* member, const std::string& sourceId, const std::vector<Internal>& elements) {
    // For member "self", library "L1" and elements "a" and "b" the result is
    // {"self":{"id":"L1","elements":["a","b"]}}.
    std::ostringstream body;
    body << "{\"" << member << "\":{";
    writeJsonStringMember(body, "id", sourceId, true);
    body << R"(,"elements":[)";
    for (std::size_t i = 0; i < elements.size(); ++i) {
        // The comma goes before each id but the first, so a single element gives ["a"] with no
        // stray separator.
        if (i > 0) {
            body << ',';
        }
        writeJsonString(body, elements[i]->_storedId());
    }
    body << "]}}";
    return body.str();
}

// The records are moved into a shared vector, so the closures that carry them to the main queue
// can be copied at the cost of a pointer. An answer that does not parse passes its error on
// unchanged.
ValueOrError<ElementRecords> copiedRecords(const RapidJsonOrError& answer) {
    auto records = elementRecordsOf(answer, "expected top json field to be 'elements'");
    if (!records.isValid()) {
        return ValueOrError<ElementRecords>(records.error());
    }
    return ValueOrError<ElementRecords>(
        std::make_shared<std::vector<BackEndElementInfo>>(std::move(records).value()));
}

// The answer's elements enter the target; a move's leave the source.
LibraryInternal::ElementInfosCompletion applyCopies(std::shared_ptr<LibraryInternal> target,
                                                    SharedResultPromise<LibraryInternal::Elements> promise,
                                                    Completion<LibraryInternal::Elements> completion,
                                                    std::shared_ptr<LibraryInternal> movedFrom,
                                                    std::vector<std::string> movedIds) {
    using Elements = LibraryInternal::Elements;
    // This closure runs wherever the answer is delivered and touches neither library itself;
    // changes of the trees are left to apply on the main queue. After a failed answer nothing is
    // posted and, for a move, the source keeps its elements.
    return [target, promise, completion, movedFrom, movedIds](const ValueOrError<ElementRecords>& records) {
        if (!records.isValid()) {
            target->notifyError<Elements>(promise, completion, records.error());
            return;
        }
        auto apply = [target, promise, completion, movedFrom, movedIds, records = records.value()] {
            Elements added;
            try {
                // A service answering a copy with an id that an element of the target holds, or with one
                // id for two copies, would hand the caller an element it already had, renamed.
                std::unordered_set<std::string> ids;
                // The whole answer is tested before the first element is added, so a clash in the
                // last record still leaves the target as it was. With ids "a", "b", "a" the third
                // insert reports false and the answer is refused.
                for (const auto& record : *records) {
                    if (target->children.contains(record.id()) || !ids.insert(record.id()).second) {
                        throw createErrorWithMessage(
                            kErrorUnexpectedHTTPResponse,
                            "The service answered a copy with the id of another element", nullptr);
                    }
                }
                for (const auto& record : *records) {
                    // The third argument, where the list fetch passes the library's read-only
                    // state, is false here: sourceOf turned a read-only target away before the
                    // request was sent.
                    auto element = ElementInternal::createFromBackEndInfo(target->sharedData, record, false,
                                                                          target->groupMap, nullptr);
                    // The caller receives what _addOrUpdateChild returns, the object the tree
                    // works with, and not necessarily the one just made. The order is that of the
                    // answer.
                    added.push_back(target->_addOrUpdateChild(element, false));
                }
            } catch (...) {
                // An exception may come after some children were added, so the ordered cache is
                // dropped on this path too. Returning here also keeps a move from emptying its
                // source.
                target->_invalidateOrderedNodesCache();
                target->notifyError<Elements>(promise, completion, Detail::errorOfCurrentException());
                return;
            }
            target->_invalidateOrderedNodesCache();
            // Null for a copy. For a move the source loses its elements only now, after the target
            // has taken each new one, so no failure above can leave them in neither library.
            if (movedFrom) {
                movedFrom->_removeChildrenWithIds(movedIds, false, false);
                movedFrom->_invalidateOrderedNodesCache();
            }
            target->notifyValue<Elements>(promise, completion, std::move(added));
        };
        // If the queue does not accept the work, apply never runs, and this is the one place left
        // that can complete the promise.
        if (!target->_postOnMainQueue(apply)) {
            target->notifyError<Elements>(promise, completion, predefinedError(kErrorManagerShut));
        }
    };
}

} // namespace

// --- Public operations -------------------------------------------------------------------------------------

ResultFuture<LibraryInternal::Elements> LibraryInternal::copyElements(const ConstElements& elements,
                                                                      ResultCallback<Elements> callback) {
    return startAsyncOperation<Elements>(*this, callback, [&](const SharedResultPromise<Elements>& promise) {
        checkList(elements);
        TRunOnMainTQ(this, &LibraryInternal::omtqCopyElements, promise, elements, callback);
    });
}

// Takes non-const elements, unlike copyElements, because a move changes the library they are in.
ResultFuture<LibraryInternal::Elements> LibraryInternal::moveElements(const Elements& elements,
                                                                      ResultCallback<Elements> callback) {
    return startAsyncOperation<Elements>(*this, callback, [&](const SharedResultPromise<Elements>& promise) {
        checkList(elements);
        TRunOnMainTQ(this, &LibraryInternal::omtqMoveElements, promise, elements, callback);
    });
}

// --- Workers ----------------------------------------------------------------------------------------------

void LibraryInternal::omtqCopyElements(SharedResultPromise<Elements> promise, ConstElements elements,
                                       Completion<Elements> completion) {
    try {
        std::vector<std::shared_ptr<const ElementInternal>> internal;
        for (const auto& element : elements) {
            internal.push_back(element->sharedFromThis());
        }
        // The returned source is ignored: copying within one library is allowed, so it need not
        // differ from the target.
        sourceOf(*this, internal);
        omtqCopyElementsAtBackEnd(internal, applyCopies(_sharedSelf(), promise, completion, nullptr, {}));
    } catch (...) {
        notifyError<Elements>(promise, std::move(completion), Detail::errorOfCurrentException());
    }
}

void LibraryInternal::omtqMoveElements(SharedResultPromise<Elements> promise, Elements elements,
                                       Completion<Elements> completion) {
    try {
        InternalElements internal;
        std::vector<std::string> ids;
        // The ids are collected before the request is sent, because they are what the source is
        // asked to remove once the answer has arrived.
        for (const auto& element : elements) {
            internal.push_back(element->sharedFromThis());
            ids.push_back(internal.back()->_storedId());
        }
        auto source = sourceOf(*this, internal);
        // A move into the library that already holds the elements is refused, where a copy would
        // be accepted.
        if (source.get() == this) {
            throw predefinedError(kErrorInvalidArgument);
        }
        // sourceOf tested the target only. A move also takes elements away from the source, so
        // that library must be writable as well.
        source->_checkNotReadOnly();
        omtqMoveElementsAtBackEnd(internal,
                                  applyCopies(_sharedSelf(), promise, completion, source, std::move(ids)));
    } catch (...) {
        notifyError<Elements>(promise, std::move(completion), Detail::errorOfCurrentException());
    }
}

// --- Back-end hooks ---------------------------------------------------------------------------------------

namespace {

template <class Internal>
void sendCopy(LibraryImpl& target, const char* member, const std::vector<Internal>& elements,
              LibraryInternal::ElementInfosCompletion completion) {
    // The front() below needs at least one element. This case is reported through the completion,
    // whereas a vanished parent is thrown and reaches the catch of the worker, which calls the
    // hook directly.
    if (elements.empty()) {
        completion(ValueOrError<ElementRecords>(createErrorWithMessage(
            kErrorLogicalError, "cannot pass empty elements array argument", nullptr)));
        return;
    }
    auto source = elements.front()->_parent();
    if (!source) {
        throw predefinedError(kErrorComponentDeleted);
    }
    // The body is built now, from the ids as they stand. The answer is turned into records first,
    // so the completion sees either records or an error, never raw JSON.
    target._requestQueue()->addRequest(
        HTTPRequestData::makePost(
            kElementsCollection, copyBody(member, source->_storedId(), elements),
            [completion](RapidJsonOrError answer) { completion(copiedRecords(answer)); }),
        true);
}

} // namespace

void LibraryImpl::omtqCopyElementsAtBackEnd(
    const std::vector<std::shared_ptr<const ElementInternal>>& elements, ElementInfosCompletion completion) {
    sendCopy(*this, "source", elements, std::move(completion));
}

void LibraryImpl::omtqMoveElementsAtBackEnd(const InternalElements& elements,
                                            ElementInfosCompletion completion) {
    sendCopy(*this, "self", elements, std::move(completion));
}

} // namespace _orvexLumoLib
