// Sends arbitrary bodies to the stand-in library process's service, one request per input on a fresh
// copy of one small state (a library with a group and an element): every answer must be a JSON text
// with a status the service gives, and a request that is refused must leave the state as it was.
//
// The first byte picks the request; the rest is its body. Representation file sources are taken out
// of bodies that parse, so that the service never copies or moves a file outside its own folder.

#include "FuzzCheck.h"
#include "Json.h"
#include "Records.h"
#include "Service.h"
#include "Settings.h"
#include "Store.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <unistd.h>

using namespace lumo::libproc;
namespace fs = std::filesystem;

namespace {

constexpr char kToken[] = "fuzz-token";

// Removes every "source" member that names a file, at any depth.
void dropFileSources(json::Value& value) {
    if (value.IsArray()) {
        for (auto& item : value.GetArray())
            dropFileSources(item);
        return;
    }
    if (!value.IsObject())
        return;
    for (rapidjson::SizeType i = 0; i < value.MemberCount();) {
        const auto member = value.MemberBegin() + i;
        if (member->name == "source" && member->value.IsObject() && member->value.HasMember("path")) {
            value.EraseMember(member);
        } else {
            dropFileSources(member->value);
            ++i;
        }
    }
}

std::string withoutFileSources(const std::string& body) {
    rapidjson::Document document;
    if (!json::parse(body, document))
        return body;
    dropFileSources(document);
    return json::compact(document);
}

struct Fixture {
    Settings settings;
    SilentMessenger messenger;
    std::string state;
    std::string library, element, group;

    Fixture() {
        const fs::path shared("/dev/shm");
        const fs::path root = fs::is_directory(shared) ? shared : fs::temp_directory_path();
        settings.dataFolder = root / ("library-process-fuzz-" + std::to_string(::getpid()));
        fs::remove_all(settings.dataFolder);
        settings.lookupRoot = settings.dataFolder;
        settings.pollTimeoutMs = 0;

        Store store(settings, messenger);
        store.load();
        Service service(store, settings, kToken);
        service.setReady();
        library = idOf(send(service, "POST", "/libraries", R"({"name":"L","custom_data":{"ns#a":1}})"));
        group =
            idOf(send(service, "POST", "/libraries/" + library + "/groups", R"({"name":"G","order":"k"})"));
        element = idOf(send(service, "POST", "/libraries/" + library + "/elements",
                            R"({"name":"E","type":"t","tags":["x"],"representations":[{"type":"image/png",)"
                            R"("source":{"url":"https://example.invalid/e.png","createLink":true}}]})"));
        send(service, "PUT", "/libraries/" + library + "/elements/" + element,
             R"({"groups":{"$default":[{"id":")" + group + R"(","order":"n"}]}})");
        state = snapshot(store);
    }

    // The fixture is a static that ends at the process's exit: its folder goes with it. (A handler
    // registered with atexit while the static was being made would run after the static has ended.)
    ~Fixture() {
        std::error_code ignored;
        fs::remove_all(settings.dataFolder, ignored);
    }
    Fixture(const Fixture&) = delete;
    Fixture& operator=(const Fixture&) = delete;

    static Fixture& instance() {
        static Fixture fixture;
        return fixture;
    }

    static Response send(Service& service, const std::string& method, const std::string& target,
                         const std::string& body) {
        Request request;
        request.method = method;
        request.target = target;
        request.token = kToken;
        request.hasToken = true;
        request.body = body;
        request.fromLoopback = true;
        return service.handle(request);
    }

    static std::string idOf(const Response& response) {
        rapidjson::Document document;
        require(response.status == 200 && json::parse(response.body, document), "the fixture is made");
        return json::getString(document, "id");
    }

    static std::string snapshot(Store& store) {
        return store.update([&](Model& model, Change&) {
            return stateText(model, {store.records().domain, store.records().contentFolder, true});
        });
    }

    // A store that starts from the fixture's state.
    std::unique_ptr<Store> freshStore() {
        fs::create_directories(settings.dataFolder);
        std::ofstream(settings.dataFolder / "state.json", std::ios::binary | std::ios::trunc) << state;
        auto store = std::make_unique<Store>(settings, messenger);
        store->load();
        return store;
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0)
        return 0;
    Fixture& f = Fixture::instance();
    const std::string lib = "/libraries/" + f.library;
    const struct {
        const char* method;
        std::string target;
    } requests[] = {
        {"POST", "/libraries"},
        {"PUT", lib},
        {"PUT", lib + "?preserve_modified=true"},
        {"PATCH", lib},
        {"POST", lib + "/elements"},
        {"PUT", lib + "/elements/" + f.element},
        {"POST", lib + "/groups"},
        {"PUT", lib + "/groups/" + f.group},
        {"POST", lib + "/elements/" + f.element + "/representations/x/report_usage"},
        {"POST", "/notifications/libraries"},
        {"POST", "/notifications/libraries/sync"},
    };
    const auto& chosen = requests[data[0] % std::size(requests)];
    const std::string body =
        withoutFileSources(std::string(reinterpret_cast<const char*>(data) + 1, size - 1));

    auto store = f.freshStore();
    const std::string before = Fixture::snapshot(*store);
    Service service(*store, f.settings, kToken);
    service.setReady();
    const Response response = Fixture::send(service, chosen.method, chosen.target, body);

    rapidjson::Document answer;
    require(json::parse(response.body, answer), "every answer is JSON");
    require(response.status == 200 || response.status == 400 || response.status == 404 ||
                response.status == 405,
            "the status is one the service gives for a body");
    if (response.status != 200) {
        require(answer.IsObject() && answer.HasMember("error"), "a refusal says why");
        require(Fixture::snapshot(*store) == before, "a refused request changes nothing");
    }
    return 0;
}
