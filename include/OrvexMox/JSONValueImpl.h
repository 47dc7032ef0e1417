#pragma once

// The nodes behind JSONValue handles. A node never changes once a handle or a published tree can
// reach it: the mutating operations below are only for fresh nodes that the caller alone holds
// (just made by a maker or by deepCopy). Trees of any depth are compared, copied and released
// without recursion.

#include <OrvexMox/JSONValue.h>
#include <OrvexMox/Optional.h>
#include <boost/container/flat_map.hpp>
#include <cstddef>
#include <functional>
#include <initializer_list>
#include <memory>
#include <span>
#include <string>
#include <type_traits>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

namespace OrvexMox {

class JSONCollectionImpl;
using JSONCollectionWork = std::vector<std::shared_ptr<JSONCollectionImpl>>;

// The Null node, and the base of all nodes.
class JSONValueImpl : public std::enable_shared_from_this<JSONValueImpl> {
public:
    using ValueType = JSONValue::ValueType;

    JSONValueImpl() = default;
    JSONValueImpl(const JSONValueImpl&) = delete;
    JSONValueImpl& operator=(const JSONValueImpl&) = delete;
    virtual ~JSONValueImpl() = default;

    virtual bool isEqual(const JSONValueImpl& other) const;
    virtual ValueType valueType() const { return ValueType::Null; }
    // Scalars and Null: the node itself. Arrays and objects: a deep copy.
    virtual std::shared_ptr<JSONValueImpl> copy() const;

    static std::shared_ptr<JSONValueImpl> create();

protected:
    std::shared_ptr<JSONValueImpl> self() const {
        return std::const_pointer_cast<JSONValueImpl>(shared_from_this());
    }
};

// Equality as decided by the nodes; symmetric.
bool operator==(const JSONValueImpl& left, const JSONValueImpl& right);
bool operator!=(const JSONValueImpl& left, const JSONValueImpl& right);

// Boolean (bool), Integer (long long), Decimal (double) and String (std::string) nodes.
template <class T>
class ScalarValueImpl final : public JSONValueImpl {
    static_assert(std::is_same_v<T, bool> || std::is_same_v<T, long long> || std::is_same_v<T, double> ||
                  std::is_same_v<T, std::string>);

public:
    explicit ScalarValueImpl(T value)
        : value_(std::move(value)) {}

    bool isEqual(const JSONValueImpl& other) const override;
    ValueType valueType() const override {
        if constexpr (std::is_same_v<T, bool>)
            return ValueType::Boolean;
        else if constexpr (std::is_same_v<T, long long>)
            return ValueType::Integer;
        else if constexpr (std::is_same_v<T, double>)
            return ValueType::Decimal;
        else
            return ValueType::String;
    }
    std::shared_ptr<JSONValueImpl> copy() const override { return self(); }

    const T& value() const { return value_; }

    static std::shared_ptr<ScalarValueImpl> create(T value) {
        return std::make_shared<ScalarValueImpl>(std::move(value));
    }

private:
    T value_;
};

using BooleanValueImpl = ScalarValueImpl<bool>;
using IntegerValueImpl = ScalarValueImpl<long long>;
using DecimalValueImpl = ScalarValueImpl<double>;
using StringValueImpl = ScalarValueImpl<std::string>;

extern template class ScalarValueImpl<bool>;
extern template class ScalarValueImpl<long long>;
extern template class ScalarValueImpl<double>;
extern template class ScalarValueImpl<std::string>;

// The part of an array or object node that the non-recursive release walks through.
class JSONCollectionImpl {
public:
    // Queues the children that only this collection holds and that are collections themselves,
    // and drops every other child.
    virtual void releaseUniqueChildren(JSONCollectionWork& work) = 0;

protected:
    ~JSONCollectionImpl() = default;
    // Dismantles the tree below `collection` depth-first, one collection at a time: a subtree's nodes
    // lie close together, so they are released while they are in the cache.
    static void releaseTree(JSONCollectionImpl& collection);
    // Whether releasing `child` with its parent would destroy a collection, and with it a subtree.
    static bool isUniqueCollection(const std::shared_ptr<JSONValueImpl>& child);
};

class JSONArrayImpl final : public JSONValueImpl, public JSONCollectionImpl {
public:
    using Children = std::vector<std::shared_ptr<JSONValueImpl>>;

    JSONArrayImpl() = default;
    // Takes the node pointers themselves (no node is copied).
    explicit JSONArrayImpl(Children children)
        : children_(std::move(children)) {}
    ~JSONArrayImpl() override;

    bool isEqual(const JSONValueImpl& other) const override;
    ValueType valueType() const override { return ValueType::Array; }
    std::shared_ptr<JSONValueImpl> copy() const override { return deepCopy(); }
    std::shared_ptr<JSONArrayImpl> deepCopy() const;
    void releaseUniqueChildren(JSONCollectionWork& work) override;

    static std::shared_ptr<JSONArrayImpl> create();
    // Each element enters as the copy() of its node.
    static std::shared_ptr<JSONArrayImpl> create(const std::vector<JSONValue>& values);
    static std::shared_ptr<JSONArrayImpl> create(std::initializer_list<JSONValue> values);

    std::size_t count() const { return children_.size(); }
    // The child itself; throws std::out_of_range for an index at or past count().
    const std::shared_ptr<JSONValueImpl>& valueAtIndex(std::size_t index) const;
    Children::const_iterator begin() const { return children_.begin(); }
    Children::const_iterator end() const { return children_.end(); }

