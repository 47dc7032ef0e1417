/*
 * Builds and takes apart the text forms of an element's identity. Parsing goes through one helper
 * that turns failure into two empty ids, so the readers test for emptiness alone. The key leaves
 * out domain and path, so references differing only there share one key.
 */
#include "accessor/ElementReference.h"

#include "foundation/Identifiers.h"

#include <orvexLumoLib/Error.h>

namespace _orvexLumoLib {

namespace {

// (library id, element id); the text is read as the manager reads references, as a whole.
std::pair<std::string, std::string> splitReference(const std::string& reference) {
    auto parts = parseCloudAssetReference(reference);
    return parts.isValid() ? std::move(parts).value() : std::pair<std::string, std::string>();
}

} // namespace

// The element id must stay last: handleLibraryDeleted makes a key with an empty id and cuts that
// many characters off to get the id back.
std::string makeElementKey(const std::string& libraryId, const std::string& elementId) {
    return libraryId + ";node=" + elementId;
}

std::string makeElementReference(const std::string& domain, const std::string& path,
                                 const std::string& libraryId, const std::string& elementId) {
    // Nothing is put between domain and path, so a path given here has to begin with its own
    // slash.
    return "cloud-asset://" + domain + (path.empty() ? std::string(kDefaultLibraryPath) : path) + "/" +
           makeElementKey(libraryId, elementId);
}

orvexLumoLib::ValueOrError<std::string> elementKeyFromReference(const std::string& reference) {
    const auto [libraryId, elementId] = splitReference(reference);
    if (elementId.empty()) {
        return orvexLumoLib::ValueOrError<std::string>(predefinedError(kErrorNone));
    }
    return orvexLumoLib::ValueOrError<std::string>(makeElementKey(libraryId, elementId));
}

std::string libraryIdFromReference(const std::string& reference) {
    return splitReference(reference).first;
}

std::string nodeIdFromReference(const std::string& reference) {
    return splitReference(reference).second;
}

} // namespace _orvexLumoLib
