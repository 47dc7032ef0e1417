/*
 * Implements the nodes of a JSON tree: null and scalar nodes, arrays holding a vector of children,
 * and objects holding members sorted by key. Nodes are held by shared_ptr, and a deep copy
 * rebuilds the collections while sharing the scalar nodes. Comparing, deep-copying and destroying
 * a tree run over work lists on the heap, so deep nesting does not use up the call stack.
 * JSONValue arguments enter through copy(), whereas appendChild, insertChildAtIndex and
 * setChildForKey store the very node they are given. Lookups of a nested array or object share one
 * checked cast.
 */
#include "JSONTreeWalker.h"

#include <OrvexMox/JSONValueImpl.h>
#include <OrvexMox/Logging.h>
#include <algorithm>
#include <boost/container/small_vector.hpp>
#include <cmath>
#include <cstdint>
#include <iterator>
#include <stdexcept>
#include <string_view>
#include <type_traits>

namespace OrvexMox {

namespace {

using ValueType = JSONValue::ValueType;

bool isCollection(ValueType type) {
    return type == ValueType::Array || type == ValueType::Object;
}

// An Integer and a Decimal are equal only when they hold exactly the same number, so that the
// answer does not depend on which side receives and no integer is rounded to a double.
bool integerEqualsDecimal(long long integer, double decimal) {
    // -2^63 <= decimal < 2^63, false for NaN.
    if (!(decimal >= -9223372036854775808.0 && decimal < 9223372036854775808.0))
        return false;
    // A fraction can equal no integer: 2.5 truncates to 2.0 and is turned away here, before the
    // cast below would drop the .5.
    if (std::trunc(decimal) != decimal)
        return false;
    // The range check above makes this cast defined. Comparing as integers keeps 9007199254740993
    // apart from 9007199254740992.0; converting the integer to double would round it to the latter
    // and call them equal.
    return static_cast<long long>(decimal) == integer;
}

// The cast is unchecked: the caller must have matched T to the node's valueType() first, as the
// switch in scalarsEqual does.
template <class T>
const T& scalarValue(const JSONValueImpl& node) {
    return static_cast<const ScalarValueImpl<T>&>(node).value();
}

// Equality of two nodes of which neither is a collection.
bool scalarsEqual(const JSONValueImpl& left, const JSONValueImpl& right) {
    const ValueType leftType = left.valueType();
    const ValueType rightType = right.valueType();
    // Mixed number types are settled before the type comparison below, which would otherwise
    // answer false for 1 and 1.0.
    if (leftType == ValueType::Integer && rightType == ValueType::Decimal)
        return integerEqualsDecimal(scalarValue<long long>(left), scalarValue<double>(right));
    if (leftType == ValueType::Decimal && rightType == ValueType::Integer)
        return integerEqualsDecimal(scalarValue<long long>(right), scalarValue<double>(left));
    if (leftType != rightType)
        return false;
    switch (leftType) {
    case ValueType::Null:
        return true;
    case ValueType::Boolean:
        return scalarValue<bool>(left) == scalarValue<bool>(right);
    case ValueType::Integer:
        return scalarValue<long long>(left) == scalarValue<long long>(right);
    // Plain double comparison: 0.0 equals -0.0, and NaN equals nothing, so a tree holding a NaN is
    // not even equal to itself.
    case ValueType::Decimal:
        return scalarValue<double>(left) == scalarValue<double>(right);
    case ValueType::String:
        return scalarValue<std::string>(left) == scalarValue<std::string>(right);
    default:
        return false;
    }
}

// For index 3 in an array of three the text reads "valueAtIndex: index 3 is out of range for a
// JSON array of 3 elements".
[[noreturn]] void throwIndexOutOfRange(const char* operation, std::size_t index, std::size_t count) {
    throw std::out_of_range(std::string(operation) + ": index " + std::to_string(index) +
                            " is out of range for a JSON array of " + std::to_string(count) + " elements");
}

// The child as an array or object node. A child of another kind must not be used as one: the
// failed check is a logged assertion, and the answer no node.
template <class Result>
std::shared_ptr<Result> checkedCollection(std::shared_ptr<JSONValueImpl> child, const char* function) {
    constexpr bool kArray = std::is_same_v<Result, JSONArrayImpl>;
    if (!child)
        return nullptr;
    // The kind is checked before the static_cast below, which would itself accept any node. A null
    // child returned earlier without a log entry, so a missing member is not reported as a wrong
    // conversion.
    if (child->valueType() != (kArray ? ValueType::Array : ValueType::Object)) {
        Detail::logAssertion(kArray ? "!ptr || ptr->valueType() == JSONValue::ValueType::Array"
                                    : "!ptr || ptr->valueType() == JSONValue::ValueType::Object",
                             "invalid type conversion", __FILE__, __LINE__, function);
        return nullptr;
    }
    // The raw pointer is taken before child is moved from. The result shares the child's reference
    // count, so it keeps the node alive even if the parent drops it.
    Result* typed = static_cast<Result*>(child.get());
    return std::shared_ptr<Result>(std::move(child), typed);
}

} // namespace

// --- equality, deep copy and release of whole trees, without recursion ----------------------------

bool JSONTreeWalker::equal(const JSONValueImpl& left, const JSONValueImpl& right) {
    // Pairs of nodes still to be compared. The raw pointers stay valid because both trees are held
    // by the caller and must not change during the walk. Children must not be null, since each is
    // dereferenced when its turn comes.
    std::vector<std::pair<const JSONValueImpl*, const JSONValueImpl*>> pending{{&left, &right}};
    while (!pending.empty()) {
        // Copied out of the vector, not referenced: pop_back and the later emplace_back calls
        // would leave a reference dangling.
        const auto [a, b] = pending.back();
        pending.pop_back();
        const ValueType type = a->valueType();
        // Two scalars go to scalarsEqual, which lets Integer 1 match Decimal 1.0. Once a
        // collection is involved, the types must be identical.
        if (!isCollection(type) && !isCollection(b->valueType())) {
            if (!scalarsEqual(*a, *b))
                return false;
            continue;
        }
        if (type != b->valueType())
            return false;
        if (type == ValueType::Array) {
            const auto& leftChildren = static_cast<const JSONArrayImpl*>(a)->children_;
            const auto& rightChildren = static_cast<const JSONArrayImpl*>(b)->children_;
            if (leftChildren.size() != rightChildren.size())
                return false;
            // Pushed from last to first, so that the pairs are popped from the front of the array
            // onwards. The order affects only how soon a difference is found, not the answer.
            for (std::size_t i = leftChildren.size(); i-- > 0;)
                pending.emplace_back(leftChildren[i].get(), rightChildren[i].get());
        } else {
            const auto& leftMembers = static_cast<const JSONObjectImpl*>(a)->members_;
            const auto& rightMembers = static_cast<const JSONObjectImpl*>(b)->members_;
            if (leftMembers.size() != rightMembers.size())
                return false;
            // Both are sorted by key: equal objects hold equal keys at equal places.
            for (auto l = leftMembers.begin(), r = rightMembers.begin(); l != leftMembers.end(); ++l, ++r) {
                // Sizes are equal here, so r cannot run past its end. A differing key at the same
                // place settles the answer: {a, b} against {a, c} stops at the second member.
                if (l->first != r->first)
                    return false;
                pending.emplace_back(l->second.get(), r->second.get());
            }
        }
    }
    return true;
}

namespace {

// Call it only with a collection: any type other than Array yields an object.
std::shared_ptr<JSONValueImpl> emptyCollectionLike(const JSONValueImpl& node) {
    if (node.valueType() == ValueType::Array)
        return std::make_shared<JSONArrayImpl>();
    return std::make_shared<JSONObjectImpl>();
}

} // namespace

// Fills target, which must be empty and of the same kind as source, because the casts below rely
// on it. Each nested collection is first created empty, attached to its parent, and filled when
// its pair is popped.
void JSONTreeWalker::copyInto(const JSONValueImpl& source, JSONValueImpl& target) {
    std::vector<std::pair<const JSONValueImpl*, JSONValueImpl*>> pending{{&source, &target}};
    auto copyOf = [&pending](const std::shared_ptr<JSONValueImpl>& child) {
        // Scalar nodes are shared between the original and the copy instead of being duplicated.
        if (!isCollection(child->valueType()))
            return child;
        auto fresh = emptyCollectionLike(*child);
        // The raw pointer stays valid because the caller stores the returned shared_ptr in the
        // parent copy, which lives as long as target does.
        pending.emplace_back(child.get(), fresh.get());
        return fresh;
    };
    while (!pending.empty()) {
        const auto [from, to] = pending.back();
        pending.pop_back();
        if (from->valueType() == ValueType::Array) {
            const auto& children = static_cast<const JSONArrayImpl*>(from)->children_;
            auto& copies = static_cast<JSONArrayImpl*>(to)->children_;
            copies.reserve(children.size());
            for (const auto& child : children)
                copies.push_back(copyOf(child));
        } else {
            const auto& members = static_cast<const JSONObjectImpl*>(from)->members_;
            auto& copies = static_cast<JSONObjectImpl*>(to)->members_;
            copies.reserve(members.size());
            // Members arrive in key order, so the end is the right place for each one and no
            // existing entry has to be shifted.
            for (const auto& [key, child] : members)
                copies.emplace_hint(copies.end(), key, copyOf(child));
        }
    }
}

// Flattens the tree below collection before its nodes are destroyed. For [[[]]], the middle array
// moves into the work list, then hands the innermost one over before going itself, so no
// destructor runs inside another for each level of nesting.
void JSONCollectionImpl::releaseTree(JSONCollectionImpl& collection) {
    JSONCollectionWork work;
    collection.releaseUniqueChildren(work);
    while (!work.empty()) {
        std::shared_ptr<JSONCollectionImpl> next = std::move(work.back());
        work.pop_back();
        // Emptied of its own collections, it goes without releasing more than one level.
        next->releaseUniqueChildren(work);
    }
}

// A collection with another owner does not count: it survives this parent, so its children must
// stay in place.
bool JSONCollectionImpl::isUniqueCollection(const std::shared_ptr<JSONValueImpl>& child) {
    return child && child.use_count() == 1 && isCollection(child->valueType());
}

namespace {

// Moves a child that only its parent holds into the work list when it is a collection, and releases
// any other child.
void queueIfUniqueCollection(std::shared_ptr<JSONValueImpl>& child, JSONCollectionWork& work) {
    if (!child)
        return;
    // Another owner remains, so dropping this reference leaves the node and its children intact.
    if (child.use_count() != 1) {
        child.reset();
        return;
    }
    JSONCollectionImpl* collection = nullptr;
    // The pointer to the JSONCollectionImpl base is reached through the concrete type, which
    // valueType() tells.
    switch (child->valueType()) {
    case ValueType::Array:
        collection = static_cast<JSONArrayImpl*>(child.get());
        break;
    case ValueType::Object:
        collection = static_cast<JSONObjectImpl*>(child.get());
        break;
    default:
        child.reset();
        return;
    }
    // The entry takes over the child's ownership and exposes it as a collection. The parent's slot
    // is left null, so clearing the parent afterwards does not release this child.
    work.emplace_back(std::move(child), collection);
}

} // namespace

// --- Null and scalar nodes ---------------------------------------------------------------------------

bool JSONValueImpl::isEqual(const JSONValueImpl& other) const {
    return other.valueType() == ValueType::Null;
}

// No duplicate is made: the caller gets another reference to this same node.
std::shared_ptr<JSONValueImpl> JSONValueImpl::copy() const {
    return self();
}

std::shared_ptr<JSONValueImpl> JSONValueImpl::create() {
    return std::make_shared<JSONValueImpl>();
}

bool operator==(const JSONValueImpl& left, const JSONValueImpl& right) {
    return left.isEqual(right);
}
bool operator!=(const JSONValueImpl& left, const JSONValueImpl& right) {
    return !left.isEqual(right);
}

// A collection is excluded first because scalarsEqual requires two non-collections.
template <class T>
bool ScalarValueImpl<T>::isEqual(const JSONValueImpl& other) const {
    return !isCollection(other.valueType()) && scalarsEqual(*this, other);
}

// isEqual is defined in this source file, so other files need these instantiations to link. A new
// scalar type needs a line here and a case in scalarsEqual, whose default answers false.
template class ScalarValueImpl<bool>;
template class ScalarValueImpl<long long>;
template class ScalarValueImpl<double>;
template class ScalarValueImpl<std::string>;

// --- arrays -----------------------------------------------------------------------------------------------

JSONArrayImpl::~JSONArrayImpl() {
    // Without a collection of its own below it, the plain release is one level deep already.
    if (std::any_of(children_.begin(), children_.end(), isUniqueCollection))
        releaseTree(*this);
}

bool JSONArrayImpl::isEqual(const JSONValueImpl& other) const {
    return JSONTreeWalker::equal(*this, other);
}

// Changes to nested arrays or objects of the result do not reach this array, since every
// collection below is created anew.
std::shared_ptr<JSONArrayImpl> JSONArrayImpl::deepCopy() const {
    auto result = std::make_shared<JSONArrayImpl>();
    JSONTreeWalker::copyInto(*this, *result);
    return result;
}

// Leaves the array empty: collections owned by it alone pass to work, and references to other
// children are dropped.
void JSONArrayImpl::releaseUniqueChildren(JSONCollectionWork& work) {
    prefetchFirst(children_.begin(), children_.end());
    for (auto child = children_.begin(); child != children_.end(); ++child) {
        prefetchAhead(child, children_.end());
        queueIfUniqueCollection(*child, work);
    }
    children_.clear();
}

std::shared_ptr<JSONArrayImpl> JSONArrayImpl::create() {
    return std::make_shared<JSONArrayImpl>();
}

std::shared_ptr<JSONArrayImpl> JSONArrayImpl::create(const std::vector<JSONValue>& values) {
    auto result = create();
    result->appendValues(values);
    return result;
}

std::shared_ptr<JSONArrayImpl> JSONArrayImpl::create(std::initializer_list<JSONValue> values) {
    auto result = create();
    result->children_.reserve(values.size());
    for (const auto& value : values)
        result->appendValue(value);
    return result;
}

// The returned reference points into the array's storage, so inserting, removing or destroying the
// array can invalidate it. Copy the shared_ptr to keep the node longer.
const std::shared_ptr<JSONValueImpl>& JSONArrayImpl::valueAtIndex(std::size_t index) const {
    if (index >= children_.size())
        throwIndexOutOfRange("valueAtIndex", index, children_.size());
    return children_[index];
}

// Removing const selects the other overload, which only reads, and the result turns const again on
// return.
std::shared_ptr<const JSONArrayImpl> JSONArrayImpl::arrayImplAtIndex(std::size_t index) const {
    return const_cast<JSONArrayImpl*>(this)->arrayImplAtIndex(index);
}

// An index out of range throws, whereas an element that is not an array gives null and a logged
// assertion.
std::shared_ptr<JSONArrayImpl> JSONArrayImpl::arrayImplAtIndex(std::size_t index) {
    return checkedCollection<JSONArrayImpl>(valueAtIndex(index), "arrayImplAtIndex");
}

std::shared_ptr<const JSONObjectImpl> JSONArrayImpl::objectImplAtIndex(std::size_t index) const {
    return const_cast<JSONArrayImpl*>(this)->objectImplAtIndex(index);
}

std::shared_ptr<JSONObjectImpl> JSONArrayImpl::objectImplAtIndex(std::size_t index) {
    return checkedCollection<JSONObjectImpl>(valueAtIndex(index), "objectImplAtIndex");
}

// Stores the node itself without copy(), so other holders of it see later changes. It must not be
// null, nor contain this array: a cycle would keep equal and copyInto walking without end.
void JSONArrayImpl::appendChild(std::shared_ptr<JSONValueImpl> child) {
    children_.push_back(std::move(child));
}

// An index equal to the size is allowed and appends.
void JSONArrayImpl::insertChildAtIndex(std::size_t index, std::shared_ptr<JSONValueImpl> child) {
    if (index > children_.size())
        throwIndexOutOfRange("insertChildAtIndex", index, children_.size());
    children_.insert(children_.begin() + static_cast<std::ptrdiff_t>(index), std::move(child));
}

void JSONArrayImpl::removeValueAtIndex(std::size_t index) {
    if (index >= children_.size())
        throwIndexOutOfRange("removeValueAtIndex", index, children_.size());
    children_.erase(children_.begin() + static_cast<std::ptrdiff_t>(index));
}

void JSONArrayImpl::removeValuesInRange(std::size_t start, std::size_t count) {
    // Subtracting instead of adding start and count avoids overflow, and the first test ensures
    // the difference cannot wrap. With 5 elements, start 3 and count 3 fail because 3 > 2; start 5
    // with count 0 passes and removes nothing.
    if (start > children_.size() || count > children_.size() - start)
        throwIndexOutOfRange("removeValuesInRange", start + count, children_.size());
    const auto first = children_.begin() + static_cast<std::ptrdiff_t>(start);
    children_.erase(first, first + static_cast<std::ptrdiff_t>(count));
}

void JSONArrayImpl::appendValue(const JSONValue& value) {
    children_.push_back(value.impl()->copy());
}

void JSONArrayImpl::appendValues(const std::vector<JSONValue>& values) {
    children_.reserve(children_.size() + values.size());
    for (const auto& value : values)
        appendValue(value);
}

// Checked here as well as in insertChildAtIndex, so that the exception names this method and no
// copy is made for a bad index.
void JSONArrayImpl::insertValueAtIndex(std::size_t index, const JSONValue& value) {
    if (index > children_.size())
        throwIndexOutOfRange("insertValueAtIndex", index, children_.size());
    insertChildAtIndex(index, value.impl()->copy());
}

void JSONArrayImpl::replaceValueAtIndex(std::size_t index, const JSONValue& value) {
    if (index >= children_.size())
        throwIndexOutOfRange("replaceValueAtIndex", index, children_.size());
    children_[index] = value.impl()->copy();
}

// --- objects ----------------------------------------------------------------------------------------------

JSONObjectImpl::~JSONObjectImpl() {
    if (std::any_of(members_.begin(), members_.end(),
                    [](const auto& entry) { return isUniqueCollection(entry.second); }))
        releaseTree(*this);
}

// Copies the member list but shares the child nodes, so a change inside a nested collection shows
// in both objects. Use deepCopy for an independent tree.
JSONObjectImpl& JSONObjectImpl::operator=(const JSONObjectImpl& other) {
    if (this != &other)
        members_ = other.members_;
    return *this;
}

bool JSONObjectImpl::isEqual(const JSONValueImpl& other) const {
    return JSONTreeWalker::equal(*this, other);
}

std::shared_ptr<JSONObjectImpl> JSONObjectImpl::deepCopy() const {
    auto result = std::make_shared<JSONObjectImpl>();
    JSONTreeWalker::copyInto(*this, *result);
    return result;
}

// Only the values move to the work list; the keys stay until the members are cleared at the end.
void JSONObjectImpl::releaseUniqueChildren(JSONCollectionWork& work) {
    prefetchFirst(members_.begin(), members_.end());
    for (auto entry = members_.begin(); entry != members_.end(); ++entry) {
        prefetchAhead(entry, members_.end());
        queueIfUniqueCollection(entry->second, work);
    }
    members_.clear();
}

std::shared_ptr<JSONObjectImpl> JSONObjectImpl::create() {
    return std::make_shared<JSONObjectImpl>();
}

// Builds the sorted member list in one go. keys and values run in parallel and must have the same
// length; the entries kept are moved out of them. Keys b, a, b with values 1, 2, 3 sort to the
// index order 1, 0, 2 and give a: 2, b: 3, since the last b wins.
JSONObjectImpl::Members JSONObjectImpl::membersFromEntries(std::span<std::string> keys,
                                                           std::span<std::shared_ptr<JSONValueImpl>> values) {
    const std::size_t count = keys.size();
    auto byKey = [keys](std::uint32_t left, std::uint32_t right) {
        const std::string_view a = keys[left];
        const std::string_view b = keys[right];
        // Member names mostly differ in their first byte already.
        if (!a.empty() && !b.empty() && a.front() != b.front())
            return static_cast<unsigned char>(a.front()) < static_cast<unsigned char>(b.front());
        return a < b;
    };
    // The members in key order, equal keys in the order given. Objects are small: an insertion sort
    // of their indexes, in place, keeps them stable without a merge sort's buffer.
    constexpr std::size_t kInsertionSortLimit = 32;
    // Sorting indexes moves four bytes at a time instead of strings and pointers, and up to 32 of
    // them need no heap allocation.
    boost::container::small_vector<std::uint32_t, kInsertionSortLimit> order(count);
    for (std::size_t i = 0; i < count; ++i)
        order[i] = static_cast<std::uint32_t>(i);
    if (count <= kInsertionSortLimit) {
        for (std::size_t next = 1; next < count; ++next) {
            const std::uint32_t moving = order[next];
            std::size_t hole = next;
            // Stops at an equal key, since byKey is then false; that keeps duplicates in the order
            // given.
            for (; hole > 0 && byKey(moving, order[hole - 1]); --hole)
                order[hole] = order[hole - 1];
            order[hole] = moving;
        }
    } else {
        std::stable_sort(order.begin(), order.end(), byKey);
    }
    // Of each run of equal keys the last entry stays.
    Members::sequence_type sequence;
    sequence.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        const std::uint32_t entry = order[i];
        // The next key is still intact, because entries are moved from in this same order and its
        // turn has not come.
        if (i + 1 < count && keys[order[i + 1]] == keys[entry])
            continue;
        sequence.emplace_back(std::move(keys[entry]), std::move(values[entry]));
    }
    Members members;
    // ordered_unique_range promises sorted keys without duplicates and is not a request to sort,
    // so the steps above must establish both.
    members.adopt_sequence(boost::container::ordered_unique_range, std::move(sequence));
    return members;
}

