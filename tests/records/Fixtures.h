/*
 * Supplies the sample library text and two small helpers that the record tests share. A test
 * passes its text through parse to get a document for the document reader, and turns an error it
 * gets back into one line with describe. Everything is inline, so several test files can include
 * the header without defining the same thing twice.
 */
#pragma once

#include "records/BackEndJsonCodec.h"

#include <OrvexMox/Error.h>
#include <gtest/gtest.h>
#include <memory>
#include <rapidjson/document.h>
#include <string>

namespace recordsTest {

// A library as the service sends it: groups, two elements (one with a rendition that has children),
// tags, dependencies, localized names and custom data on every level.
inline const std::string kLibraryJson = R"({
  "id": "L1",
  "name": "Brand Kit",
  "team_id": "T7",
  "created_date": 1700000000000,
  "modified_date": 1700000500000,
  "ownership": "incoming",
  "collaboration": {"role": "viewer"},
  "custom_data": {"color": "#ff0000", "count": 3, "nested": {"a": [1, 2.5, "x", null]}},
  "groups": [
    {"id": "G1", "name": "Logos", "order": "m", "classifier": "$default",
     "created_date": 10, "modified_date": 20, "parent_id": ""},
    {"id": "G2", "name": "Icons", "classifier": "stock", "created_date": 11, "modified_date": 21,
     "parent_id": "G1"}
  ],
  "elements": [
    {"id": "E1", "name": "Logo \"main\"", "is_auto_named": false, "type": "application/vnd.orvex.graphic",
     "created_date": 100, "modified_date": 200, "element_ref": "ref:E1",
     "tags": ["brand", "logo"], "dependency_ids": ["E2"],
     "localized_names": {"fr_FR": "Logo principal", "de_DE": "Hauptlogo"},
     "groups": [{"id": "G1", "order": "n", "classifier": "$default"}],
     "representations": [
       {"id": "R1", "type": "image/png", "relationship": "primary", "is_full_size": true,
        "width": 640, "height": 480, "content_length": 12345, "content_hash": "abc123",
        "path": "/data/R1.png", "custom_data": {"dpi": 72}},
       {"id": "R2", "type": "application/vnd.orvex.composite", "relationship": "rendition",
        "children": [
          {"id": "C1", "type": "image/svg+xml", "relationship": "", "url": "https://cdn.example/c1.svg"},
          {"id": "C2", "type": "image/jpeg", "relationship": "rendition", "path": "/data/c2.jpg", "moveFile": true}
        ]},
       {"id": "R3", "type": "image/jpeg", "relationship": "alternate", "url": "https://cdn.example/r3",
        "is_external_link": true}
     ],
     "custom_data": {"note": "tab\there", "flag": true}},
    {"id": "E2", "name": "Icon", "is_auto_named": true, "type": "application/vnd.orvex.color",
     "created_date": 101, "modified_date": 201}
  ]
})";

// Parses with the same flags as the service code, so tests see the documents that code would see.
// The document is handed out through a shared pointer because a rapidjson document cannot be
// copied.
inline std::shared_ptr<rapidjson::Document> parse(const std::string& text) {
    auto document = std::make_shared<rapidjson::Document>();
    document->Parse<_orvexLumoLib::kServiceJsonParseFlags>(text.c_str(), text.size());
    // A parse error is recorded as a test failure but the document is still returned, since a
    // fatal assertion cannot be used in a function that returns a value.
    EXPECT_FALSE(document->HasParseError()) << text;
    return document;
}

// Gives code and description, such as "19 end", and accepts null, so it can be streamed into a
// message whether or not there was an error.
inline std::string describe(const std::shared_ptr<OrvexMox::Error>& error) {
    return error ? std::to_string(error->code()) + " " + error->description() : std::string("no error");
}

} // namespace recordsTest
