/*
 * Holds the part of a library that needs no request to the service: its attributes, its ownership
 * and read-only checks, and the hand-over of child notifications. Attributes that belong to the
 * main queue are read by a public method that runs an underscore-named worker there, while dates
 * and the read-only and public flags are read directly. The checks throw, so callers run them
 * before changing anything. The destructor also breaks the reference cycle between groups and
 * elements.
 */
#include "library/LibraryInternal.h"

#include "group/GroupInternal.h"
#include "manager/SharedData.h"
#include "queues/MainQueueExecution.h"
#include "queues/MainQueuePosting.h"

#include <utility>

namespace orvexLumoLib {

Library::~Library() = default;

} // namespace orvexLumoLib

namespace _orvexLumoLib {

namespace {

constexpr char kToolkitKey[] = "toolkit#id";

} // namespace

void rekeyChildOfLibrary(LibraryInternal& library, const std::string& oldId, const std::string& newId) {
    library.rekeyChild(oldId, newId);
}

// A public library starts as kIncoming whatever type is passed in, so _checkIsOwned refuses it and
// _checkIsShared lets it pass.
LibraryInternal::LibraryInternal(std::shared_ptr<SharedData> data, const std::string& id,
                                 const std::string& name, int64_t createdDate, int64_t modifiedDate,
                                 eCollaborationType collaborationType, bool isReadOnly, bool notOnBackEnd,
                                 bool isPublic)
    : Node(std::move(data), id, name, createdDate, modifiedDate, isReadOnly, notOnBackEnd)
    , collaboration(isPublic ? kIncoming : collaborationType)
    , publicLibrary(isPublic) {
    // With at least 8 buckets and a load factor of 1, the cache takes 8 entries before it has to
    // rehash.
    orderedNodesCache.max_load_factor(1.0f);
    orderedNodesCache.rehash(8);
}

LibraryInternal::~LibraryInternal() {
    // A group's list of children holds its elements, whose order entries hold the group: without the
    // lists the tree lets go of itself. The lists belong to the main queue, where a host may still be
    // using a group while the last share of the library goes on another thread.
    auto groups = std::make_shared<GroupMap>(std::move(groupMap));
    // Captures the moved map and not the library, because it may run after this destructor has
    // finished.
    auto release = [groups] {
        for (const auto& [id, group] : *groups) {
            group->_invalidateOrderedNodesCache();
        }
    };
    // On the main queue the lists are dropped at once. Elsewhere the work is posted, and if the
    // post is refused it is done here, since otherwise the cycle would keep groups and elements in
    // memory.
    if (currentTaskQueueId == kMainTaskQueueId || !_postOnMainQueue(release)) {
        release();
    }
}

// --- Attributes -------------------------------------------------------------------------------------

std::string LibraryInternal::id() const {
    return TReturnOnMainTQ(this, &LibraryInternal::_publicId);
}

std::string LibraryInternal::_publicId() const {
    // The stored id may be one the service does not know yet, so callers outside get an empty
    // string until the library is known there.
    return knownAtBackEnd ? storedId : std::string();
}

std::string LibraryInternal::name() const {
    return TReturnOnMainTQ(this, &LibraryInternal::_name);
}

std::string LibraryInternal::_name() const {
    return nodeName;
}

int64_t LibraryInternal::createdDate() const {
    return created;
}

int64_t LibraryInternal::modifiedDate() const {
    return modified;
}

bool LibraryInternal::isDeleted() const {
    return _isDeleted();
}

bool LibraryInternal::isReadOnly() const {
    return readOnly;
}

bool LibraryInternal::isPublic() const {
    return publicLibrary;
}

bool LibraryInternal::hasTeam() const {
    return TReturnOnMainTQ(this, &LibraryInternal::_hasTeam);
}

bool LibraryInternal::_hasTeam() const {
    return !teamId.empty();
}

LibraryInternal::eCollaborationType LibraryInternal::collaborationType() const {
    // The worker takes an eCheckForMainTQ argument that its body ignores, so it has to be passed
    // here although it does not change the answer.
    return TReturnOnMainTQ(this, &LibraryInternal::_collaborationType, eCheckForMainTQ::kDefault);
}

LibraryInternal::eCollaborationType LibraryInternal::_collaborationType(eCheckForMainTQ) const {
    return collaboration;
}

LibraryInternal::Errors LibraryInternal::syncErrors() const {
    return TReturnOnMainTQ(this, &LibraryInternal::_syncErrors);
}

LibraryInternal::Errors LibraryInternal::_syncErrors() const {
    return librarySyncErrors;
}

std::string LibraryInternal::toolkitId() const {
    try {
        auto value = TReturnOnMainTQ(this, &Node::_customData, std::string(kToolkitKey));
        // Only a JSON string counts; a missing key or a value of another type, such as a number,
        // gives the empty string.
        if (value && value->valueType() == OrvexMox::JSONValue::ValueType::String) {
            return value->stringValue();
        }
    } catch (...) {
        // A library whose main queue cannot be reached has no toolkit id to tell.
    }
    return {};
}

std::shared_ptr<const orvexLumoLib::Library> LibraryInternal::sharedSelf() const {
    return _sharedSelf();
}

std::shared_ptr<orvexLumoLib::Library> LibraryInternal::sharedSelf() {
    return _sharedSelf();
}

// --- What the manager asks --------------------------------------------------------------------------

void LibraryInternal::checkIsShared() const {
    executeTask(sharedData->mainQueue, [this] { _checkIsShared(); });
}

void LibraryInternal::checkIsOwned() const {
    executeTask(sharedData->mainQueue, [this] { _checkIsOwned(); });
}

// The counterpart of _checkIsOwned: both look only at kIncoming, so for a given library exactly
// one of the two throws.
void LibraryInternal::_checkIsShared() const {
    if (collaboration != kIncoming) {
        throw createError(kErrorLibraryNotShared, {});
    }
}

void LibraryInternal::_checkIsOwned() const {
    if (collaboration == kIncoming) {
        throw createError(kErrorLibraryNotOwned, {});
    }
}

// Called by _groupsToChange ahead of its look at the arguments, so a read-only library answers
// kErrorReadOnly even for an empty list.
void LibraryInternal::_checkNotReadOnly() const {
    if (readOnly) {
        throw createError(kErrorReadOnly, {});
    }
}

bool LibraryInternal::updateWithBackEndInfo(const BackEndLibraryInfo& info, bool toolkitIsReadOnly) {
    return TReturnOnMainTQ(this, &LibraryInternal::_updateWithBackEndInfo, info, toolkitIsReadOnly, false,
                           RecordSource::LibraryQueue, AskedAt::min());
}

// --- Tree-node operations ------------------------------------------------------------------------------

bool LibraryInternal::_differsFrom(const std::shared_ptr<LibraryInternal>& other) const {
    // Dates, custom data and the team are not compared, so a change in these alone does not count
    // as a difference. Past this test both objects agree on being public or not, and looking at
    // this one's flag is enough.
    if (nodeName != other->nodeName || readOnly != other->readOnly || publicLibrary != other->publicLibrary) {
        return true;
    }
    // A public library is shared with the user whatever type the other object carries.
    if (publicLibrary && collaboration == kIncoming) {
        return false;
    }
    return collaboration != other->collaboration;
}

// This and the two methods below may be reached from other queues; listeners and the tree belong
// to the main queue, so the worker runs there.
void LibraryInternal::notifyChildUpdated(const std::shared_ptr<ElementInternal>& child) {
    TRunOnMainTQ(this, &LibraryInternal::_notifyChildUpdated, child);
}

void LibraryInternal::notifyChildRemoved(const std::shared_ptr<ElementInternal>& child) {
    TRunOnMainTQ(this, &LibraryInternal::_notifyChildRemoved, child);
}

void LibraryInternal::notifyChildAdded(const std::shared_ptr<ElementInternal>& child) {
    TRunOnMainTQ(this, &LibraryInternal::_notifyChildAdded, child);
}

// --- Hooks with a body at this level -----------------------------------------------------------------

bool LibraryInternal::_willHandleSelfModification() {
    // At this level nothing is re-read after a change of the library itself. LibraryImpl overrides
    // this with a trailing request.
    return false;
}

void LibraryInternal::_whenRecordNotRead(std::function<void(const LibraryInternal& library)> hook) {
    // There is room for one hook: setting another replaces the one still waiting, which then never
    // runs.
    recordNotReadHook = std::move(hook);
}

void LibraryInternal::_recordNotRead() {
    // The member is emptied before the hook is called, so a hook runs at most once, and one that
    // sets a successor while it runs does not have that successor wiped out afterwards. Without a
    // hook the call does nothing.
    if (auto hook = std::exchange(recordNotReadHook, nullptr)) {
        hook(*this);
    }
}

} // namespace _orvexLumoLib
