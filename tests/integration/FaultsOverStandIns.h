#pragma once

// The manager over the stand-ins, with the library process that the SDK launches through the end-point
// registry in fault mode: the test reaches the process it runs (its port, its faults, its process id) and
// may kill it as a crash would.

#include "ManagerOverStandIns.h"
#include "manager/BackEndRequests.h"

#include <OrvexMox/Error.h>
#include <algorithm>
#include <chrono>
#include <orvexLumoLib/Library.h>
#include <rapidjson/document.h>
#include <string>

namespace integration_test {

// Every pending call is answered within this bound of its fault, which no working answer comes near and
// no time-out of the SDK reaches.
inline constexpr std::chrono::milliseconds kAnswerBound{4000};

// What a call answered, and how long it took to answer.
template <class T>
struct Timed {
    ValueOrError<T> result;
    std::chrono::milliseconds took;
};

template <class T>
Timed<T> timed(std::future<ValueOrError<T>> future, std::chrono::milliseconds bound = 20s) {
    const auto begin = std::chrono::steady_clock::now();
    ValueOrError<T> result = await(std::move(future), bound);
    return {std::move(result),
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - begin)};
}

inline constexpr char kGraphicElement[] = "application/vnd.orvex.element.graphic+mox";

// The string member `key` of a JSON object text; empty when there is none.
inline std::string stringMember(const std::string& json, const char* key) {
    rapidjson::Document document;
    document.Parse(json.c_str());
    return document.IsObject() && document.HasMember(key) && document[key].IsString()
               ? document[key].GetString()
               : std::string();
}

// The names of the records in the array `key` of what the service answers to GET `target`, sorted, each
// as often as the service holds it.
inline std::vector<std::string> namesListed(lumo::test::HttpClient& http, const std::string& target,
                                            const char* key) {
    rapidjson::Document document;
    const std::string body = http.send("GET", target).body;
    document.Parse(body.c_str());
    std::vector<std::string> names;
    if (document.IsObject() && document.HasMember(key) && document[key].IsArray()) {
        for (const auto& record : document[key].GetArray()) {
            names.emplace_back(record["name"].GetString());
        }
    }
    std::sort(names.begin(), names.end());
    return names;
}

// Short waits between the tries of the library list while it lives, then the waits there were.
class ShortListRetries {
public:
    ShortListRetries()
        : previous_(listRetryDelayUnit()) {
        setListRetryDelayUnit(100ms);
    }
    ~ShortListRetries() { setListRetryDelayUnit(previous_); }
    ShortListRetries(const ShortListRetries&) = delete;
    ShortListRetries& operator=(const ShortListRetries&) = delete;

private:
    const std::chrono::milliseconds previous_;
};

class FaultsOverStandIns : public ManagerOverStandIns {
protected:
    // The processes the SDK launches take the harness's token from the environment, which the messaging
    // threads pass on to the programs they start.
    static void SetUpTestSuite() {
        standins_test::setEnvironment("ORVEX_LIBS_SERVICE_TOKEN", lumo::test::LibraryProcess::kToken);
    }

    // The end point "LIBS" launches the stand-in in fault mode, writing its port where the test reads it.
    void registerFaultyLibraryProcess(std::vector<std::string> extraArguments = {}) {
        std::vector<std::string> arguments{"--fault-mode", "--port-file",      portFile().string(),
                                           "--log-file",   logFile().string(), "--poll-timeout-ms",
                                           "1000",         "--stop-grace-ms",  "1500"};
        arguments.insert(arguments.end(), extraArguments.begin(), extraArguments.end());
        registerLibraryProcess(arguments);
    }

    // The manager as a host sees it, with the defaults of its public operations.
    orvexLumoLib::Manager& sdk() { return *manager; }

    std::shared_ptr<orvexLumoLib::Library> newLibrary(const char* name) {
        auto added = await(sdk().addLibrary(name));
        EXPECT_TRUE(added.isValid()) << codeOf(added);
        return added.isValid() ? added.value() : nullptr;
    }

    // An element made at the service with a file of content, as another client makes it: its record.
    std::string addElementAtService(const orvexLumoLib::Library& library, const std::string& name) {
        const fs::path file = files.path() / (name + ".png");
        lumo::test::writeFile(file, "content of " + name);
        const auto text = file.generic_u8string();
        const std::string made =
            service()
                .send("POST", "/libraries/" + library.id() + "/elements",
                      R"({"name":")" + name + R"(","type":")" + kGraphicElement +
                          R"(","representations":[{"type":"image/png","source":{"path":")" +
                          std::string(text.begin(), text.end()) + R"("},"relationship":"primary"}]})")
                .body;
        EXPECT_FALSE(stringMember(made, "id").empty()) << made;
        return made;
    }

    fs::path portFile() const { return files.path() / "port"; }
    fs::path logFile() const { return files.path() / "library-process.log"; }

    // A client of the library process that runs now; its port is read once it is known.
    lumo::test::HttpClient service() {
        uint16_t port = 0;
        EXPECT_TRUE(standins_test::eventually([&] {
            std::error_code ec;
            if (!fs::exists(portFile(), ec)) {
                return false;
            }
            const std::string text = lumo::test::readFile(portFile());
            port = text.empty() ? 0 : static_cast<uint16_t>(std::stoi(text));
            return port != 0;
        }));
        return lumo::test::HttpClient(port, lumo::test::LibraryProcess::kToken);
    }

    // Scripts a fault into the library process that runs now.
    void addFault(const std::string& rule) {
        const lumo::test::HttpAnswer answer = service().send("POST", "/_test/faults", rule);
        ASSERT_EQ(answer.status, 200) << rule << " -> " << answer.body;
    }

    void clearFaults() { ASSERT_EQ(service().send("DELETE", "/_test/faults").status, 200); }

    // Waits until a request of `method` to `path` has met a fault of `action` (the library processes
    // log each one), so that the test acts while the request is held.
    bool faultMet(const std::string& action, const std::string& method, const std::string& path) {
        const std::string line = "fault " + action + ": " + method + " " + path + "\n";
        return standins_test::eventually([&] {
            std::error_code ec;
            return fs::exists(logFile(), ec) &&
                   lumo::test::readFile(logFile()).find(line) != std::string::npos;
        });
    }

    // Ends the library process the manager talks to, as a crash would; the next one writes its port anew.
    void killLibraryProcess() {
        const std::set<uint64_t> processes = libraryProcessesHeard();
        ASSERT_EQ(processes.size(), 1u) << "one library process runs";
        std::error_code ec;
        fs::remove(portFile(), ec);
        ASSERT_TRUE(standins_test::killProcess(*processes.begin()));
        killed.insert(*processes.begin());
    }

    // Whether a library process other than those killed has answered the manager.
    bool relaunched() const {
        for (const uint64_t process : libraryProcessesHeard()) {
            if (!killed.contains(process)) {
                return true;
            }
        }
        return false;
    }

    // Repeats `call` until it succeeds, for the manager to find the relaunched process.
    template <class T, class Call>
    ValueOrError<T> onceRecovered(Call call) {
        ValueOrError<T> result(predefinedError(kErrorNone));
        standins_test::eventually([&] {
            result = await(call(), 10s);
            if (!result.isValid()) {
                std::this_thread::sleep_for(100ms); // each try is a request
            }
            return result.isValid();
        });
        return result;
    }

    lumo::test::TempFolder files;
    std::set<uint64_t> killed;
};

} // namespace integration_test
