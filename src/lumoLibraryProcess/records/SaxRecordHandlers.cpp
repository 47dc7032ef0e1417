#include "records/SaxRecordHandlers.h"

#include <limits>

namespace _orvexLumoLib {

namespace {

constexpr size_t kRepresentationsReserved = 4;

int64_t clampToSigned(uint64_t value) {
    return value > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())
               ? std::numeric_limits<int64_t>::max()
               : static_cast<int64_t>(value);
}

// Starts a capture of the custom data in `map`, with the bracket of the value that begins it.
BaseHandler* startCustomData(CustomDataHandler& handler, const CustomDataPtr& map, bool array) {
    handler.bind(map);
    return array ? handler.StartArray(std::string()) : handler.StartObject(std::string());
}

// Record texts end at their first NUL, as the document reader reads them; only custom data keeps NULs.
size_t textLength(const std::string& text) {
    const size_t nul = text.find('\0');
    return nul == std::string::npos ? text.size() : nul;
}

void assignText(std::string& field, const std::string& value) {
    field.assign(value, 0, textLength(value));
}

std::string textOf(const std::string& value) {
    return value.substr(0, textLength(value));
}

} // namespace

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
    if (key == "id") {
        assignText(_target->id, value);
    } else if (key == "name") {
        assignText(_target->name, value);
    } else if (key == "order") {
        assignText(_target->order, value);
    } else if (key == "classifier") {
        assignText(_target->classifier, value);
    } else if (key == "parent_id") {
        assignText(_target->parentId, value);
    }
    return nullptr;
}

void GroupInfoHandler::integer(const std::string& key, int64_t value) {
    if (key == "created_date") {
        _target->createdDate = value;
    } else if (key == "modified_date") {
        _target->modifiedDate = value;
    }
}

BaseHandler* GroupsInfoHandler::StartObject(const std::string&) {
    _target->emplace_back(std::string());
    _item.bind(_target->back().impl().get());
    return &_item;
}

// ---- representations -------------------------------------------------------------------------------

HandlerError RepresentationInfoHandler::String(const std::string& key, const std::string& value) {
    if (key == "id") {
        assignText(_target->id, value);
    } else if (key == "type") {
        assignText(_target->type, value);
    } else if (key == "relationship") {
        if (_child) {
            _target->relationship = "child";
        } else {
            assignText(_target->relationship, value);
        }
    } else if (key == "url") {
        assignText(_target->url, value);
    } else if (key == "content_hash") {
        assignText(_target->contentHash, value);
    } else if (key == "path") {
        assignText(_target->path, value);
    }
    return nullptr;
}

HandlerError RepresentationInfoHandler::Bool(const std::string& key, bool value) {
    if (key == "is_full_size") {
        _target->isFullSize = value;
    } else if (key == "is_external_link") {
        _target->isExternalLink = value;
    } else if (key == "moveFile") {
        _target->moveFile = value;
    }
    return nullptr;
}

void RepresentationInfoHandler::size(const std::string& key, uint64_t value) {
    if (key == "width") {
        _target->width = value;
    } else if (key == "height") {
        _target->height = value;
    } else if (key == "content_length") {
        _target->contentLength = value;
    }
}