// The map yields its keys in no useful order; collecting them first allows one sort instead of an
// insertion into sorted storage for each.
std::shared_ptr<JSONObjectImpl>
JSONObjectImpl::createFromStringMap(const std::unordered_map<std::string, std::string>& strings) {
    std::vector<std::string> keys;
    std::vector<std::shared_ptr<JSONValueImpl>> values;
    keys.reserve(strings.size());
    values.reserve(strings.size());
    for (const auto& [key, text] : strings) {
        keys.push_back(key);
        values.push_back(StringValueImpl::create(text));
    }
    return std::make_shared<JSONObjectImpl>(membersFromEntries(keys, values));
}

// A key given twice keeps its last value, as in membersFromEntries.
std::shared_ptr<JSONObjectImpl>
JSONObjectImpl::createFromPairs(std::initializer_list<std::pair<const std::string, JSONValue>> pairs) {
    auto result = create();
    result->setValuesFromPairs(pairs);
    return result;
}

std::shared_ptr<JSONObjectImpl>
JSONObjectImpl::createFromMap(const std::unordered_map<std::string, JSONValue>& map) {
    auto result = create();
    result->setValuesFromMap(map);
    return result;
}

// Null means that the key is absent. A member holding JSON null gives a node of type Null instead.
std::shared_ptr<JSONValueImpl> JSONObjectImpl::valueForKey(const std::string& key) const {
    const auto found = members_.find(key);
    return found == members_.end() ? nullptr : found->second;
}

