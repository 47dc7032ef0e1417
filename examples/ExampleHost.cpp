// The example host: starts the SDK (which launches the library process), lists the libraries, finds the
// default library, adds a capsule made from files (or finds the one an earlier run added and replaces
// its JSON description), shows the element's name and paths, hears the change it made, and stops.
//
// Usage: lumo_example_host --work <folder>   (where the capsule's files are written before they are
// handed to the library service, which moves them)

#include <LumoLibManager/LumoLibManager.h>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// The name doubles as the key by which findCapsule recognises the capsule of an earlier run, so
// changing it makes the next run add a second one. It is also pasted unescaped into the JSON
// description and so must hold no quote or backslash.
constexpr const char* kCapsuleName = "Example capsule";

// Flushing after each line keeps progress visible through a pipe while a later call blocks.
void say(const std::string& line) {
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
}

// Counts what the host's library-change listener hears. The listener may be called on another thread
// up to the moment it is reset, so it shares the counter rather than point at it.
class ChangeCounter : public std::enable_shared_from_this<ChangeCounter> {
public:
    // The callback owns a share of the counter, so the counter must already be held by a
    // shared_ptr; otherwise shared_from_this throws. The counter does not store the listener, so
    // no ownership cycle arises.
    std::shared_ptr<LumoLibManager::LibraryChangeListener> listener() {
        return std::make_shared<LumoLibManager::LibraryChangeListener>([self = shared_from_this()] {
            std::lock_guard lock(self->_mutex);
            ++self->_changes;
            self->_changed.notify_all();
        });
    }
    int changes() {
        std::lock_guard lock(_mutex);
        return _changes;
    }
    // The count is tested before sleeping, so a change that came in earlier still counts: with
    // seen at 2 and the count already 3, this returns true at once. False means the bound passed
    // without a further change.
    bool waitForMoreThan(int seen, std::chrono::seconds bound) {
        std::unique_lock lock(_mutex);
        return _changed.wait_for(lock, bound, [&] { return _changes > seen; });
    }

private:
    std::mutex _mutex;
    std::condition_variable _changed;
    int _changes = 0;
};

void writeFile(const fs::path& path, const std::string& content) {
    // The temporary stream closes at the end of the statement, so the content has left its buffer
    // before the path is passed on. Binary mode keeps the PNG's 0x0a bytes from being translated
    // on Windows.
    std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
}

std::string utf8(const fs::path& path) {
    // In C++20 u8string gives char8_t text, which does not convert to std::string, hence the copy
    // by iterators.
    const std::u8string text = path.u8string();
    return std::string(text.begin(), text.end());
}

// A one-pixel PNG image.
std::string pngImage() {
    const unsigned char bytes[] = {0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 0x00, 0x00, 0x00, 0x0d,
                                   0x49, 0x48, 0x44, 0x52, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x01,
                                   0x08, 0x06, 0x00, 0x00, 0x00, 0x1f, 0x15, 0xc4, 0x89, 0x00, 0x00, 0x00,
                                   0x0d, 0x49, 0x44, 0x41, 0x54, 0x78, 0x9c, 0x63, 0xf8, 0xcf, 0xc0, 0xf0,
                                   0x1f, 0x00, 0x05, 0x00, 0x01, 0xff, 0x89, 0x99, 0x3d, 0x1d, 0x00, 0x00,
                                   0x00, 0x00, 0x49, 0x45, 0x4e, 0x44, 0xae, 0x42, 0x60, 0x82};
    // The length is passed explicitly because the image contains zero bytes; read as a C string it
    // would end after the first eight.
    return std::string(reinterpret_cast<const char*>(bytes), sizeof bytes);
}

// The SDK comes up and reaches the library process in the background; until then the queries answer
// nothing, so the default library is asked for again for a while.
std::string waitForDefaultLibrary(std::chrono::seconds bound) {
    const auto end = std::chrono::steady_clock::now() + bound;
    for (;;) {
        std::string id = LumoLibManager::GetDefaultLibraryID();
        // The time is checked after the query, so even a zero bound asks once. An empty id tells
        // the caller that time ran out.
        if (!id.empty() || std::chrono::steady_clock::now() > end) {
            return id;
        }
        std::this_thread::sleep_for(500ms);
    }
}

// Gives the first capsule with the example's name, or an empty string when there is none.
std::string findCapsule(const std::string& libraryId) {
    std::vector<std::string> ids;
    LumoLibManager::GetElementIDsForElementType(libraryId, LumoLibManager::kElementType_Capsule, ids);
    for (const std::string& id : ids) {
        if (LumoLibManager::GetElementName(libraryId, id) == kCapsuleName) {
            return id;
        }
    }
    return {};
}

// Reads the flag as it stands at the call. It starts false, so a callback that has not run counts
// as a failure.
bool reportOutcome(const char* what, const std::shared_ptr<bool>& outcome) {
    say(std::string(what) + (*outcome ? ": done" : ": failed"));
    return *outcome;
}

