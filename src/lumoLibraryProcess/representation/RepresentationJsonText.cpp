/*
 * Writes a representation and its children as JSON text straight into a stream, and reads a single
 * description back from a parsed object. The writer goes down the tree depth first, carrying the
 * depth and a set of the objects already met, and throws when either shows a tree it must not
 * follow. Text written before such a throw stays in the stream, so the caller has to discard it.
 * The reader does not descend into children; it fills a flat structure and throws on a missing
 * required member or an unknown relationship.
 */
#include "representation/RepresentationJsonText.h"

#include "records/BackEndRepresentationInfo.h"
#include "representation/RepresentationOmtq.h"
#include "representation/RepresentationTreeWalk.h"

#include <orvexLumoLib/Error.h>

namespace _orvexLumoLib {

namespace {

// Takes the value unescaped; escaping it beforehand would double the backslashes. The key is
// written as given.
void appendEscapedMember(std::ostream& out, const char* key, const std::string& value, bool first) {
    appendJsonStringMember(out, key, escapeJsonString(value), first);
}

// Passes false for first, so another member must already stand in the same object.
void appendTrueMember(std::ostream& out, const char* key) {
    appendJsonRawMember(out, key, "true", false);
}

// Begins with a comma, so a member must come before it. The path wins over the url: with a path
// and moveFile set the result is "source":{"path":"...","moveFile":true}. With neither, the source
// is an empty object.
void appendSource(const RepresentationOmtq& representation, std::ostream& out) {
    out << ",\"source\":{";
    if (!representation.localPath.empty()) {
        appendEscapedMember(out, "path", representation.localPath, true);
        if (representation.moveFile) {
            appendTrueMember(out, "moveFile");
        }
    } else if (!representation.storedUrl.empty()) {
        appendEscapedMember(out, "url", representation.storedUrl, true);
        if (representation.externalLink) {
            appendTrueMember(out, "createLink");
        }
    }
    out << '}';
}

using Written = std::unordered_set<const RepresentationOmtq*>;

void writeRepresentation(const RepresentationOmtq& representation, std::ostream& out, std::size_t depth,
                         Written& written);

} // namespace

// The caller's set outlives the call, so several representations written into one body can share
// it and an object repeated between them is refused too.
void representationToJsonText(const RepresentationOmtq& representation, std::ostream& out, Written& written) {
    writeRepresentation(representation, out, 0, written);
}

// Starts with an empty set, so repeats are noticed only within this one tree.
void representationToJsonText(const RepresentationOmtq& representation, std::ostream& out) {
    Written written;
    writeRepresentation(representation, out, 0, written);
}

namespace {

// A tree deeper than the bound, or one holding a representation twice (a cycle, or one object under two
// parents), is refused before it can exhaust the stack or write the same representation again and again.
void writeRepresentation(const RepresentationOmtq& representation, std::ostream& out, std::size_t depth,
                         Written& written) {
    // The root has depth 0, so a node at exactly the bound is still written. Objects are compared
    // by address, not by id. The test comes before the opening brace, so a refused node adds no
    // text of its own.
    if (depth > kMaxRepresentationTreeDepth || !written.insert(&representation).second) {
        throw representationTreeTooDeep();
    }
    out << '{';
    // The id stands for the whole representation: its children are neither written nor added to
    // the set.
    if (representation.knownToBackEnd) {
        // The id is the service's own, but it is escaped all the same: a quote in it must not end the
        // string and smuggle members into the body.
        appendEscapedMember(out, "id", representation.storedId, true);
        out << '}';
        return;
    }
    appendEscapedMember(out, "type", representation.mediaType, true);
    appendJsonCustomData(out, representation.customDataMap, false);
    // Neither flag set means a composite, which sends its children, even as an empty array, but no
    // source, sizes or full-size mark.
    if (!representation.fileBased && !representation.externalLink) {
        out << ",\"children\":[";
        bool first = true;
        for (const auto& child : representation.childList) {
            if (!first) {
                out << ',';
            }
            writeRepresentation(*child, out, depth + 1, written);
            first = false;
        }
        out << ']';
    } else {
        appendSource(representation, out);
        // Zero means no known width, so the member is left out; 640 gives "width":640. The height
        // below is treated alike.
        if (const uint64_t width = representation.storedWidth) {
            appendJsonUnsignedMember(out, "width", width, false);
        }
        if (const uint64_t height = representation.storedHeight) {
            appendJsonUnsignedMember(out, "height", height, false);
        }
        if (representation.fullSize) {
            appendTrueMember(out, "is_full_size");
        }
    }
    const orvexLumoLib::eRepresentationRelationship relationship = representation.storedRelationship;
    // A plain child and an unset relationship are both left out, so a representation fresh from a
    // factory sends no such member. The text is a fixed name from relationshipToString and is not
    // escaped.
    if (relationship != orvexLumoLib::kChild && relationship != orvexLumoLib::kInvalid) {
        appendJsonStringMember(out, "relationship", relationshipToString(relationship), false);
    }
    out << '}';
}

} // namespace

RepresentationDescription readRepresentationDescription(const OrvexMox::JSONObject& object) {
    RepresentationDescription description;
    description.id = getRequiredString(object, "id");
    description.type = getRequiredString(object, "type");
    // The path is the one optional member whose presence is recorded as well; the others just fall
    // back to their defaults.
    description.path = getOptionalString(object, "path", {}, &description.pathFound);
    description.url = getOptionalString(object, "url", {}, nullptr);
    description.externalLink = getOptionalBool(object, "is_external_link", false, nullptr);
    description.width = getOptionalUnsigned(object, "width", 0, nullptr);
    description.height = getOptionalUnsigned(object, "height", 0, nullptr);
    description.fullSize = getOptionalBool(object, "is_full_size", false, nullptr);
    description.relationship = relationshipFromString(getRequiredString(object, "relationship"));
    // Unknown text arrives here as kInvalid. Throwing on it means that a description that is
    // returned has a usable relationship.
    if (description.relationship == orvexLumoLib::kInvalid) {
        throw predefinedError(kErrorJsonParseFailed);
    }
    return description;
}

} // namespace _orvexLumoLib
