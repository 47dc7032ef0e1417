#pragma once

#include "records/BackEndInfoVisitor.h"

#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>
#include <string>

namespace _orvexLumoLib {

// One serialization's text: the buffer and the writer that fills it.
struct JsonSerializerOutput {
    rapidjson::StringBuffer buffer;
    rapidjson::Writer<rapidjson::StringBuffer> writer{buffer};
};

// The writing side of the visitor codec. Each serializer is a scope guard on the writer: it opens an
// object (or, for scope 1, an array) when made and closes it when destroyed, so nested serializers on
// the stack mirror the nesting of the text, also when a helper throws.
class JsonSerializerImpl : public IVisitor {
public:
    static constexpr int kArrayScope = 1;
    static constexpr int kObjectScope = 0;

    JsonSerializerImpl(JsonSerializerOutput* output, int scope);
    ~JsonSerializerImpl() override;
    JsonSerializerImpl(const JsonSerializerImpl&) = delete;
    JsonSerializerImpl& operator=(const JsonSerializerImpl&) = delete;

    int mode() override { return 0; }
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
    void writeKey(const char* key);
    template <typename Record, typename Helper>
    void writeRecords(std::vector<Record>& list);
    void writeSigned(const char* key, int64_t value, const OrvexMox::Optional<int64_t>& defaultValue);

    JsonSerializerOutput* _output;
    int _scope;
    rapidjson::Writer<rapidjson::StringBuffer>* _writer;
};

// The object's fields as one compact JSON object. Custom data holding NaN or an infinity is refused with
// an error of code 2, thrown as std::shared_ptr<OrvexMox::Error>.
std::string serializeToJson(CanBeVisited& object);

} // namespace _orvexLumoLib
