// The manager's public library operations: each checks its arguments on the caller's thread, runs its
// main-queue member after the usability check and answers through the future and the callback; none
// throws.

#include "element/ElementInternal.h"
#include "foundation/ArgumentValidation.h"
#include "foundation/Identifiers.h"
#include "library/LibraryInternal.h"
#include "manager/LibraryList.h"
#include "manager/ManagerInternal.h"
#include "manager/ManagerOmtq.h"
#include "manager/SharedData.h"
#include "queues/MainQueueExecution.h"
#include "queues/MainQueuePosting.h"

#include <orvexLumoLib/Element.h>
#include <utility>

namespace _orvexLumoLib {

namespace {

using orvexLumoLib::ResultCallback;
using orvexLumoLib::ResultFuture;
using orvexLumoLib::ValueOrError;
using LibraryResult = ValueOrError<std::shared_ptr<LibraryInternal>>;
using LibrariesResult = ValueOrError<InternalLibraries>;
using PublicLibrary = std::shared_ptr<orvexLumoLib::Library>;
using LibrariesCompletion = ManagerOmtq::LibrariesCompletion;
using LibraryCompletion = ManagerOmtq::LibraryCompletion;
using BoolCompletion = ManagerOmtq::BoolCompletion;

// The one way out of an operation. Completions that run on the queues long after the public call
// has returned keep copies of it, so it owns whatever it needs to answer.
template <class T>
using Deliver = std::function<void(ValueOrError<T>)>;

// The shape of every operation: `start` gets the way to deliver the result; whatever it throws is the
// result instead.
template <class T, class Start>
ResultFuture<T> answer(const std::shared_ptr<SharedData>& sharedData, ResultCallback<T> callback,
                       Start start) {
    // Shared, so that each copy of `deliver` settles the same promise, which lives as long as the
    // last copy does.
    auto promise = std::make_shared<ResultPromise<T>>();
    auto future = promise->get_future();
    // The captures hold their own copies: `sharedData` is a reference parameter, and the raw
    // pointer passed on below must still be valid when the answer comes after the caller's pointer
    // has gone.
    const Deliver<T> deliver = [promise, callback = std::move(callback), sharedData](ValueOrError<T> result) {
        notifyValueOrError<T>(sharedData.get(), promise, callback, std::move(result));
    };
    try {
        // `start` runs to its end inside this call, which is why the operations' lambdas may
        // capture their parameters by reference. Whatever they hand on to a completion must be
        // captured by value.
        start(deliver);
    } catch (...) {
        // A failed argument check, such as the throw in internalOf, ends here, so the caller meets
        // it in the same places as an error found later on a queue.
        deliver(ValueOrError<T>(Detail::errorOfCurrentException()));
    }
    return future;
}

// Widens the internal pointer to the public one. A valid result that holds null stays valid and
// null; an error is carried over unchanged.
ValueOrError<PublicLibrary> publicLibrary(const LibraryResult& result) {
    if (!result.isValid()) {
        return ValueOrError<PublicLibrary>(result.error());
    }
    return ValueOrError<PublicLibrary>(PublicLibrary(result.value()));
}

// Exactly one library, else none.
std::shared_ptr<LibraryInternal> onlyOne(const InternalLibraries& libraries) {
    // Lists of 0, 1 and 2 libraries give null, the library and null: an id that matches twice is
    // treated as naming none. ManagerOmtq::library_ differs here, as it takes the first of
    // several.
    return libraries.size() == 1 ? libraries.front() : nullptr;
}

// The cast gives null both for a null `library` and for an object that is not a LibraryInternal,
// so either one is refused as an invalid argument and callers may dereference what they get.
std::shared_ptr<LibraryInternal> internalOf(const PublicLibrary& library) {
    std::shared_ptr<LibraryInternal> internal = std::dynamic_pointer_cast<LibraryInternal>(library);
    if (!internal) {
        throw predefinedError(kErrorInvalidArgument);
    }
    return internal;
}

// The list's answer, continued on the main queue, where the SDK's own choice among the libraries reads
// them; the caller hears code 16 when the manager was shut meanwhile.
template <class T, class Choose>
LibrariesCompletion chooseOnMainQueue(const std::shared_ptr<SharedData>& sharedData,
                                      const Deliver<T>& deliver, Choose choose) {
    // The last handler ignores the list it is given: once the manager is shut, that is the answer,
    // whether the list was valid or an error.
    return continueOnMainQueue<LibrariesResult>(
        sharedData, std::move(choose),
        [deliver](const LibrariesResult&) { deliver(ValueOrError<T>(predefinedError(kErrorManagerShut))); });
}

} // namespace

ResultFuture<ManagerInternal::Libraries> ManagerInternal::libraries(LibraryFilter filter,
                                                                    ResultCallback<Libraries> callback) {
    // Taken once, so that the check, the queue and the delivery all use the same shared data, even
    // if the manager's current one changes while the operation is under way.
    const std::shared_ptr<SharedData> data = currentSharedData();
    return answer<Libraries>(data, std::move(callback), [&](const Deliver<Libraries>& deliver) {
        // libraries_ posts its completions to the background queue, so the caller's filter runs
        // there and does not hold up the main queue. Moving `filter` out of the parameter is
        // possible because `answer` calls its start once.
        LibrariesCompletion filtered = [deliver, filter = std::move(filter)](const LibrariesResult& result) {
            if (!result.isValid()) {
                deliver(ValueOrError<Libraries>(result.error()));
                return;
            }
            // The catch in `answer` is no longer around this code when it runs. A filter that
            // throws has to be turned into a result here, or the future would stay without an
            // answer.
            try {
                Libraries kept;
                // Lasts to the end of the try block, so it covers the filter calls and the
                // delivery of the kept libraries, and has ended when the handler below delivers an
                // error.
                CallersCodeScope callersFilter;
                for (const std::shared_ptr<LibraryInternal>& library : result.value()) {
                    // An empty filter keeps all libraries and must not be called. The kept ones
                    // stay in the order of the list.
                    if (!filter || filter(library)) {
                        kept.push_back(library);
                    }
                }
                deliver(ValueOrError<Libraries>(std::move(kept)));
            } catch (...) {
                deliver(ValueOrError<Libraries>(Detail::errorOfCurrentException()));
            }
        };
        executeOmtqVoidMemberFunctionWithParams<1>(data, this, &ManagerOmtq::libraries_, std::move(filtered));
    });
}

ResultFuture<PublicLibrary> ManagerInternal::library(const char* id, ResultCallback<PublicLibrary> callback) {
    const std::shared_ptr<SharedData> data = currentSharedData();
    return answer<PublicLibrary>(data, std::move(callback), [&](const Deliver<PublicLibrary>& deliver) {
        // Checked and copied on the caller's thread: the text behind `id` belongs to the caller
        // and may be gone by the time the list arrives.
        const std::string trimmed = validateIdArgument(id);
        LibrariesCompletion lookUp = chooseOnMainQueue<PublicLibrary>(
            data, deliver, [deliver, trimmed](const LibrariesResult& result) {
                if (!result.isValid()) {
                    deliver(ValueOrError<PublicLibrary>(result.error()));
                    return;
                }
                // An id without exactly one match is not an error: the result is valid and holds
                // null, so the caller has to test the pointer as well as the result.
                deliver(ValueOrError<PublicLibrary>(
                    PublicLibrary(onlyOne(librariesWithId(result.value(), trimmed)))));
            });
        executeOmtqVoidMemberFunctionWithParams<1>(data, this, &ManagerOmtq::libraries_, std::move(lookUp));
    });
}

ResultFuture<PublicLibrary> ManagerInternal::defaultLibrary(ResultCallback<PublicLibrary> callback) {
    const std::shared_ptr<SharedData> data = currentSharedData();
    return answer<PublicLibrary>(data, std::move(callback), [&](const Deliver<PublicLibrary>& deliver) {
        // The search comes first and creation second. A default library already in the list is
        // answered before `manager` is looked at, because the manager is needed only to create
        // one.
        LibrariesCompletion choose = chooseOnMainQueue<PublicLibrary>(
            data, deliver, [deliver, manager = sharedInternal()](const LibrariesResult& result) {
                if (!result.isValid()) {
                    deliver(ValueOrError<PublicLibrary>(result.error()));
                    return;
                }
                if (const std::shared_ptr<LibraryInternal> found =
                        earliestCreated(defaultLibraryCandidates(result.value()))) {
                    deliver(ValueOrError<PublicLibrary>(PublicLibrary(found)));
                    return;
                }
                if (!manager) {
                    deliver(ValueOrError<PublicLibrary>(predefinedError(kErrorManagerShut)));
                    return;
                }
                // getOrCreateDefaultLibrary_ searches again when its turn comes, since a library
                // may have appeared since this list was made. If two calls both find no candidate
                // here, the first starts the creation and the second joins its waiting callers, so
                // both get the same library.
                enqueueOmtqMemberFunctionWithParams(
                    manager->currentSharedData(), manager, &ManagerOmtq::getOrCreateDefaultLibrary_,
                    LibraryCompletion(
                        [deliver](const LibraryResult& created) { deliver(publicLibrary(created)); }));
            });
        executeOmtqVoidMemberFunctionWithParams<1>(data, this, &ManagerOmtq::libraries_, std::move(choose));
    });
}

ResultFuture<PublicLibrary> ManagerInternal::getToolkitLibrary(const char* toolkitId,
                                                               ResultCallback<PublicLibrary> callback) {
    const std::shared_ptr<SharedData> data = currentSharedData();
    return answer<PublicLibrary>(data, std::move(callback), [&](const Deliver<PublicLibrary>& deliver) {
        std::string trimmed = validateStringArgument(toolkitId, "toolkitId");
        // Search, choice and creation all happen in the main-queue member; the completion only
        // widens the pointer type before it delivers.
        executeOmtqVoidMemberFunctionWithParams<1>(
            data, this, &ManagerOmtq::getToolkitLibrary_, std::move(trimmed),
            LibraryCompletion([deliver](const LibraryResult& result) { deliver(publicLibrary(result)); }));
    });
}

ResultFuture<PublicLibrary> ManagerInternal::addLibrary(const char* name,
                                                        ResultCallback<PublicLibrary> callback) {
    const std::shared_ptr<SharedData> data = currentSharedData();
    return answer<PublicLibrary>(data, std::move(callback), [&](const Deliver<PublicLibrary>& deliver) {
        std::string trimmed = validateStringArgument(name, "name");
        // The cast gives the member pointer one exact type, which picks the overload with two
        // strings and a completion.
        constexpr auto create =
            static_cast<void (ManagerOmtq::*)(std::string, std::string, LibraryCompletion)>(
                &ManagerOmtq::addLibrary_);
        // The second string is the place of the toolkit id, which createToolkitLibrary_ fills; a
        // library added by name alone has none.
        executeOmtqVoidMemberFunctionWithParams<1>(
            data, this, create, std::move(trimmed), std::string(),
            LibraryCompletion([deliver](const LibraryResult& result) { deliver(publicLibrary(result)); }));
    });
}

ResultFuture<bool> ManagerInternal::followLibrary(const char* libraryId, const char* externalUrl,
                                                  ResultCallback<bool> callback) {
    const std::shared_ptr<SharedData> data = currentSharedData();
    return answer<bool>(data, std::move(callback), [&](const Deliver<bool>& deliver) {
        // The URL is checked before the id, so a call in which both are bad reports the URL.
        std::string url = validateStringArgument(externalUrl, "externalUrl");
        // The format checks return their error instead of throwing it, with null for a pass.
        // Throwing it here sends it through the handler in `answer` like the other argument
        // errors.
        if (ErrorPtr error = validateHttpsUrl(externalUrl)) {
            throw error;
        }
        std::string id = validateStringArgument(libraryId, "libraryId");
        if (ErrorPtr error = validateGuid(id)) {
            throw error;
        }
        executeOmtqVoidMemberFunctionWithParams<1>(
            data, this, &ManagerOmtq::followLibrary_, std::move(id), std::move(url),
            BoolCompletion([deliver](const ValueOrError<bool>& result) { deliver(result); }));
    });
}

ResultFuture<bool> ManagerInternal::removeLibrary(const PublicLibrary& library,
                                                  ResultCallback<bool> callback) {
    // Removing and leaving take the same path to the main queue and differ only in this check: the
    // one accepts owned libraries, the other shared ones.
    return removeOrLeave(library, std::move(callback), &LibraryInternal::checkIsOwned);
}

ResultFuture<bool> ManagerInternal::leaveSharedLibrary(const PublicLibrary& library,
                                                       ResultCallback<bool> callback) {
    return removeOrLeave(library, std::move(callback), &LibraryInternal::checkIsShared);
}

// `checkKind` returns nothing, so it can refuse a library only by throwing, and `answer` makes
// that the result. It runs on the caller's thread, before anything reaches the main queue.
ResultFuture<bool> ManagerInternal::removeOrLeave(const PublicLibrary& library, ResultCallback<bool> callback,
                                                  void (LibraryInternal::*checkKind)() const) {
    const std::shared_ptr<SharedData> data = currentSharedData();
    return answer<bool>(data, std::move(callback), [&](const Deliver<bool>& deliver) {
        // Has to come before the kind check, which dereferences the pointer: a null library ends
        // here as an invalid argument.
        const std::shared_ptr<LibraryInternal> internal = internalOf(library);
        // Asked before the manager's own check: a library of the wrong kind says so even once shut.
        ((*internal).*checkKind)();
        constexpr auto remove =
            static_cast<void (ManagerOmtq::*)(std::shared_ptr<LibraryInternal>, BoolCompletion)>(
                &ManagerOmtq::removeLibrary_);
        // The library travels as a shared pointer, so it stays alive until the main-queue member
        // has run, even if the caller drops its own.
        executeOmtqVoidMemberFunctionWithParams<1>(
            data, this, remove, internal,
            BoolCompletion([deliver](const ValueOrError<bool>& result) { deliver(result); }));
    });
}

ResultFuture<std::shared_ptr<orvexLumoLib::Element>>
ManagerInternal::element(const char* reference,
                         ResultCallback<std::shared_ptr<orvexLumoLib::Element>> callback) {
    using PublicElement = std::shared_ptr<orvexLumoLib::Element>;
    const std::shared_ptr<SharedData> data = currentSharedData();
    return answer<PublicElement>(data, std::move(callback), [&](const Deliver<PublicElement>& deliver) {
        // A reference is checked as the reference it is, whatever texts the check of a type would give.
        validateStringArgument(reference, "reference");
        // A good reference splits into the library's id, then the element's id. They are looked up
        // in that order, each in its own asynchronous step.
        const auto parsed = parseCloudAssetReference(reference);
        if (!parsed.isValid()) {
            throw parsed.error();
        }
        // Named copies, not a structured binding: lambdas capture them.
        const std::string libraryId = parsed.value().first;
        const std::string elementId = parsed.value().second;
        LibrariesCompletion find = chooseOnMainQueue<PublicElement>(
            data, deliver, [deliver, libraryId, elementId](const LibrariesResult& result) {
                if (!result.isValid()) {
                    deliver(ValueOrError<PublicElement>(result.error()));
                    return;
                }
                const std::shared_ptr<LibraryInternal> library =
                    onlyOne(librariesWithId(result.value(), libraryId));
                // A reference to a library that is not in the list gives a valid null result, and
                // no elements are asked for.
                if (!library) {
                    deliver(ValueOrError<PublicElement>(PublicElement()));
                    return;
                }
                using ElementsResult = ValueOrError<orvexLumoLib::Library::Elements>;
                // The element's id is read back on the main queue, not by a filter on the background queue.
                library->_elements(
                    {}, continueOnMainQueue<ElementsResult>(
                            library->sharedData,
                            [deliver, elementId](const ElementsResult& elements) {
                                if (!elements.isValid()) {
                                    deliver(ValueOrError<PublicElement>(elements.error()));
                                    return;
                                }
                                PublicElement found;
                                // The loop counts on instead of stopping at the first match. With
                                // two matches `found` holds the later one, but the count of 2
                                // makes the answer null, as it is with 0.
                                std::size_t matches = 0;
                                for (const auto& element : elements.value()) {
                                    if (element->id() == elementId) {
                                        found = element;
                                        ++matches;
                                    }
                                }
                                deliver(ValueOrError<PublicElement>(matches == 1 ? found : PublicElement()));
                            },
                            [deliver](const ElementsResult&) {
                                // The manager may be shut during either wait, for the list or for
                                // the elements, so each step needs its own handler or the future
                                // would stay open.
                                deliver(ValueOrError<PublicElement>(predefinedError(kErrorManagerShut)));
                            }));
            });
        executeOmtqVoidMemberFunctionWithParams<1>(data, this, &ManagerOmtq::libraries_, std::move(find));
    });
}

} // namespace _orvexLumoLib
