#pragma once

// A small two-way serialisation interface: a record names each of its fields to a serializer, which
// either fills the fields (a reader) or collects them (a writer). The same `serialize` member serves
// both directions.

#include <cstddef>
#include <cstdint>
#include <string>

namespace _orvexLumoLib {

class ISerializer;

class ISerializable {
public:
    virtual ~ISerializable() = default;
    // Names every field of the record to the serializer, in the record's own order.
    virtual void serialize(ISerializer& serializer) = 0;
};

// `required` true: a missing value is an error (see the implementations for which error); false: a
// missing or mistyped value leaves the field as it is. Index-based operations address an element of
// the innermost array opened with beginArray; key-based ones a member of the current object.
class ISerializer {
public:
    virtual ~ISerializer() = default;

    virtual void visit(size_t index, ISerializable& value, bool required) = 0;
    virtual void visit(size_t index, double& value, bool required) = 0;
    virtual void visit(size_t index, int64_t& value, bool required) = 0;
    virtual void visit(size_t index, bool& value, bool required) = 0;
    virtual void visit(size_t index, std::string& value, bool required) = 0;

    virtual void visit(const char* key, ISerializable& value, bool required) = 0;
    virtual void visit(const char* key, double& value, bool required) = 0;
    virtual void visit(const char* key, int64_t& value, bool required) = 0;
    virtual void visit(const char* key, bool& value, bool required) = 0;
    virtual void visit(const char* key, std::string& value, bool required) = 0;

    // Opens the array member `key`; a reader answers its element count (0 when the member holds no
    // array), a writer 0. Every beginArray is paired with one endArray.
    virtual size_t beginArray(const char* key) = 0;
    // Closes the innermost open array and answers its element count.
    virtual size_t endArray(const char* key) = 0;
};

inline void serializeWith(ISerializable& record, ISerializer& serializer) {
    record.serialize(serializer);
}

} // namespace _orvexLumoLib