// The keys come out in the sorted order of the members, not in the order of insertion.
std::vector<std::string> JSONObjectImpl::keys() const {
    std::vector<std::string> result;
    result.reserve(members_.size());
    for (const auto& entry : members_)
        result.push_back(entry.first);
    return result;
}

std::vector<std::string> JSONObjectImpl::keysNotIn(const std::unordered_set<std::string>& exclude) const {
    std::vector<std::string> result;
    for (const auto& entry : members_)
        if (!exclude.contains(entry.first))
            result.push_back(entry.first);
    return result;
}

std::unordered_set<std::string>
JSONObjectImpl::keySetNotIn(const std::unordered_set<std::string>& exclude) const {
    std::unordered_set<std::string> result;
    for (const auto& entry : members_)
        if (!exclude.contains(entry.first))
            result.insert(entry.first);
    return result;
}

std::shared_ptr<const JSONArrayImpl> JSONObjectImpl::arrayImplForKey(const std::string& key) const {
    return const_cast<JSONObjectImpl*>(this)->arrayImplForKey(key);
}

// A missing key gives null silently. A member of another kind, JSON null included, gives null with
// a logged assertion.
std::shared_ptr<JSONArrayImpl> JSONObjectImpl::arrayImplForKey(const std::string& key) {
    return checkedCollection<JSONArrayImpl>(valueForKey(key), "arrayImplForKey");
}

