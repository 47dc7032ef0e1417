/*
 * Answers the host's questions about elements and the local paths of their content. The functions
 * that return text or fill a list do their SDK work through runBounded and give an empty text, or
 * add nothing, when the deadline passes. Those with a callback only start a lookup within that
 * bound, and the SDK's continuation answers later. Continuations that read an element move to its
 * library's main queue first, and they carry their own export guard, because the guard of the
 * host's call may be gone by the time they run.
 */
#include "ElementQueries.h"

#include "ExportBoundary.h"
#include "HostSdk.h"
#include "HostWaits.h"
#include "LibraryQueries.h"
#include "element/ElementInternal.h"
#include "manager/SharedData.h"
#include "representation/ContentPathAnswer.h"

#include <LumoLibManager/LumoLibManager.h>
#include <algorithm>
#include <orvexLumoLib/Error.h>
#include <utility>
#include <vector>

namespace LumoLibManager::detail {

namespace {

using orvexLumoLib::Element;
using orvexLumoLib::Library;
using orvexLumoLib::Representation;
using orvexLumoLib::ValueOrError;

using Representations = std::vector<std::shared_ptr<Representation>>;

// The first of the representations whose content path can be had, as the host is given it.
std::string firstHostPath(const Representations& representations, const Deadline& deadline) {
    // Candidates are tried in list order against one shared deadline, so a slow first one leaves
    // less time for the others. A null entry is skipped, as localContentPath gives nothing for it.
    for (const std::shared_ptr<Representation>& representation : representations) {
        if (std::optional<std::string> path = localContentPath(representation, deadline)) {
            return hostPath(std::move(*path));
        }
    }
    return {};
}

// Runs `work` on the main queue of the element's library, where its getters answer in place, so that the
// SDK's thread that delivered the element does not wait for the main queue; false when that queue takes
// no more work. An element that is not the SDK's own is read in place.
template <typename Work>
bool onMainQueueOf(const std::shared_ptr<const Element>& element, Work work) {
    // A null element fails this cast too, so `work` runs in place for it and has to cope with null
    // itself.
    const auto internal = std::dynamic_pointer_cast<const _orvexLumoLib::ElementInternal>(element);
    if (!internal) {
        work();
        return true;
    }
    // True means that the queue took the work, not that it has run. On false the work is not run,
    // and the caller still owes the host an answer.
    return internal->_postOnMainQueue(std::move(work));
}

// The content path of the element's primary representation, as the SDK gives it, for the host's callback.
void answerPrimaryPath(const std::shared_ptr<Element>& element, const OnceCallback<PathCallback>& answer) {
    // The task holds its own references to the element and the callback, because it may run after
    // this function has returned.
    const auto askPath = [element, answer] {
        guardExport(
            [&] {
                // A null element reaches this point in place and is answered like an element
                // without a primary representation, with ElementNotFound.
                const std::shared_ptr<Representation> primary =
                    element ? element->primaryRepresentation() : nullptr;
                if (!primary) {
                    answer(ElementNotFound, std::string());
                    return;
                }
                primary->contentPath(nullptr, [answer](const ValueOrError<std::string>& path) {
                    // The path may arrive after the surrounding guard has ended, so this
                    // continuation needs a guard of its own. From here on a failure keeps its own
                    // code, whereas failures before the path was asked for count as
                    // ElementNotFound.
                    guardExport(
                        [&] {
                            if (!path.isValid()) {
                                answer(ValueOrErrorToErrorCode(path), std::string());
                            } else if (!_orvexLumoLib::isAbsoluteLocalPath(path.value())) {
                                // The refusal is wrapped as an SDK error so that it goes through
                                // the same ValueOrErrorToErrorCode as a failed request, instead of
                                // a host code picked here.
                                const ValueOrError<std::string> refused(_orvexLumoLib::createErrorWithMessage(
                                    _orvexLumoLib::kErrorUnexpectedHTTPResponse,
                                    "The service's answer names no absolute local path", nullptr));
                                answer(ValueOrErrorToErrorCode(refused), std::string());
                            } else {
                                // The path goes out without hostPath, so on Windows it keeps the
                                // slashes it came with, unlike the text that GetPrimaryPath
                                // returns.
                                answer(Success, path.value());
                            }
                        },
                        [&](ErrorCode code) { answer(code, std::string()); });
                });
            },
            [&](ErrorCode) { answer(ElementNotFound, std::string()); });
    };
    if (!onMainQueueOf(element, askPath)) {
        answer(ElementNotFound, std::string());
    }
}

// What `read` gives of the library's element within the call's bound; the empty text without the
// element, when late, or on any failure.
template <typename Reader>
std::string readElement(const std::string& libraryId, const std::string& elementId, Reader read) noexcept {
    // The guard turns an exception into text as well, which lets this function be noexcept. The
    // host therefore cannot tell a failure from an element whose text is really empty.
    return guardText([&] {
        const Deadline deadline;
        // The worker's lambda owns copies of the IDs, the reader and the deadline, so nothing it
        // uses depends on this stack frame.
        return runBounded(
                   [libraryId, elementId, read = std::move(read), deadline] {
                       const std::shared_ptr<Element> element = getElement(libraryId, elementId, deadline);
                       return element ? read(element, deadline) : std::string();
                   },
                   deadline)
            .value_or(std::string());
    });
}

// Asks the library for the elements holding a representation of `url`; the callback hears the first.
void findStockElement(const orvexLumoLib::Library& library, const std::string& url,
                      const OnceCallback<ElementDataCallback>& answer) {
    if (url.empty()) {
        // Every element with a file representation has an empty address: none is the one asked for.
        answer(ElementNotFound, LibraryElementData());
        return;
    }
    // The address is captured by value, since the library may run the search after this function
    // has returned. The match is exact text: an address that differs in one character is a
    // different one.
    auto holdsAddress = [url](const std::shared_ptr<const Element>& element) {
        try {
            return element && !element
                                   ->representations(
                                       [&url](const std::shared_ptr<const Representation>& representation) {
                                           return representation && representation->url() == url;
                                       })
                                   .empty();
        } catch (...) {
            return false; // an element that cannot be read does not hold the address
        }
    };
    library.elements(holdsAddress, [answer](const ValueOrError<orvexLumoLib::Library::ConstElements>& found) {
        guardExport(
            [&] {
                // Three outcomes are kept apart: a failed search gives its own code, an empty
                // result gives ElementNotFound, and otherwise the first match in the library's
                // order is answered. Further matches are ignored.
                if (!found.isValid()) {
                    answer(ValueOrErrorToErrorCode(found), LibraryElementData());
                } else if (found.value().empty()) {
                    answer(ElementNotFound, LibraryElementData());
                } else {
                    answerElementData(found.value().front(), answer);
                }
            },
            [&](ErrorCode code) { answer(code, LibraryElementData()); });
    });
}

} // namespace

// Both waits draw on the same deadline: if the caller allows 10 seconds and the library takes 4,
// the element has 6 left. The caller cannot tell from the null which step failed.
std::shared_ptr<Element> getElement(const std::string& libraryId, const std::string& elementId,
                                    const Deadline& deadline) {
    const std::shared_ptr<Library> library = getLibrary(libraryId, deadline);
    if (!library) {
        return nullptr;
    }
    return waitForResult(library->element(elementId.c_str()), deadline).value_or(nullptr);
}

ErrorCode toLibraryElementData(const std::shared_ptr<const Element>& element, LibraryElementData& data) {
    if (!element) {
        return UnknownError;
    }
    // The record is built completely before it is assigned, so a getter that throws halfway leaves
    // `data` as it was.
    data = LibraryElementData{element->id(),   element->elementRef(),  element->name(),
                              element->type(), element->createdDate(), element->modifiedDate()};
    return Success;
}

void answerElementData(const std::shared_ptr<const Element>& element,
                       const OnceCallback<ElementDataCallback>& answer) {
    // The shared data is fetched before the work is posted, and the captured pointer keeps the
    // callback queue alive until the record has been read. An element that is not the SDK's own
    // has none.
    const auto internal = std::dynamic_pointer_cast<const _orvexLumoLib::ElementInternal>(element);
    const std::shared_ptr<_orvexLumoLib::SharedData> sharedData = internal ? internal->sharedData : nullptr;
    const bool posted = onMainQueueOf(element, [element, sharedData, answer] {
        // The record is shared because it outlives this task: the callback queue reads it later,
        // after this scope has ended.
        auto data = std::make_shared<LibraryElementData>();
        ErrorCode code = UnknownError;
        // `code` starts as UnknownError and becomes Success only when the whole record was read. A
        // getter that throws sets its own code instead, and the record is then emptied.
        guardExport([&] { code = toLibraryElementData(element, *data); },
                    [&](ErrorCode failed) { code = failed; });
        if (code != Success) {
            *data = LibraryElementData();
        }
        // The host hears it on the callback queue, as every other answer of the SDK.
        if (!sharedData ||
            !sharedData->callbackQueue.enqueue([answer, code, data] { answer(code, *data); })) {
            // Without shared data, or when the callback queue takes no more work, the host is
            // answered on the current thread rather than not at all. A null element ends up here
            // with UnknownError.
            answer(code, *data);
        }
    });
    // The main queue refused the work, so no answer was given above. The host is told of a shut
    // manager through the usual error mapping.
    if (!posted) {
        answer(ValueOrErrorToErrorCode(ValueOrError<std::shared_ptr<const Element>>(
                   _orvexLumoLib::predefinedError(_orvexLumoLib::kErrorManagerShut))),
               LibraryElementData());
    }
}

std::optional<std::string> localContentPath(const std::shared_ptr<Representation>& representation,
                                            const Deadline& deadline) {
    if (!representation) {
        return std::nullopt;
    }
    // An error and an answer that comes too late both leave this empty. An empty or relative path
    // gives nothing as well, which lets firstHostPath go on to the next representation.
    std::optional<std::string> path = waitForResult(representation->contentPath(), deadline);
    if (!path || !_orvexLumoLib::isAbsoluteLocalPath(*path)) {
        return std::nullopt;
    }
    return path;
}

// On Windows "C:/media/a.png" becomes "C:\media\a.png". The text is taken by value, so callers can
// move theirs in and the change is made in place.
std::string hostPath(std::string path) {
#ifdef _WIN32
    // A '/' byte never occurs inside a multi-byte UTF-8 sequence, so the text needs no conversion.
    std::replace(path.begin(), path.end(), '/', '\\');
#endif
    return path;
}

} // namespace LumoLibManager::detail

