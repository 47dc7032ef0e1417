#pragma once

// The process-wide object factory: every library, group, element and representation of the tree, the
// manager and the manager's HTTP session are made through the current factory, which a test may
// replace with one that makes doubles.

#include "records/BackEndLibraryInfo.h"

#include <cstdint>
#include <memory>
#include <orvexLumoLib/Library.h>
#include <orvexLumoLib/RepresentationRelationship.h>
#include <string>

namespace OrvexMox {
class HTTPSession;
}

namespace _orvexLumoLib {

class ElementInternal;
class GroupInternal;
class HttpSessionInternal;
class LibraryInternal;
class ManagerImpl;
class RepresentationInternal;
class SharedData;

class IFactory {
public:
    virtual ~IFactory();

    // A library made from the service's record, the record applied with `toolkitIsReadOnly`.
    virtual std::shared_ptr<LibraryInternal>
    createLibraryFromBackEndInfo(std::shared_ptr<SharedData> sharedData, BackEndLibraryInfo info,
                                 bool toolkitIsReadOnly) = 0;
    virtual std::shared_ptr<ManagerImpl> createManager() = 0;
    // A public library is always shared with the user (collaboration type 2).
    virtual std::shared_ptr<LibraryInternal>
    createLibrary(std::shared_ptr<SharedData> sharedData, const std::string& id, const std::string& name,
                  int64_t created, int64_t modified,
                  orvexLumoLib::Library::eCollaborationType collaborationType, bool readOnly,
                  bool madeLocally, bool isPublic) = 0;
    virtual std::shared_ptr<GroupInternal>
    createGroup(std::shared_ptr<SharedData> sharedData, const std::string& id, const std::string& name,
                const std::string& order, const std::string& classifier, int64_t created, int64_t modified,
                bool readOnly, bool madeLocally, std::string parentGroupId) = 0;
    virtual std::shared_ptr<ElementInternal> createElement(std::shared_ptr<SharedData> sharedData,
                                                           const std::string& id, const std::string& name,
                                                           const std::string& type, int64_t created,
                                                           int64_t modified, bool readOnly,
                                                           bool madeLocally) = 0;
    virtual std::shared_ptr<RepresentationInternal>
    createRepresentation(std::shared_ptr<SharedData> sharedData,
                         orvexLumoLib::eRepresentationRelationship relationship, const std::string& id,
                         const std::string& type, const std::string& path, const std::string& url,
                         bool fileSource, bool urlSource, bool fullSize, uint64_t width, uint64_t height,
                         bool madeLocally) = 0;
    // The session to the library service at `baseAddress`; the two texts are passed on unchanged.
    // Empty when no session could be made.
    virtual std::shared_ptr<OrvexMox::HTTPSession> createHttpSession(const std::string& baseAddress,
                                                                     const std::string& first,
                                                                     const std::string& second) = 0;
};

// Makes the SDK's own classes. Holds no state.
class FactoryDefault : public IFactory {
public:
    // The one default factory, made on first use and kept until the process ends.
    static FactoryDefault& defaultInstance();

    std::shared_ptr<LibraryInternal> createLibraryFromBackEndInfo(std::shared_ptr<SharedData> sharedData,
                                                                  BackEndLibraryInfo info,
                                                                  bool toolkitIsReadOnly) override;
    std::shared_ptr<ManagerImpl> createManager() override;
    std::shared_ptr<LibraryInternal>
    createLibrary(std::shared_ptr<SharedData> sharedData, const std::string& id, const std::string& name,
                  int64_t created, int64_t modified,
                  orvexLumoLib::Library::eCollaborationType collaborationType, bool readOnly,
                  bool madeLocally, bool isPublic) override;
    std::shared_ptr<GroupInternal> createGroup(std::shared_ptr<SharedData> sharedData, const std::string& id,
                                               const std::string& name, const std::string& order,
                                               const std::string& classifier, int64_t created,
                                               int64_t modified, bool readOnly, bool madeLocally,
                                               std::string parentGroupId) override;
    std::shared_ptr<ElementInternal> createElement(std::shared_ptr<SharedData> sharedData,
                                                   const std::string& id, const std::string& name,
                                                   const std::string& type, int64_t created, int64_t modified,
                                                   bool readOnly, bool madeLocally) override;
    std::shared_ptr<RepresentationInternal>
    createRepresentation(std::shared_ptr<SharedData> sharedData,
                         orvexLumoLib::eRepresentationRelationship relationship, const std::string& id,
                         const std::string& type, const std::string& path, const std::string& url,
                         bool fileSource, bool urlSource, bool fullSize, uint64_t width, uint64_t height,
                         bool madeLocally) override;
    // Swallows every failure of the data library's session factory: an empty pointer then.
    std::shared_ptr<OrvexMox::HTTPSession> createHttpSession(const std::string& baseAddress,
                                                             const std::string& first,
                                                             const std::string& second) override;

    // The same session, wrapped in the SDK's session decorator; empty when no session could be made.
    std::shared_ptr<HttpSessionInternal> createHttpSessionInternal(const std::string& baseAddress,
                                                                   const std::string& first,
                                                                   const std::string& second);
};

// The current factory. Never null: it starts as the default instance. Safe to read from any thread
// while another one replaces it; whoever installs a factory keeps it alive while it is current.
IFactory* currentFactory() noexcept;
// Installs a factory (not owned); null puts the default instance back.
void setFactory(IFactory* factory) noexcept;
void resetFactory() noexcept;

// Each calls the current factory's operation of the same kind.
std::shared_ptr<LibraryInternal> factoryCreateLibraryFromBackEndInfo(std::shared_ptr<SharedData> sharedData,
                                                                     BackEndLibraryInfo info,
                                                                     bool toolkitIsReadOnly);
std::shared_ptr<ManagerImpl> factoryCreateManager();
std::shared_ptr<LibraryInternal>
factoryCreateLibrary(std::shared_ptr<SharedData> sharedData, const std::string& id, const std::string& name,
                     int64_t created, int64_t modified,
                     orvexLumoLib::Library::eCollaborationType collaborationType, bool readOnly,
                     bool madeLocally, bool isPublic);
std::shared_ptr<GroupInternal> factoryCreateGroup(std::shared_ptr<SharedData> sharedData,
                                                  const std::string& id, const std::string& name,
                                                  const std::string& order, const std::string& classifier,
                                                  int64_t created, int64_t modified, bool readOnly,
                                                  bool madeLocally, std::string parentGroupId);
std::shared_ptr<ElementInternal> factoryCreateElement(std::shared_ptr<SharedData> sharedData,
                                                      const std::string& id, const std::string& name,
                                                      const std::string& type, int64_t created,
                                                      int64_t modified, bool readOnly, bool madeLocally);
std::shared_ptr<OrvexMox::HTTPSession>
factoryCreateHttpSession(const std::string& baseAddress, const std::string& first, const std::string& second);

} // namespace _orvexLumoLib