std::shared_ptr<const JSONObjectImpl> JSONObjectImpl::objectImplForKey(const std::string& key) const {
    return const_cast<JSONObjectImpl*>(this)->objectImplForKey(key);
}

std::shared_ptr<JSONObjectImpl> JSONObjectImpl::objectImplForKey(const std::string& key) {
    return checkedCollection<JSONObjectImpl>(valueForKey(key), "objectImplForKey");
}

// This getter and the next four differ only in the JSONValue accessor they hand to
// typedValueForKey.
Optional<bool> JSONObjectImpl::booleanValueForKey(const std::string& key) const {
    return typedValueForKey<bool>(key, &JSONValue::optionalBooleanValue);
}

Optional<long long> JSONObjectImpl::integerValueForKey(const std::string& key) const {
    return typedValueForKey<long long>(key, &JSONValue::optionalIntegerValue);
}

Optional<unsigned long long> JSONObjectImpl::unsignedIntegerValueForKey(const std::string& key) const {
    return typedValueForKey<unsigned long long>(key, &JSONValue::optionalUnsignedIntegerValue);
}

Optional<double> JSONObjectImpl::decimalValueForKey(const std::string& key) const {
    return typedValueForKey<double>(key, &JSONValue::optionalDecimalValue);
}

Optional<NullValue> JSONObjectImpl::nullValueForKey(const std::string& key) const {
    return typedValueForKey<NullValue>(key, &JSONValue::optionalNullValue);
}

