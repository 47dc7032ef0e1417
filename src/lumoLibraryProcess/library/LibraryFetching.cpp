// The two reads that keep a library current: its element list, loaded on first need, and its own
// record, read again when the service reports that the library changed.
//
// Answers are only parsed on the thread that delivers them; every object is made and every change of
// the tree is made on the main queue, where the group map the elements refer to lives.

#include "element/ElementInternal.h"
#include "http/HTTPRequestQueue.h"
#include "library/LibraryImpl.h"
#include "manager/SharedData.h"

#include <orvexLumoLib/Error.h>
#include <utility>

namespace _orvexLumoLib {

using orvexLumoLib::ValueOrError;

namespace {

constexpr char kElementsMember[] = "elements";

using ElementRecords = std::vector<BackEndElementInfo>;

// The records of an element-list answer; the request's own error when it failed.
ValueOrError<ElementRecords> elementRecordsOf(const RapidJsonOrError& answer) {
    if (!answer.isValid()) {
        return ValueOrError<ElementRecords>(answer.error());
    }
    const auto& root = answer.value();
    const RapidJsonOrError::Value* list = nullptr;
    if (root.IsObject()) {
        if (auto member = root.FindMember(kElementsMember);
            member != root.MemberEnd() && member->value.IsArray()) {
            list = &member->value;
        }
    }
    if (!list) {
        return ValueOrError<ElementRecords>(createErrorWithMessage(
            kErrorJsonParseFailed, "expected json field: elements as an array with name", nullptr));
    }
    ElementRecords records;
    records.reserve(list->Size());
    for (const auto& item : list->GetArray()) {
        auto record = BackEndElementInfo::createFromJson(item);
        if (!record.isValid()) {
            return ValueOrError<ElementRecords>(record.error());
        }
        records.push_back(std::move(record).value());
    }
    return ValueOrError<ElementRecords>(std::move(records));
}

} // namespace

void LibraryImpl::fetchChildrenFromBackEnd(Completion<InternalElements> completion) {
    auto handler = [self = shared_from_this(), completion,
                    readOnlyWhenSent = readOnly.load()](RapidJsonOrError answer) {
        auto records = elementRecordsOf(answer);
        auto build = [self, completion, records = std::move(records), readOnlyWhenSent] {
            if (!records.isValid()) {
                completion(ValueOrError<InternalElements>(records.error()));
                return;
            }
            InternalElements elements;
            try {
                elements.reserve(records.value().size());
                for (const auto& record : records.value()) {
                    elements.push_back(ElementInternal::createFromBackEndInfo(
                        self->sharedData, record, readOnlyWhenSent, self->groupMap, nullptr));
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
    auto handler = [self = shared_from_this(),
                    toolkitIsReadOnly = _toolkitIsReadOnly()](RapidJsonOrError answer) {
        // A failed read leaves the library as it is; the next notification tries again.
        if (!answer.isValid()) {
            return;
        }
        auto record = BackEndLibraryInfo::createFromJson(answer.value());
        if (!record.isValid()) {
            return;
        }
        self->_postOnMainQueue([self, record = std::move(record).value(), toolkitIsReadOnly] {
            try {
                self->_updateWithBackEndInfo(record, toolkitIsReadOnly, false);
            } catch (...) {
                // A record without id or dates changes nothing.
            }
        });
    };
    _requestQueue()->setTrailingRequest(HTTPRequestData::makeGet(std::string(), std::move(handler)));
    return true;
}

} // namespace _orvexLumoLib
