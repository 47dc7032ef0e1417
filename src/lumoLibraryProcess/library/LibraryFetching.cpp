// The two reads that keep a library current: its element list, loaded on first need, and its own
// record, read again when the service reports that the library changed.
//
// Answers are only parsed on the thread that delivers them; every object is made and every change of
// the tree is made on the main queue, where the group map the elements refer to lives.

#include "element/ElementInternal.h"
#include "http/HTTPRequestQueue.h"
#include "library/ElementListAnswer.h"
#include "library/LibraryImpl.h"
#include "manager/SharedData.h"

#include <orvexLumoLib/Error.h>
#include <utility>

namespace _orvexLumoLib {

using orvexLumoLib::ValueOrError;

namespace {

constexpr char kElementsMember[] = "elements";
constexpr char kNoElementList[] = "expected json field: elements as an array with name";

} // namespace

void LibraryImpl::fetchChildrenFromBackEnd(Completion<InternalElements> completion) {
    auto handler = [self = shared_from_this(), completion,
                    readOnlyWhenSent = readOnly.load()](RapidJsonOrError answer) {
        auto records = elementRecordsOf(answer, kNoElementList);
        auto build = [self, completion, records = std::move(records), readOnlyWhenSent] {
            if (!records.isValid()) {
                completion(ValueOrError<InternalElements>(records.error()));
                return;
            }
            InternalElements elements;
            // Elements of one list share equal tag sets, as those of a library's record do.
            ElementInternal::RecordLoad load;
            try {
                elements.reserve(records.value().size());
                for (const auto& record : records.value()) {
                    // The list may have been read before a removal of the open or outstanding batch
                    // reached the service.
                    if (self->removedWhileBatching.contains(record.id())) {
                        continue;
                    }
                    elements.push_back(ElementInternal::createFromBackEndInfo(
                        self->sharedData, record, readOnlyWhenSent, self->groupMap, nullptr, &load));
                }
            } catch (...) {
                completion(ValueOrError<InternalElements>(Detail::errorOfCurrentException()));
                return;
            }
            completion(ValueOrError<InternalElements>(std::move(elements)));
        };
        if (!self->_postOnMainQueue(build)) {
            completion(ValueOrError<InternalElements>(predefinedError(kErrorManagerShut)));
        }
    };
    _simpleRequestQueue()->addRequest(HTTPRequestData::makeGet(kElementsMember, std::move(handler)), true);
}

bool LibraryImpl::_willHandleSelfModification() {
    // A batch being collected drops the re-read; until a record is applied, one is still owed.
    recordMissed = true;
    auto handler = [self = shared_from_this(),
                    toolkitIsReadOnly = _toolkitIsReadOnly()](RapidJsonOrError answer) {
        // A read that brings nothing to take leaves the library as it is, and says so, so that the
        // change is reported, and the library read, again.
        auto record = answer.isValid() ? BackEndLibraryInfo::createFromJson(answer.value())
                                       : ValueOrError<BackEndLibraryInfo>(answer.error());
        self->_postOnMainQueue([self, record = std::move(record), toolkitIsReadOnly] {
            if (!record.isValid()) {
                self->_recordNotRead();
                return;
            }
            try {
                self->_updateWithBackEndInfo(record.value(), toolkitIsReadOnly, false);
            } catch (...) {
                // A record without id or dates changes nothing.
                self->_recordNotRead();
                return;
            }
            // Held back while a batch is outstanding, the record is owed still: the batch's end reads
            // the library again.
            if (!self->recordMissed) {
                self->etag = record.value().etag();
                self->recordNotReadHook = nullptr;
            }
        });
    };
    _requestQueue()->setTrailingRequest(HTTPRequestData::makeGet(std::string(), std::move(handler)));
    return true;
}

} // namespace _orvexLumoLib
