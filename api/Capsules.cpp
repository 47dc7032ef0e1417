// Capsules: a host's graphic package, stored as an element whose primary representation is the package,
// with its JSON description as the alternate and a PNG image (and an MP4 video) as renditions.

#include "ChangeHandOver.h"
#include "ElementQueries.h"
#include "ExportBoundary.h"
#include "HostNotifications.h"
#include "HostSdk.h"
#include "HostWaits.h"
#include "LibraryQueries.h"
#include "MediaTypes.h"

#include <LumoLibManager/LumoLibManager.h>
#include <OrvexMox/JSONValue.h>
#include <dovizoz/FileUtils.h>
#include <dovizoz/Strings.h>
#include <unordered_map>
#include <vector>

namespace LumoLibManager::detail {

namespace {

using orvexLumoLib::Representation;
using Representations = std::vector<std::shared_ptr<Representation>>;

std::shared_ptr<Representation> capsuleFile(const std::string& type, const std::string& path) {
    return hostSdk()->representationOfFile(type, path);
}

// Gives null when the file is refused, which ends the whole creation in createCapsule. The
// duration travels as custom data of the package itself: a duration of 40 is stored as
// {"duration": 40} under "graphic" and "data".
std::shared_ptr<Representation> capsulePrimary(const std::string& packagePath, uint32_t duration) {
    const std::string extension =
        dovizoz::utility::FileUtils::GetPathExtension(dovizoz::string::StdToUTF8String(packagePath), true);
    // The choice has two outcomes and no refusal: "title.vugraphic" gets the vugraphic type, while
    // another extension, or none at all, gets the vedographic one.
    std::shared_ptr<Representation> primary =
        capsuleFile(extension == ".vugraphic" ? kCapsuleTypeVuGraphic : kCapsuleTypeVedoGraphic, packagePath);
    if (!primary) {
        return nullptr;
    }
    const OrvexMox::JSONValue data(std::unordered_map<std::string, OrvexMox::JSONValue>{
        {"duration", OrvexMox::JSONValue(static_cast<long long>(duration))}});
    primary->setCustomData("graphic", "data", data);
    return primary;
}

struct CapsuleFiles {
    std::string packagePath;
    std::string jsonPath;
    std::string pngPath;
    std::string mp4Path;
};

using AddedCapsule = HandedChange<std::shared_ptr<orvexLumoLib::Element>>;
using ReplacedDescription = HandedChange<bool>;

// Hands the change over on the main queue of the library's session, where it goes out to the service
// before the task ends, unless the host has stopped waiting by then.
template <typename T, typename Change>
void handOverOnMainQueue(const std::shared_ptr<orvexLumoLib::Library>& library,
                         const std::shared_ptr<HandedChange<T>>& change, Change make) {
    // The task shares ownership of the change, so it can still run after the host's call has
    // returned. When the queue refuses the task, nobody would claim the change, and without the
    // drop the host would wait until the deadline.
    if (!hostSdk()->runOnMainQueueOf(*library, [change, make] { change->handOver(make); })) {
        change->drop();
    }
}

// Runs on a worker and returns without the outcome, which reaches the host's thread through
// `change`. A path that returns early has to drop the change first, or the host would sit out the
// rest of its deadline for nothing.
void createCapsule(const std::string& libraryId, const std::string& elementName, const CapsuleFiles& files,
                   uint32_t duration, const Deadline& deadline, const std::shared_ptr<AddedCapsule>& change) {
    const std::shared_ptr<orvexLumoLib::Library> library = getLibrary(libraryId, deadline);
    // A file the factory refuses makes no capsule: an element without it would not be the host's.
    const std::shared_ptr<Representation> primary =
        library ? capsulePrimary(files.packagePath, duration) : nullptr;
    // The files are taken in a chain, so once one is refused the later ones are not asked for.
    // Testing `image` alone below therefore covers the library, the package, the description and
    // the image.
    const std::shared_ptr<Representation> description =
        primary ? capsuleFile(kCapsuleTypeJson, files.jsonPath) : nullptr;
    const std::shared_ptr<Representation> image =
        description ? capsuleFile(kMimeType_ImagePNG, files.pngPath) : nullptr;
    if (!image) {
        change->drop();
        return;
    }
    Representations renditions{image};
    // The video is optional: an empty path, a missing file or a refused one leaves the PNG as the
    // sole rendition and the capsule is still made.
    if (!files.mp4Path.empty() &&
        dovizoz::utility::FileUtils::FileExists(dovizoz::string::StdToUTF16String(files.mp4Path))) {
        if (auto video = capsuleFile(kMimeType_VideoMP4, files.mp4Path)) {
            renditions.push_back(std::move(video));
        }
    }
    // The representations are built beforehand on the worker, so the main queue only has to add
    // the element. The captured library pointer keeps the library alive until the task has run.
    handOverOnMainQueue(library, change, [library, elementName, primary, renditions, description] {
        return library->addElement(elementName.c_str(), kElementType_Capsule.c_str(), primary, renditions,
                                   {description});
    });
}

void updateCapsuleJson(const std::string& libraryId, const std::string& elementId,
                       const std::string& jsonPath, const Deadline& deadline,
                       const std::shared_ptr<ReplacedDescription>& change) {
    const std::shared_ptr<orvexLumoLib::Library> library = getLibrary(libraryId, deadline);
    // A missing element, an error and a late answer all end as null here, so the host hears the
    // same false for each of them.
    const std::shared_ptr<orvexLumoLib::Element> element =
        library ? waitForResult(library->element(elementId.c_str()), deadline).value_or(nullptr) : nullptr;
    const std::shared_ptr<Representation> description =
        element ? capsuleFile(kCapsuleTypeJson, jsonPath) : nullptr;
    if (!description) {
        change->drop();
        return;
    }
    // The whole set is replaced: every earlier alternate gives way to the new description.
    const std::shared_ptr<Representation> primary = element->primaryRepresentation();
    // The call that replaces the representations takes all three groups at once. The package and
    // the renditions are read here and handed back as they are, so that only the alternates
    // change.
    const Representations renditions = element->renditionRepresentations();
    handOverOnMainQueue(library, change, [element, primary, renditions, description] {
        return element->representations(primary, renditions, {description});
    });
}

} // namespace

} // namespace LumoLibManager::detail

