// New local representations: the checks of the factories, their texts, and what each one stores.

#include "RepresentationFixture.h"
#include "foundation/StringUtilities.h"

using namespace reptest;

namespace {

// The outcome of one factory call. A refusal leaves the representation null and sets the error,
// and tests look at both sides.
struct Made {
    std::shared_ptr<RepresentationImpl> representation;
    ErrorPtr error;
};

// The fixed arguments true, 4 and 3 come back as full size, width and height in the address test
// below. The factory receives the address of made.error, so the error is filled in before the
// struct is returned.
Made fromUrl(const char* type, const char* url) {
    Made made;
    made.representation = implOf(RepresentationImpl::createFromUrl(type, url, true, 4, 3, &made.error));
    return made;
}

// Works like fromUrl but takes a path or an address, and lets a test choose whether the file may
// be moved.
Made fromFilePath(const char* type, const char* location, bool moveFile = true) {
    Made made;
    made.representation =
        implOf(RepresentationImpl::createFromFilePath(type, location, false, moveFile, 8, 6, &made.error));
    return made;
}

Made composite(const char* type) {
    Made made;
    made.representation = implOf(RepresentationImpl::createComposite(type, &made.error));
    return made;
}

// Tolerates a null error, so an assertion can print something readable instead of dereferencing
// null.
std::string messageOf(const ErrorPtr& error) {
    return error ? error->description() : "(none)";
}

TEST(Factories, RefuseMissingArgumentsWithTheirTexts) {
    struct Case {
        const char* what;
        Made made;
        const char* message;
    };
    // The rows below keep pointers into this string through c_str(), so it has to be declared
    // before them and stay unchanged while they are used.
    const std::string defaultMessage = predefinedError(kErrorInvalidArgument)->description();
    const Case cases[] = {
        {"url: null type", fromUrl(nullptr, "https://h/a"), "type can't be null"},
        {"url: blank type", fromUrl(" \t\n\r\f\v", "https://h/a"), "type can't be empty"},
        {"url: null url", fromUrl("image/png", nullptr), "url can't be null"},
        {"url: blank url", fromUrl("image/png", "  \t"), "url can't be empty"},
        {"url: a drive letter is no scheme", fromUrl("image/png", "D:\\a.png"), defaultMessage.c_str()},
        {"url: no scheme at all", fromUrl("image/png", "/a.png"), defaultMessage.c_str()},
        {"file: null type", fromFilePath(nullptr, "/a.png"), "type can't be null"},
        {"file: null path", fromFilePath("image/png", nullptr), "urlOrFilePath can't be null"},
        {"file: blank path", fromFilePath("image/png", " \v "), "urlOrFilePath can't be empty"},
        {"composite: null type", composite(nullptr), "type can't be null"},
        {"composite: empty type", composite(""), "type can't be empty"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.made.representation, nullptr) << c.what;
        // A fatal assertion, because the next line dereferences the error.
        ASSERT_TRUE(c.made.error) << c.what;
        EXPECT_EQ(c.made.error->code(), kErrorInvalidArgument) << c.what;
        EXPECT_EQ(messageOf(c.made.error), c.message) << c.what;
    }
    // The error out-pointer may be null.
    EXPECT_EQ(RepresentationImpl::createComposite(nullptr, nullptr), nullptr);
}

// Local ids are numbered. Two refused calls stand between the two good ones, and the numbers must
// still be neighbours, for instance 7 and 8, so a number is taken after the checks have passed.
// The test compares a difference because earlier tests in the process may have used up numbers.
TEST(Factories, AFailedCheckTakesNoLocalId) {
    const auto first = composite("application/json").representation;
    EXPECT_EQ(composite(" ").representation, nullptr);
    EXPECT_EQ(fromUrl("image/png", "no scheme").representation, nullptr);
    const auto second = composite("application/json").representation;
    const auto number = [](const std::shared_ptr<RepresentationImpl>& r) {
        // Cuts off the six characters of "local-" and reads the rest as a number. stoull would
        // throw if no digits followed.
        return std::stoull(r->storedId.substr(std::string("local-").size()));
    };
    EXPECT_EQ(number(second), number(first) + 1);
}

TEST(Factories, AnAddressIsTrimmedAndMadeALink) {
    for (const char* url : {"  https://host/a.png \t", "ab://x", "ftp://host/a"}) {
        const Made made = fromUrl(" image/png ", url);
        ASSERT_NE(made.representation, nullptr) << url;
        const auto& r = *made.representation;
        EXPECT_EQ(r.type(), "image/png");
        EXPECT_EQ(r.url(), trim(url));
        EXPECT_TRUE(r.isExternalLink());
        EXPECT_FALSE(r.isFileBased());
        EXPECT_FALSE(r.hasLocalPath());
        EXPECT_TRUE(r.isFullSize());
        EXPECT_EQ(r.width(), 4u);
        EXPECT_EQ(r.height(), 3u);
        // The public id stays empty until the service knows the representation, while storedId
        // already holds the local one.
        EXPECT_EQ(r.id(), "");
        EXPECT_EQ(r.relationship(), orvexLumoLib::kInvalid);
        EXPECT_TRUE(r.storedId.starts_with("local-"));
        EXPECT_FALSE(r.knownToBackEnd);
    }
}

TEST(Factories, FilePathsDriveLettersBackslashesAndFileAddresses) {
    struct Case {
        const char* location;
        const char* path; // empty for an address
        const char* url;
    };
    // Paths are stored with forward slashes, so "\\\\server\\share\\a.png" becomes
    // "//server/share/a.png". Each row fills either path or url, and the other must be empty. The
    // path under /missing shows that a file need not exist for its representation to be made.
    const Case cases[] = {
        {"D:\\dir\\a.png", "D:/dir/a.png", ""},
        {"file://D:/dir/a.png", "D:/dir/a.png", ""},
        // A file address of a drive path names that drive path, not "/D:/dir/a.png".
        {"file:///D:/dir/a.png", "D:/dir/a.png", ""},
        {"file:///home/user/a.png", "/home/user/a.png", ""},
        {"  /missing/on/disk.png  ", "/missing/on/disk.png", ""},
        {"\\\\server\\share\\a.png", "//server/share/a.png", ""},
        // Schemes ignore case, as the argument check reads them.
        {"FILE:///C:/a.png", "C:/a.png", ""},
        {"https://host/a.png?x=1", "", "https://host/a.png?x=1"},
    };
    for (const Case& c : cases) {
        const Made made = fromFilePath("image/png", c.location);
        ASSERT_NE(made.representation, nullptr) << c.location;
        const auto& r = *made.representation;
        EXPECT_EQ(r.localPath, c.path) << c.location;
        EXPECT_EQ(r.url(), c.url) << c.location;
        EXPECT_TRUE(r.isFileBased()) << c.location;
        EXPECT_FALSE(r.isExternalLink()) << c.location;
        // Tests the first character of the expected path: a terminator means an empty path, hence
        // an address and no local file.
        EXPECT_EQ(r.hasLocalPath(), *c.path != 0) << c.location;
        // The service cannot move a file it fetches from an address.
        EXPECT_EQ(r.moveFile.load(), *c.path != 0) << c.location;
        EXPECT_EQ(r.width(), 8u);
        EXPECT_EQ(r.relationship(), orvexLumoLib::kInvalid);
    }
    // With a local path the caller's choice decides, so the flag is set when the caller asked for
    // it and there is a local path.
    EXPECT_FALSE(fromFilePath("image/png", "/a.png", false).representation->moveFile);
}

// A composite is told apart by what it lacks: it is neither file-based nor a link. Its content is
// its children, and it starts with none.
TEST(Factories, ACompositeHoldsNoSource) {
    const Made made = composite("application/vnd.pack");
    ASSERT_NE(made.representation, nullptr);
    const auto& r = *made.representation;
    EXPECT_FALSE(r.isFileBased() || r.isExternalLink() || r.hasLocalPath() || r.isFullSize());
    EXPECT_EQ(r.width(), 0u);
    EXPECT_EQ(r.url(), "");
    EXPECT_TRUE(r.children().empty());
}

} // namespace
