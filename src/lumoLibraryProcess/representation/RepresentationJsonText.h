#pragma once

// The JSON text of a representation in the bodies that create an element or replace its
// representations: a representation the service knows is sent as its id, a new one with its type,
// custom data, and either its source and sizes or its children. Also the reader of a representation's
// description.

#include "json/JsonMemberReaders.h"
#include "json/JsonTextWriters.h"
#include <OrvexMox/JSONValue.h>
#include <cstdint>
#include <orvexLumoLib/RepresentationRelationship.h>
#include <ostream>
#include <string>
#include <unordered_set>

namespace _orvexLumoLib {

class RepresentationOmtq;

// Main queue: reads the representation's fields, and those of its children, directly. Each
// representation is written once: one met again among those `written` already is refused with code 2.
void representationToJsonText(const RepresentationOmtq& representation, std::ostream& out,
                              std::unordered_set<const RepresentationOmtq*>& written);
void representationToJsonText(const RepresentationOmtq& representation, std::ostream& out);

struct RepresentationDescription {
    orvexLumoLib::eRepresentationRelationship relationship = orvexLumoLib::kInvalid;
    bool fullSize = false;
    uint64_t height = 0;
    uint64_t width = 0;
    bool externalLink = false;
    std::string url;
    bool pathFound = false;
    std::string path;
    std::string type;
    std::string id;
};

// Reads "id", "type" and "relationship" (required), "path", "url", "is_external_link", "width",
// "height" and "is_full_size". Throws code 30 for a missing required string and the shared error 19
// for a relationship that is none of the four.
RepresentationDescription readRepresentationDescription(const OrvexMox::JSONObject& object);

} // namespace _orvexLumoLib
