#pragma once

// Immutable JSON values. A handle holds a shared pointer to a node of an immutable node tree
// (JSONValueImpl.h); copying a handle shares the node, and every "modification" builds a new tree.

#include <OrvexMox/Optional.h>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <iosfwd>
#include <memory>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace OrvexMox {

class Error;
class JSONValueImpl;
class JSONArrayImpl;
class JSONObjectImpl;
class JSONArray;
class JSONObject;
class NullValue;

class JSONValue {
public:
    enum class ValueType : int32_t {
        Null = 0,
        Boolean = 1,
        Integer = 2,
        Decimal = 3,
        String = 4,
        Array = 5,
        Object = 6,
    };

    // A new Null node.
    JSONValue();
    JSONValue(bool value);
    JSONValue(int value);
    JSONValue(long long value);
    // Holds the same 64 bits: values above 2^63 - 1 read back negative through integerValue().
    JSONValue(unsigned long long value);
    // The remaining integer types (long, size_t, ...), which differ in width between the platforms.
    template <std::integral T>
    requires(!std::same_as<T, bool> && !std::same_as<T, int> && !std::same_as<T, long long> &&
             !std::same_as<T, unsigned long long> && !std::same_as<T, char>) JSONValue(T value)
        : JSONValue(
              static_cast<std::conditional_t<std::is_signed_v<T>, long long, unsigned long long>>(value)) {}
    JSONValue(double value);
    // The characters before the terminating NUL.
    JSONValue(const char* text);
    JSONValue(std::string text);
    // An object; a later pair with the same key replaces an earlier one.
    JSONValue(std::initializer_list<std::pair<const std::string, JSONValue>> pairs);
    // An array.
    JSONValue(std::initializer_list<JSONValue> values);
    JSONValue(const std::unordered_map<std::string, JSONValue>& members);
    JSONValue(const std::vector<JSONValue>& values);
    // A handle over the node's copy(): scalars are shared, arrays and objects are copied deeply.
    explicit JSONValue(const std::shared_ptr<JSONValueImpl>& node);
    // A handle over the node itself, as the views' constructors make: for a node just made (a
    // parsed root, say) that nobody else can change.
    static JSONValue sharingNode(std::shared_ptr<JSONValueImpl> node);

    JSONValue(const JSONValue&) = default;
    JSONValue(JSONValue&&) noexcept = default;
    JSONValue& operator=(const JSONValue&) = default;
    JSONValue& operator=(JSONValue&&) noexcept = default;
    virtual ~JSONValue();

    ValueType valueType() const;
    const std::shared_ptr<JSONValueImpl>& impl() const { return impl_; }

    // Strict getters: another type is a programming error, logged and thrown as std::runtime_error.
    bool booleanValue() const;
    long long integerValue() const;
    // An Integer is converted to the nearest double.
    double decimalValue() const;
    std::string stringValue() const;
    NullValue nullValue() const;
    JSONArray jsonArrayValue() const;
    JSONObject jsonObjectValue() const;

    // Optional getters: empty for any other type, without a log record.
    Optional<bool> optionalBooleanValue() const;
    Optional<long long> optionalIntegerValue() const;
    // The stored 64 bits read as unsigned.
    Optional<unsigned long long> optionalUnsignedIntegerValue() const;
    Optional<double> optionalDecimalValue() const;
    Optional<std::string> optionalStringValue() const;
    Optional<NullValue> optionalNullValue() const;
    Optional<JSONArray> optionalJSONArrayValue() const;
    Optional<JSONObject> optionalJSONObjectValue() const;

    // Deep equality; an Integer equals a Decimal holding exactly the same number.
    bool isEqual(const JSONValue& other) const;

    // Compact JSON text; empty with error 98 when the tree holds a NaN or an infinity.
    Optional<std::string> toJSONString(std::shared_ptr<Error>* error) const;
    // Empty with error 50 (the parser's error underneath) when the text is not one JSON value.
    static Optional<JSONValue> fromJSONString(const std::string& text, std::shared_ptr<Error>* error);

protected:
    struct AdoptNode {};
    // Takes the node itself, without copy(); for nodes nobody else can reach yet or for views.
    JSONValue(AdoptNode, std::shared_ptr<JSONValueImpl> node)
        : impl_(std::move(node)) {}
    friend class JSONValueImpl;
    friend class JSONArrayImpl;
    friend class JSONObjectImpl;

private:
    std::shared_ptr<JSONValueImpl> impl_;
};

