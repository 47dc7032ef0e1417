#pragma once

#include "../support/StandInServiceSession.h"
#include "LibraryProcessHarness.h"

#include <gtest/gtest.h>
#include <memory>
#include <rapidjson/document.h>
#include <string>
#include <vector>

namespace lumo::test {

// Parses or fails the test.
inline rapidjson::Document parseJson(const std::string& text) {
    rapidjson::Document doc;
    doc.Parse(text.c_str(), text.size());
    if (doc.HasParseError())
        ADD_FAILURE() << "not JSON: " << text;
    return doc;
}

// The member, or a null value when there is none (never an assertion of the parser).
inline const rapidjson::Value& at(const rapidjson::Value& v, const std::string& key) {
    static const rapidjson::Value kNull;
    if (!v.IsObject())
        return kNull;
    auto it = v.FindMember(key.c_str());
    return it == v.MemberEnd() ? kNull : it->value;
}

inline std::string str(const rapidjson::Value& v, const char* key) {
    if (!v.IsObject() || !v.HasMember(key) || !v[key].IsString())
        return "<missing " + std::string(key) + ">";
    return v[key].GetString();
}

inline std::string wire(const std::filesystem::path& p) {
    auto s = p.generic_u8string();
    return std::string(s.begin(), s.end());
}

inline constexpr const char* kGraphic = "application/vnd.orvex.element.graphic+mox";

// One library process on a fresh data folder, and a client for it.
class ServiceFixture : public ::testing::Test {
protected:
    std::filesystem::path data() const { return temp.path() / "data"; }

    void start(std::vector<std::string> args = {}) {
        http.reset();
        process.reset();
        process = std::make_unique<LibraryProcess>(data(), std::move(args));
        process->waitUntilReady();
        http = std::make_unique<HttpClient>(process->client());
    }

    // Sends and checks the status; the answer's JSON.
    rapidjson::Document call(const std::string& method, const std::string& target,
                             const std::string& body = {}, int expected = 200) {
        HttpAnswer a = http->send(method, target, body);
        EXPECT_EQ(a.status, expected) << method << " " << target << " " << body << " -> " << a.body;
        return parseJson(a.body);
    }

    // The library's elements as the service lists them.
    rapidjson::Document elementsOf(const std::string& lib) {
        return standInService::elementsAtService(*http, lib);
    }

    std::string makeLibrary(const std::string& name) {
        return str(call("POST", "/libraries", R"({"name":")" + name + R"(","unknown":{"toolkit#id":""}})"),
                   "id");
    }

    // An element with one primary representation made from a new file of the given content.
    rapidjson::Document makeElement(const std::string& lib, const std::string& name,
                                    const std::string& content, bool move = false) {
        auto file = temp.path() / (name + ".png");
        writeFile(file, content);
        std::string path = wire(file);
        return call(
            "POST", "/libraries/" + lib + "/elements",
            R"({"name":")" + name + R"(","type":")" + kGraphic +
                R"(","force":false,"tags":["t"],"representations":[{"type":"image/png","custom_data":{},"source":{"path":")" +
                path + (move ? R"(","moveFile":true)" : R"(")") +
                R"(},"relationship":"primary"}],"custom_data":{"ns#k":{"v":1}}})");
    }

    TempFolder temp;
    std::unique_ptr<LibraryProcess> process;
    std::unique_ptr<HttpClient> http;
};

} // namespace lumo::test
