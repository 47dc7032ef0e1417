// The messaging misleading the manager: the library process's own messages sent from another end point,
// and an answer of the library process that names a service away from this machine. Neither moves the
// manager off the genuine service, and no call waits past its bound.

#include "FaultsOverStandIns.h"

#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

namespace {

using namespace integration_test;

std::string queryResponse(const std::string& hostname, const std::string& token) {
    rapidjson::StringBuffer buffer;
    rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
    writer.StartObject();
    writer.Key("serviceHostname");
    writer.String(hostname.c_str());
    writer.Key("serviceToken");
    writer.String(token.c_str());
    writer.Key("updateRequired");
    writer.String("");
    for (const char* version : {"apiVersion", "apiMinVersion", "apiMaxVersion"}) {
        writer.Key(version);
        writer.Int64(version == std::string("apiMinVersion") ? 6 : 15);
    }
    writer.EndObject();
    return buffer.GetString();
}

class MessagingFaults : public FaultsOverStandIns {
protected:
    std::string peerEntry(const std::string& endpoint, const std::string& connectsAs) {
        return standins_test::jsonString(endpoint) + ": {\"program\": " +
               standins_test::jsonString(standins_test::helperProgram("corvid_test_peer").string()) +
               ", \"arguments\": [" + standins_test::jsonString(connectsAs) + "]}";
    }

    bool peerReady(const std::string& name) {
        return heard
            .waitFor([&](const standins_test::Received& message) {
                return message.type == "test.Ready" && message.payload == name;
            })
            .has_value();
    }

    // Has the peer `name` send a message of `type`; returns once the peer has sent it.
    void sendAs(const std::string& name, const std::string& type, const std::string& payload) {
        ASSERT_EQ(standins_test::sendText(dispatcher, "test.Send", name + "\n" + type + "\n" + payload),
                  corvid::kCorvidMessageNoError);
        ASSERT_EQ(standins_test::sendText(dispatcher, "test.Echo", name), corvid::kCorvidMessageNoError);
        ASSERT_TRUE(heard.waitFor([&](const standins_test::Received& message) {
            return message.type == "test.EchoReply" && message.payload == name + ":" + name;
        }));
    }

    void TearDown() override {
        if (dispatcher) {
            standins_test::sendText(dispatcher, "test.Quit", "");
        }
        FaultsOverStandIns::TearDown();
    }
};

// Another end point may send the messages the library process sends: a query answer that names its own
// service, the announcements of an end and a start. The manager believes none of them.
TEST_F(MessagingFaults, TheLibraryProcessMessagesOfAnotherEndPointAreIgnored) {
    registerFaultyLibraryProcess();
    const std::string registry = lumo::test::readFile(home.path() / "endpoints.json");
    home.writeRegistry(registry.substr(0, registry.rfind('}')) + ", " + peerEntry("EDITOR", "EDITOR") + "}");
    initialize();
    const LibraryResult added = await(addLibrary("Genuine"));
    ASSERT_TRUE(added.isValid()) << codeOf(added);
    ASSERT_TRUE(ipcc->launchEndpoint("EDITOR", false, ""));
    ASSERT_TRUE(peerReady("EDITOR"));

    // A service of the poser's own, which would see every request the manager sent it.
    lumo::test::TempFolder posersData;
    lumo::test::LibraryProcess posers(posersData.path());
    posers.waitUntilReady();
    sendAs("EDITOR", kQueryResponseMessageType,
           queryResponse("http://127.0.0.1:" + std::to_string(posers.port()),
                         lumo::test::LibraryProcess::kToken));
    sendAs("EDITOR", kServiceShutdownNotificationMessageType, "");
    sendAs("EDITOR", kServiceInitializedMessageType, "");

    const LibraryResult fetched = await(fetchLibrary(added.value().id()));
    ASSERT_TRUE(fetched.isValid()) << codeOf(fetched);
    EXPECT_EQ(fetched.value().name(), "Genuine");
    EXPECT_EQ(codeOf(await(addLibrary("Still Genuine"))), kErrorNone);
    lumo::test::HttpClient posersClient = posers.client();
    EXPECT_EQ(posersClient.send("GET", "/libraries").body.find("Genuine"), std::string::npos)
        << "nothing reached the poser's service";
    EXPECT_EQ(libraryProcessesHeard().size(), 1u) << "the library process was not launched again";
    EXPECT_EQ(backEndState(), State::kConnected);
}

// The library process itself names a service on another machine: the manager sends nothing there and
// fails what waits with code 43; its next answer, naming this machine, connects it.
TEST_F(MessagingFaults, AQueryAnswerNamingARemoteServiceIsRefused) {
    lumo::test::LibraryProcess genuine(data.path());
    genuine.waitUntilReady();
    home.writeRegistry("{" + peerEntry("LIBS", "LIBS") + "}");
    initialize();

    auto waiting = fetchLibraries();
    ASSERT_TRUE(peerReady("LIBS"));
    const auto begin = std::chrono::steady_clock::now();
    sendAs("LIBS", kQueryResponseMessageType,
           queryResponse("http://libraries.example.net:80", lumo::test::LibraryProcess::kToken));
    const LibrariesResult refused = await(std::move(waiting));
    EXPECT_EQ(codeOf(refused), kErrorProcessInfoUnresolved);
    EXPECT_LT(std::chrono::steady_clock::now() - begin, kAnswerBound);
    EXPECT_NE(backEndState(), State::kConnected);

    auto next = fetchLibraries();
    sendAs("LIBS", kQueryResponseMessageType,
           queryResponse("http://127.0.0.1:" + std::to_string(genuine.port()),
                         lumo::test::LibraryProcess::kToken));
    const LibrariesResult listed = await(std::move(next));
    EXPECT_TRUE(listed.isValid()) << codeOf(listed);
    EXPECT_EQ(backEndState(), State::kConnected);
}

} // namespace
