#pragma once

// The stand-in library process on a fresh data folder, an SDK session to it in a shared data, and
// SDK objects for what the tests create at the service over plain HTTP: a library, and elements whose
// representations are made from the service's own records.

#include "../support/StandInServiceSession.h"
#include "LibraryProcessHarness.h"
#include "RepresentationFixture.h"
#include "element/ElementImpl.h"
#include "library/LibraryInternal.h"
#include "manager/ObjectFactory.h"
#include "records/BackEndElementInfo.h"

#include <OrvexMox/HTTPSession.h>
#include <OrvexMox/HTTPSessionCommons.h>
#include <rapidjson/document.h>

namespace reptest {

using lumo::test::HttpAnswer;
using lumo::test::LibraryProcess;
using lumo::test::TempFolder;

class ServiceTest : public ::testing::Test {
protected:
    void SetUp() override {
        process =
            std::make_unique<LibraryProcess>(temp.path() / "data", std::vector<std::string>{"--fault-mode"});
        process->waitUntilReady();
        auto session = standInService::sessionTo(*process, "representation-tests");
        ASSERT_TRUE(session);
        sharedData->setHttpSession(SharedData::ServiceSession(session));
        libraryId = answerMember(send("POST", "/libraries", R"({"name":"Representations"})"), "id");
        library = factoryCreateLibrary(sharedData, libraryId, "Representations", 1, 1,
                                       orvexLumoLib::Library::kNotShared, false, false, false);
    }

    HttpAnswer send(const std::string& method, const std::string& target, const std::string& body = {}) {
        return process->client().send(method, target, body);
    }
    static std::string answerMember(const HttpAnswer& answer, const char* key) {
        rapidjson::Document document;
        document.Parse(answer.body.c_str());
        EXPECT_EQ(answer.status, 200) << answer.body;
        return document.IsObject() && document.HasMember(key) && document[key].IsString()
                   ? document[key].GetString()
                   : std::string();
    }
    // Scripts the next answer of the service to a request for a path below /libraries/.
    void scriptNext(const std::string& rule) {
        EXPECT_EQ(send("POST", "/_test/faults", rule).status, 200) << rule;
    }

    // A file of the test's own folder, written with `content`.
    std::string writeContent(const std::string& name, const std::string& content) {
        const auto file = temp.path() / name;
        lumo::test::writeFile(file, content);
        const auto text = file.generic_u8string();
        return std::string(text.begin(), text.end());
    }

    // Creates the element at the service with `representationsJson` and answers its SDK object, in the
    // library, with representations made from the service's records. Their paths are left out, so that
    // the representations ask the service for them.
    std::shared_ptr<ElementImpl> createElement(const std::string& representationsJson) {
        const HttpAnswer answer = send("POST", "/libraries/" + libraryId + "/elements",
                                       R"({"name":"E","type":"application/vnd.orvex.element.graphic+mox",)"
                                       R"("representations":)" +
                                           representationsJson + "}");
        rapidjson::Document document;
        document.Parse(answer.body.c_str());
        EXPECT_EQ(answer.status, 200) << answer.body;
        const auto info = BackEndElementInfo::createFromJson(document);
        EXPECT_TRUE(info.isValid());
        if (!info.isValid()) {
            return nullptr;
        }
        auto element = std::make_shared<ElementImpl>(sharedData, info.value().id(), "E", info.value().type(),
                                                     1, 1, false, false);
        onMain(sharedData, [&] {
            element->_setParent(library);
            library->children[element->_storedId()] = element;
            for (const auto& record : info.value().representations()) {
                auto representation = RepresentationImpl::createFromBackEndInfo(sharedData, record);
                forgetPaths(*representation);
                element->_attachRepresentation(representation->sharedInternal(),
                                               relationshipFromString(record.relationship()));
            }
        });
        return element;
    }
    static void forgetPaths(RepresentationOmtq& representation) {
        representation._setPath("");
        for (const auto& child : representation.childList) {
            forgetPaths(*child);
        }
    }
    static std::shared_ptr<RepresentationImpl> primaryOf(const std::shared_ptr<ElementImpl>& element) {
        return implOf(element->primaryRepresentation());
    }

    TempFolder temp;
    std::unique_ptr<LibraryProcess> process;
    std::shared_ptr<SharedData> sharedData = makeSharedData();
    std::string libraryId;
    std::shared_ptr<LibraryInternal> library;
};

} // namespace reptest