namespace LumoLibManager {

using namespace detail;

void GetElementIDsForElementType(const std::string& libraryId, const std::string& elementType,
                                 std::vector<std::string>& ids) {
    // The single type becomes a set of one, so both functions share the same lookup and the same
    // rules for `ids`.
    guardExport([&] { GetElementIDsForElementTypes(libraryId, {elementType}, ids); });
}

void GetElementIDsForElementTypes(const std::string& libraryId, const std::set<std::string>& elementTypes,
                                  std::vector<std::string>& ids) {
    guardExport([&] {
        const Deadline deadline;
        // The worker collects into a list of its own and does not touch `ids`, which belongs to
        // the host. Only this thread writes there, once the result has come back in time.
        const std::optional<std::vector<std::string>> found = runBounded(
            [libraryId, elementTypes, deadline] {
                std::vector<std::string> matching;
                const std::shared_ptr<orvexLumoLib::Library> library = getLibrary(libraryId, deadline);
                if (!library) {
                    return matching;
                }
                const auto elements = waitForResult(library->elements({}), deadline);
                // A failed or late listing is treated as an empty one. An unknown library also
                // gives an empty list, so in both cases the host sees no new IDs and no error.
                for (const auto& element : elements.value_or(orvexLumoLib::Library::Elements())) {
                    if (element && elementTypes.count(element->type()) != 0) {
                        matching.push_back(element->id());
                    }
                }
                return matching;
            },
            deadline);
        if (found) {
            // The IDs are appended: what the host already had in the vector stays in front, and
            // duplicates are not removed. A host that reuses its vector has to clear it first.
            ids.insert(ids.end(), found->begin(), found->end());
        }
    });
}

std::string GetElementName(const std::string& libraryId, const std::string& elementId) {
    return readElement(libraryId, elementId,
                       [](const std::shared_ptr<orvexLumoLib::Element>& element, const Deadline&) {
                           return element->name();
                       });
}

std::string GetPrimaryPath(const std::string& libraryId, const std::string& elementId) {
    return readElement(libraryId, elementId,
                       [](const std::shared_ptr<orvexLumoLib::Element>& element, const Deadline& deadline) {
                           // The list of one reuses the path check and the spelling for the host.
                           // An element without a primary representation gives a null entry, which
                           // ends as the empty text.
                           return firstHostPath({element->primaryRepresentation()}, deadline);
                       });
}

std::string GetAlternatePath(const std::string& libraryId, const std::string& elementId) {
    // A representation whose path cannot be had, or is empty, gives way to the next one.
    return readElement(libraryId, elementId,
                       [](const std::shared_ptr<orvexLumoLib::Element>& element, const Deadline& deadline) {
                           return firstHostPath(element->alternateRepresentations(), deadline);
                       });
}

std::string GetRenditionPath(const std::string& libraryId, const std::string& elementId,
                             const std::string& mediaType) {
    return readElement(
        libraryId, elementId,
        [mediaType](const std::shared_ptr<orvexLumoLib::Element>& element, const Deadline& deadline) {
            Representations ofType;
            for (auto& rendition : element->renditionRepresentations()) {
                // The media type has to match exactly. When several renditions share it, they keep
                // their order and the first one with a usable path wins.
                if (rendition && rendition->type() == mediaType) {
                    ofType.push_back(std::move(rendition));
                }
            }
            return firstHostPath(ofType, deadline);
        });
}

void DownloadElementPrimaryRepresentation(const std::string& elementRef,
                                          const std::shared_ptr<PathCallback>& callback) {
    guardCallbackExport(
        callback,
        [&](const OnceCallback<PathCallback>& answer) {
            // The manager's lookup waits for the main queue before it gives its future: it is asked on a
            // worker, and an answer of this thread, when there is one, is given here.
            const Deadline deadline;
            // The two optionals say different things. An empty outer one means that the worker
            // gave no result in time, a code inside means that this thread must answer with it,
            // and an empty inner one means that the lookup's continuation has taken the answer
            // over. Without a manager, for example, UnknownError comes back and is answered below.
            const std::optional<std::optional<ErrorCode>> started = runBounded(
                [elementRef, answer]() -> std::optional<ErrorCode> {
                    const std::shared_ptr<orvexLumoLib::Manager> manager = readyManager();
                    if (!manager) {
                        return UnknownError;
                    }
                    // The deadline bounds only the start of this lookup. The element and its path
                    // may arrive later, and the host is answered then.
                    manager->element(
                        elementRef.c_str(),
                        [answer](const orvexLumoLib::ValueOrError<std::shared_ptr<orvexLumoLib::Element>>&
                                     element) {
                            guardExport(
                                [&] {
                                    // The error of a failed lookup is dropped here: it is passed
                                    // on as a null element, which the host hears as
                                    // ElementNotFound.
                                    answerPrimaryPath(element.isValid() ? element.value() : nullptr, answer);
                                },
                                [&](ErrorCode) { answer(ElementNotFound, std::string()); });
                        });
                    return std::nullopt;
                },
                deadline);
            if (!started) {
                answer(ElementNotFound, std::string()); // the element step did not start within the bound
            } else if (*started) {
                answer(**started, std::string());
            }
        },
        // Whatever fails before a path is asked for is the element's step.
        [](const OnceCallback<PathCallback>& answer, ErrorCode) { answer(ElementNotFound, std::string()); });
}

void FindStockElement(const std::string& libraryId, const std::string& url,
                      const std::shared_ptr<ElementDataCallback>& callback) {
    guardCallbackExport(
        callback,
        [&](const OnceCallback<ElementDataCallback>& answer) {
            const Deadline deadline;
            // True means that findStockElement has taken over the answer, be it a match or a
            // failure. False means that the library was not found, and nothing at all means that
            // the worker gave no result in time.
            const std::optional<bool> started = runBounded(
                [libraryId, url, answer, deadline] {
                    const std::shared_ptr<const orvexLumoLib::Library> library =
                        getLibrary(libraryId, deadline);
                    if (!library) {
                        return false;
                    }
                    findStockElement(*library, url, answer);
                    return true;
                },
                deadline);
            // Both cases count as a missing library, since the search for the address was not
            // known to have begun.
            if (!started || !*started) {
                answer(LibraryNotFound, LibraryElementData());
            }
        },
        [](const OnceCallback<ElementDataCallback>& answer, ErrorCode code) {
            answer(code, LibraryElementData());
        });
}

} // namespace LumoLibManager
