// The element's queued requests to the library service: its name, tags, one custom-data entry and its
// whole representation set, each a PUT on the element's resource below the library.

#include "element/AsyncOperation.h"
#include "element/ElementImpl.h"
#include "element/JsonBodyWriters.h"
#include "element/NodeRename.h"
#include "element/NodeRequests.h"
#include "library/LibraryInternal.h"
#include "manager/SharedData.h"
#include "records/BackEndElementInfo.h"
#include "representation/RepresentationInternal.h"

#include "json/JsonTextWriters.h"
#include <orvexLumoLib/Error.h>
#include <sstream>

namespace _orvexLumoLib {

using orvexLumoLib::ValueOrError;

namespace {

constexpr char kElementsCollection[] = "elements";

// The whole set is sent each time, in the set's sorted order: the tags b and a give
// {"tags":["a","b"]}, and no tags give {"tags":[]}, not a body without the member.
std::string tagsBody(const std::set<std::string>& tags) {
    std::ostringstream body;
    body << "{\"tags\":";
    writeJsonStringArray(body, tags);
    body << '}';
    return body.str();
}

// Reads the representations' state while writing, so it has to be called on the main queue.
std::string representationsBody(const RepresentationInternalList& representations) {
    std::ostringstream body;
    body << "{\"representations\":";
    writeRepresentationArray(body, representations);
    body << '}';
    return body.str();
}

// The element's library for a request about to be queued; code 3 with the code's own text once the
// element has left it.
std::shared_ptr<LibraryInternal> owningLibrary(const ElementInternal& element) {
    auto library = element._parent();
    if (!library) {
        throw createError(kErrorComponentDeleted, {});
    }
    return library;
}

} // namespace

// The body carries just this one entry.
std::string ElementImpl::customDataBody(const std::string& key, const OrvexMox::JSONValue& value) {
    std::ostringstream body;
    body << '{';
    appendJsonCustomData(body, {{key, value}}, true);
    body << '}';
    return body.str();
}

void ElementImpl::updateNameAtBackEnd(const std::string& name, Completion<NameAndModified> completion) {
    renameAtBackEnd(*this, kElementsCollection, name, getRequiredInt64, completion);
}

// The present tags are kept before anything is sent, so that a change applied early can be taken
// back. Both lambdas refer to the element without owning it; sendStateChange keeps the element
// alive for them.
void ElementImpl::updateTagsAtBackEnd(Tags tags, Completion<bool> completion) {
    auto previous = elementTags;
    sendStateChange(
        tagsBody(*tags), [this, tags] { elementTags = tags; }, [this, previous] { elementTags = previous; },
        std::move(completion));
}

void ElementImpl::omtqUpdateCustomDataAtBackEnd(const std::string& key, const OrvexMox::JSONValue& value,
                                                bool preserveModified, Completion<bool> completion) {
    // Read before the change is applied, because afterwards the old value is gone.
    auto previous = _customData(key);
    sendStateChange(
        customDataBody(key, value), [this, key, value] { nodeCustomData.insert_or_assign(key, value); },
        [this, key, previous] {
            // An invalid previous value means there is nothing to go back to, so the key is
            // erased. If it held 3 and was set to 5, a failure puts 3 back; if it was absent, it
            // is absent again.
            if (previous.isValid()) {
                nodeCustomData.insert_or_assign(key, previous.value());
            } else {
                nodeCustomData.erase(key);
            }
        },
        std::move(completion));
}

// Sends one PUT and changes the element in one of two ways. While the library batches, the change
// is applied at once, the caller hears success before the service has answered, and a later
// failure is undone. Otherwise the change waits for a valid answer, so a failed request never
// touches the element and its error goes to the caller.
void ElementImpl::sendStateChange(std::string body, std::function<void()> apply, std::function<void()> undo,
                                  Completion<bool> completion) {
    using Result = ValueOrError<bool>;
    try {
        // Asked for first, so an element that has left its library is refused before anything is
        // applied or queued.
        auto library = owningLibrary(*this);
        auto self = shared_from_this();
        auto path = nodeResourcePath(kElementsCollection, storedId);
        if (library->_isBatchingChanges()) {
            apply();
            queueLibraryRequest(
                *library,
                HTTPRequestData::makePut(path, std::move(body), [self, undo](const RapidJsonOrError& answer) {
                    // The completion has already been answered by now, so a failure only restores
                    // the old state. That is posted to the main queue, where the element's state
                    // belongs.
                    if (!answer.isValid()) {
                        // The task holds the element: `undo` refers to it but does not own it.
                        self->_postOnMainQueue([self, undo] { undo(); });
                    }
                }));
            answerOn<bool>(sharedData->backgroundQueue, completion, Result(true));
            return;
        }
        // Here undo is not needed, as apply runs on the main queue only after a valid answer, and
        // before the completion hears of it.
        queueLibraryRequest(
            *library, HTTPRequestData::makePut(
                          path, std::move(body), [self, apply, completion](const RapidJsonOrError& answer) {
                              takeOnMainQueue<bool>(self, &SharedDataOmtq::backgroundQueue, completion,
                                                    [apply, answer] {
                                                        if (!answer.isValid()) {
                                                            return Result(answer.error());
                                                        }
                                                        apply();
                                                        return Result(true);
                                                    });
                          }));
    } catch (...) {
        answerOn<bool>(sharedData->backgroundQueue, completion, Result(Detail::errorOfCurrentException()));
    }
}

// Sends the whole set and then fills the element from the record that comes back. The objects
// handed in travel with the answer, so that the service's records can be paired with them and the
// caller keeps using the same objects.
void ElementImpl::updateRepresentationsAtBackEnd(std::shared_ptr<RepresentationInternalList> representations,
                                                 Completion<std::shared_ptr<ElementInternal>> completion) {
    using Result = ValueOrError<std::shared_ptr<ElementInternal>>;
    try {
        auto library = owningLibrary(*this);
        // There is no batched form of this request, so it is refused outright while the library
        // batches.
        if (library->_isBatchingChanges()) {
            throw predefinedError(kErrorNotImplemented);
        }
        std::shared_ptr<ElementInternal> self = shared_from_this();
        // updateFromBackEndInfo overwrites the read-only flag with its argument, so the flag's
        // value at sending is carried along and handed back to it.
        const bool wasReadOnly = readOnly;
        queueLibraryRequest(
            *library,
            HTTPRequestData::makePut(
                nodeResourcePath(kElementsCollection, storedId), representationsBody(*representations),
                [self, representations, wasReadOnly, completion](const RapidJsonOrError& answer) {
                    // An error answer or an unreadable record goes straight to the completion and
                    // leaves the element as it was.
                    if (!answer.isValid()) {
                        completion(Result(answer.error()));
                        return;
                    }
                    auto record = BackEndElementInfo::createFromJson(answer.value());
                    if (!record.isValid()) {
                        completion(Result(record.error()));
                        return;
                    }
                    // The element takes the answer on the main queue; the caller hears of it once it has.
                    takeOnMainQueue<std::shared_ptr<ElementInternal>>(
                        self, &SharedDataOmtq::backgroundQueue, completion,
                        [self, representations, wasReadOnly, info = record.value()] {
                            // Unpaired, the element still takes the service's record; the caller
                            // hears that the objects it handed in are not the element's.
                            auto unpaired =
                                self->_updateRepresentationsFromBackEndInfo(info, *representations);
                            // Taken in whether or not the pairing worked, so the name, type, dates
                            // and groups follow the service in both cases. The null argument means
                            // the touched groups are not reported to anyone.
                            self->updateFromBackEndInfo(info, wasReadOnly, nullptr);
                            return unpaired ? Result(unpaired) : Result(self);
                        });
                }));
    } catch (...) {
        answerOn<std::shared_ptr<ElementInternal>>(sharedData->backgroundQueue, completion,
                                                   Result(Detail::errorOfCurrentException()));
    }
}

} // namespace _orvexLumoLib