// Reads the node directly and converts nothing: a number member gives an empty Optional, just as a
// missing key does.
Optional<std::string> JSONObjectImpl::stringValueForKey(const std::string& key) const {
    const auto found = members_.find(key);
    if (found == members_.end() || found->second->valueType() != ValueType::String)
        return Optional<std::string>();
    return Optional<std::string>(scalarValue<std::string>(*found->second));
}

// A member holding JSON null still gives a valid Optional; only a missing key gives an empty one.
Optional<JSONValue> JSONObjectImpl::optionalValueForKey(const std::string& key) const {
    auto child = valueForKey(key);
    if (!child)
        return Optional<JSONValue>();
    return Optional<JSONValue>(JSONValue(child));
}

// Replaces the value of an existing key and stores the node itself; setValueForKey is the variant
// that calls copy() first.
void JSONObjectImpl::setChildForKey(std::string key, std::shared_ptr<JSONValueImpl> child) {
    members_.insert_or_assign(std::move(key), std::move(child));
}

bool JSONObjectImpl::removeValueForKey(const std::string& key) {
    return members_.erase(key) != 0;
}

void JSONObjectImpl::removeValuesForKeys(std::initializer_list<std::string> keys) {
    for (const auto& key : keys)
        members_.erase(key);
}

void JSONObjectImpl::setValueForKey(std::string key, const JSONValue& value) {
    setChildForKey(std::move(key), value.impl()->copy());
}

// An empty Optional removes the member instead of storing a JSON null.
void JSONObjectImpl::setOptionalValueForKey(const std::string& key, const Optional<JSONValue>& value) {
    if (value.isValid())
        setValueForKey(key, value.value());
    else
        removeValueForKey(key);
}

// Merges into the object: members whose keys are not in the map stay. The reservation covers the
// case where no key is present yet.
void JSONObjectImpl::setValuesFromMap(const std::unordered_map<std::string, JSONValue>& map) {
    members_.reserve(members_.size() + map.size());
    for (const auto& [key, value] : map)
        setValueForKey(key, value);
}

void JSONObjectImpl::setValuesFromPairs(
    std::initializer_list<std::pair<const std::string, JSONValue>> pairs) {
    for (const auto& [key, value] : pairs)
        setValueForKey(key, value);
}

} // namespace OrvexMox
