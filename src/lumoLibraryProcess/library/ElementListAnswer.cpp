/*
 * Reads an already parsed answer into element records, all or nothing: a record that can't be read
 * drops those read before it.
 */
#include "library/ElementListAnswer.h"

#include <orvexLumoLib/Error.h>
#include <utility>

namespace _orvexLumoLib {

using orvexLumoLib::ValueOrError;

ValueOrError<std::vector<BackEndElementInfo>> elementRecordsOf(const RapidJsonOrError& answer,
                                                               const char* missingText) {
    using Result = ValueOrError<std::vector<BackEndElementInfo>>;
    if (!answer.isValid()) {
        return Result(answer.error());
    }
    const auto& root = answer.value();
    // Stays null when the root is no object, the member is missing or it is no array, so the three
    // cases share one error below. An empty array does count as a list and gives an empty vector.
    const RapidJsonOrError::Value* list = nullptr;
    // RapidJSON allows FindMember on an object only.
    if (root.IsObject()) {
        if (auto member = root.FindMember("elements");
            member != root.MemberEnd() && member->value.IsArray()) {
            list = &member->value;
        }
    }
    if (!list) {
        return Result(createErrorWithMessage(kErrorJsonParseFailed, missingText, nullptr));
    }
    std::vector<BackEndElementInfo> records;
    records.reserve(list->Size());
    for (const auto& item : list->GetArray()) {
        auto record = BackEndElementInfo::createFromJson(item);
        if (!record.isValid()) {
            return Result(record.error());
        }
        records.push_back(std::move(record).value());
    }
    return Result(std::move(records));
}

} // namespace _orvexLumoLib
