/*
 * Pins down how errors are made, compared, shared and carried in results. A numeric code leads to
 * a default message, createError or predefinedError turns the code into an error object, and
 * ValueOrError holds either a value or such an object. Pointer comparisons ask whether two holders
 * have the same object, while comparisons through `*` ask whether two objects mean the same error.
 * Predefined errors are shared by the whole process, so the tests also check that one holder can
 * neither change nor release them.
 */
#include <OrvexMox/MoxErrorUtilities.h>
#include <algorithm>
#include <gtest/gtest.h>
#include <orvexLumoLib/Error.h>
#include <orvexLumoLib/ValueOrError.h>
#include <string>
#include <vector>

using namespace _orvexLumoLib;
using orvexLumoLib::ValueOrError;

TEST(SdkErrorMessages, MessageOrDefaultOfTheCode) {
    // A null and an empty message both mean "use the default text of the code"; other text, as
    // with "x", replaces it.
    EXPECT_EQ(errorMessage(kErrorLibraryNotShared, nullptr),
              "Library is not the one which is shared with the user");
    EXPECT_EQ(errorMessage(kErrorLibraryNotShared, ""),
              "Library is not the one which is shared with the user");
    EXPECT_EQ(errorMessage(kErrorLibraryNotShared, "x"), "x");
    EXPECT_EQ(defaultErrorMessage(kErrorNotImplemented), "API is not yet implemented");
    EXPECT_EQ(defaultErrorMessage(kErrorCannotCopyPath), "FileSystem:Cannot copy path");
    EXPECT_EQ(defaultErrorMessage(kErrorCannotReadFile), "FileSystem:Cannot read file");
    EXPECT_EQ(defaultErrorMessage(kErrorObjectAlreadyInitialized),
              "Object is already initialized or initialization is in progress");
    EXPECT_EQ(defaultErrorMessage(kErrorOrderKeysInvalidSymbols),
              "Cannot generate string between strings if they contain invalid symbols, expecting [a..z]");
    // 0 and 82 lie just outside the range of codes with a text, 77 is a gap inside it, and the
    // negative codes show that the lookup is bounded below as well.
    for (const int32_t code : {0, 77, 82, 1000, -1, INT32_MIN}) {
        EXPECT_EQ(errorMessage(code, nullptr), "Unknown error reported") << code;
        EXPECT_EQ(errorMessage(code, ""), "Unknown error reported") << code;
    }
    // Passes only if 77 is the sole code from 1 to 81 without a text, so a message lost from the
    // table shows up here under its number.
    for (int32_t code = 1; code <= 81; ++code) {
        EXPECT_EQ(defaultErrorMessage(code) == "Unknown error reported", code == 77) << code;
    }
}

TEST(SdkErrors, CreatedErrorCarriesDomainCodeAndDefaultMessage) {
    const auto error = createError(kErrorObjectNotInitializedBeforeUse, {});
    ASSERT_TRUE(error);
    EXPECT_EQ(error->domain(), "OrvexLumoLibrariesErrorDomain");
    EXPECT_EQ(error->code(), 60);
    EXPECT_EQ(error->description(), "Object is not initialized before usage");
    EXPECT_TRUE(error->detail("any").empty());
    EXPECT_FALSE(error->underlyingError());
    const auto entries = error->descriptionEntries();
    // The whole collection is compared, so an error without cause or details must give these two
    // entries and no third.
    EXPECT_EQ(*entries,
              (OrvexMox::Error::DescriptionEntries{
                  {"error code", "60"}, {"description", "Object is not initialized before usage"}}));

    EXPECT_EQ(createErrorWithMessage(kErrorInvalidArgument, "id can't be null", {})->description(),
              "id can't be null");
    EXPECT_EQ(createErrorWithMessage(kErrorInvalidArgument, nullptr, {})->description(),
              "Argument supplied are invalid");

    const auto cause = OrvexMox::makeMoxError(OrvexMox::kMoxErrorReadFailed, "Failed to read file");
    // Compares pointers: the cause must be kept as the same object, not as an equal copy.
    EXPECT_EQ(createError(kErrorJsonParseFailed, cause)->underlyingError(), cause);
}

