/*
 * Stores JSON events in a library record and in the groups, elements and representations below it.
 * A scalar is looked up by member name and type in the record's field table and written through
 * the member pointer found there; without a match it is dropped. An opening bracket goes through
 * route(), which picks the nested handler by the field's type and binds it to the container to
 * fill. List handlers append a record first and then bind their item handler to it, so a handler
 * must be bound before it gets its first value.
 */
#include "records/SaxRecordHandlers.h"

#include "records/BackEndRecordFields.h"

#include <limits>

namespace _orvexLumoLib {

namespace {

// For a vector that doubles its capacity, four records added one by one mean allocations for 1, 2
// and 4; reserving makes it one.
constexpr size_t kRepresentationsReserved = 4;

// A plain cast of 9223372036854775808 can turn negative; here it becomes 9223372036854775807, so a
// huge date stays in the far future.
int64_t clampToSigned(uint64_t value) {
    return value > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())
               ? std::numeric_limits<int64_t>::max()
               : static_cast<int64_t>(value);
}

// Starts a capture of the custom data in `map`, with the bracket of the value that begins it.
BaseHandler* startCustomData(CustomDataHandler& handler, const CustomDataPtr& map, bool array) {
    // The opening event was spent on the record handler that did the routing, so it is passed on
    // by hand, after the bind that sets where the capture goes. The key is empty because the
    // member name belongs to the record, not to the data.
    handler.bind(map);
    return array ? handler.StartArray(std::string()) : handler.StartObject(std::string());
}

// Record texts end at their first NUL, as the document reader reads them; only custom data keeps NULs.
size_t textLength(const std::string& text) {
    // The five characters a, b, NUL, c, d give 2; a text without a NUL gives its full size.
    const size_t nul = text.find('\0');
    return nul == std::string::npos ? text.size() : nul;
}

void assignText(std::string& field, const std::string& value) {
    field.assign(value, 0, textLength(value));
}

std::string textOf(const std::string& value) {
    return value.substr(0, textLength(value));
}

// Fills the record's text field of that member name; false when the record has none.
template <class Impl>
bool assignTextField(const RecordFields<Impl>& fields, Impl& target, const std::string& key,
                     const std::string& value) {
    // The lookup asks for a text field, so a text under the name of a date or a flag is not
    // stored. A repeated member overwrites the earlier value.
    if (std::string Impl::*field = fields.template fieldOf<std::string>(key)) {
        assignText(target.*field, value);
        return true;
    }
    return false;
}

template <class Impl>
void assignDateField(const RecordFields<Impl>& fields, Impl& target, const std::string& key, int64_t value) {
    if (int64_t Impl::*field = fields.template fieldOf<int64_t>(key)) {
        target.*field = value;
    }
}

template <class Impl>
void assignFlagField(const RecordFields<Impl>& fields, Impl& target, const std::string& key, bool value) {
    if (bool Impl::*field = fields.template fieldOf<bool>(key)) {
        target.*field = value;
    }
}

} // namespace

// RapidJSON picks the event by sign and size: 5 comes as Uint, -5 as Int and 5000000000 as Uint64,
// so all four overrides are needed to catch a member's integers. A number written with a fraction
// or an exponent comes as Double, which is not handled here and is dropped.
HandlerError IntegerFieldsHandler::Int(const std::string& key, int32_t value) {
    integer(key, value);
    return nullptr;
}
HandlerError IntegerFieldsHandler::Uint(const std::string& key, uint32_t value) {
    integer(key, value);
    return nullptr;
}
HandlerError IntegerFieldsHandler::Int64(const std::string& key, int64_t value) {
    integer(key, value);
    return nullptr;
}
HandlerError IntegerFieldsHandler::Uint64(const std::string& key, uint64_t value) {
    integer(key, clampToSigned(value));
    return nullptr;
}

// ---- groups ----------------------------------------------------------------------------------------

HandlerError GroupInfoHandler::String(const std::string& key, const std::string& value) {
    assignTextField(_fields, *_target, key, value);
    return nullptr;
}

void GroupInfoHandler::integer(const std::string& key, int64_t value) {
    assignDateField(_fields, *_target, key, value);
}

// Only objects start a group. An array inside the list is answered by the base class with this
// same handler, so groups in nested arrays land in the same vector.
BaseHandler* GroupsInfoHandler::StartObject(const std::string&) {
    _target->push_back(_maker.group());
    _item.bind(_target->back().impl().get());
    return &_item;
}

// ---- representations -------------------------------------------------------------------------------

HandlerError RepresentationInfoHandler::String(const std::string& key, const std::string& value) {
    using R = BackEndRepresentationInfoImpl;
    std::string R::*field = _fields.fieldOf<std::string>(key);
    // A nested representation gets "child" whatever the text says, but only when the member is
    // present; top-level ones keep the text they came with.
    if (field == &R::relationship && _child) {
        _target->relationship = "child";
    } else if (field != nullptr) {
        assignText(_target->*field, value);
    }
    return nullptr;
}