    // The child as an array or object node; a child of another type is a logged assertion and
    // gives an empty pointer.
    std::shared_ptr<const JSONArrayImpl> arrayImplAtIndex(std::size_t index) const;
    std::shared_ptr<JSONArrayImpl> arrayImplAtIndex(std::size_t index);
    std::shared_ptr<const JSONObjectImpl> objectImplAtIndex(std::size_t index) const;
    std::shared_ptr<JSONObjectImpl> objectImplAtIndex(std::size_t index);

    // Fresh nodes only. The node-pointer forms share the given node; the value forms store the
    // copy() of the handle's node. Indices outside the array throw std::out_of_range.
    void appendChild(std::shared_ptr<JSONValueImpl> child);
    void insertChildAtIndex(std::size_t index, std::shared_ptr<JSONValueImpl> child);
    void removeValueAtIndex(std::size_t index);
    void removeValuesInRange(std::size_t start, std::size_t count);
    void appendValue(const JSONValue& value);
    void appendValues(const std::vector<JSONValue>& values);
    void insertValueAtIndex(std::size_t index, const JSONValue& value);
    void replaceValueAtIndex(std::size_t index, const JSONValue& value);
    void reserve(std::size_t count) { children_.reserve(count); }

private:
    friend class JSONTreeWalker;
    Children children_;
};

class JSONObjectImpl final : public JSONValueImpl, public JSONCollectionImpl {
public:
    // One contiguous block, kept sorted by key (byte order): lookups are binary searches, and
    // walking the members touches no further allocations. The order is not the insertion order.
    using Members = boost::container::flat_map<std::string, std::shared_ptr<JSONValueImpl>, std::less<>>;

    JSONObjectImpl() = default;
    // Shares the node pointers of the map (no node is copied).
    explicit JSONObjectImpl(Members members)
        : members_(std::move(members)) {}
    // The members of the keys and the values at the same indexes, given in any order; a later key
    // replaces an earlier equal one. Both are moved from.
    static Members membersFromEntries(std::span<std::string> keys,
                                      std::span<std::shared_ptr<JSONValueImpl>> values);
    ~JSONObjectImpl() override;
    // The members become a copy of the other's map; the children are shared.
    JSONObjectImpl& operator=(const JSONObjectImpl& other);

    bool isEqual(const JSONValueImpl& other) const override;
    ValueType valueType() const override { return ValueType::Object; }
    std::shared_ptr<JSONValueImpl> copy() const override { return deepCopy(); }
    std::shared_ptr<JSONObjectImpl> deepCopy() const;
    void releaseUniqueChildren(JSONCollectionWork& work) override;

    static std::shared_ptr<JSONObjectImpl> create();
    static std::shared_ptr<JSONObjectImpl>
    createFromStringMap(const std::unordered_map<std::string, std::string>& strings);
    // Each value enters as the copy() of its node; a later pair with the same key wins.
    static std::shared_ptr<JSONObjectImpl>
    createFromPairs(std::initializer_list<std::pair<const std::string, JSONValue>> pairs);
    static std::shared_ptr<JSONObjectImpl>
    createFromMap(const std::unordered_map<std::string, JSONValue>& map);

    std::size_t count() const { return members_.size(); }
    bool isEmpty() const { return members_.empty(); }
    // The child itself, or an empty pointer when the key is absent.
    std::shared_ptr<JSONValueImpl> valueForKey(const std::string& key) const;
    std::vector<std::string> keys() const;
    std::vector<std::string> keysNotIn(const std::unordered_set<std::string>& exclude) const;
    std::unordered_set<std::string> keySetNotIn(const std::unordered_set<std::string>& exclude) const;
    Members::const_iterator begin() const { return members_.begin(); }
    Members::const_iterator end() const { return members_.end(); }

    // The child as an array or object node: empty for an absent key; a child of another type is a
    // logged assertion and gives an empty pointer.
    std::shared_ptr<const JSONArrayImpl> arrayImplForKey(const std::string& key) const;
    std::shared_ptr<JSONArrayImpl> arrayImplForKey(const std::string& key);
    std::shared_ptr<const JSONObjectImpl> objectImplForKey(const std::string& key) const;
    std::shared_ptr<JSONObjectImpl> objectImplForKey(const std::string& key);

    // Typed reads by key: empty when the key is absent or its child has another type.
    template <class T>
    Optional<T> typedValueForKey(const std::string& key,
                                 const std::function<Optional<T>(JSONValue)>& converter) const {
        auto child = valueForKey(key);
        if (!child)
            return Optional<T>();
        return converter(JSONValue(child));
    }
    Optional<bool> booleanValueForKey(const std::string& key) const;
    Optional<long long> integerValueForKey(const std::string& key) const;
    Optional<unsigned long long> unsignedIntegerValueForKey(const std::string& key) const;
    Optional<double> decimalValueForKey(const std::string& key) const;
    Optional<NullValue> nullValueForKey(const std::string& key) const;
    Optional<std::string> stringValueForKey(const std::string& key) const;
    Optional<JSONValue> optionalValueForKey(const std::string& key) const;

    // Fresh nodes only. The node-pointer forms share the given node; the value forms store the
    // copy() of the handle's node.
    void setChildForKey(std::string key, std::shared_ptr<JSONValueImpl> child);
    bool removeValueForKey(const std::string& key);
    void removeValuesForKeys(std::initializer_list<std::string> keys);
    void setValueForKey(std::string key, const JSONValue& value);
    void setOptionalValueForKey(const std::string& key, const Optional<JSONValue>& value);
    void setValuesFromMap(const std::unordered_map<std::string, JSONValue>& map);
    void setValuesFromPairs(std::initializer_list<std::pair<const std::string, JSONValue>> pairs);
    void reserve(std::size_t count) { members_.reserve(count); }

private:
    friend class JSONTreeWalker;
    Members members_;
};

} // namespace OrvexMox
