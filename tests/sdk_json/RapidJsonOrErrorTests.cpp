/*
 * Exercises a holder that carries either a parsed RapidJSON document, with one value inside it, or
 * an error. The state lives in a shared RapidJsonOrErrorImpl, which the factory functions build
 * and RapidJsonOrError wraps. A caller is expected to ask isValid first: on an invalid holder
 * error() explains the cause, while the reading methods throw.
 */
#include "json/RapidJsonOrError.h"
#include <OrvexMox/Error.h>
#include <gtest/gtest.h>
#include <orvexLumoLib/Error.h>

using namespace _orvexLumoLib;

namespace {

// A failed parse is not reported here; it stays recorded in the document, which is how the tests
// obtain holders with a parse error.
std::shared_ptr<rapidjson::Document> documentOf(const char* text) {
    auto document = std::make_shared<rapidjson::Document>();
    document->Parse(text);
    return document;
}

// The thrown error is the same general one, code 30, whatever the holder's own error is, so a
// holder made with code 21 passes here too. ADD_FAILURE does not stop the loop, and the remaining
// readers are still tried.
void expectNotValidOnEveryRead(const RapidJsonOrError& holder) {
    const std::function<void()> reads[] = {
        [&] { holder.document(); },
        [&] { holder.value(); },
        [&] { holder.heldValue(); },
        [&] { holder.checkedImpl(); },
    };
    for (const auto& read : reads) {
        try {
            read();
            ADD_FAILURE() << "an invalid holder gave a read";
        } catch (const std::shared_ptr<OrvexMox::Error>& error) {
            EXPECT_EQ(error->domain(), kLumoLibrariesErrorDomain);
            EXPECT_EQ(error->code(), 30);
            EXPECT_EQ(error->description(), "RapidJsonValue is not valid");
        }
    }
}

} // namespace

TEST(RapidJsonOrError, ValidHolderGivesItsDocumentAndValue) {
    const auto document = documentOf(R"({"list":[null,2]})");
    const RapidJsonOrError holder(RapidJsonOrErrorImpl::fromDocument(document));
    ASSERT_TRUE(holder.isValid());
    EXPECT_FALSE(holder.error());
    // Asked twice on purpose: the first call must not create and keep an error on a valid holder.
    EXPECT_FALSE(holder.error());
    EXPECT_EQ(holder.document(), document);
    // A RapidJSON Document is itself the root Value, so the addresses must match, which also shows
    // that nothing was copied.
    EXPECT_EQ(&holder.value(), static_cast<const rapidjson::Value*>(document.get()));

    // A holder over one element of the document gives that element, a null one too.
    const auto& list = (*document)["list"];
    const RapidJsonOrError element(RapidJsonOrErrorImpl::fromDocumentAndValue(document, &list[0]));
    ASSERT_TRUE(element.isValid());
    EXPECT_EQ(&element.value(), &list[0]);
    EXPECT_TRUE(element.value().IsNull());
    EXPECT_EQ(element.heldValue(), &list[0]);

    const RapidJsonOrError copy = holder;
    // Copying a holder shares the implementation, and with it the document and the error.
    EXPECT_EQ(copy.impl, holder.impl);
}

TEST(RapidJsonOrError, InvalidHoldersExplainThemselves) {
    struct Case {
        const char* name;
        std::shared_ptr<RapidJsonOrErrorImpl> impl;
        int code;
        const char* description;
    };
    // The code in the text is RapidJSON's own number, 3 for an invalid value, and the position is
    // its byte offset: in [1,} the brace at offset 3 stands where a value should. A null document
    // is told apart from one that failed to parse.
    const Case cases[] = {
        {"parse error", RapidJsonOrErrorImpl::fromDocument(documentOf("x")), 30,
         "RapidJsonValue:: parse error Code: 3 json err position: 0"},
        {"later parse error", RapidJsonOrErrorImpl::fromDocument(documentOf("[1,}")), 30,
         "RapidJsonValue:: parse error Code: 3 json err position: 3"},
        {"no document", RapidJsonOrErrorImpl::fromDocument(nullptr), 30, "RapidJsonValue:: not intialized"},
        {"error code", RapidJsonOrErrorImpl::fromErrorCode(21, "response is null"), 21, "response is null"},
    };
    for (const auto& c : cases) {
        const RapidJsonOrError holder(c.impl);
        EXPECT_FALSE(holder.isValid()) << c.name;
        const auto error = holder.error();
        ASSERT_TRUE(error) << c.name;
        EXPECT_EQ(error->code(), c.code) << c.name;
        EXPECT_EQ(error->description(), c.description) << c.name;
        EXPECT_EQ(holder.error(), error) << c.name << ": the error is made once";
        expectNotValidOnEveryRead(holder);
    }

    const auto given = createErrorWithMessage(kErrorJsonParseFailed, "given", nullptr);
    const RapidJsonOrError fromError(RapidJsonOrErrorImpl::fromError(given));
    EXPECT_FALSE(fromError.isValid());
    // An error handed in comes back as the same object, with its own code and no wrapping.
    EXPECT_EQ(fromError.error(), given);
    EXPECT_TRUE(fromError.impl->value->IsNull());

    const auto automatic = RapidJsonOrError::fromErrorCode(21);
    ASSERT_TRUE(automatic);
    EXPECT_FALSE(automatic->isValid());
    EXPECT_EQ(automatic->error()->code(), 21);
    EXPECT_EQ(automatic->error()->description(), "Auto-created from error Code");
    // The value pointer of an errored holder is not null but points to the shared empty value, so
    // code that goes straight to impl->value reads a JSON null.
    EXPECT_EQ(automatic->impl->value, &RapidJsonOrError::emptyValue());
}
