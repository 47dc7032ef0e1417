#pragma once

// The representation every part of the SDK makes: both parts of the object, its link to itself, the
// factories, and the one request it sends to the library service (the local path of its content).

#include "representation/RepresentationInternal.h"
#include "representation/RepresentationOmtq.h"

#include <OrvexMox/Error.h>
#include <cstdint>
#include <memory>
#include <orvexLumoLib/Representation.h>
#include <string>

namespace _orvexLumoLib {

class RepresentationImpl : public RepresentationInternal,
                           public RepresentationOmtq,
                           public std::enable_shared_from_this<RepresentationImpl> {
public:
    // The factory form; `madeLocally` is true for a representation the service does not know.
    RepresentationImpl(std::shared_ptr<SharedData> sharedData, std::string id, std::string type,
                       std::string path, std::string url, bool fileBased, bool externalLink, bool fullSize,
                       uint64_t width, uint64_t height,
                       orvexLumoLib::eRepresentationRelationship relationship, bool madeLocally);
    // The form that a service record fills afterwards.
    RepresentationImpl(std::shared_ptr<SharedData> sharedData, std::string id, std::string type);
    ~RepresentationImpl() override;

    // --- Factories: on any thread; a failed argument check gives null and, through `error` when it is
    // given, the check's error. The shared data is the manager's. ----------------------------------------

    static std::shared_ptr<orvexLumoLib::Representation>
    createFromUrl(const char* type, const char* url, bool isFullSize, uint64_t width, uint64_t height,
                  std::shared_ptr<OrvexMox::Error>* error);
    static std::shared_ptr<orvexLumoLib::Representation>
    createFromFilePath(const char* type, const char* urlOrFilePath, bool isFullSize, bool moveFile,
                       uint64_t width, uint64_t height, std::shared_ptr<OrvexMox::Error>* error);
    static std::shared_ptr<orvexLumoLib::Representation>
    createComposite(const char* type, std::shared_ptr<OrvexMox::Error>* error);
    // Main queue: a representation, with its children, from a service record; throws the error of an
    // invalid record.
    static RepresentationOmtqPtr createFromBackEndInfo(const std::shared_ptr<SharedData>& sharedData,
                                                       const BackEndRepresentationInfo& info,
                                                       RecordUse use = RecordUse::Copy);

    // --- orvexLumoLib::Representation ---------------------------------------------------------------

    std::shared_ptr<RepresentationInternal> representationInternal() override;
    std::shared_ptr<const RepresentationInternal> representationInternal() const override;

    // --- Navigation, for both parts --------------------------------------------------------------------

    RepresentationInternal* internalPointer() override { return this; }
    const RepresentationInternal* internalPointer() const override { return this; }
    std::shared_ptr<RepresentationInternal> sharedInternal() override { return weak_from_this().lock(); }
    std::shared_ptr<const RepresentationInternal> sharedInternal() const override {
        return weak_from_this().lock();
    }
    std::shared_ptr<RepresentationOmtq> sharedOmtq() override { return weak_from_this().lock(); }
    std::shared_ptr<const RepresentationOmtq> sharedOmtq() const override { return weak_from_this().lock(); }
    RepresentationOmtq* omtqPointer() override { return this; }
    const RepresentationOmtq* omtqPointer() const override { return this; }
    RepresentationImpl* implPointer() override { return this; }
    const RepresentationImpl* implPointer() const override { return this; }
    SharedData* sharedDataPointer() override { return currentSharedData().get(); }
    const SharedData* sharedDataPointer() const override { return currentSharedData().get(); }
    std::shared_ptr<SharedData> sharedData() override { return currentSharedData(); }
    std::shared_ptr<const SharedData> sharedData() const override { return currentSharedData(); }

    bool isBackEndImplementation() const override { return true; }

    // --- Back end ------------------------------------------------------------------------------------------

    void fetchLocalFilePathFromBackend_(const std::shared_ptr<AsyncRequestContextInternal>& context,
                                        Completion<std::string> completion) override;
};

} // namespace _orvexLumoLib
