#pragma once

// The one concrete manager: both halves of the manager in one object, with the back end that connects
// to the library process and sends the manager's requests.

#include "manager/ManagerInternal.h"
#include "manager/ManagerOmtq.h"

#include <memory>

namespace _orvexLumoLib {

class ManagerImpl : public ManagerInternal,
                    public ManagerOmtq,
                    public std::enable_shared_from_this<ManagerImpl> {
public:
    ManagerImpl();
    ~ManagerImpl() override;

    // --- Both halves --------------------------------------------------------------------------------

    const ManagerInternal* internal() const override { return this; }
    ManagerInternal* internal() override { return this; }
    const ManagerImpl* internal(eCheckForMainTQ) const override { return this; }
    ManagerImpl* internal(eCheckForMainTQ) override { return this; }
    std::shared_ptr<const ManagerInternal> sharedInternal() const override { return weak_from_this().lock(); }
    std::shared_ptr<ManagerInternal> sharedInternal() override { return weak_from_this().lock(); }
    std::shared_ptr<const ManagerOmtq> sharedOmtq() const override { return weak_from_this().lock(); }
    std::shared_ptr<ManagerOmtq> sharedOmtq() override { return weak_from_this().lock(); }
    const ManagerOmtq* omtq(int) const override { return this; }
    ManagerOmtq* omtq(int) override { return this; }
    using ManagerInternal::omtq;
    const SharedData& sharedData() const override { return *ManagerInternal::sharedData; }
    SharedData& sharedData() override { return *ManagerInternal::sharedData; }
    std::shared_ptr<const SharedData> sharedDataPointer() const override {
        return ManagerInternal::sharedData;
    }
    std::shared_ptr<SharedData> sharedDataPointer() override { return ManagerInternal::sharedData; }
    AccessorAPIHolder* accessorAPI() override;

    // --- NotificationsClientOmtq ----------------------------------------------------------------------

    void notifyLibraryModified_(const std::string& libraryId, int64_t modified) override;
    void notifyLibraryAdded_(const std::string& libraryId) override;
    void notifyLibraryRemoved_(const std::string& libraryId) override;
    void notifySyncInitiated_() override;
    void notifySyncCompleted_(std::shared_ptr<OrvexMox::Error> error,
                              NotificationsClientOmtq::LibraryErrors libraryErrors) override;

    // --- The back end ---------------------------------------------------------------------------------

    void reportElementUsage(std::shared_ptr<const LibraryInternal> library,
                            std::shared_ptr<const ElementInternal> element,
                            std::shared_ptr<const RepresentationInternal> representation,
                            std::string optName) override;
    std::shared_ptr<OrvexMox::Error>
    bgTqInitializeAccessorAPI(std::string folder, orvexLumoLib::Manager::ApplicationExtensions extensions,
                              orvexLumoLib::Manager::ElementsChangedCallback onElementsChanged,
                              orvexLumoLib::Manager::EditElementCallback onEditElement) override;
    void addLibraryToBackEnd(std::string name, std::string toolkitId,
                             LibraryInfoCompletion completion) override;
    void followLibraryAtBackEnd(std::string libraryId, std::string externalUrl,
                                BoolCompletion completion) override;
    void removeLibraryFromBackEnd(std::shared_ptr<LibraryInternal> library,
                                  BoolCompletion completion) override;
    void fetchLibrariesFromBackEnd(LibraryInfosCompletion completion) override;
    void fetchLibraryFromBackEnd(std::string libraryId, LibraryInfoCompletion completion) override;
    void initializeBackEnd(BoolCompletion completion) override;
    std::shared_ptr<OrvexMox::Error> shutdownBackEnd() override;
    std::shared_ptr<OrvexMox::Error> syncWithBackEnd() override;
    void onOptionChanged() override;
};

} // namespace _orvexLumoLib
