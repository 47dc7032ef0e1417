// Marking a library's whole tree deleted, on this machine or at the service: the library, its elements
// and their representations, with each representation's children.

#include "element/ElementInternal.h"
#include "library/LibraryInternal.h"
#include "representation/RepresentationInternal.h"
#include "representation/RepresentationOmtq.h"

namespace _orvexLumoLib {

namespace {

// Sets one of the two deleted flags (the one at the service with `atBackEnd`) to `value` on the library
// and its elements; each representation gets `value` for that flag and false for the other.
void markTree(LibraryInternal& library, bool atBackEnd, bool value) {
    auto mark = [&](auto& node) { (atBackEnd ? node.deletedAtBackEnd : node.deleted).exchange(value); };
    mark(library);
    for (const auto& [id, element] : library.children) {
        if (!element) {
            continue;
        }
        mark(*element);
        for (const auto& [representationId, representation] : element->children) {
            if (representation) {
                representation->omtqPointer()->_markDeleted(!atBackEnd && value, atBackEnd && value);
            }
        }
    }
}

} // namespace

void LibraryInternal::_markTreeDeleted(bool value) {
    markTree(*this, false, value);
}

void LibraryInternal::_markTreeDeletedAtBackEnd(bool value) {
    markTree(*this, true, value);
}

} // namespace _orvexLumoLib
