/*
 * Makes the objects of the tree through one replaceable pointer. A factoryCreate function reads
 * the pointer anew on each call and forwards its arguments to the factory found there, and the
 * default factory answers with the concrete classes, handed out through shared pointers, mostly to
 * their internal bases. Installing another factory therefore changes later calls only: objects
 * already made stay as they are, and a call that has already read the pointer finishes on the
 * former factory, which must outlive it.
 */
#include "manager/ObjectFactory.h"

#include "element/ElementImpl.h"
#include "group/GroupImpl.h"
#include "http/HttpSessionInternal.h"
#include "library/LibraryImpl.h"
#include "manager/ManagerImpl.h"
#include "manager/SharedData.h"
#include "representation/RepresentationImpl.h"

#include <OrvexMox/HTTPSessionCommons.h>
#include <atomic>
#include <utility>

namespace _orvexLumoLib {

namespace {

// Null stands for the default instance, so that the pointer is usable from the very start of the
// program, whatever the order in which the units are initialised.
std::atomic<IFactory*> installedFactory{nullptr};

} // namespace

// Nothing in this unit deletes a factory through the interface, since the installed pointer is not
// owned; the virtual destructor serves owners that hold a replacement by its base.
IFactory::~IFactory() = default;

// A function-local static is constructed once even when several threads make the first call
// together, and it works during the initialisation of other units, where a namespace-scope object
// might not be constructed yet.
FactoryDefault& FactoryDefault::defaultInstance() {
    static FactoryDefault instance;
    return instance;
}

// The acquire load pairs with the release store in setFactory(): a thread that sees a new pointer
// also sees everything written to that factory before it was installed.
IFactory* currentFactory() noexcept {
    // Read once into a local, so that the test and the answer use the same value. With two loads,
    // a resetFactory() between them could let a null pointer out.
    IFactory* factory = installedFactory.load(std::memory_order_acquire);
    return factory ? factory : &FactoryDefault::defaultInstance();
}

// The former factory is neither returned nor deleted. A caller that wants to put it back must take
// it from currentFactory() first; that also works when it was the default instance, whose address
// can be installed like any other.
void setFactory(IFactory* factory) noexcept {
    installedFactory.store(factory, std::memory_order_release);
}

// Goes back to the default instance, not to the factory before: after installing A and then B, a
// reset leaves the default current, not A.
void resetFactory() noexcept {
    setFactory(nullptr);
}

// --- What the default factory makes ---------------------------------------------------------------------

std::shared_ptr<LibraryInternal>
FactoryDefault::createLibraryFromBackEndInfo(std::shared_ptr<SharedData> sharedData, BackEndLibraryInfo info,
                                             bool toolkitIsReadOnly) {
    // Here the choice of the concrete class is left to LibraryInternal, while the creators below
    // name theirs. Both by-value arguments are moved on and are not to be used after this call.
    return LibraryInternal::createFromBackEndInfo(std::move(sharedData), std::move(info), toolkitIsReadOnly);
}

// The only creator of a tree or manager object that takes no shared data: the manager is
// default-constructed.
std::shared_ptr<ManagerImpl> FactoryDefault::createManager() {
    return std::make_shared<ManagerImpl>();
}

std::shared_ptr<LibraryInternal>
FactoryDefault::createLibrary(std::shared_ptr<SharedData> sharedData, const std::string& id,
                              const std::string& name, int64_t created, int64_t modified,
                              orvexLumoLib::Library::eCollaborationType collaborationType, bool readOnly,
                              bool madeLocally, bool isPublic) {
    // The two dates have one type and the three trailing flags another, so a swapped pair would
    // still compile. Keep the order in step with the constructor whenever either list changes.
    return std::make_shared<LibraryImpl>(std::move(sharedData), id, name, created, modified,
                                         collaborationType, readOnly, madeLocally, isPublic);
}

std::shared_ptr<GroupInternal> FactoryDefault::createGroup(std::shared_ptr<SharedData> sharedData,
                                                           const std::string& id, const std::string& name,
                                                           const std::string& order,
                                                           const std::string& classifier, int64_t created,
                                                           int64_t modified, bool readOnly, bool madeLocally,
                                                           std::string parentGroupId) {
    // The four texts after the shared data are likewise interchangeable to the compiler. The
    // parent group's id is taken by value and moved on, unlike the other texts, which are passed
    // by reference.
    return std::make_shared<GroupImpl>(std::move(sharedData), id, name, order, classifier, created, modified,
                                       readOnly, madeLocally, std::move(parentGroupId));
}

std::shared_ptr<ElementInternal> FactoryDefault::createElement(std::shared_ptr<SharedData> sharedData,
                                                               const std::string& id, const std::string& name,
                                                               const std::string& type, int64_t created,
                                                               int64_t modified, bool readOnly,
                                                               bool madeLocally) {
    // Takes a type text where a group takes its order and classifier, and no parent id.
    return std::make_shared<ElementImpl>(std::move(sharedData), id, name, type, created, modified, readOnly,
                                         madeLocally);
}

std::shared_ptr<RepresentationInternal> FactoryDefault::createRepresentation(
    std::shared_ptr<SharedData> sharedData, orvexLumoLib::eRepresentationRelationship relationship,
    const std::string& id, const std::string& type, const std::string& path, const std::string& url,
    bool fileSource, bool urlSource, bool fullSize, uint64_t width, uint64_t height, bool madeLocally) {
    // The relationship comes second in this method but next to last in the constructor, after the
    // height. The local pointer keeps the new object alive until sharedInternal() has given its
    // own pointer to the caller.
    auto representation =
        std::make_shared<RepresentationImpl>(std::move(sharedData), id, type, path, url, fileSource,
                                             urlSource, fullSize, width, height, relationship, madeLocally);
    // The object's own link to itself, filled by the shared pointer just made.
    return static_cast<RepresentationOmtq&>(*representation).sharedInternal();
}

std::shared_ptr<OrvexMox::HTTPSession> FactoryDefault::createHttpSession(const std::string& baseAddress,
                                                                         const std::string& first,
                                                                         const std::string& second) {
    // Catches everything, a failed allocation included, so the reason is lost here and callers can
    // test only for null.
    try {
        return OrvexMox::createHTTPSession(baseAddress, first, second);
    } catch (...) {
        // No session factory installed, or it failed: the caller sees that no session was made.
        return nullptr;
    }
}

std::shared_ptr<HttpSessionInternal> FactoryDefault::createHttpSessionInternal(const std::string& baseAddress,
                                                                               const std::string& first,
                                                                               const std::string& second) {
    // A virtual call, so a class derived from this one that overrides createHttpSession() also
    // supplies the session wrapped here.
    auto session = createHttpSession(baseAddress, first, second);
    // Tested before wrapping, so that a failure stays a null pointer instead of becoming a
    // decorator around nothing.
    return session ? std::make_shared<HttpSessionInternal>(std::move(session)) : nullptr;
}

// --- Forwarding to the current factory ------------------------------------------------------------------

std::shared_ptr<LibraryInternal> factoryCreateLibraryFromBackEndInfo(std::shared_ptr<SharedData> sharedData,
                                                                     BackEndLibraryInfo info,
                                                                     bool toolkitIsReadOnly) {
    // The shared data and the record are moved through both layers, this function and the
    // factory's method.
    return currentFactory()->createLibraryFromBackEndInfo(std::move(sharedData), std::move(info),
                                                          toolkitIsReadOnly);
}

std::shared_ptr<ManagerImpl> factoryCreateManager() {
    // Whichever factory is installed at this moment decides the manager; a later swap does not
    // affect it.
    return currentFactory()->createManager();
}

std::shared_ptr<LibraryInternal>
factoryCreateLibrary(std::shared_ptr<SharedData> sharedData, const std::string& id, const std::string& name,
                     int64_t created, int64_t modified,
                     orvexLumoLib::Library::eCollaborationType collaborationType, bool readOnly,
                     bool madeLocally, bool isPublic) {
    // Passes the arguments in the same order as received, as the other forwarders do; a new
    // parameter has to be added to the interface, the default factory and the forwarder together.
    return currentFactory()->createLibrary(std::move(sharedData), id, name, created, modified,
                                           collaborationType, readOnly, madeLocally, isPublic);
}

std::shared_ptr<GroupInternal> factoryCreateGroup(std::shared_ptr<SharedData> sharedData,
                                                  const std::string& id, const std::string& name,
                                                  const std::string& order, const std::string& classifier,
                                                  int64_t created, int64_t modified, bool readOnly,
                                                  bool madeLocally, std::string parentGroupId) {
    // As the id is a by-value parameter at each level, the move hands its text on without copying
    // it.
    return currentFactory()->createGroup(std::move(sharedData), id, name, order, classifier, created,
                                         modified, readOnly, madeLocally, std::move(parentGroupId));
}

std::shared_ptr<ElementInternal> factoryCreateElement(std::shared_ptr<SharedData> sharedData,
                                                      const std::string& id, const std::string& name,
                                                      const std::string& type, int64_t created,
                                                      int64_t modified, bool readOnly, bool madeLocally) {
    // The texts travel as references, so they need to live only until the factory returns.
    return currentFactory()->createElement(std::move(sharedData), id, name, type, created, modified, readOnly,
                                           madeLocally);
}

std::shared_ptr<OrvexMox::HTTPSession> factoryCreateHttpSession(const std::string& baseAddress,
                                                                const std::string& first,
                                                                const std::string& second) {
    // The default factory turns failures into null, but nothing is caught here: an exception from
    // an installed replacement reaches the caller.
    return currentFactory()->createHttpSession(baseAddress, first, second);
}

} // namespace _orvexLumoLib
