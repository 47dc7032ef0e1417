#pragma once

// The element every part of the SDK makes: the element's state, its link to itself, and its requests to
// the library service (its JSON text, the name, custom-data and representation updates, rendition paths).

#include "element/ElementInternal.h"
#include "library/LibraryInternal.h"

#include <memory>
#include <string>

namespace _orvexLumoLib {

class ElementImpl : public ElementInternal, public std::enable_shared_from_this<ElementImpl> {
public:
    using ElementInternal::ElementInternal;
    ~ElementImpl() override;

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
    std::string jsonText(const RepresentationInternalList& representations) const override;
    void _getRenditionPathFromBackEnd(uint64_t size, bool useCache,
                                      Completion<std::string> callback) override;
    // The service keeps an element's content; the element holds none of its own.
    bool hasLocalContent() const override { return false; }
};

} // namespace _orvexLumoLib