TEST(SdkErrors, DistinctObjectsOfOneCodeCompareEqual) {
    const auto a = createError(kErrorInvalidArgument, {});
    const auto b = createError(kErrorInvalidArgument, {});
    // The pointers differ although the objects are equal, so code that looks for a kind of error
    // has to compare the objects or their codes.
    EXPECT_NE(a, b);
    EXPECT_EQ(*a, *b);
    EXPECT_EQ(*a, *predefinedError(kErrorInvalidArgument));
    EXPECT_NE(*a, *createError(kErrorComponentDeleted, {}));
}

TEST(SdkErrors, FindLibraryErrorWalksTheChain) {
    const auto sdk = createError(kErrorHTTPConnectionError, {});
    const auto mox = OrvexMox::makeMoxError(OrvexMox::kMoxErrorHTTPFailed, "No HTTP response", sdk);
    // The outer error belongs to another domain, so the search goes on to its underlying error and
    // returns that very object. A chain without a library error, or an empty pointer, gives an
    // empty pointer.
    EXPECT_EQ(findLibraryError(mox), sdk);
    EXPECT_EQ(findLibraryError(sdk), sdk);
    EXPECT_FALSE(findLibraryError(OrvexMox::makeMoxError(
        OrvexMox::kMoxErrorHTTPFailed, "", OrvexMox::makeMoxError(OrvexMox::kMoxErrorReadFailed, ""))));
    EXPECT_FALSE(findLibraryError({}));
}

TEST(PredefinedErrors, ExactlyTheListedCodesInOrder) {
    // The order is part of the check and is not numeric: 29, 19 and 68 stand between 62 and 63.
    const std::vector<int32_t> expected = {0,  1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12, 13, 14,
                                           15, 16, 20, 30, 34, 35, 36, 37, 38, 45, 46, 47, 48, 49, 59,
                                           60, 61, 62, 29, 19, 68, 63, 64, 65, 66, 71, 80, 81};
    const auto codes = predefinedErrorCodes();
    EXPECT_EQ(std::vector<int32_t>(codes.begin(), codes.end()), expected);

    // Runs one step past the lowest and highest listed codes, 0 and 81, and through the gaps
    // between them.
    for (int32_t code = -1; code <= 82; ++code) {
        const bool listed = std::find(expected.begin(), expected.end(), code) != expected.end();
        EXPECT_EQ(hasPredefinedError(code), listed) << code;
        // Unlisted codes get an error too. Holding it during the later comparison keeps its
        // address in use, so a newly made error cannot be mistaken for it.
        const auto error = predefinedError(code);
        ASSERT_TRUE(error) << code;
        EXPECT_EQ(error->domain(), kLumoLibrariesErrorDomain);
        EXPECT_EQ(error->code(), code);
        EXPECT_EQ(error->description(), defaultErrorMessage(code));
        EXPECT_FALSE(error->underlyingError());
        // The shared object is handed out again; codes without one get a new error each time.
        EXPECT_EQ(predefinedError(code) == error, listed) << code;
    }
    EXPECT_EQ(predefinedError(kErrorNone)->description(), "Unknown error reported");
}

TEST(PredefinedErrors, SharedCopiesLeaveTheObjectIntact) {
    // The raw pointer owns nothing, so it still matches below only because the library keeps its
    // own reference after the copy is dropped.
    const auto* original = predefinedError(kErrorManagerShut).get();
    {
        auto copy = predefinedError(kErrorManagerShut);
        copy.reset();
    }
    EXPECT_EQ(predefinedError(kErrorManagerShut).get(), original);
    EXPECT_EQ(predefinedError(kErrorManagerShut)->description(), "Manager is shut");
}

