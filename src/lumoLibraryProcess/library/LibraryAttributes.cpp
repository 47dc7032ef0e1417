// The library's own attributes at the service: its name, its custom data, and the temporary folder
// the service keeps for it. Outside a change batch the tree takes a change once the service agreed and
// with the modification date it answered; inside one it takes it at once, and gets the previous value
// back when the batch's answer for it fails.

#include "element/AnswerMembers.h"
#include "element/AsyncOperation.h"
#include "element/ElementImpl.h"
#include "element/NodeRename.h"
#include "element/NodeRequests.h"
#include "foundation/ArgumentValidation.h"
#include "foundation/CustomDataKeys.h"
#include "http/HTTPRequestQueue.h"
#include "library/LibraryImpl.h"
#include "manager/SharedData.h"
#include "queues/BlockingWaitCheck.h"

#include "json/JsonHttpChecks.h"
#include <OrvexMox/HTTPRequest.h>
#include <OrvexMox/HTTPSession.h>
#include <orvexLumoLib/Error.h>
#include <utility>

namespace _orvexLumoLib {

using orvexLumoLib::ResultCallback;
using orvexLumoLib::ResultFuture;
using orvexLumoLib::ValueOrError;

namespace {

constexpr char kModifiedDate[] = "modified_date";

// A namespace holding "#" would make its key read as another pair's ("a#b" + "c" against "a" + "b#c").
std::string checkedLibraryCustomDataKey(const char* keyNamespace, const char* keyName) {
    auto name = validateStringArgument(keyName, "keyName");
    auto space = validateStringArgument(keyNamespace, "keyNamespace");
    // Only the namespace is refused a "#". With none in it, the first "#" of a key ends the
    // namespace, so "a#b#c" can only stand for "a" and "b#c".
    if (space.find('#') != std::string::npos) {
        throw createErrorWithMessage(kErrorInvalidArgument, "keyNamespace can't hold '#'", nullptr);
    }
    return customDataKey(space, name);
}

// Gives the caller one answer either way: `work` has to call the completion itself once it runs,
// and when the main queue no longer takes it, the completion is called right here, on the calling
// thread, with the shut error.
template <class Work>
void answerOnMainQueue(const LibraryInternal& library, Work work, const Completion<bool>& completion) {
    if (!library._postOnMainQueue(work)) {
        completion(ValueOrError<bool>(predefinedError(kErrorManagerShut)));
    }
}

} // namespace

// --- Name ------------------------------------------------------------------------------------------------

ResultFuture<bool> LibraryInternal::setName(const char* name, ResultCallback<bool> callback) {
    return requestRename(this, name, callback);
}

template <>
void TNode<LibraryInternal, LibraryInternal, ElementInternal>::_setName(SharedResultPromise<bool> promise,
                                                                        std::string name,
                                                                        Completion<bool> completion) {
    renameOnMainQueue(*this, promise, name, completion);
}

// Has two ways of answering. In a batch the name is set here and the completion runs before this
// returns. Otherwise nodeName is left alone: the answered name and date are only handed to the
// completion, which runs where the answer arrives and has to see to the tree itself.
void LibraryImpl::updateNameAtBackEnd(const std::string& name, Completion<NameAndModified> completion) {
    using Result = ValueOrError<NameAndModified>;
    auto self = shared_from_this();
    const auto body = oneStringMemberBody("name", name);
    if (_isBatchingChanges()) {
        // The previous name is captured here, before nodeName is overwritten below; the other way
        // round a refusal would restore the new name. With "A" renamed to "B" and then to "C" in
        // one batch, a refusal of the second request alone brings back "B".
        auto restore = [self, previous = nodeName](RapidJsonOrError answer) {
            if (!answer.isValid()) {
                // The answer need not arrive on the main queue, where the tree's state is changed,
                // so the old name is put back by a job posted there.
                self->_postOnMainQueue([self, previous] { self->nodeName = previous; });
            }
        };
        nodeName = name;
        _requestQueue()->addRequest(HTTPRequestData::makePut(std::string(), body, std::move(restore)), true);
        // No answer has come yet, so the library's present modification date goes with the new
        // name.
        completion(Result(NameAndModified(name, modified.load())));
        return;
    }
    auto read = [name, completion](RapidJsonOrError answer) {
        if (!answer.isValid()) {
            completion(Result(answer.error()));
            return;
        }
        try {
            // A date that can't be read ends in the catch below, so the caller gets an error and
            // no made-up date.
            const auto date = static_cast<int64_t>(getRequiredUint64(answer.value(), kModifiedDate));
            // An answer that names no name keeps the one that was sent.
            completion(Result(NameAndModified(nonEmptyStringOr(answer.value(), "name", name), date)));
        } catch (...) {
            completion(Result(Detail::errorOfCurrentException()));
        }
    };
    _requestQueue()->addRequest(HTTPRequestData::makePut(std::string(), body, std::move(read)), true);
}

// --- Custom data -------------------------------------------------------------------------------------------

OrvexMox::Optional<OrvexMox::JSONValue> LibraryInternal::customData(const char* keyNamespace,
                                                                    const char* keyName) const {
    // The key is checked on the calling thread, before the main queue is involved. A refused key
    // and a failed lookup both come back as an empty result, which the caller can't tell from a
    // key without a value.
    try {
        return TReturnOnMainTQ(this, &Node::_customData, checkedLibraryCustomDataKey(keyNamespace, keyName));
    } catch (...) {
        return {};
    }
}

// The map is copied in one main-queue job, so no change can fall in the middle of the copy;
// turning it into entries then works on that copy, on the calling thread.
std::vector<orvexLumoLib::CustomDataEntry> LibraryInternal::allCustomData() const {
    return customDataEntries(executeFunctionNoParams<CustomDataMap>(
        sharedData->mainQueue, [self = _sharedSelf()] { return self->nodeCustomData; }));
}

ResultFuture<bool> LibraryInternal::setCustomData(const char* keyNamespace, const char* keyName,
                                                  const OrvexMox::JSONValue& value, bool preserveModified,
                                                  ResultCallback<bool> callback) {
    // The lambda captures by reference and so has to run before this function returns. Key and
    // value are checked in it, ahead of the main-queue job, so a bad argument never gets as far as
    // a request.
    return startAsyncOperation<bool>(*this, callback, [&](const SharedResultPromise<bool>& promise) {
        auto key = checkedLibraryCustomDataKey(keyNamespace, keyName);
        checkCustomDataValue(value);
        TRunOnMainTQ(this, &Node::_setValue, std::move(key), value, preserveModified, promise, callback);
    });
}

// Runs on the main queue. Whatever is thrown before the request is handed over is reported by the
// catch; a later result comes through the completion given to omtqUpdateCustomDataAtBackEnd. Both
// settle the same promise and callback.
template <>
void TNode<LibraryInternal, LibraryInternal, ElementInternal>::_setValue(const std::string& key,
                                                                         const OrvexMox::JSONValue& value,
                                                                         bool preserveModified,
                                                                         SharedResultPromise<bool> promise,
                                                                         Completion<bool> completion) {
    auto& library = static_cast<LibraryInternal&>(*this);
    try {
        // The order of the checks decides which error a caller sees when several apply: unusable
        // first, then read-only, then not known to the service.
        _ensureUsable();
        library._checkNotReadOnly();
        // A library the service does not know yet has nowhere to keep the value: it is refused rather
        // than kept here alone and reported as written.
        if (!knownAtBackEnd) {
            throw predefinedError(kErrorNotOnCloud);
        }
        auto self = library._sharedSelf();
        omtqUpdateCustomDataAtBackEnd(key, value, preserveModified,
                                      [self, promise, completion](const ValueOrError<bool>& result) {
                                          self->notifyValueOrError<bool>(promise, completion, result);
                                      });
    } catch (...) {
        library.notifyError<bool>(promise, completion, Detail::errorOfCurrentException());
    }
}

// Needs the main queue, as it reads and changes nodeCustomData directly. In a batch the completion
// is called before this returns, otherwise after the service has answered.
void LibraryImpl::omtqUpdateCustomDataAtBackEnd(const std::string& key, const OrvexMox::JSONValue& value,
                                                bool preserveModified, Completion<bool> completion) {
    auto self = shared_from_this();
    const std::string path = preserveModified ? "?preserve_modified=true" : "";
    auto body = ElementImpl::customDataBody(key, value);
    if (_isBatchingChanges()) {
        // Captured before the map is changed below. The previous value may be absent, and that has
        // to be remembered too: if the key held 1 and the refused change set 2, it gets 1 back,
        // while a key that had no value is erased again rather than left with an empty one.
        auto restore = [self, key, previous = _customData(key)](RapidJsonOrError answer) {
            if (answer.isValid()) {
                return;
            }
            self->_postOnMainQueue([self, key, previous] {
                if (previous.isValid()) {
                    self->nodeCustomData.insert_or_assign(key, previous.value());
                } else {
                    self->nodeCustomData.erase(key);
                }
            });
        };
        nodeCustomData.insert_or_assign(key, value);
        _requestQueue()->addRequest(HTTPRequestData::makePut(path, std::move(body), std::move(restore)),
                                    true);
        // True means here only that the change was collected. The modification date stays as it
        // was, as no answer has given a new one.
        completion(ValueOrError<bool>(true));
        return;
    }
    auto store = [self, key, value, completion](RapidJsonOrError answer) {
        if (!answer.isValid()) {
            completion(ValueOrError<bool>(answer.error()));
            return;
        }
        int64_t date = 0;
        // The date is read before anything is stored, so an answer without a usable one leaves
        // both the map and the date untouched.
        try {
            date = static_cast<int64_t>(getRequiredUint64(answer.value(), kModifiedDate));
        } catch (...) {
            completion(ValueOrError<bool>(Detail::errorOfCurrentException()));
            return;
        }
        answerOnMainQueue(
            *self,
            [self, key, value, date, completion] {
                // Value and date change in the same main-queue job, and the completion comes last,
                // so a caller told of success finds both in place. The date is the service's
                // answer even when preserveModified was asked for.
                self->nodeCustomData.insert_or_assign(key, value);
                self->modified = date;
                completion(ValueOrError<bool>(true));
            },
            completion);
    };
    _requestQueue()->addRequest(HTTPRequestData::makePut(path, std::move(body), std::move(store)), true);
}

// --- Temporary location ------------------------------------------------------------------------------------

ResultFuture<std::string> LibraryInternal::tempLocation(ResultCallback<std::string> callback) {
    return startAsyncOperation<std::string>(
        *this, callback, [&](const SharedResultPromise<std::string>& promise) {
            TRunOnMainTQ(this, &LibraryInternal::omtqTempLocationWrapper, promise, callback);
        });
}

void LibraryInternal::omtqTempLocationWrapper(SharedResultPromise<std::string> promise,
                                              Completion<std::string> completion) const {
    try {
        // Only a read: a read-only library has a temporary folder too.
        _ensureUsable();
        // The call may throw before a request is under way, and then it has not used its
        // completion: the catch gives the answer instead. Once the request is invoked, the
        // completion gives it.
        omtqTempLocationFromBackEnd(
            [self = _sharedSelf(), promise, completion](const ValueOrError<std::string>& result) {
                self->notifyValueOrError<std::string>(promise, completion, result);
            });
    } catch (...) {
        notifyError<std::string>(promise, completion, Detail::errorOfCurrentException());
    }
}

// Asks through the session and not through the request queue, so the question is sent at once even
// while a batch is collecting changes. That is also why the path names the library in full, ending
// in "/temp_dir". Nothing in the tree changes. Failures before the request is invoked are thrown,
// later ones go to the completion.
void LibraryImpl::omtqTempLocationFromBackEnd(Completion<std::string> completion) const {
    using Result = ValueOrError<std::string>;
    auto session = sharedData->serviceSession();
    if (!session.isValid()) {
        throw session.error();
    }
    auto request =
        session.value()->createRequest("GET", nodeResourcePath("libraries", storedId) + "/temp_dir");
    if (!request) {
        throw createErrorWithMessage(kErrorHTTPConnectionError, "No HTTP request could be made", nullptr);
    }
    // The callback holds the request, which keeps it alive until the answer is there and lets the
    // response be checked against it.
    request->invoke(
        [request, completion](const std::shared_ptr<OrvexMox::HTTPResponse>& response,
                              const std::shared_ptr<OrvexMox::Error>& error) {
            // Declared ahead of the first completion call, so that it lasts through every answer
            // given below.
            HttpCompletionScope answering;
            if (error) {
                completion(Result(createError(kErrorHTTPConnectionError, error)));
                return;
            }
            try {
                // The response is checked before its body is parsed. What is thrown from here on
                // has to be caught in this callback, since omtqTempLocationWrapper's own catch was
                // left long ago and the caller would otherwise hear nothing.
                checkHTTPResponse(request, response);
                auto answer = parseHTTPResponseJson(response);
                if (!answer.isValid()) {
                    completion(Result(answer.error()));
                    return;
                }
                completion(Result(jsonValueToPlainText(answer.value(), "path", std::string(), nullptr)));
            } catch (...) {
                completion(Result(Detail::errorOfCurrentException()));
            }
        },
        nullptr);
}

} // namespace _orvexLumoLib