int drive(const fs::path& work, ChangeCounter& counter) {
    // A timeout here is not an error: the wait for the default library below decides whether the
    // run can go on.
    if (counter.waitForMoreThan(0, 20s)) {
        say("Library change reported: the SDK is up");
    }

    const std::string libraryId = waitForDefaultLibrary(60s);
    if (libraryId.empty()) {
        say("Default library: not found; is the library process reachable?");
        return 1;
    }
    std::vector<std::string> libraries;
    LumoLibManager::GetLibraryList(libraries);
    say("Libraries: " + std::to_string(libraries.size()));
    for (const std::string& id : libraries) {
        say("  " + LumoLibManager::GetLibraryNameFromLibraryID(id) + " (" + id + ")");
    }
    say("Default library: " + LumoLibManager::GetLibraryNameFromLibraryID(libraryId) + " (" + libraryId +
        ")");

    // Taken before the capsule is touched. If it were read after the add or update, a change
    // reported during that call would already be included and the final wait could time out.
    const int changesBefore = counter.changes();
    // The flag lives on the heap and the callback holds a share of it, so a callback that outlives
    // this function still writes to valid memory.
    auto outcome = std::make_shared<bool>(false);
    auto record =
        std::make_shared<LumoLibManager::CapsuleCallback>([outcome](bool done) { *outcome = done; });
    std::string capsuleId = findCapsule(libraryId);
    // The clock's tick count sets this run's file names apart from earlier ones and also goes into
    // the JSON, so a replaced description differs from the previous one.
    const std::string stamp = std::to_string(std::chrono::system_clock::now().time_since_epoch().count());
    const fs::path json = work / ("scene-" + stamp + ".json");
    writeFile(json, std::string("{\"name\": \"") + kCapsuleName + "\", \"made\": " + stamp + "}");
    if (capsuleId.empty()) {
        const fs::path package = work / ("scene-" + stamp + ".vugraphic");
        const fs::path png = work / ("scene-" + stamp + ".png");
        writeFile(package, "an example graphic package");
        writeFile(png, pngImage());
        LumoLibManager::CreateCapsule(libraryId, kCapsuleName, utf8(package), utf8(json), utf8(png), "", 3,
                                      true, record);
        if (!reportOutcome("Capsule added from files", outcome)) {
            return 1;
        }
        // The callback carries only success or failure, so the new capsule's id is found by its
        // name.
        capsuleId = findCapsule(libraryId);
    } else {
        say("Capsule found from an earlier run (" + capsuleId + ")");
        LumoLibManager::UpdateCapsuleJson(libraryId, capsuleId, utf8(json), record);
        if (!reportOutcome("Capsule's JSON description replaced", outcome)) {
            return 1;
        }
    }
    if (capsuleId.empty()) {
        say("Capsule: not listed in the default library");
        return 1;
    }
    say("Element: " + LumoLibManager::GetElementName(libraryId, capsuleId) + " (" + capsuleId + ")");
    say("  primary path: " + LumoLibManager::GetPrimaryPath(libraryId, capsuleId));
    say("  alternate path: " + LumoLibManager::GetAlternatePath(libraryId, capsuleId));
    say("  rendition path (" + LumoLibManager::kMimeType_ImagePNG +
        "): " + LumoLibManager::GetRenditionPath(libraryId, capsuleId, LumoLibManager::kMimeType_ImagePNG));

    // The listener receives no details, so any library change after changesBefore was read
    // satisfies this wait, whichever element it concerns.
    const bool heard = counter.waitForMoreThan(changesBefore, 10s);
    say(heard ? "Library change reported: the capsule changed" : "Library change: not reported");
    return heard ? 0 : 1;
}

int run(const fs::path& work) {
    fs::create_directories(work);
    const auto counter = std::make_shared<ChangeCounter>();
    // The listener is set before Initialize so that the first change cannot be missed, and reset
    // before Terminate. The status is held until both have run, so a failed drive still shuts the
    // SDK down.
    LumoLibManager::SetLibraryChangeListener(counter->listener());
    LumoLibManager::Initialize();
    say("Initialize: the SDK starts and launches the library process");
    const int status = drive(work, *counter);
    LumoLibManager::ResetLibraryChangeListener();
    LumoLibManager::Terminate();
    say("Terminate: the SDK has stopped");
    return status;
}

} // namespace

int main(int argc, char** argv) {
    fs::path work = fs::temp_directory_path() / "lumo-example-host";
    for (int i = 1; i < argc; ++i) {
        // A trailing "--work" without a folder fails this test and ends in the usage message with
        // exit code 2, apart from drive's 0 and 1. When the option is repeated, the last folder
        // wins.
        if (std::string(argv[i]) == "--work" && i + 1 < argc) {
            work = fs::path(argv[++i]);
        } else {
            std::fprintf(stderr, "usage: lumo_example_host [--work <folder>]\n");
            return 2;
        }
    }
    return run(work);
}
