/*
 * Builds new local elements from a caller's representations and writes an element as JSON text.
 * Building has two halves: checking and creating, which need no main queue, and attaching, which
 * changes main-queue state. collectRepresentations runs both and waits for the second; a caller
 * already on the main queue runs them itself and carries the entries from one to the other.
 */
#include "element/ElementImpl.h"

#include "element/JsonBodyWriters.h"
#include "foundation/ArgumentValidation.h"
#include "foundation/Clock.h"
#include "foundation/Identifiers.h"
#include "manager/ObjectFactory.h"
#include "manager/SharedData.h"
#include "representation/RepresentationInternal.h"

#include "json/JsonTextWriters.h"
#include <orvexLumoLib/MediaTypes.h>
#include <sstream>

namespace _orvexLumoLib {

using orvexLumoLib::ValueOrError;

ElementImpl::~ElementImpl() = default;

ValueOrError<std::shared_ptr<ElementInternal>> ElementImpl::collectRepresentations(
    const std::shared_ptr<SharedData>& sharedData, const char* name, const char* type,
    const std::shared_ptr<orvexLumoLib::Representation>& primary,
    const std::vector<std::shared_ptr<orvexLumoLib::Representation>>& renditions,
    const std::vector<std::shared_ptr<orvexLumoLib::Representation>>& alternates) {
    RepresentationEntries entries;
    auto element = makeUnattached(sharedData, name, type, primary, renditions, alternates, entries);
    // A failed first half is returned as it is, since there is no element to attach anything to.
    if (!element.isValid()) {
        return element;
    }
    try {
        // The wait keeps `element` and `entries` alive for the lambda. If attaching throws, the
        // caller gets the error and the new element is dropped.
        executeTask(sharedData->mainQueue, [&] { attachRepresentations(*element.value(), entries); });
        return element;
    } catch (...) {
        return ValueOrError<std::shared_ptr<ElementInternal>>(Detail::errorOfCurrentException());
    }
}

ValueOrError<std::shared_ptr<ElementInternal>>
ElementImpl::makeUnattached(const std::shared_ptr<SharedData>& sharedData, const char* name, const char* type,
                            const std::shared_ptr<orvexLumoLib::Representation>& primary,
                            const std::vector<std::shared_ptr<orvexLumoLib::Representation>>& renditions,
                            const std::vector<std::shared_ptr<orvexLumoLib::Representation>>& alternates,
                            RepresentationEntries& entries) {
    try {
        // The checks run in the order name, type, representations, and the first to fail decides
        // the error returned.
        auto elementName = checkedName(name);
        auto elementType = checkedType(type);
        entries = _representationEntries(primary, renditions, alternates);
        // The clock is read once, so the created and modified dates of a new element are equal.
        const auto now = secondsSinceEpoch();
        return factoryCreateElement(sharedData, generateLocalId(), elementName, elementType, now, now, false,
                                    true);
    } catch (...) {
        return ValueOrError<std::shared_ptr<ElementInternal>>(Detail::errorOfCurrentException());
    }
}

void ElementImpl::attachRepresentations(ElementInternal& element, const RepresentationEntries& entries) {
    // A representation's element link is main-queue state; one that already belongs to a live element is
    // not taken from it.
    element._checkAttachable(entries);
    // The whole list has been checked by now, so a representation that may not be taken is refused
    // before any other has been attached.
    for (const auto& [representation, relationship] : entries) {
        element._attachRepresentation(representation, relationship);
    }
}

// The text is put together by hand, so the commas are part of it: `true` marks the name as the
// first member, and the literals that follow bring their own. An element of the color type is
// written with "force":true, one of another type with "force":false.
std::string ElementImpl::jsonText(const RepresentationInternalList& representations) const {
    std::ostringstream text;
    text << '{';
    writeJsonStringMember(text, "name", nodeName, true);
    writeJsonStringMember(text, "type", elementType, false);
    text << ",\"force\":" << (elementType == orvexLumoLib::kElementType_Color ? "true" : "false");
    text << ",\"tags\":";
    writeJsonStringArray(text, *elementTags);
    text << ",\"representations\":";
    writeRepresentationArray(text, representations);
    appendJsonCustomData(text, nodeCustomData, false);
    text << '}';
    return text.str();
}

std::string ElementImpl::toJson() const {
    // The cast picks the non-const overload, because jsonText takes a list of non-const pointers;
    // that overload reads the children without changing them. It reads them directly, so this
    // belongs on the main queue.
    return jsonText(const_cast<ElementImpl*>(this)->_representationsVector());
}

} // namespace _orvexLumoLib