HandlerError RepresentationInfoHandler::Bool(const std::string& key, bool value) {
    assignFlagField(_fields, *_target, key, value);
    return nullptr;
}

// Sizes are unsigned, so this handler takes the integer events itself instead of using
// IntegerFieldsHandler, whose clamp would cut values above the signed range.
void RepresentationInfoHandler::size(const std::string& key, uint64_t value) {
    using R = BackEndRepresentationInfoImpl;
    if (uint64_t R::*field = _fields.fieldOf<uint64_t>(key)) {
        _target->*field = value;
    }
}

HandlerError RepresentationInfoHandler::Int(const std::string& key, int32_t value) {
    // A negative size is dropped and the field keeps its value; cast to unsigned, -1 would become
    // 18446744073709551615.
    if (value >= 0) {
        size(key, static_cast<uint64_t>(value));
    }
    return nullptr;
}
HandlerError RepresentationInfoHandler::Uint(const std::string& key, uint32_t value) {
    size(key, value);
    return nullptr;
}
HandlerError RepresentationInfoHandler::Int64(const std::string& key, int64_t value) {
    if (value >= 0) {
        size(key, static_cast<uint64_t>(value));
    }
    return nullptr;
}
HandlerError RepresentationInfoHandler::Uint64(const std::string& key, uint64_t value) {
    size(key, value);
    return nullptr;
}

// Defined here because deleting _children needs the complete RepresentationsInfoHandler, which the
// header defines after this class.
RepresentationInfoHandler::~RepresentationInfoHandler() = default;

BaseHandler* RepresentationInfoHandler::route(const std::string& key, bool array) {
    using R = BackEndRepresentationInfoImpl;
    const RecordField<R>* field = _fields.find(key);
    if (field == nullptr) {
        return this;
    }
    if (field->fieldOf<std::vector<BackEndRepresentationInfo>>() == &R::children) {
        // The list handler holds an item handler of this very class, so making it in the
        // constructor would recurse without end. Each nesting level needs its own pair, since the
        // parent is still half read and goes on filling its _target after the children close. Once
        // made, the pair is kept and bound again for the next parent.
        if (!_children) {
            _children = std::make_unique<RepresentationsInfoHandler>(true, _maker);
        }
        _children->bind(&_target->children);
        return _children.get();
    }
    if (field->fieldOf<CustomDataPtr>() == &R::customData) {
        return startCustomData(_customData, _target->customData, array);
    }
    // The members of "source" are the representation's own: read in place, they replace those read
    // before them.
    return this;
}

BaseHandler* RepresentationInfoHandler::StartObject(const std::string& key) {
    return route(key, false);
}
BaseHandler* RepresentationInfoHandler::StartArray(const std::string& key) {
    return route(key, true);
}

// An object and an array inside the list both begin a new record. The item handler can be shared
// by all records of the list because one closes before the next opens.
BaseHandler* RepresentationsInfoHandler::add() {
    if (_target->empty()) {
        // Records come with a few representations: room for them at once spares two regrowths.
        _target->reserve(kRepresentationsReserved);
    }
    _target->push_back(_maker.representation());
    _item.bind(_target->back().impl().get());
    return &_item;
}

BaseHandler* RepresentationsInfoHandler::StartObject(const std::string&) {
    return add();
}
BaseHandler* RepresentationsInfoHandler::StartArray(const std::string&) {
    return add();
}

// ---- strings ---------------------------------------------------------------------------------------

HandlerError TagsStringsHandler::String(const std::string&, const std::string& value) {
    // The key is ignored and the set merges equal texts, including those that differ only after a
    // NUL.
    _target->insert(textOf(value));
    return nullptr;
}

HandlerError UniqueStringsHandler::String(const std::string&, const std::string& value) {
    _target->insert(textOf(value));
    return nullptr;
}

HandlerError HashtableStringsHandler::String(const std::string& key, const std::string& value) {
    // emplace leaves an existing entry alone, unlike the record fields, where the last value
    // stays. Names are cut too, so two that differ only after a NUL count as equal.
    _target->emplace(textOf(key), textOf(value));
    return nullptr;
}

// ---- elements --------------------------------------------------------------------------------------

HandlerError ElementInfoHandler::String(const std::string& key, const std::string& value) {
    assignTextField(_fields, *_target, key, value);
    return nullptr;
}

HandlerError ElementInfoHandler::Bool(const std::string& key, bool value) {
    assignFlagField(_fields, *_target, key, value);
    return nullptr;
}

void ElementInfoHandler::integer(const std::string& key, int64_t value) {
    assignDateField(_fields, *_target, key, value);
}

