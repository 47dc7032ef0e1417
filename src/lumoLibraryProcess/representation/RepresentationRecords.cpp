// Representations from the service's records: a new one with its children, and a record applied to
// one that exists, matching its children with the record's.

#include "foundation/StringUtilities.h"
#include "representation/ContentPathAnswer.h"
#include "representation/RepresentationImpl.h"
#include "representation/RepresentationPairing.h"

#include <algorithm>
#include <iterator>
#include <orvexLumoLib/Error.h>
#include <unordered_set>

namespace _orvexLumoLib {

namespace {

// Stores `value` and answers whether it differed; for the plain fields and the atomic ones alike.
template <class Field, class Value>
bool store(Field& field, const Value& value) {
    if (field == value) {
        return false;
    }
    field = value;
    return true;
}

// The same for a field of a record, moved out of the record when `moveOut` is set.
template <class Field>
bool take(Field& field, Field& value, bool moveOut) {
    if (field == value) {
        return false;
    }
    if (moveOut) {
        field = std::move(value);
    } else {
        field = value;
    }
    return true;
}

// Children made on this machine carry local ids until the service's answer gives them its own. When
// there are as many of them as records that no child holds yet, each waiting child takes the one such
// record that may stand for it; an answer that pairs them only by guessing is refused rather than give a
// child another's id.
void takeServiceIds(RepresentationChildMap& childrenById, const RepresentationOmtqList& children,
                    const std::vector<BackEndRepresentationInfo>& records) {
    const auto pairing = pairNewChildren(childrenById, children, records);
    if (pairing.waiting.empty() || pairing.waiting.size() != pairing.unclaimed.size()) {
        return;
    }
    if (!pairing.paired) {
        throw createErrorWithMessage(kErrorJsonParseFailed,
                                     "The service's children do not match the representation's", nullptr);
    }
    for (std::size_t each = 0; each < pairing.waiting.size(); ++each) {
        const auto& child = pairing.waiting[each];
        childrenById.erase(child->storedId);
        child->storedId = pairing.unclaimed[(*pairing.paired)[each]]->id();
        childrenById.insert_or_assign(child->storedId, child);
    }
}

} // namespace

RepresentationOmtqPtr RepresentationImpl::createFromBackEndInfo(const std::shared_ptr<SharedData>& sharedData,
                                                                const BackEndRepresentationInfo& info,
                                                                RecordUse use) {
    auto representation = std::make_shared<RepresentationImpl>(sharedData, std::string(), std::string());
    representation->updateFromBackEndInfo(info, false, use);
    return representation;
}

bool RepresentationOmtq::updateFromBackEndInfo(const BackEndRepresentationInfo& info, bool strict,
                                               RecordUse use) {
    const orvexLumoLib::eRepresentationRelationship relationship =
        relationshipFromString(info.relationship());
    if (info.id().empty() || info.type().empty() || relationship == orvexLumoLib::kInvalid) {
        throw predefinedError(kErrorJsonParseFailed);
    }
    storedId = info.id();
    knownToBackEnd = true;
    // Nothing but the caller's handle can reach a record held once, so nobody sees it emptied.
    BackEndRepresentationInfoImpl& record = *info.impl();
    const bool takeFields = use == RecordUse::TakeWhenSoleHolder && info.impl().use_count() == 1;

    bool changed = false;
    changed |= take(mediaType, record.type, takeFields);
    changed |= store(storedWidth, info.width());
    changed |= store(storedHeight, info.height());
    changed |= store(fullSize, info.isFullSize());
    changed |= store(externalLink, info.isExternalLink());
    changed |= store(storedRelationship, relationship);
    // A path reaches callers as the content's location, so it is taken only when it is an absolute
    // local path; otherwise the content path is asked of the service, whose answer is checked too.
    const bool recordHasPath = !record.path.empty();
    if (isAbsoluteLocalPath(record.path)) {
        changed |= take(localPath, record.path, takeFields);
    } else {
        changed |= store(localPath, std::string());
    }
    hasPath = !localPath.empty();
    changed |= take(storedUrl, record.url, takeFields);
    changed |= take(storedContentHash, record.contentHash, takeFields);
    changed |= store(storedContentLength, info.contentLength());
    if (externalLink) {
        changed |= store(fileBased, false);
    } else if (!localPath.empty() || !storedUrl.empty() || recordHasPath) {
        changed |= store(fileBased, true);
    }
    if (record.customData) {
        changed |= take(customDataMap, *record.customData, takeFields && record.customData.use_count() == 1);
    }

    const auto& records = info.children();
    if (strict && records.size() != childList.size()) {
        throw predefinedError(kErrorJsonParseFailed);
    }
    takeServiceIds(childrenById, childList, records);
    const auto self = sharedInternal();
    const ChildChanges changes =
        _reconcileChildren(childrenById, records, self ? self->sharedOmtq() : nullptr, sharedData(), strict,
                           takeFields ? use : RecordUse::Copy);
    return changed || std::any_of(changes.begin(), changes.end(),
                                  [](const auto& change) { return change.first != kUnchanged; });
}

ChildChanges RepresentationOmtq::_reconcileChildren(RepresentationChildMap& children,
                                                    const std::vector<BackEndRepresentationInfo>& records,
                                                    const RepresentationOmtqPtr& parent,
                                                    const std::shared_ptr<SharedData>& sharedData,
                                                    bool strict, RecordUse use) {
    ChildChanges changes;
    changes.reserve(std::max(children.size(), records.size()));
    std::unordered_set<const RepresentationOmtq*> matched;
    matched.max_load_factor(1.0f);
    const auto element = parent ? parent->owningElement.lock() : nullptr;
    for (const auto& record : records) {
        if (record.id().empty()) {
            continue;
        }
        try {
            if (const auto filed = children.find(record.id()); filed != children.end()) {
                const RepresentationOmtqPtr child = filed->second;
                bool updated = false;
                try {
                    updated = child->updateFromBackEndInfo(record, strict, use);
                } catch (...) {
                    // A record that cannot be applied leaves the child as it was.
                }
                matched.insert(child.get());
                changes.emplace_back(updated ? kUpdated : kUnchanged, child);
                continue;
            }
            RepresentationOmtqPtr child = RepresentationImpl::createFromBackEndInfo(sharedData, record, use);
            children.insert_or_assign(child->storedId, child);
            if (parent) {
                parent->childList.push_back(child);
                child->parentNode = parent;
            }
            child->storedRelationship = orvexLumoLib::kChild;
            if (element) {
                child->_setElement(element);
            }
            matched.insert(child.get());
            changes.emplace_back(kAdded, std::move(child));
        } catch (...) {
            // A record for a new child that cannot be read is left out; the others still count.
        }
    }
    // The children that no record names leave, in their order.
    RepresentationOmtqList current;
    if (parent) {
        current = parent->childList;
    } else {
        std::transform(children.begin(), children.end(), std::back_inserter(current),
                       [](const auto& entry) { return entry.second; });
    }
    for (const auto& child : current) {
        if (matched.contains(child.get())) {
            continue;
        }
        children.erase(child->storedId);
        if (parent) {
            std::erase(parent->childList, child);
            releaseChild(*child);
        }
        child->_detach(true, false);
        changes.emplace_back(kRemoved, child);
    }
    return changes;
}

} // namespace _orvexLumoLib
