/*
 * Builds objects for tests without a manager: first shared data on queues of its own, then objects
 * whose constructors are called directly, apart from the library, which comes from the current
 * factory. Tests touch main-queue state through onMain, which blocks until the work is done, so
 * the outcome can be checked on the next line. The makers of groups, elements and representations
 * take known, the opposite of the flag the constructors expect.
 */
#pragma once

// Groups, elements and representations made as the object factory makes them, over a shared data with
// three serial queues, and small helpers to run code on the main queue and read thrown errors.

#include "element/ElementImpl.h"
#include "group/GroupImpl.h"
#include "library/LibraryInternal.h"
#include "manager/ObjectFactory.h"
#include "manager/SharedData.h"
#include "queues/MainQueueExecution.h"
#include "representation/RepresentationImpl.h"

#include <OrvexMox/TaskQueue.h>
#include <functional>
#include <memory>
#include <orvexLumoLib/Error.h>
#include <orvexLumoLib/MediaTypes.h>
#include <string>

namespace shapes {

using namespace _orvexLumoLib;

inline std::shared_ptr<SharedData> makeSharedData() {
    // Called three times, so the queues are distinct and work on one does not hold up another.
    auto serial = [] { return OrvexMox::TaskQueue::createSerialQueue(OrvexMox::TaskQueuePriority::Normal); };
    return std::make_shared<SharedData>(serial(), serial(), serial(), nullptr);
}

// Runs `work` on the main queue and waits for it; its error is thrown here.
template <class Work>
auto onMain(const std::shared_ptr<SharedData>& sharedData, Work work) {
    // A void result cannot be carried back as a value, so such work takes a route of its own.
    if constexpr (std::is_void_v<decltype(work())>) {
        executeTask(sharedData->mainQueue, std::move(work));
    } else {
        return executeFunctionNoParams<decltype(work())>(sharedData->mainQueue, std::move(work));
    }
}

// The code of the shared error pointer `work` throws; -1 when it throws none.
template <class Work>
int32_t thrownCode(Work work) {
    try {
        work();
    } catch (const std::shared_ptr<OrvexMox::Error>& error) {
        // -2 marks a thrown pointer that is null, which keeps it apart from -1 for no throw.
        return error ? error->code() : -2;
    }
    return -1;
}

template <class T>
int32_t codeOf(const orvexLumoLib::ValueOrError<T>& result) {
    // An invalid result must carry an error, whose code is read here; 0 stands for a valid one.
    return result.isValid() ? 0 : result.error()->code();
}

// The defaults describe an image the service does not know, with no path and no URL, so a test
// names just the fields it is about.
struct RepresentationFields {
    std::string id = "local-1";
    std::string type = "image/png";
    std::string path;
    std::string url;
    bool fileBased = false;
    bool externalLink = false;
    bool known = false;
    orvexLumoLib::eRepresentationRelationship relationship = orvexLumoLib::kInvalid;
    bool fullSize = false;
    uint64_t width = 0;
    uint64_t height = 0;
    bool moveFile = false;
};

inline std::shared_ptr<RepresentationImpl> makeRepresentation(const std::shared_ptr<SharedData>& sharedData,
                                                              const RepresentationFields& fields = {}) {
    auto representation = std::make_shared<RepresentationImpl>(
        sharedData, fields.id, fields.type, fields.path, fields.url, fields.fileBased, fields.externalLink,
        fields.fullSize, fields.width, fields.height, fields.relationship, !fields.known);
    // Not a constructor argument, so it is set on the finished object.
    representation->moveFile = fields.moveFile;
    return representation;
}

// created serves as the modified date too. No order key is passed; a test sets one per group
// through groupOrders.
inline std::shared_ptr<ElementImpl> makeElement(const std::shared_ptr<SharedData>& sharedData,
                                                const std::string& id, bool known, int64_t created = 100) {
    return std::make_shared<ElementImpl>(sharedData, id, "Tree", orvexLumoLib::kElementType_Image, created,
                                         created, false, !known);
}

inline std::shared_ptr<GroupImpl> makeGroup(const std::shared_ptr<SharedData>& sharedData,
                                            const std::string& id, const std::string& order, bool known,
                                            int64_t created = 100) {
    return std::make_shared<GroupImpl>(sharedData, id, "Shelf", order, "$default", created, created, false,
                                       !known, "");
}

// Goes through the current factory, so a replacement installed with setFactory would make this
// library.
inline std::shared_ptr<LibraryInternal> makeLibrary(const std::shared_ptr<SharedData>& sharedData) {
    return factoryCreateLibrary(sharedData, "lib-1", "Library", 1, 1, orvexLumoLib::Library::kNotShared,
                                false, false, false);
}

} // namespace shapes
