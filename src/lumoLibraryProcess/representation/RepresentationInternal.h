#pragma once

// The public part of a representation as the SDK implements it: every operation of the interface,
// marshalled to the main-queue part (RepresentationOmtq) where it touches the state, and the navigation
// between the parts that the concrete class (RepresentationImpl) answers.

#include "representation/RepresentationOmtq.h"

#include <OrvexMox/JSONValue.h>
#include <OrvexMox/Optional.h>
#include <atomic>
#include <cstdint>
#include <functional>
#include <future>
#include <memory>
#include <orvexLumoLib/AsyncRequestContext.h>
#include <orvexLumoLib/Representation.h>
#include <orvexLumoLib/ValueOrError.h>
#include <string>
#include <vector>

namespace _orvexLumoLib {

class TemporaryCopies;

class RepresentationInternal : public orvexLumoLib::Representation {
public:
    explicit RepresentationInternal(std::shared_ptr<SharedData> sharedData);

    // --- orvexLumoLib::Representation -------------------------------------------------------------

    std::string id() const override;
    std::string type() const override;
    orvexLumoLib::eRepresentationRelationship relationship() const override;
    bool isFullSize() const override;
    uint64_t width() const override;
    uint64_t height() const override;
    uint64_t contentLength() const override;
    std::string url() const override;
    std::string contentHash() const override;
    orvexLumoLib::ResultFuture<std::string>
    contentPath(std::shared_ptr<orvexLumoLib::AsyncRequestContext>* context = nullptr,
                orvexLumoLib::ResultCallback<std::string> callback = {}) override;
    orvexLumoLib::ResultFuture<bool> setChildren(const std::vector<std::shared_ptr<Representation>>& children,
                                                 orvexLumoLib::ResultCallback<bool> callback = {}) override;
    std::vector<std::shared_ptr<const Representation>>
    children(const orvexLumoLib::RepresentationFilter& filter = {}) const override;
    std::vector<std::shared_ptr<Representation>>
    children(const orvexLumoLib::RepresentationFilter& filter = {}) override;
    void addChild(const std::shared_ptr<Representation>& child) override;
    void removeChild(const std::shared_ptr<Representation>& child) override;
    std::future<std::shared_ptr<orvexLumoLib::ContentPathMap>>
    cacheContent(std::shared_ptr<orvexLumoLib::AsyncRequestContext>* context = nullptr,
                 orvexLumoLib::ContentPathMapCallback callback = {}) override;
    std::shared_ptr<orvexLumoLib::Element> element() override;
    std::shared_ptr<const orvexLumoLib::Element> element() const override;
    bool hasLocalPath() const override;
    bool isExternalLink() const override;
    bool isFileBased() const override;
    bool isMarkedDeleted() const override;
    OrvexMox::Optional<OrvexMox::JSONValue> customData(const char* keyNamespace,
                                                       const char* keyName) const override;
    void setCustomData(const char* keyNamespace, const char* keyName,
                       const OrvexMox::JSONValue& value) override;
    ~RepresentationInternal() override;
    std::vector<orvexLumoLib::CustomDataEntry> allCustomData() const override;

    // --- Navigation; answered by the concrete class on the calling thread ----------------------------

    virtual RepresentationInternal* internalPointer() = 0;
    virtual const RepresentationInternal* internalPointer() const = 0;
    // Null without a shared owner.
    virtual std::shared_ptr<RepresentationInternal> sharedInternal() = 0;
    virtual std::shared_ptr<const RepresentationInternal> sharedInternal() const = 0;
    virtual std::shared_ptr<RepresentationOmtq> sharedOmtq() = 0;
    virtual std::shared_ptr<const RepresentationOmtq> sharedOmtq() const = 0;
    virtual RepresentationOmtq* omtqPointer() = 0;
    virtual const RepresentationOmtq* omtqPointer() const = 0;

    // --- For the element and the other representation units ------------------------------------------

    // Each deleted flag alone; any thread.
    bool isDeleted() const;
    bool isDeletedAtBackEnd() const;

    using CopyResult = orvexLumoLib::ValueOrError<std::shared_ptr<orvexLumoLib::Representation>>;
    using CopyCompletion = std::function<void(const CopyResult&)>;

    // A new local representation with this one's content and, with `withChildren`, copies of its
    // children. Blocks until the copy is made: for threads the SDK does not own.
    CopyResult makeLocalCopy(bool withChildren);
    // The same without a wait, for a job of the SDK: starts on the main queue, and `done` runs there
    // with the copy or the error. A tree of children deeper than the bound fails with code 2. Each file
    // copied goes into `temporaries` when it is given, for the job to delete once its request ended.
    void makeLocalCopyThen(bool withChildren, CopyCompletion done,
                           std::shared_ptr<TemporaryCopies> temporaries = nullptr);

    // The shared data the representation works with: the manager's when it was made, its element's once
    // it is attached. Written on the main queue while getters on other threads read it.
    std::shared_ptr<SharedData> currentSharedData() const { return sharedDataLink.load(); }
    void setSharedData(std::shared_ptr<SharedData> sharedData) {
        sharedDataLink.store(std::move(sharedData));
    }

private:
    std::atomic<std::shared_ptr<SharedData>> sharedDataLink;
};

// The SDK's object behind a public representation; code 2 "Invalid representation" for none.
std::shared_ptr<RepresentationInternal>
representationInternal(const std::shared_ptr<orvexLumoLib::Representation>& representation);
std::shared_ptr<const RepresentationInternal>
representationInternal(const std::shared_ptr<const orvexLumoLib::Representation>& representation);

} // namespace _orvexLumoLib
