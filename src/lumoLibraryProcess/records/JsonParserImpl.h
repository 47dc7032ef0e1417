#pragma once

#include "records/BackEndInfoVisitor.h"
#include "records/JsonMemberIndex.h"

#include <rapidjson/document.h>

namespace _orvexLumoLib {

class BackEndRecordMaker;

// The reading side of the visitor codec: fills each field that a helper names from the member of that
// name in `current`. Failures are thrown as std::shared_ptr<OrvexMox::Error> (code 19).
class JsonParserImpl : public IVisitor {
public:
    // Records nest (representations have children); deeper than this is refused, not recursed into.
    static constexpr size_t kMaxNesting = 100;

    // Records and custom data are made by `maker`, which the parsers of one walk share.
    JsonParserImpl(const rapidjson::Value* current, BackEndRecordMaker& maker, size_t nesting = 0)
        : _current(current)
        , _members(current)
        , _maker(&maker)
        , _nesting(nesting) {}

    int mode() override { return 1; }
    void visit(std::map<std::string, std::vector<LibrarySyncError>>& errors) override;
    void visit(std::vector<LibrarySyncError>& errors) override;
    void visit(const char* key, CanBeVisited& object, int scope) override;
    void visit(const char* key, std::vector<BackEndRepresentationInfo>& list, bool child) override;
    void visit(const char* key, std::vector<BackEndLibraryInfo>& list) override;
    void visit(const char* key, std::vector<BackEndGroupInfo>& list) override;
    void visit(const char* key, std::vector<BackEndElementInfo>& list, bool writeEmpty) override;
    void visit(const char* key, std::unordered_map<std::string, std::string>& map) override;
    void visit(const char* key, std::set<std::string>& set, bool skipNonStrings) override;
    void visit(const char* key, CustomDataMap& customData) override;
    void visit(const char* key, std::string& value,
               const OrvexMox::Optional<std::string>& defaultValue) override;
    void visit(const char* key, bool& value, const OrvexMox::Optional<bool>& defaultValue) override;
    void visit(const char* key, uint64_t& value, const OrvexMox::Optional<uint64_t>& defaultValue) override;
    void visitTimestamp(const char* key, int64_t& value,
                        const OrvexMox::Optional<int64_t>& defaultValue) override;
    void visit(const char* key, int32_t& value, const OrvexMox::Optional<int32_t>& defaultValue) override;
    void visitDate(const char* key, int64_t& value, const OrvexMox::Optional<int64_t>& defaultValue) override;

private:
    const rapidjson::Value* member(const char* key) const;
    // A reader of a nested value, one level deeper.
    JsonParserImpl nested(const rapidjson::Value* value) const;
    // Reads each item of the array under `key` into a fresh record; items that fail are left out.
    template <typename Helper, typename Record, typename Prepare>
    void readRecords(const char* key, std::vector<Record>& list, const char* kind, const char* notAnArray,
                     Prepare&& prepare);
    void readSigned(const char* key, int64_t& value, const OrvexMox::Optional<int64_t>& defaultValue);

    const rapidjson::Value* _current;
    mutable JsonMemberIndex _members;
    BackEndRecordMaker* _maker;
    size_t _nesting;
};

// Numbers as the records take them: rounded half away from zero and clamped to the field's range.
uint64_t jsonNumberToUnsigned(const rapidjson::Value& number);
int64_t jsonNumberToSigned(const rapidjson::Value& number);

} // namespace _orvexLumoLib
