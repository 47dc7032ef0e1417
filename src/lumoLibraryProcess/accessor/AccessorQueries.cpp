// What the application asks the accessor: its elements by reference, the watch list and the file
// extensions it opens. The queries read the tables under a shared lock and never wait for the library
// process; asking first only nudges the manager to connect.

#include "accessor/AccessorAPIImpl.h"
#include "accessor/ElementReference.h"

#include <mutex>

namespace _orvexLumoLib {

// Callers pass a default record, and it is left untouched when the text is no element reference or
// the tables lack the element, so the getters below then return an empty text, 0.0 or false
// without testing the result.
bool AccessorAPIImpl::findRecord(const std::string& reference, LookupElementInfo& record) {
    requestBackEnd();
    const auto key = elementKeyFromReference(reference);
    if (!key.isValid()) {
        return false;
    }
    // Taken only after the back-end request and the parsing, which need no table. The record is
    // copied out under it, because a library change or deletion may erase the entry as soon as the
    // lock is free.
    std::shared_lock tables(_tablesLock);
    const auto found = _elements.find(key.value());
    if (found == _elements.end()) {
        return false;
    }
    record = found->second;
    return true;
}

bool AccessorAPIImpl::hasElement(const std::string& reference) {
    LookupElementInfo record;
    return findRecord(reference, record);
}

std::string AccessorAPIImpl::knownElementReference(const std::string& reference) {
    // The reference's own library must hold the element: one of the same id elsewhere is another element.
    return hasElement(reference) ? reference : std::string();
}

// An element whose entry has no name text also yields an empty name, so `found` is what tells it
// from an element that is not there.
std::string AccessorAPIImpl::elementName(const std::string& reference, bool& found) {
    LookupElementInfo record;
    found = findRecord(reference, record);
    return record.name;
}

std::string AccessorAPIImpl::elementPath(const std::string& reference) {
    LookupElementInfo record;
    findRecord(reference, record);
    return record.path;
}

std::string AccessorAPIImpl::elementType(const std::string& reference) {
    requestBackEnd();
    const auto key = elementKeyFromReference(reference);
    if (!key.isValid()) {
        return {};
    }
    // The index and the type table must be read under one lock, which is why findRecord is not
    // used: refreshElementTypes can renumber the records and replace the table between two locks.
    // With three types, indices 0 to 2 give a text; -1 or 3 gives an empty one.
    std::shared_lock tables(_tablesLock);
    const auto found = _elements.find(key.value());
    if (found == _elements.end() || found->second.type < 0 ||
        static_cast<uint64_t>(found->second.type) >= _elementTypes.size()) {
        return {};
    }
    return _elementTypes[static_cast<size_t>(found->second.type)];
}

std::string AccessorAPIImpl::elementStockId(const std::string& reference) {
    LookupElementInfo record;
    findRecord(reference, record);
    return record.stockId;
}

std::string AccessorAPIImpl::elementStockLicense(const std::string& reference) {
    LookupElementInfo record;
    findRecord(reference, record);
    return record.stockLicense;
}

double AccessorAPIImpl::elementModified(const std::string& reference) {
    LookupElementInfo record;
    findRecord(reference, record);
    return record.modified;
}

bool AccessorAPIImpl::isStockElement(const std::string& reference) {
    LookupElementInfo record;
    return findRecord(reference, record) && !record.stockId.empty();
}

bool AccessorAPIImpl::hasStockLicense(const std::string& reference) {
    LookupElementInfo record;
    return findRecord(reference, record) && !record.stockLicense.empty();
}

bool AccessorAPIImpl::isLocalElement(const std::string& reference) {
    LookupElementInfo record;
    return findRecord(reference, record) && record.local;
}

std::string AccessorAPIImpl::libraryName(const std::string& reference, bool& found) {
    requestBackEnd();
    found = false;
    const std::string libraryId = libraryIdFromReference(reference);
    if (libraryId.empty()) {
        return {};
    }
    // Only the library id is looked up, so a library is found even when the element named in the
    // reference is not kept.
    std::shared_lock tables(_tablesLock);
    const auto library = _libraries.find(libraryId);
    found = library != _libraries.end();
    return found ? library->second.name : std::string();
}

bool AccessorAPIImpl::isInitialized() const {
    return _state == kInitialized;
}

// Counted by the exact text, so two spellings of one element are two entries. The element need not
// exist yet: handleLibraryChanged reports the reference once its element arrives.
void AccessorAPIImpl::watchElement(const std::string& reference) {
    requestBackEnd();
    std::unique_lock watch(_watchLock);
    ++_watchedReferences[reference];
}

void AccessorAPIImpl::unwatchElement(const std::string& reference) {
    requestBackEnd();
    std::unique_lock watch(_watchLock);
    const auto watched = _watchedReferences.find(reference);
    if (watched == _watchedReferences.end()) {
        return;
    }
    // Two watches need two unwatches: the count goes from 2 to 1, then the entry is erased. It
    // must not stay at zero, since the other methods test only whether the reference is present.
    if (watched->second < 2) {
        _watchedReferences.erase(watched);
    } else {
        --watched->second;
    }
}

bool AccessorAPIImpl::isWatched(const std::string& reference) const {
    std::shared_lock watch(_watchLock);
    return _watchedReferences.contains(reference);
}

void AccessorAPIImpl::setApplicationExtensions(Extensions extensions) {
    // Lookup file paths have their extension lower-cased before an exact comparison, so the
    // declared ones must be in lower case too.
    lowerCaseExtensions(extensions);
    std::unique_lock tables(_tablesLock);
    _applicationExtensions = std::move(extensions);
    // Each record keeps just the one path chosen with the former extensions, so the choice can
    // only be made again from the file. The lock spans both steps, and no query sees new
    // extensions beside old records.
    if (!_lookupFilePath.empty()) {
        loadLibraryLookupFile();
    }
}

} // namespace _orvexLumoLib
