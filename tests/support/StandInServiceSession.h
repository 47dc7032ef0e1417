#pragma once

// An HTTP session to a running stand-in library process, with the headers the SDK sends it, for tests
// that drive libraries, groups, elements and representations over the real service without the manager.

#include "LibraryProcessHarness.h"

#include <OrvexMox/HTTPSession.h>
#include <OrvexMox/HTTPSessionCommons.h>
#include <gtest/gtest.h>
#include <memory>
#include <rapidjson/document.h>
#include <string>

namespace standInService {

inline std::shared_ptr<OrvexMox::HTTPSession> sessionTo(const lumo::test::LibraryProcess& process,
                                                        const char* clientName) {
    auto session =
        OrvexMox::createHTTPSession("http://127.0.0.1:" + std::to_string(process.port()), "", clientName);
    if (session) {
        session->setDefaultHeader("token", lumo::test::LibraryProcess::kToken);
        session->setDefaultHeader("x-client-version", "3");
    }
    return session;
}

// A JSON text the service answered, parsed; a text that does not parse fails the test.
inline rapidjson::Document parsedAnswer(const std::string& text) {
    rapidjson::Document document;
    document.Parse(text.c_str(), text.size());
    EXPECT_FALSE(document.HasParseError()) << text;
    return document;
}

// The library's elements as the service lists them at GET /libraries/<id>/elements (its record carries
// none): the list's array. Any other answer fails the test with what came back and reads as an empty
// array, so that the checks that follow fail in turn instead of reading a member that is not there.
inline rapidjson::Document elementsAtService(lumo::test::HttpClient& http, const std::string& libraryId) {
    const std::string target = "/libraries/" + libraryId + "/elements";
    const auto answer = http.send("GET", target);
    rapidjson::Document list;
    list.Parse(answer.body.c_str(), answer.body.size());
    rapidjson::Document elements(rapidjson::kArrayType);
    if (answer.status == 200 && !list.HasParseError() && list.IsObject()) {
        const auto found = list.FindMember("elements");
        if (found != list.MemberEnd() && found->value.IsArray()) {
            elements.CopyFrom(found->value, elements.GetAllocator());
            return elements;
        }
    }
    ADD_FAILURE() << "GET " << target << " did not list elements: " << answer.status << " " << answer.body;
    return elements;
}

} // namespace standInService
