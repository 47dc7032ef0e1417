#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

// The libraries as the service keeps them. Custom-data values are kept as their compact JSON text.
namespace lumo::libproc {

using CustomData = std::map<std::string, std::string>;

struct Representation {
    std::string id;
    std::string type;
    std::string relationship; // "primary", "rendition", "alternate" or "child"
    bool isFullSize = false;
    int64_t width = 0;
    int64_t height = 0;
    uint64_t contentLength = 0;
    std::string contentHash;
    std::string url;
    bool isExternalLink = false;
    // The content file, relative to the data folder's content folder; empty without content.
    std::string contentFile;
    CustomData customData;
    std::vector<Representation> children;
};

// An element's place in one group.
struct GroupEntry {
    std::string id;
    std::string classifier;
    std::string order;
};

struct Element {
    std::string id;
    std::string name;
    std::string type;
    bool isAutoNamed = false;
    int64_t created = 0;
    int64_t modified = 0;
    std::vector<std::string> tags;
    CustomData customData;
    std::vector<GroupEntry> groups;
    std::vector<Representation> representations;
};

struct Group {
    std::string id;
    std::string name;
    std::string order;
    std::string classifier = "$default";
    std::string parentId;
    int64_t created = 0;
    int64_t modified = 0;
};

struct Library {
    std::string id;
    std::string name;
    std::string ownership = "private";
    std::string role;
    int64_t created = 0;
    int64_t modified = 0;
    // Raised by every change, "preserve_modified" ones included; the etag is made from it.
    uint64_t revision = 1;
    CustomData customData;
    std::vector<Group> groups;
    std::vector<Element> elements;

    std::string etag() const { return std::string("r").append(std::to_string(revision)); }
    // Searched from the newest: the ones just made are the ones most asked for.
    Element* element(const std::string& elementId);
    const Element* element(const std::string& elementId) const;
    Group* group(const std::string& groupId);
};

struct Model {
    std::vector<Library> libraries;
    // Element types in the order first seen; the lookup file refers to them by index, so the list
    // only grows.
    std::vector<std::string> elementTypes;

    Library* library(const std::string& libraryId);
    const Library* library(const std::string& libraryId) const;
    size_t elementTypeIndex(const std::string& type);
};

} // namespace lumo::libproc