HandlerError RepresentationInfoHandler::Int(const std::string& key, int32_t value) {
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

BaseHandler* RepresentationInfoHandler::route(const std::string& key, bool array) {
    if (key == "children") {
        _children = std::make_shared<RepresentationsInfoHandler>(true);
        _children->bind(&_target->children);
        return _children.get();
    }
    if (key == "custom_data") {
        return startCustomData(_customData, _target->customData, array);
    }
    return this;
}

BaseHandler* RepresentationInfoHandler::StartObject(const std::string& key) {
    return route(key, false);
}
BaseHandler* RepresentationInfoHandler::StartArray(const std::string& key) {
    return route(key, true);
}

BaseHandler* RepresentationsInfoHandler::add() {
    if (_target->empty()) {
        // Records come with a few representations: room for them at once spares two regrowths.
        _target->reserve(kRepresentationsReserved);
    }
    _target->emplace_back();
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
    _target->insert(textOf(value));
    return nullptr;
}

HandlerError UniqueStringsHandler::String(const std::string&, const std::string& value) {
    _target->insert(textOf(value));
    return nullptr;
}

HandlerError HashtableStringsHandler::String(const std::string& key, const std::string& value) {
    _target->emplace(textOf(key), textOf(value));
    return nullptr;
}

// ---- elements --------------------------------------------------------------------------------------

HandlerError ElementInfoHandler::String(const std::string& key, const std::string& value) {
    if (key == "id") {
        assignText(_target->id, value);
    } else if (key == "name") {
        assignText(_target->name, value);
    } else if (key == "type") {
        assignText(_target->type, value);
    } else if (key == "element_ref") {
        assignText(_target->elementRef, value);
    }
    return nullptr;
}

HandlerError ElementInfoHandler::Bool(const std::string& key, bool value) {
    if (key == "is_auto_named") {
        _target->isAutoNamed = value;
    }
    return nullptr;
}

void ElementInfoHandler::integer(const std::string& key, int64_t value) {
    if (key == "created_date") {
        _target->createdDate = value;
    } else if (key == "modified_date") {
        _target->modifiedDate = value;
    }
}

BaseHandler* ElementInfoHandler::route(const std::string& key, bool array) {
    if (key == "representations") {
        _representations.bind(&_target->representations);
        return &_representations;
    }
    if (key == "groups") {
        _groups.bind(&_target->groups);
        return &_groups;
    }
    if (key == "tags") {
        _tags.bind(_target->tags);
        return &_tags;
    }
    if (key == "dependency_ids") {
        _dependencyIds.bind(&_target->dependencyIds);
        return &_dependencyIds;
    }
    if (key == "localized_names") {
        _localizedNames.bind(&_target->localizedNames);
        return &_localizedNames;
    }
    if (key == "custom_data") {
        return startCustomData(_customData, _target->customData, array);
    }
    if (key == "library") {
        return &_skip;
    }
    return this;
}

BaseHandler* ElementInfoHandler::StartObject(const std::string& key) {
    return route(key, false);
}
BaseHandler* ElementInfoHandler::StartArray(const std::string& key) {
    return route(key, true);
}

BaseHandler* ElementsInfoHandler::add() {
    _target->emplace_back();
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
    if (key == "role") {
        _target->setRole(textOf(value));
    }
    return nullptr;
}

BaseHandler* CollaborationHandler::StartObject(const std::string&) {
    return &_skip;
}
BaseHandler* CollaborationHandler::StartArray(const std::string&) {
    return &_skip;
}

LibInfoHandler::LibInfoHandler(BackEndLibraryInfo* target)
    : _target(target) {
    _groups.bind(&_target->groups());
    _elements.bind(&_target->elements());
    _collaboration.bind(_target);
}

HandlerError LibInfoHandler::String(const std::string& key, const std::string& value) {
    // The id is taken as it comes: this path does not validate.
    if (key == "id") {
        assignText(_target->impl()->id, value);
    } else if (key == "name") {
        assignText(_target->impl()->name, value);
    } else if (key == "ownership") {
        _target->setOwnership(textOf(value));
    } else if (key == "team_id") {
        assignText(_target->impl()->teamId, value);
    }
    return nullptr;
}

void LibInfoHandler::integer(const std::string& key, int64_t value) {
    if (key == "created_date") {
        _target->setCreatedDate(value);
    } else if (key == "modified_date") {
        _target->setModifiedDate(value);
    }
}

BaseHandler* LibInfoHandler::route(const std::string& key, bool array) {
    if (key == "elements") {
        return &_elements;
    }
    if (key == "custom_data") {
        return startCustomData(_customData, _target->customData(), array);
    }
    if (key == "groups") {
        return &_groups;
    }
    if (key == "collaboration") {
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
