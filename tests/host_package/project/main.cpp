// Uses what the installed host layer exports, before any start-up: every query answers at once.

#include <LumoLibManager/LumoLibManager.h>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace {

int failures = 0;

void check(bool condition, const char* what) {
    if (!condition) {
        std::fprintf(stderr, "failed: %s\n", what);
        ++failures;
    }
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

    std::printf(failures == 0 ? "outside host: ok\n" : "outside host: %d failures\n", failures);
    return failures == 0 ? 0 : 1;
}