bool operator==(const JSONValue& left, const JSONValue& right);
bool operator!=(const JSONValue& left, const JSONValue& right);
std::ostream& operator<<(std::ostream& out, const JSONValue& value);
std::ostream& operator<<(std::ostream& out, const std::shared_ptr<JSONValueImpl>& node);

class NullValue : public JSONValue {
public:
    NullValue();
    ~NullValue() override;
};

class JSONArray : public JSONValue {
public:
    // A new empty array.
    JSONArray();
    // Shares the node.
    explicit JSONArray(std::shared_ptr<JSONArrayImpl> node);
    ~JSONArray() override;

    std::size_t count() const;
    // A handle over the element's copy(); throws std::out_of_range for an index at or past count().
    JSONValue valueAtIndex(std::size_t index) const;
    // The index of the first equal element, or SIZE_MAX.
    std::size_t indexOfValue(const JSONValue& value) const;
    std::shared_ptr<JSONArrayImpl> arrayImpl() const;

    // New arrays with one change; this array stays as it is. Index arguments outside the array
    // throw std::out_of_range.
    JSONArray arrayByAppendingValue(const JSONValue& value) const;
    JSONArray arrayByAppendingValues(const std::vector<JSONValue>& values) const;
    JSONArray arrayByInsertingValue(const JSONValue& value, std::size_t index) const;
    JSONArray arrayByRemovingValuesInRange(std::size_t index, std::size_t count) const;
    JSONArray arrayByRemovingValueAtIndex(std::size_t index) const;
    JSONArray arrayByReplacingValueAtIndex(std::size_t index, const JSONValue& value) const;
};

class JSONObject : public JSONValue {
public:
    // A new empty object.
    JSONObject();
    JSONObject(std::initializer_list<std::pair<const std::string, JSONValue>> pairs);
    JSONObject(const std::unordered_map<std::string, JSONValue>& members);
    // Shares the node.
    explicit JSONObject(std::shared_ptr<JSONObjectImpl> node);
    ~JSONObject() override;

    std::size_t count() const;
    // In the object's own iteration order, which is not the order of insertion.
    std::vector<std::string> keys() const;
    Optional<JSONValue> valueForKey(const std::string& key) const;
    Optional<JSONValue> operator[](const std::string& key) const { return valueForKey(key); }

    Optional<bool> booleanValueForKey(const std::string& key) const;
    Optional<long long> integerValueForKey(const std::string& key) const;
    Optional<unsigned long long> unsignedIntegerValueForKey(const std::string& key) const;
    Optional<double> decimalValueForKey(const std::string& key) const;
    Optional<std::string> stringValueForKey(const std::string& key) const;
    Optional<NullValue> nullValueForKey(const std::string& key) const;
    Optional<JSONArray> jsonArrayValueForKey(const std::string& key) const;
    Optional<JSONObject> jsonObjectValueForKey(const std::string& key) const;

    std::shared_ptr<JSONObjectImpl> objectImpl() const;

    // New objects with one change; this object stays as it is.
    JSONObject objectBySettingValueForKey(const std::string& key, const JSONValue& value) const;
    // An empty optional removes the key.
    JSONObject objectBySettingOptionalValueForKey(const std::string& key,
                                                  const Optional<JSONValue>& value) const;
    JSONObject objectByAddingEntriesFromMap(const std::unordered_map<std::string, JSONValue>& entries) const;
    JSONObject objectByRemovingKeys(std::initializer_list<std::string> keys) const;
    JSONObject objectByRemovingKey(const std::string& key) const;
};

// Optional<T> to Optional<JSONValue>: scalars get a new node, arrays, objects and nulls share theirs.
Optional<JSONValue> toOptionalJSONValue(Optional<double> value);
Optional<JSONValue> toOptionalJSONValue(Optional<std::string> value);
Optional<JSONValue> toOptionalJSONValue(Optional<JSONArray> value);
Optional<JSONValue> toOptionalJSONValue(Optional<JSONObject> value);
Optional<JSONValue> toOptionalJSONValue(Optional<NullValue> value);
Optional<JSONValue> toOptionalJSONValue(Optional<unsigned long long> value);
Optional<JSONValue> toOptionalJSONValue(Optional<long long> value);
Optional<JSONValue> toOptionalJSONValue(Optional<bool> value);

} // namespace OrvexMox
