#pragma once

// The element every part of the SDK makes: the element's state, its link to itself, and its requests to
// the library service (its JSON text, the name, custom-data and representation updates, rendition paths).

#include "element/AnswerMembers.h"
#include "element/ElementInternal.h"
#include "library/LibraryInternal.h"

#include <OrvexMox/JSONValue.h>
#include <cstdint>
#include <functional>
#include <memory>
#include <orvexLumoLib/Representation.h>
#include <orvexLumoLib/ValueOrError.h>
#include <rapidjson/fwd.h>
#include <string>
#include <vector>

namespace _orvexLumoLib {

class ElementImpl : public ElementInternal, public std::enable_shared_from_this<ElementImpl> {
public:
    using ElementInternal::ElementInternal;
    ~ElementImpl() override;

    // A new local element, not yet in a library, holding the primary, the renditions and the alternates
    // with those relationships: trimmed name and type; code 2 "Invalid representation" for a null one.
    // Waits for the main queue to attach them: for threads the SDK does not own.
    static orvexLumoLib::ValueOrError<std::shared_ptr<ElementInternal>>
    collectRepresentations(const std::shared_ptr<SharedData>& sharedData, const char* name, const char* type,
                           const std::shared_ptr<orvexLumoLib::Representation>& primary,
                           const std::vector<std::shared_ptr<orvexLumoLib::Representation>>& renditions,
                           const std::vector<std::shared_ptr<orvexLumoLib::Representation>>& alternates);
    // The same element before it takes its representations, which `entries` receives: the checks of
    // collectRepresentations that need no main queue, for a caller that attaches them there itself.
    static orvexLumoLib::ValueOrError<std::shared_ptr<ElementInternal>>
    makeUnattached(const std::shared_ptr<SharedData>& sharedData, const char* name, const char* type,
                   const std::shared_ptr<orvexLumoLib::Representation>& primary,
                   const std::vector<std::shared_ptr<orvexLumoLib::Representation>>& renditions,
                   const std::vector<std::shared_ptr<orvexLumoLib::Representation>>& alternates,
                   RepresentationEntries& entries);
    // Attaches what makeUnattached collected; throws when a representation belongs to another live
    // element or to this one otherwise. Main queue.
    static void attachRepresentations(ElementInternal& element, const RepresentationEntries& entries);
    // {"custom_data":{"<key>":<value>}}, the key escaped; the body of a custom-data request.
    static std::string customDataBody(const std::string& key, const OrvexMox::JSONValue& value);

    // --- The node's self and back-end hooks -----------------------------------------------------------

    std::shared_ptr<const ElementInternal> _sharedSelf() const override { return shared_from_this(); }
    std::shared_ptr<ElementInternal> _sharedSelf() override { return shared_from_this(); }
    void updateNameAtBackEnd(const std::string& name, Completion<NameAndModified> completion) override;
    void omtqUpdateCustomDataAtBackEnd(const std::string& key, const OrvexMox::JSONValue& value,
                                       bool preserveModified, Completion<bool> completion) override;
    // The body of the element's creation request.
    std::string toJson() const override;

    // --- ElementInternal ----------------------------------------------------------------------------

    ElementImpl* elementImpl() override { return this; }
    const ElementImpl* elementImpl() const override { return this; }
    void updateRepresentationsAtBackEnd(std::shared_ptr<RepresentationInternalList> representations,
                                        Completion<std::shared_ptr<ElementInternal>> completion) override;
    void updateTagsAtBackEnd(Tags tags, Completion<bool> completion) override;
    std::string jsonText(const RepresentationInternalList& representations) const override;
    void _getRenditionPathFromBackEnd(uint64_t size, bool useCache,
                                      Completion<std::string> callback) override;
    // The service keeps an element's content; the element holds none of its own.
    bool hasLocalContent() const override { return false; }

private:
    // A change of the element's own state sent as `body`: inside a change batch `apply` runs at once
    // and `undo` when the batch's answer for it fails; outside one `apply` runs on the main queue once
    // the service agreed. The completion hears the outcome on the background queue.
    void sendStateChange(std::string body, std::function<void()> apply, std::function<void()> undo,
                         Completion<bool> completion);
};

} // namespace _orvexLumoLib
