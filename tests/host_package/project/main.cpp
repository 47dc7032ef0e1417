// Uses what the installed host layer exports: before any start-up, where every query answers at once, and,
// when the environment names a messaging home, against the library process that home's registry names.

#include <LumoLibManager/LumoLibManager.h>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

int failures = 0;

void check(bool condition, const char* what) {
    if (!condition) {
        std::fprintf(stderr, "failed: %s\n", what);
        ++failures;
    }
}

// The road of a host: start, add a library, find it in the list, stop.
void againstTheLibraryProcess() {
    using namespace LumoLibManager;
    // The listener is called once the SDK has started; a start-up that fails says why in the SDK's log.
    auto started = std::make_shared<std::promise<void>>();
    auto once = std::make_shared<std::once_flag>();
    SetLibraryChangeListener(std::make_shared<LibraryChangeListener>(
        [started, once] { std::call_once(*once, [&] { started->set_value(); }); }));
    Initialize();
    if (started->get_future().wait_for(std::chrono::seconds(15)) != std::future_status::ready) {
        check(false, "the SDK started (its log says why not)");
        Terminate();
        return;
    }
    // The first request launches the library process: until it answers, and for a call that outlasts its
    // bound, the answer is empty.
    std::string id;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while ((id = AddNewLibrary("Outside host")).empty() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(250));
    check(!id.empty(), "AddNewLibrary answers the new library's id");
    std::vector<std::string> ids;
    GetLibraryList(ids);
    check(std::find(ids.begin(), ids.end(), id) != ids.end(), "the new library is listed");
    check(GetLibraryNameFromLibraryID(id) == "Outside host", "the library's name");
    ResetLibraryChangeListener();
    Terminate();
}

} // namespace

int main() {
    using namespace LumoLibManager;
    check(kElementType_Capsule == "application/vnd.orvex.element.graphic+mox", "an exported constant");
    check(kMimeType_AudioXAIFF == "audio/x-aiff", "another exported constant");

    std::vector<std::string> ids;
    GetLibraryList(ids);
    check(ids.empty(), "no libraries before Initialize");
    check(GetDefaultLibraryID().empty(), "no default library before Initialize");

    ErrorCode downloaded = Success;
    DownloadElementPrimaryRepresentation(
        "cloud-asset://example/x",
        std::make_shared<PathCallback>([&](ErrorCode code, const std::string&) { downloaded = code; }));
    check(downloaded == UnknownError, "a download before Initialize answers at once");

    const StockAudioAssetData asset("Track", 7, "stock-7", "drums", "Artist", "Album", false, true, 60, 120,
                                    2, "mp3", "audio/mpeg", 320, 44100, "https://stock.example/p.mp3", 22050,
                                    "/tmp/p.mp3", Standard, "https://stock.example/l.mp3");
    ErrorCode created = Success;
    CreateStockAudioElement("library", asset,
                            std::make_shared<ElementDataCallback>(
                                [&](ErrorCode code, const LibraryElementData&) { created = code; }));
    check(asset.contentId == 7 && asset.licenseType == Standard, "the record's fields");
    check(created == LibraryNotFound, "no library before Initialize");

    if (const char* home = std::getenv("CORVID_MESSAGING_HOME"); home && *home)
        againstTheLibraryProcess();

    std::printf(failures == 0 ? "outside host: ok\n" : "outside host: %d failures\n", failures);
    return failures == 0 ? 0 : 1;
}
