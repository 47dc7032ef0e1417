/*
 * Implements JSON values as handles on a shared node: a JSONValue holds a pointer to a
 * JSONValueImpl, and JSONArray and JSONObject are views of the same kind whose node is known to be
 * a collection. A getter checks the node's type first and then casts to the matching node class;
 * the strict ones throw on a mismatch, the optional ones return an empty Optional. The views don't
 * change their own node: a method that returns a modified collection works on a deep copy and
 * wraps that. Text goes out through serializeJSON() and comes in through parseJSONString().
 */
#include <OrvexMox/Error.h>
#include <OrvexMox/JSONSerialization.h>
#include <OrvexMox/JSONValue.h>
#include <OrvexMox/JSONValueImpl.h>
#include <OrvexMox/Logging.h>
#include <OrvexMox/MoxErrorUtilities.h>
#include <limits>
#include <ostream>
#include <stdexcept>

namespace OrvexMox {

namespace {

using ValueType = JSONValue::ValueType;

const char* typeName(ValueType type) {
    switch (type) {
    case ValueType::Null:
        return "Null";
    case ValueType::Boolean:
        return "Boolean";
    case ValueType::Integer:
        return "Integer";
    case ValueType::Decimal:
        return "Decimal";
    case ValueType::String:
        return "String";
    case ValueType::Array:
        return "Array";
    case ValueType::Object:
        return "Object";
    }
    return "Unknown";
}

// A typed getter used on a value of another type: a data assertion record, then an exception.
[[noreturn]] void failDataAssertion(int line, const char* function, const char* condition,
                                    const char* message) {
    // `line` comes from the getter so that the record points at the check that failed. `condition`
    // is text only and isn't evaluated, so it has to be edited along with the check it quotes.
    Detail::throwDataAssertion(condition, message, __FILE__, line, function);
}

// Nothing checks T here: the caller must have seen the matching valueType(). The reference leads
// into the node and is valid only as long as the node is.
template <class T>
const T& scalar(const std::shared_ptr<JSONValueImpl>& node) {
    return static_cast<const ScalarValueImpl<T>&>(*node).value();
}

} // namespace

// --- construction -----------------------------------------------------------------------------------------

JSONValue::JSONValue()
    : impl_(JSONValueImpl::create()) {}
JSONValue::JSONValue(bool value)
    : impl_(BooleanValueImpl::create(value)) {}
// Without an overload for int, JSONValue(1) would be ambiguous between bool, the 64-bit integers
// and double.
JSONValue::JSONValue(int value)
    : impl_(IntegerValueImpl::create(value)) {}
JSONValue::JSONValue(long long value)
    : impl_(IntegerValueImpl::create(value)) {}
// Integer nodes are signed, so a value above 2^63 - 1 is stored wrapped: 18446744073709551615
// becomes -1. optionalUnsignedIntegerValue() converts it back to the number given.
JSONValue::JSONValue(unsigned long long value)
    : impl_(IntegerValueImpl::create(static_cast<long long>(value))) {}
JSONValue::JSONValue(double value)
    : impl_(DecimalValueImpl::create(value)) {}
// Keeps string literals from turning into Booleans: a pointer converts to bool more readily than
// to std::string. `text` must not be null.
JSONValue::JSONValue(const char* text)
    : impl_(StringValueImpl::create(std::string(text))) {}
JSONValue::JSONValue(std::string text)
    : impl_(StringValueImpl::create(std::move(text))) {}
JSONValue::JSONValue(std::initializer_list<std::pair<const std::string, JSONValue>> pairs)
    : impl_(JSONObjectImpl::createFromPairs(pairs)) {}
JSONValue::JSONValue(std::initializer_list<JSONValue> values)
    : impl_(JSONArrayImpl::create(values)) {}
JSONValue::JSONValue(const std::unordered_map<std::string, JSONValue>& members)
    : impl_(JSONObjectImpl::createFromMap(members)) {}
JSONValue::JSONValue(const std::vector<JSONValue>& values)
    : impl_(JSONArrayImpl::create(values)) {}
// Goes through copy(), so the node must not be null; sharingNode() is the way to wrap the node
// itself.
JSONValue::JSONValue(const std::shared_ptr<JSONValueImpl>& node)
    : impl_(node->copy()) {}

// Spares the copy() of the constructor above, which suits a node no one else holds, such as the
// root of a freshly parsed tree.
JSONValue JSONValue::sharingNode(std::shared_ptr<JSONValueImpl> node) {
    return JSONValue(AdoptNode{}, std::move(node));
}

JSONValue::~JSONValue() = default;

JSONValue::ValueType JSONValue::valueType() const {
    return impl_->valueType();
}

// --- strict getters ---------------------------------------------------------------------------------------

bool JSONValue::booleanValue() const {
    if (valueType() != ValueType::Boolean)
        failDataAssertion(__LINE__, "booleanValue", "valueType() == JSONValue::ValueType::Boolean",
                          "value is not of boolean type");
    return scalar<bool>(impl_);
}

long long JSONValue::integerValue() const {
    if (valueType() != ValueType::Integer)
        failDataAssertion(__LINE__, "integerValue", "valueType() == JSONValue::ValueType::Integer",
                          "value is not of integer type");
    return scalar<long long>(impl_);
}

// Leaves the choice of types to optionalDecimalValue(), so Integers pass as well. The condition in
// the record is just "false" because the check happened there.
double JSONValue::decimalValue() const {
    const auto value = optionalDecimalValue();
    if (!value.isValid())
        failDataAssertion(__LINE__, "decimalValue", "false", "value is not of decimal type");
    return value.value();
}

std::string JSONValue::stringValue() const {
    const ValueType value_type = valueType();
    if (value_type != ValueType::String) {
        // Before the exception, the type and the full text of the value go to the log, so a
        // mismatch on a large tree costs a serialization of all of it.
        const char* domain = "JSONValue::stringValue()";
        MOX_LOG(domain, MOX_LOG_LEVEL_ERROR, "JSONValue valueType is " << typeName(value_type));
        const std::string serialized = serializeJSON(impl_);
        MOX_LOG(domain, MOX_LOG_LEVEL_ERROR, "JSON serialized value is " << serialized);
        failDataAssertion(__LINE__, "stringValue", "value_type == JSONValue::ValueType::String",
                          "value is not of string type");
    }
    return scalar<std::string>(impl_);
}

NullValue JSONValue::nullValue() const {
    if (valueType() != ValueType::Null)
        failDataAssertion(__LINE__, "nullValue", "valueType() == JSONValue::ValueType::Null",
                          "value is not of null type");
    return NullValue();
}

JSONArray JSONValue::jsonArrayValue() const {
    if (valueType() != ValueType::Array)
        failDataAssertion(__LINE__, "jsonArrayValue", "valueType() == JSONValue::ValueType::Array",
                          "value is not of array type");
    // The view is built on the same node, so no element is copied; the check above is what makes
    // the unchecked cast hold.
    return JSONArray(std::static_pointer_cast<JSONArrayImpl>(impl_));
}

JSONObject JSONValue::jsonObjectValue() const {
    if (valueType() != ValueType::Object)
        failDataAssertion(__LINE__, "jsonObjectValue", "valueType() == JSONValue::ValueType::Object",
                          "value is not of Object type");
    return JSONObject(std::static_pointer_cast<JSONObjectImpl>(impl_));
}

// --- optional getters -------------------------------------------------------------------------------------

Optional<bool> JSONValue::optionalBooleanValue() const {
    // From here on a mismatch is an expected answer: an empty Optional, with no log line and no
    // exception.
    if (valueType() != ValueType::Boolean)
        return Optional<bool>();
    return Optional<bool>(scalar<bool>(impl_));
}

Optional<long long> JSONValue::optionalIntegerValue() const {
    if (valueType() != ValueType::Integer)
        return Optional<long long>();
    return Optional<long long>(scalar<long long>(impl_));
}

// Undoes the conversion of the unsigned constructor: a stored -1 is returned as
// 18446744073709551615, and so is a -1 that was parsed from text. Numbers from 2^63 up that come
// from text are Decimal nodes and give an empty Optional.
Optional<unsigned long long> JSONValue::optionalUnsignedIntegerValue() const {
    if (valueType() != ValueType::Integer)
        return Optional<unsigned long long>();
    return Optional<unsigned long long>(static_cast<unsigned long long>(scalar<long long>(impl_)));
}

Optional<double> JSONValue::optionalDecimalValue() const {
    switch (valueType()) {
    case ValueType::Integer:
        // A double holds 53 significant bits, so larger Integers may be rounded: 9007199254740993
        // is returned as 9007199254740992.
        return Optional<double>(static_cast<double>(scalar<long long>(impl_)));
    case ValueType::Decimal:
        return Optional<double>(scalar<double>(impl_));
    default:
        return Optional<double>();
    }
}

Optional<std::string> JSONValue::optionalStringValue() const {
    if (valueType() != ValueType::String)
        return Optional<std::string>();
    return Optional<std::string>(scalar<std::string>(impl_));
}

Optional<NullValue> JSONValue::optionalNullValue() const {
    if (valueType() != ValueType::Null)
        return Optional<NullValue>();
    return Optional<NullValue>(NullValue());
}

Optional<JSONArray> JSONValue::optionalJSONArrayValue() const {
    if (valueType() != ValueType::Array)
        return Optional<JSONArray>();
    return Optional<JSONArray>(JSONArray(std::static_pointer_cast<JSONArrayImpl>(impl_)));
}

Optional<JSONObject> JSONValue::optionalJSONObjectValue() const {
    if (valueType() != ValueType::Object)
        return Optional<JSONObject>();
    return Optional<JSONObject>(JSONObject(std::static_pointer_cast<JSONObjectImpl>(impl_)));
}

// --- equality and text ------------------------------------------------------------------------------------

bool JSONValue::isEqual(const JSONValue& other) const {
    // The same node is equal to itself without a walk, which covers a value and the views taken
    // from it. Otherwise the contents are compared.
    return impl_ == other.impl_ || *impl_ == *other.impl_;
}

bool operator==(const JSONValue& left, const JSONValue& right) {
    return left.isEqual(right);
}
bool operator!=(const JSONValue& left, const JSONValue& right) {
    return !left.isEqual(right);
}

Optional<std::string> JSONValue::toJSONString(std::shared_ptr<Error>* error) const {
    std::string text = serializeJSON(impl_);
    if (text.empty()) {
        setMoxError(error, kMoxErrorJSONSerializeFailed, "Cannot serialize JSON", nullptr);
        return Optional<std::string>();
    }
    return Optional<std::string>(std::move(text));
}

Optional<JSONValue> JSONValue::fromJSONString(const std::string& text, std::shared_ptr<Error>* error) {
    std::shared_ptr<Error> parseError;
    auto root = parseJSONString(text, &parseError);
    // Both tests matter: an empty text yields a node together with an error, and it must not pass
    // as a parsed value. The result is judged by a local error, so one left in `error` by an
    // earlier call can't be mistaken for a failure here; the cause is nested in the error
    // reported.
    if (isMoxError(parseError) || !root) {
        setMoxError(error, kMoxErrorJSONParseFailed, "Cannot parse JSON string", parseError);
        return Optional<JSONValue>();
    }
    return Optional<JSONValue>(sharingNode(std::move(root)));
}

std::ostream& operator<<(std::ostream& out, const JSONValue& value) {
    return out << serializeJSON(value.impl());
}

// Without this overload the standard one for shared_ptr would print the address. A null node
// prints nothing.
std::ostream& operator<<(std::ostream& out, const std::shared_ptr<JSONValueImpl>& node) {
    return out << serializeJSON(node);
}

// --- views ------------------------------------------------------------------------------------------------

NullValue::NullValue() = default;
NullValue::~NullValue() = default;

JSONArray::JSONArray()
    : JSONValue(AdoptNode{}, JSONArrayImpl::create()) {}
JSONArray::JSONArray(std::shared_ptr<JSONArrayImpl> node)
    : JSONValue(AdoptNode{}, std::move(node)) {}
JSONArray::~JSONArray() = default;

// The cast is unchecked and relies on the constructors, which accept array nodes only.
std::shared_ptr<JSONArrayImpl> JSONArray::arrayImpl() const {
    return std::static_pointer_cast<JSONArrayImpl>(impl());
}

std::size_t JSONArray::count() const {
    return arrayImpl()->count();
}

// The element passes through the copying constructor, so the caller gets the result of its copy()
// and not the array's own node.
JSONValue JSONArray::valueAtIndex(std::size_t index) const {
    return JSONValue(arrayImpl()->valueAtIndex(index));
}

std::size_t JSONArray::indexOfValue(const JSONValue& value) const {
    // Searches the nodes directly, since valueAtIndex() of this class would copy() each element.
    // The first match wins.
    const auto node = arrayImpl();
    for (std::size_t i = 0; i < node->count(); ++i)
        if (*node->valueAtIndex(i) == *value.impl())
            return i;
    // The largest size_t stands for "not found"; callers must compare with it before using the
    // result as an index.
    return std::numeric_limits<std::size_t>::max();
}

// The pattern of the modifying methods: copy, change the copy, wrap it. Holders of the old node
// see no change, and an exception from the change leaves it intact as well. Each call copies the
// whole collection, so adding 100 values one by one costs 100 copies where
// arrayByAppendingValues() needs one.
JSONArray JSONArray::arrayByAppendingValue(const JSONValue& value) const {
    auto copy = arrayImpl()->deepCopy();
    copy->appendValue(value);
    return JSONArray(std::move(copy));
}

JSONArray JSONArray::arrayByAppendingValues(const std::vector<JSONValue>& values) const {
    auto copy = arrayImpl()->deepCopy();
    copy->appendValues(values);
    return JSONArray(std::move(copy));
}

JSONArray JSONArray::arrayByInsertingValue(const JSONValue& value, std::size_t index) const {
    auto copy = arrayImpl()->deepCopy();
    copy->insertValueAtIndex(index, value);
    return JSONArray(std::move(copy));
}

JSONArray JSONArray::arrayByRemovingValuesInRange(std::size_t index, std::size_t count) const {
    auto copy = arrayImpl()->deepCopy();
    copy->removeValuesInRange(index, count);
    return JSONArray(std::move(copy));
}

JSONArray JSONArray::arrayByRemovingValueAtIndex(std::size_t index) const {
    return arrayByRemovingValuesInRange(index, 1);
}

JSONArray JSONArray::arrayByReplacingValueAtIndex(std::size_t index, const JSONValue& value) const {
    auto copy = arrayImpl()->deepCopy();
    copy->replaceValueAtIndex(index, value);
    return JSONArray(std::move(copy));
}

JSONObject::JSONObject()
    : JSONValue(AdoptNode{}, JSONObjectImpl::create()) {}
JSONObject::JSONObject(std::initializer_list<std::pair<const std::string, JSONValue>> pairs)
    : JSONValue(AdoptNode{}, JSONObjectImpl::createFromPairs(pairs)) {}
JSONObject::JSONObject(const std::unordered_map<std::string, JSONValue>& members)
    : JSONValue(AdoptNode{}, JSONObjectImpl::createFromMap(members)) {}
JSONObject::JSONObject(std::shared_ptr<JSONObjectImpl> node)
    : JSONValue(AdoptNode{}, std::move(node)) {}
JSONObject::~JSONObject() = default;

std::shared_ptr<JSONObjectImpl> JSONObject::objectImpl() const {
    return std::static_pointer_cast<JSONObjectImpl>(impl());
}

std::size_t JSONObject::count() const {
    return objectImpl()->count();
}

std::vector<std::string> JSONObject::keys() const {
    return objectImpl()->keys();
}

Optional<JSONValue> JSONObject::valueForKey(const std::string& key) const {
    return objectImpl()->optionalValueForKey(key);
}

Optional<bool> JSONObject::booleanValueForKey(const std::string& key) const {
    return objectImpl()->booleanValueForKey(key);
}

Optional<long long> JSONObject::integerValueForKey(const std::string& key) const {
    return objectImpl()->integerValueForKey(key);
}

Optional<unsigned long long> JSONObject::unsignedIntegerValueForKey(const std::string& key) const {
    return objectImpl()->unsignedIntegerValueForKey(key);
}

Optional<double> JSONObject::decimalValueForKey(const std::string& key) const {
    return objectImpl()->decimalValueForKey(key);
}

Optional<std::string> JSONObject::stringValueForKey(const std::string& key) const {
    return objectImpl()->stringValueForKey(key);
}

Optional<NullValue> JSONObject::nullValueForKey(const std::string& key) const {
    return objectImpl()->nullValueForKey(key);
}

// No value for the key and a value of another type give the same empty Optional; call
// valueForKey() to tell the two apart.
Optional<JSONArray> JSONObject::jsonArrayValueForKey(const std::string& key) const {
    const auto value = valueForKey(key);
    return value.isValid() ? value.value().optionalJSONArrayValue() : Optional<JSONArray>();
}

Optional<JSONObject> JSONObject::jsonObjectValueForKey(const std::string& key) const {
    const auto value = valueForKey(key);
    return value.isValid() ? value.value().optionalJSONObjectValue() : Optional<JSONObject>();
}

JSONObject JSONObject::objectBySettingValueForKey(const std::string& key, const JSONValue& value) const {
    auto copy = objectImpl()->deepCopy();
    copy->setValueForKey(key, value);
    return JSONObject(std::move(copy));
}

JSONObject JSONObject::objectBySettingOptionalValueForKey(const std::string& key,
                                                          const Optional<JSONValue>& value) const {
    auto copy = objectImpl()->deepCopy();
    copy->setOptionalValueForKey(key, value);
    return JSONObject(std::move(copy));
}

JSONObject
JSONObject::objectByAddingEntriesFromMap(const std::unordered_map<std::string, JSONValue>& entries) const {
    // One copy serves all entries, where a call of objectBySettingValueForKey() for each would
    // copy the object every time.
    auto copy = objectImpl()->deepCopy();
    copy->setValuesFromMap(entries);
    return JSONObject(std::move(copy));
}

JSONObject JSONObject::objectByRemovingKeys(std::initializer_list<std::string> keys) const {
    auto copy = objectImpl()->deepCopy();
    copy->removeValuesForKeys(keys);
    return JSONObject(std::move(copy));
}

JSONObject JSONObject::objectByRemovingKey(const std::string& key) const {
    return objectByRemovingKeys({key});
}

// --- optional conversions ---------------------------------------------------------------------------------

namespace {

// Overload resolution on T picks the JSONValue constructor: a JSONArray or JSONObject is taken as
// the JSONValue it derives from, a number or text gets a new node.
template <class T>
Optional<JSONValue> toOptional(const Optional<T>& value) {
    // No value stays no value: it isn't turned into a JSON Null, so the caller can still tell a
    // missing entry from an explicit null.
    if (!value.isValid())
        return Optional<JSONValue>();
    return Optional<JSONValue>(JSONValue(value.value()));
}

} // namespace

Optional<JSONValue> toOptionalJSONValue(Optional<double> value) {
    return toOptional(value);
}
Optional<JSONValue> toOptionalJSONValue(Optional<std::string> value) {
    return toOptional(value);
}
Optional<JSONValue> toOptionalJSONValue(Optional<JSONArray> value) {
    return toOptional(value);
}
Optional<JSONValue> toOptionalJSONValue(Optional<JSONObject> value) {
    return toOptional(value);
}
Optional<JSONValue> toOptionalJSONValue(Optional<NullValue> value) {
    return toOptional(value);
}
Optional<JSONValue> toOptionalJSONValue(Optional<unsigned long long> value) {
    return toOptional(value);
}
Optional<JSONValue> toOptionalJSONValue(Optional<long long> value) {
    return toOptional(value);
}
Optional<JSONValue> toOptionalJSONValue(Optional<bool> value) {
    return toOptional(value);
}

} // namespace OrvexMox