namespace LumoLibManager {

using namespace detail;

void CreateCapsule(const std::string& libraryId, const std::string& elementName,
                   const std::string& packagePath, const std::string& jsonPath, const std::string& pngPath,
                   const std::string& mp4Path, const uint32_t& duration, bool notify,
                   const std::shared_ptr<CapsuleCallback>& callback) {
    guardCallbackExport(
        callback,
        [&](const OnceCallback<CapsuleCallback>& answer) {
            // One deadline serves both the lookups on the worker and the hand-over, so time spent
            // finding the library shortens what is left for handing the change over.
            const Deadline deadline;
            auto change = std::make_shared<AddedCapsule>(deadline);
            // The worker gets copies of the arguments, since the references belong to the host's
            // call. What runBounded returns is ignored: the change alone knows whether it went
            // out, and the true below merely gives the worker a result.
            runBounded(
                [libraryId, elementName, files = CapsuleFiles{packagePath, jsonPath, pngPath, mp4Path},
                 duration, deadline, change] {
                    createCapsule(libraryId, elementName, files, duration, deadline, change);
                    return true;
                },
                deadline);
            // Only whether it was added is told: the element itself is not looked at.
            const bool added = change->answer().has_value();
            // The host's callback is answered before the notification is posted, and a failed
            // creation posts none even when `notify` is set.
            answer(added);
            if (added && notify) {
                HostNotifications::instance().postNotification();
            }
        },
        [](const OnceCallback<CapsuleCallback>& answer, ErrorCode) { answer(false); });
}

void UpdateCapsuleJson(const std::string& libraryId, const std::string& elementId,
                       const std::string& jsonPath, const std::shared_ptr<CapsuleCallback>& callback) {
    guardCallbackExport(
        callback,
        [&](const OnceCallback<CapsuleCallback>& answer) {
            const Deadline deadline;
            auto change = std::make_shared<ReplacedDescription>(deadline);
            runBounded(
                [libraryId, elementId, jsonPath, deadline, change] {
                    // The change is settled inside this call, either dropped or queued for the
                    // main queue. The outcome is read from the change afterwards, not from the
                    // worker's own result.
                    updateCapsuleJson(libraryId, elementId, jsonPath, deadline, change);
                    return true;
                },
                deadline);
            // This waits up to the deadline for the change to go out, and from then on for its
            // answer. An error, or a session that ends first, leaves it empty and the host hears
            // false.
            const bool replaced = change->answer().has_value();
            answer(replaced);
            // There is no flag to hold the notification back here, unlike in CreateCapsule.
            if (replaced) {
                HostNotifications::instance().postNotification();
            }
        },
        [](const OnceCallback<CapsuleCallback>& answer, ErrorCode) { answer(false); });
}

} // namespace LumoLibManager