TEST(PredefinedErrors, OneHolderCannotChangeThemForAll) {
    const auto shared = predefinedError(kErrorInvalidArgument);
    // The refusal must come before the change: the next line reads the shared object again and
    // expects no trace of the detail.
    EXPECT_THROW(shared->setDetail("context", {{"k", "v"}}), std::logic_error);
    EXPECT_TRUE(predefinedError(kErrorInvalidArgument)->detail("context").empty());

    // Errors of one holder stay changeable.
    const auto own = createError(kErrorInvalidArgument, {});
    own->setDetail("context", {{"k", "v"}});
    EXPECT_EQ(own->detail("context").at("k"), "v");
}

TEST(ValueOrError, DefaultMadeHoldsAnErrorOfItsOwn) {
    const ValueOrError<bool> a;
    const ValueOrError<bool> b;
    EXPECT_FALSE(a.isValid());
    ASSERT_TRUE(a.error());
    EXPECT_EQ(a.error()->domain(), kLumoLibrariesErrorDomain);
    EXPECT_EQ(a.error()->code(), 60);
    EXPECT_EQ(a.error()->description(), "Object is not initialized before usage");
    // Each default-made result has a new error object, equal in content to the others but separate
    // from them and from the shared predefined one.
    EXPECT_NE(a.error(), b.error());
    EXPECT_EQ(*a.error(), *b.error());
    EXPECT_NE(a.error(), predefinedError(kErrorObjectNotInitializedBeforeUse));
    // What is thrown is the shared_ptr itself, not a class derived from std::exception, so callers
    // have to catch exactly this type. The pointer caught is the one error() returns.
    try {
        (void)a.value();
        FAIL() << "no error thrown";
    } catch (const std::shared_ptr<OrvexMox::Error>& thrown) {
        EXPECT_EQ(thrown, a.error());
    }
}

TEST(ValueOrError, ValuesAreSuccessesEvenWhenTheyLookEmpty) {
    // Validity depends on which alternative is held, not on the value, so false and an empty
    // string count as successes.
    const ValueOrError<bool> no(false);
    EXPECT_TRUE(no.isValid());
    EXPECT_FALSE(no.value());
    EXPECT_FALSE(no.error());

    const ValueOrError<std::string> empty(std::string{});
    EXPECT_TRUE(empty.isValid());
    EXPECT_EQ(empty.value(), "");
}

TEST(ValueOrError, FailedResultThrowsItsOwnErrorObject) {
    const auto error = createError(kErrorNoSuchElement, {});
    ValueOrError<std::string> failed(error);
    EXPECT_FALSE(failed.isValid());
    EXPECT_EQ(failed.error(), error);
    try {
        (void)failed.value();
        FAIL() << "no error thrown";
    } catch (const std::shared_ptr<OrvexMox::Error>& thrown) {
        EXPECT_EQ(thrown, error);
    }

    // The second copy is taken from a heap object that is then destroyed, which shows that a
    // copied result shares ownership of the error and does not refer back to its source.
    auto copy = std::make_unique<ValueOrError<std::string>>(failed);
    const ValueOrError<std::string> kept = *copy;
    copy.reset();
    EXPECT_EQ(kept.error(), error);
    EXPECT_EQ(kept.error()->description(), "No such element is in the library");
}

TEST(ValueOrError, EmptyErrorPointerIsNoSuccess) {
    // A failure without an error object is replaced by one with code 30, so a caller can read
    // error() after isValid() returns false without a null check.
    const ValueOrError<int> result(std::shared_ptr<OrvexMox::Error>{});
    EXPECT_FALSE(result.isValid());
    ASSERT_TRUE(result.error());
    EXPECT_EQ(result.error()->code(), 30);
    EXPECT_THROW((void)result.value(), std::shared_ptr<OrvexMox::Error>);

    // A result whose value is itself an error pointer carries "no error" as an empty pointer.
    const ValueOrError<std::shared_ptr<OrvexMox::Error>> noError(std::shared_ptr<OrvexMox::Error>{});
    EXPECT_TRUE(noError.isValid());
    // Value and error have the same type here, and error() hands back the pointer that was passed
    // in.
    const auto reported = createError(kErrorSyncNotInitiated, {});
    const ValueOrError<std::shared_ptr<OrvexMox::Error>> withError(reported);
    EXPECT_EQ(withError.error(), reported);
}
