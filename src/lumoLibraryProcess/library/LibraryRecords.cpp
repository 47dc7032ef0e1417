// Applying the service's record of a library: its attributes, the sharing and read-only flags derived
// from them, its custom data, the reconciliation of its groups and elements, and the notifications
// that follow: group events, element events, elements-in-group events, then the library's own.

#include "element/ElementInternal.h"
#include "group/GroupInternal.h"
#include "library/LibraryInternal.h"
#include "library/LibraryReconciliation.h"
#include "manager/ObjectFactory.h"
#include "manager/SharedData.h"
#include "queues/EnhancedTaskQueue.h"
#include "queues/MainQueueExecution.h"

#include <orvexLumoLib/Error.h>

namespace _orvexLumoLib {

namespace {

constexpr char kToolkitKey[] = "toolkit#id";

// Tells listeners of each change, in the list's order.
template <class Node, class Updated, class Added, class Removed>
void announce(const std::vector<NodeChange<Node>>& changes, Updated updated, Added added, Removed removed) {
    for (const auto& [kind, node] : changes) {
        if (kind == NodeChangeKind::Updated) {
            updated(node);
        } else if (kind == NodeChangeKind::Added) {
            added(node);
        } else if (kind == NodeChangeKind::Removed) {
            removed(node);
        }
    }
}

template <class Node>
bool anyChange(const std::vector<NodeChange<Node>>& changes) {
    for (const auto& change : changes) {
        if (change.kind != NodeChangeKind::Unchanged) {
            return true;
        }
    }
    return false;
}

} // namespace

std::shared_ptr<LibraryInternal>
LibraryInternal::createFromBackEndInfo(std::shared_ptr<SharedData> sharedData, BackEndLibraryInfo info,
                                       bool toolkitIsReadOnly) {
    try {
        auto library =
            factoryCreateLibrary(sharedData, info.id(), info.name(), 0, 0, kNotShared, false, true, false);
        // Nobody else can reach the new library yet: its main-queue steps run here.
        MainQueueIdScope onMainQueue;
        library->_updateWithBackEndInfo(std::move(info), toolkitIsReadOnly, true);
        return library;
    } catch (...) {
        throw createError(kErrorJsonParseFailed, {});
    }
}

bool LibraryInternal::_takeOwnFields(const BackEndLibraryInfo& info, bool toolkitIsReadOnly) {
    storedId = info.id();
    created = info.createdDate();
    modified = info.modifiedDate();

    const LibrarySharing sharing = librarySharingFromOwnership(info.ownership(), info.role());
    bool changed = false;
    if (nodeName != info.name()) {
        nodeName = info.name();
        changed = true;
    }
    if (publicLibrary != sharing.isPublic) {
        publicLibrary = sharing.isPublic;
        changed = true;
    }
    const auto type = sharing.isPublic ? kIncoming : static_cast<eCollaborationType>(sharing.sharingKind);
    if (collaboration != type) {
        collaboration = type;
        changed = true;
    }
    if (teamId != info.teamId()) {
        teamId = info.teamId();
        changed = true;
    }
    if (nodeCustomData != *info.customData()) {
        nodeCustomData = *info.customData();
        changed = true;
    }
    const bool isReadOnly =
        sharing.isReadOnly || (toolkitIsReadOnly && nodeCustomData.contains(std::string(kToolkitKey)));
    if (readOnly != isReadOnly) {
        readOnly = isReadOnly;
        changed = true;
    }
    return changed;
}

bool LibraryInternal::_updateWithBackEndInfo(BackEndLibraryInfo info, bool toolkitIsReadOnly, bool silent,
                                             RecordSource source, AskedAt askedAt) {
    if (outstandingBatches != 0) {
        recordMissed = true;
        return false;
    }
    if (info.id().empty() || info.modifiedDate() == 0 || info.createdDate() == 0) {
        throw predefinedError(kErrorLogicalError);
    }
    recordMissed = false;
    knownAtBackEnd = true;
    // A record read outside the library's request queue that is older than the library's own would
    // undo what the library took since (a rename, its custom data): only its groups and elements, each
    // as new as it is, are taken.
    const bool olderThanHeld = source == RecordSource::Elsewhere && info.modifiedDate() < modified;
    bool changed = false;
    if (!olderThanHeld) {
        changed = _takeOwnFields(info, toolkitIsReadOnly);
    }
    const bool isReadOnly = readOnly;

    const int64_t removedBefore =
        source == RecordSource::LibraryQueue ? kRemoveEveryUnnamedNode : info.modifiedDate();
    TouchedGroups touched;
    groupsLoaded = true;
    const GroupChanges groupChanges =
        reconcileGroups(*this, info.groups(), isReadOnly, touched, removedBefore, askedAt);
    changed = changed || anyChange(groupChanges);
    if (!silent) {
        announce(
            groupChanges, [&](const auto& group) { _notifyGroupUpdated(group); },
            [&](const auto& group) { _notifyGroupAdded(group); },
            [&](const auto& group) { _notifyGroupRemoved(group); });
    }

    childrenLoaded = info.hasElements();
    if (childrenLoaded) {
        // An answer that only this call holds gives its new elements its records' fields.
        const RecordUse use = info.impl().use_count() == 1 ? RecordUse::TakeWhenSoleHolder : RecordUse::Copy;
        const ElementChanges elementChanges =
            reconcileElements(*this, info.elements(), isReadOnly, touched, removedBefore, askedAt, use);
        changed = changed || anyChange(elementChanges);
        if (!silent) {
            announce(
                elementChanges, [&](const auto& element) { _notifyChildUpdated(element); },
                [&](const auto& element) { _notifyChildAdded(element); },
                [&](const auto& element) { _notifyChildRemoved(element); });
        }
    }

    if (!silent) {
        for (const auto& group : touched) {
            if (group && !group->_isDeleted()) {
                _notifyElementsInGroupUpdated(group);
            }
        }
    }
    if (changed) {
        if (!silent) {
            _notifySelfUpdated();
        }
        _invalidateOrderedNodesCache();
    }
    return changed;
}

} // namespace _orvexLumoLib
