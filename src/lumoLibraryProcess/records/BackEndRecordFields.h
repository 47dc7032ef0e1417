#pragma once

#include "records/BackEndCustomData.h"
#include "records/BackEndElementInfo.h"
#include "records/BackEndGroupInfo.h"
#include "records/BackEndLibraryInfo.h"
#include "records/BackEndRepresentationInfo.h"

#include <OrvexMox/Optional.h>
#include <array>
#include <cstdint>
#include <initializer_list>
#include <set>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <variant>
#include <vector>

namespace _orvexLumoLib {

class IVisitor;

template <class Impl>
class RecordFields;

template <class T>
concept RecordScalar = std::is_same_v<T, std::string> || std::is_same_v<T, bool> ||
    std::is_same_v<T, uint64_t> || std::is_same_v<T, int64_t>;

// A scalar default that is the field's own value just before it is visited: a reader keeps what an
// earlier member put there when this one is missing, and a writer leaves the field out.
struct CurrentValue {};

// Marks a member that the service sends and the SDK keeps, but never writes back.
struct ReadOnlyMember {};

// One JSON member of a back-end record: its name, the field of the record it fills and, for a scalar,
// its default (an empty Optional makes the member required). The kind of the field (its type, or a
// nested table for a nested object) decides which visitor operation reads and writes it.
template <class Impl>
struct RecordField {
    using Member =
        std::variant<std::string Impl::*, bool Impl::*, uint64_t Impl::*, int64_t Impl::*, TagSetPtr Impl::*,
                     std::set<std::string> Impl::*, std::unordered_map<std::string, std::string> Impl::*,
                     std::vector<BackEndGroupInfo> Impl::*, std::vector<BackEndRepresentationInfo> Impl::*,
                     std::vector<BackEndElementInfo> Impl::*, CustomDataPtr Impl::*,
                     const RecordFields<Impl>*>;
    using Default =
        std::variant<std::monostate, CurrentValue, OrvexMox::Optional<std::string>, OrvexMox::Optional<bool>,
                     OrvexMox::Optional<uint64_t>, OrvexMox::Optional<int64_t>>;

    // A scalar: text, flag, size or date (a signed 64-bit field is always a date).
    template <RecordScalar T>
    RecordField(std::string_view name, T Impl::*field, OrvexMox::Optional<T> fallback)
        : key(name)
        , member(field)
        , defaultValue(std::move(fallback)) {}
    template <RecordScalar T>
    RecordField(std::string_view name, T Impl::*field, OrvexMox::Optional<T> fallback, ReadOnlyMember)
        : key(name)
        , member(field)
        , defaultValue(std::move(fallback))
        , readOnly(true) {}
    template <RecordScalar T>
    RecordField(std::string_view name, T Impl::*field, CurrentValue)
        : key(name)
        , member(field)
        , defaultValue(CurrentValue{}) {}
    // A collection. `option` is the string set's skipNonStrings and the representation list's child.
    template <class T>
    requires(!RecordScalar<T>) RecordField(std::string_view name, T Impl::*field, bool fieldOption = false)
        : key(name)
        , member(field)
        , option(fieldOption) {}
    // A nested object whose members fill fields of the same record.
    RecordField(std::string_view name, const RecordFields<Impl>& nested)
        : key(name)
        , member(&nested) {}

    template <class T>
    T Impl::*fieldOf() const {
        const auto* field = std::get_if<T Impl::*>(&member);
        return field == nullptr ? nullptr : *field;
    }

    std::string_view key; // a literal, so also NUL-terminated
    Member member;
    Default defaultValue;
    bool option = false;
    bool readOnly = false;
};

// The members of one record kind, in the order in which the readers and the writer visit them, with
// a lookup by name for the event reader.
template <class Impl>
class RecordFields {
public:
    RecordFields(std::initializer_list<RecordField<Impl>> fields);
    RecordFields(const RecordFields&) = delete;
    RecordFields& operator=(const RecordFields&) = delete;

    // The field of that member name, or null.
    const RecordField<Impl>* find(std::string_view key) const;
    // The field of that member name when it has type T, or null.
    template <class T>
    T Impl::*fieldOf(std::string_view key) const {
        const RecordField<Impl>* field = find(key);
        return field == nullptr ? nullptr : field->template fieldOf<T>();
    }

    typename std::vector<RecordField<Impl>>::const_iterator begin() const { return _fields.begin(); }
    typename std::vector<RecordField<Impl>>::const_iterator end() const { return _fields.end(); }

private:
    static constexpr size_t kSlots = 64;
    static size_t slotOf(std::string_view key);

    std::vector<RecordField<Impl>> _fields;
    std::array<int8_t, kSlots> _slots; // indexes into _fields by name, open addressing; -1 is free
};

const RecordFields<BackEndLibraryInfoImpl>& libraryRecordFields();
const RecordFields<BackEndGroupInfoImpl>& groupRecordFields();
const RecordFields<BackEndElementInfoImpl>& elementRecordFields();
const RecordFields<BackEndRepresentationInfoImpl>& representationRecordFields();

// Names every field of the table to the visitor, in table order. The library's element list is
// read always and written only when it holds elements.
template <class Impl>
void visitRecordFields(IVisitor& visitor, Impl& impl, const RecordFields<Impl>& fields);

} // namespace _orvexLumoLib
