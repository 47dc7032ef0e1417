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

} // namespace standInService
