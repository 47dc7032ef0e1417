/*
 * Describes each kind of record as a table that pairs JSON member names with pointers to fields,
 * so that one walk serves both reading and writing. visitRecordFields goes through a table in
 * order, and visitField picks the visitor call by the type of the field. A nested table works on
 * the same record as the table around it, which lets a JSON sub-object fill flat fields. Each
 * table also carries a small hash index over its keys, built by the constructor and searched by
 * find.
 */
#include "records/BackEndRecordFields.h"

#include "foundation/StringUtilities.h"
#include "records/BackEndInfoVisitor.h"
#include "records/BackEndJsonKeys.h"

#include <stdexcept>

namespace _orvexLumoLib {

using OrvexMox::Optional;

template <class Impl>
RecordFields<Impl>::RecordFields(std::initializer_list<RecordField<Impl>> fields)
    : _fields(fields) {
    // Besides keeping probe runs short, this limit guarantees free slots, and the loops here and
    // in find stop only at a free slot or a match.
    if (_fields.size() > kSlots / 2) {
        throw std::logic_error("a record field table is kept half empty for its lookups");
    }
    // -1 marks a free slot; other values are indexes into `_fields`.
    _slots.fill(-1);
    for (size_t i = 0; i < _fields.size(); ++i) {
        size_t slot = slotOf(_fields[i].key);
        // Linear probing: a key whose slot is taken moves to the next one, wrapping at the end. If
        // a key were listed twice, find would return the earlier entry.
        while (_slots[slot] != -1) {
            slot = (slot + 1) % kSlots;
        }
        // Indexes are kept in 8 signed bits, so a table must not grow past index 127.
        _slots[slot] = static_cast<int8_t>(i);
    }
}

template <class Impl>
size_t RecordFields<Impl>::slotOf(std::string_view key) {
    // The member names of one record differ enough in length and in their first and last letters.
    if (key.empty()) {
        // front() and back() are undefined on an empty view, so the empty key gets a fixed slot.
        return 0;
    }
    const auto first = static_cast<unsigned char>(key.front());
    const auto last = static_cast<unsigned char>(key.back());
    // For "id" this is (2 * 31 + 105 * 7 + 100) % kSlots, that is 897 % kSlots. Keys that collide
    // cost only extra probes, because find compares the whole key.
    return (key.size() * 31 + first * 7 + last) % kSlots;
}

template <class Impl>
const RecordField<Impl>* RecordFields<Impl>::find(std::string_view key) const {
    // Must start and step just as the constructor does; reaching a free slot proves that the key
    // was not stored.
    for (size_t slot = slotOf(key); _slots[slot] != -1; slot = (slot + 1) % kSlots) {
        const RecordField<Impl>& field = _fields[static_cast<size_t>(_slots[slot])];
        if (field.key == key) {
            return &field;
        }
    }
    return nullptr;
}

namespace {

constexpr int kReading = 1;
constexpr int kObjectScope = 0;

// Built without a value, so a required member brings no fallback, unlike those that use the
// constants below.
template <class T>
const Optional<T> kRequired;
const Optional<std::string> kEmptyText{kEmptyString};
const Optional<bool> kFalse{false};
const Optional<uint64_t> kZeroSize{uint64_t{0}};
const Optional<int64_t> kZeroDate{int64_t{0}};

// The members of a nested object, read into and written from the fields of the enclosing record.
template <class Impl>
class NestedRecordFields : public CanBeVisited {
public:
    // Keeps only references, so it must not outlive the record or the table; visitField creates
    // one on the stack for a single visit.
    NestedRecordFields(Impl& impl, const RecordFields<Impl>& fields)
        : _impl(impl)
        , _fields(fields) {}
    void visit(IVisitor& visitor) override { visitRecordFields(visitor, _impl, _fields); }

private:
    Impl& _impl;
    const RecordFields<Impl>& _fields;
};

// Hands `visit` the field's default: its given one, or its value as it is now.
template <class T, class Impl, class Visit>
void withDefault(const RecordField<Impl>& field, const T& value, Visit&& visit) {
    // The current value is copied into the fallback first, so the visitor may overwrite `value`
    // while it still holds the fallback.
    if (std::holds_alternative<CurrentValue>(field.defaultValue)) {
        visit(Optional<T>(value));
    } else {
        // The default must be an Optional of exactly the field's type; otherwise std::get throws
        // std::bad_variant_access. This is why sizes and dates have separate zero constants.
        visit(std::get<Optional<T>>(field.defaultValue));
    }
}

// Joins the lambdas into one callable, from which std::visit picks by the exact type of the member
// pointer. A new kind of field without its own lambda fails to compile.
template <class... Visits>
struct Overloaded : Visits... {
    using Visits::operator()...;
};
// C++17 needs this guide to deduce the lambdas' unnamed types from the braces.
template <class... Visits>
Overloaded(Visits...) -> Overloaded<Visits...>;

template <class Impl>
void visitField(IVisitor& visitor, Impl& impl, const RecordField<Impl>& field) {
    // Lets a member such as "etag" be taken from JSON but left out when the record is written.
    if (field.readOnly && visitor.mode() != kReading) {
        return;
    }
    // Only the pointer is passed on, without the length, so every key must be NUL-terminated, as
    // the literals and shared key constants are.
    const char* key = field.key.data();
    std::visit(
        Overloaded{
            [&](std::string Impl::*member) {
                auto& value = impl.*member;
                withDefault(field, value, [&](const auto& fallback) { visitor.visit(key, value, fallback); });
            },
            [&](bool Impl::*member) {
                auto& value = impl.*member;
                withDefault(field, value, [&](const auto& fallback) { visitor.visit(key, value, fallback); });
            },
            [&](uint64_t Impl::*member) {
                auto& value = impl.*member;
                withDefault(field, value, [&](const auto& fallback) { visitor.visit(key, value, fallback); });
            },
            [&](int64_t Impl::*member) {
                auto& value = impl.*member;
                // Every int64_t field is visited as a date; a plain signed number would need a
                // type or a branch of its own.
                withDefault(field, value,
                            [&](const auto& fallback) { visitor.visitDate(key, value, fallback); });
            },
            [&](TagSetPtr Impl::*member) { visitor.visit(key, *(impl.*member), field.option); },
            [&](std::set<std::string> Impl::*member) { visitor.visit(key, impl.*member, field.option); },
            [&](std::unordered_map<std::string, std::string> Impl::*member) {
                visitor.visit(key, impl.*member);
            },
            [&](std::vector<BackEndGroupInfo> Impl::*member) { visitor.visit(key, impl.*member); },
            [&](std::vector<BackEndRepresentationInfo> Impl::*member) {
                visitor.visit(key, impl.*member, field.option);
            },
            [&](std::vector<BackEndElementInfo> Impl::*member) {
                auto& elements = impl.*member;
                // Reading always visits the list, whereas writing leaves the member out entirely
                // when there are no elements.
                if (visitor.mode() == kReading) {
                    visitor.visit(key, elements, false);
                } else if (!elements.empty()) {
                    visitor.visit(key, elements, true);
                }
            },
            [&](CustomDataPtr Impl::*member) { visitor.visit(key, *(impl.*member)); },
            [&](const RecordFields<Impl>* nested) {
                // The same `impl` is passed on, so "role" inside "collaboration" lands in the
                // library's own role field.
                NestedRecordFields<Impl> object(impl, *nested);
                visitor.visit(key, object, kObjectScope);
            },
        },
        field.member);
}

} // namespace

template <class Impl>
void visitRecordFields(IVisitor& visitor, Impl& impl, const RecordFields<Impl>& fields) {
    for (const RecordField<Impl>& field : fields) {
        visitField(visitor, impl, field);
    }
}

const RecordFields<BackEndLibraryInfoImpl>& libraryRecordFields() {
    using L = BackEndLibraryInfoImpl;
    // Static and declared before `fields`, because the outer table refers to it for as long as the
    // process runs.
    static const RecordFields<L> collaboration{{kRoleKey, &L::role, kEmptyText}};
    // The sharing values have no entries here, as they follow from ownership and role; the walk
    // itself does not derive them.
    static const RecordFields<L> fields{
        {"id", &L::id, kRequired<std::string>},
        {"name", &L::name, kEmptyText},
        {"team_id", &L::teamId, kEmptyText},
        {"etag", &L::etag, kEmptyText, ReadOnlyMember{}},
        {"created_date", &L::createdDate, kRequired<int64_t>},
        {"modified_date", &L::modifiedDate, kRequired<int64_t>},
        {kOwnershipKey, &L::ownership, Optional<std::string>(kDefaultOwnership)},
        {kElementsKey, &L::elements},
        {"custom_data", &L::customData},
        {"groups", &L::groups},
        {kCollaborationKey, collaboration},
    };
    return fields;
}

const RecordFields<BackEndGroupInfoImpl>& groupRecordFields() {
    using G = BackEndGroupInfoImpl;
    // Unlike those of libraries and elements, a group's dates are optional and fall back to zero.
    static const RecordFields<G> fields{
        {"id", &G::id, kRequired<std::string>},
        {"name", &G::name, kEmptyText},
        {"order", &G::order, kEmptyText},
        {"classifier", &G::classifier, Optional<std::string>(kDefaultClassifier)},
        {"created_date", &G::createdDate, kZeroDate},
        {"modified_date", &G::modifiedDate, kZeroDate},
        {"parent_id", &G::parentId, kEmptyText},
    };
    return fields;
}

const RecordFields<BackEndElementInfoImpl>& elementRecordFields() {
    using E = BackEndElementInfoImpl;
    // A bare true or false at the end of an entry is the option handed to the visitor for a
    // collection, not a default; a bool field such as "is_auto_named" takes its default as an
    // Optional.
    static const RecordFields<E> fields{
        {"id", &E::id, kRequired<std::string>},
        {"name", &E::name, kRequired<std::string>},
        {"is_auto_named", &E::isAutoNamed, kRequired<bool>},
        {"type", &E::type, kRequired<std::string>},
        {"created_date", &E::createdDate, kRequired<int64_t>},
        {"modified_date", &E::modifiedDate, kRequired<int64_t>},
        {"element_ref", &E::elementRef, kEmptyText},
        {"tags", &E::tags, true},
        {kDependencyIdsKey, &E::dependencyIds, false},
        {kLocalizedNamesKey, &E::localizedNames},
        {"groups", &E::groups},
        {"representations", &E::representations, false},
        {"custom_data", &E::customData},
    };
    return fields;
}

const RecordFields<BackEndRepresentationInfoImpl>& representationRecordFields() {
    using R = BackEndRepresentationInfoImpl;
    // A representation's content location: members present here replace those of the top level.
    static const RecordFields<R> source{
        {"url", &R::url, CurrentValue{}},
        {"path", &R::path, CurrentValue{}},
        {kMoveFileKey, &R::moveFile, CurrentValue{}},
        {"is_external_link", &R::isExternalLink, CurrentValue{}},
    };
    // "source" has to stay after the top-level "url", "path", move and link members: its fallbacks
    // are the values those hold when the walk arrives. With a top-level "path" of "a" and a
    // "source" that lacks "path", the fallback is "a". Were "source" first, the later top-level
    // visits could replace what it had read.
    static const RecordFields<R> fields{
        {"id", &R::id, kRequired<std::string>},
        {"type", &R::type, kRequired<std::string>},
        {"relationship", &R::relationship, kEmptyText},
        {"is_full_size", &R::isFullSize, kFalse},
        {"width", &R::width, kZeroSize},
        {"height", &R::height, kZeroSize},
        {"content_length", &R::contentLength, kZeroSize},
        {"content_hash", &R::contentHash, kEmptyText},
        {"url", &R::url, kEmptyText},
        {"path", &R::path, kEmptyText},
        {kMoveFileKey, &R::moveFile, kFalse},
        {"is_external_link", &R::isExternalLink, kFalse},
        {"source", source},
        {"custom_data", &R::customData},
        {"children", &R::children, true},
    };
    return fields;
}

// The template bodies live in this source file, so other units can link only against the
// instantiations listed here. A new record type needs a line in this group and one in the next.
template class RecordFields<BackEndLibraryInfoImpl>;
template class RecordFields<BackEndGroupInfoImpl>;
template class RecordFields<BackEndElementInfoImpl>;
template class RecordFields<BackEndRepresentationInfoImpl>;

template void visitRecordFields(IVisitor&, BackEndLibraryInfoImpl&,
                                const RecordFields<BackEndLibraryInfoImpl>&);
template void visitRecordFields(IVisitor&, BackEndGroupInfoImpl&, const RecordFields<BackEndGroupInfoImpl>&);
template void visitRecordFields(IVisitor&, BackEndElementInfoImpl&,
                                const RecordFields<BackEndElementInfoImpl>&);
template void visitRecordFields(IVisitor&, BackEndRepresentationInfoImpl&,
                                const RecordFields<BackEndRepresentationInfoImpl>&);

} // namespace _orvexLumoLib