BaseHandler* ElementInfoHandler::route(const std::string& key, bool array) {
    using E = BackEndElementInfoImpl;
    // A nested object with no field is normally read as part of the element. "library" is the
    // exception: its members would overwrite the element's fields of the same name, so _skip
    // swallows the whole subtree.
    const RecordField<E>* field = _fields.find(key);
    if (field == nullptr) {
        // The element's library, described inside it, is not the element.
        return key == "library" ? &_skip : this;
    }
    // The field's type picks the handler and the member pointer says which container to fill, so
    // fields of one type share a handler that is bound anew each time. A field of a new container
    // type needs a branch here, or the values inside it are read as the element's own members.
    if (auto member = field->fieldOf<std::vector<BackEndRepresentationInfo>>()) {
        _representations.bind(&(_target->*member));
        return &_representations;
    }
    if (auto member = field->fieldOf<std::vector<BackEndGroupInfo>>()) {
        _groups.bind(&(_target->*member));
        return &_groups;
    }
    if (auto member = field->fieldOf<TagSetPtr>()) {
        _tags.bind(_target->*member);
        return &_tags;
    }
    if (auto member = field->fieldOf<std::set<std::string>>()) {
        _dependencyIds.bind(&(_target->*member));
        return &_dependencyIds;
    }
    if (auto member = field->fieldOf<std::unordered_map<std::string, std::string>>()) {
        _localizedNames.bind(&(_target->*member));
        return &_localizedNames;
    }
    if (auto member = field->fieldOf<CustomDataPtr>()) {
        return startCustomData(_customData, _target->*member, array);
    }
    return this;
}

BaseHandler* ElementInfoHandler::StartObject(const std::string& key) {
    return route(key, false);
}
BaseHandler* ElementInfoHandler::StartArray(const std::string& key) {
    return route(key, true);
}

// The record is appended before the bind, because back() must already be the new element.
BaseHandler* ElementsInfoHandler::add() {
    _target->push_back(_maker.element());
    _item.bind(_target->back().impl().get());
    return &_item;
}

BaseHandler* ElementsInfoHandler::StartObject(const std::string&) {
    return add();
}
BaseHandler* ElementsInfoHandler::StartArray(const std::string&) {
    return add();
}

// ---- libraries -------------------------------------------------------------------------------------

HandlerError CollaborationHandler::String(const std::string& key, const std::string& value) {
    // The nested table's fields lie in the library record itself. The sharing is derived again
    // after each stored text, here and in LibInfoHandler::String, so it follows the latest texts
    // whether the collaboration comes before or after the library's own members.
    if (_fields != nullptr && assignTextField(*_fields, *_target->impl(), key, value)) {
        _target->impl()->deriveSharing();
    }
    return nullptr;
}

// The inherited default would answer this handler itself, and a deeper text under a known name
// would then be stored in the library.
BaseHandler* CollaborationHandler::StartObject(const std::string&) {
    return &_skip;
}
BaseHandler* CollaborationHandler::StartArray(const std::string&) {
    return &_skip;
}

LibInfoHandler::LibInfoHandler(BackEndLibraryInfo* target, BackEndRecordMaker& maker)
    : _target(target)
    , _groups(maker)
    , _elements(maker)
    , _customData(maker.nodes()) {
    // There is one library per parse, so both lists are bound once here and route() returns them
    // as they are. A second "elements" or "groups" list adds to the first instead of replacing it.
    _groups.bind(&_target->groups());
    _elements.bind(&_target->elements());
}

HandlerError LibInfoHandler::String(const std::string& key, const std::string& value) {
    // The id is taken as it comes: this path does not validate. The ownership decides the sharing.
    if (assignTextField(_fields, *_target->impl(), key, value)) {
        _target->impl()->deriveSharing();
    }
    return nullptr;
}

void LibInfoHandler::integer(const std::string& key, int64_t value) {
    assignDateField(_fields, *_target->impl(), key, value);
}

BaseHandler* LibInfoHandler::route(const std::string& key, bool array) {
    using L = BackEndLibraryInfoImpl;
    const RecordField<L>* field = _fields.find(key);
    if (field == nullptr) {
        return this;
    }
    if (field->fieldOf<std::vector<BackEndElementInfo>>() != nullptr) {
        return &_elements;
    }
    if (field->fieldOf<std::vector<BackEndGroupInfo>>() != nullptr) {
        return &_groups;
    }
    if (auto member = field->fieldOf<CustomDataPtr>()) {
        return startCustomData(_customData, _target->impl().get()->*member, array);
    }
    // A field may hold another field table instead of a member pointer. That marks an object whose
    // members belong to this same record, so the collaboration handler gets the library together
    // with the nested table.
    if (const auto* nested = std::get_if<const RecordFields<L>*>(&field->member)) {
        _collaboration.bind(_target, **nested);
        return &_collaboration;
    }
    return this;
}

BaseHandler* LibInfoHandler::StartObject(const std::string& key) {
    return route(key, false);
}
BaseHandler* LibInfoHandler::StartArray(const std::string& key) {
    return route(key, true);
}

} // namespace _orvexLumoLib
