// A service record applied to a representation and its children.

#include "RepresentationFixture.h"
#include "element/ElementImpl.h"

using namespace reptest;

namespace {

// Builds a record with what a valid one needs. The relationship is passed as text, so a test can
// hand in words that the reader has to refuse.
BackEndRepresentationInfo record(const std::string& id, const std::string& type, const char* relationship,
                                 std::vector<BackEndRepresentationInfo> children = {}) {
    BackEndRepresentationInfo info;
    info.setId(id).setType(type).setRelationship(relationship);
    info.children() = std::move(children);
    return info;
}

BackEndRepresentationInfo child(const std::string& id, const std::string& type) {
    return record(id, type, "child");
}

#ifdef _WIN32
// Only absolute paths are kept from a record, and on Windows a path without a drive letter is not
// absolute, hence one constant for each platform.
const char* const kContentFile = "C:/content/a.png";
#else
const char* const kContentFile = "/content/a.png";
#endif

class RecordsTest : public ::testing::Test {
protected:
    std::shared_ptr<SharedData> sharedData = makeSharedData();

    // Records are applied on the main queue, so creation and update both go through onMain. An
    // exception thrown there reaches the calling test, which the refusal tests rely on.
    std::shared_ptr<RepresentationImpl> fromRecord(const BackEndRepresentationInfo& info) {
        return std::dynamic_pointer_cast<RepresentationImpl>(
            onMain(sharedData, [&] { return RepresentationImpl::createFromBackEndInfo(sharedData, info); }));
    }
    // Returns whether the record changed anything. With strict set, a record whose children don't
    // fit those of the representation is refused instead of being merged.
    bool apply(const std::shared_ptr<RepresentationImpl>& representation,
               const BackEndRepresentationInfo& info, bool strict = false) {
        return onMain(sharedData, [&] { return representation->updateFromBackEndInfo(info, strict); });
    }
    // A representation the service doesn't know yet. With fileBased it has a path; without it
    // there is no source at all, which makes it a composite.
    std::shared_ptr<RepresentationImpl> local(const std::string& id, const std::string& type,
                                              bool fileBased = false) {
        return std::make_shared<RepresentationImpl>(sharedData, id, type, fileBased ? "/tmp/x" : "", "",
                                                    fileBased, false, false, 0, 0, orvexLumoLib::kInvalid,
                                                    true);
    }
    // Lists the children's ids in their stored order, so one comparison checks both membership and
    // order.
    static std::vector<std::string> storedIds(const std::shared_ptr<RepresentationImpl>& parent) {
        std::vector<std::string> ids;
        for (const auto& c : parent->childList) {
            ids.push_back(c->storedId);
        }
        return ids;
    }
};

TEST_F(RecordsTest, ARecordMakesTheWholeTree) {
    // The relationship is in capitals and must still be read as primary.
    auto info = record("r-1", "application/vnd.pack", "PRIMARY",
                       {child("c-1", "image/png"), child("c-2", "application/json")});
    info.setWidth(10).setHeight(20).setIsFullSize(true).setContentLength(99).setContentHash("h").setUrl("u");
    // A record carries custom data under joined keys. "ns#k" is found below by asking for "ns" and
    // "k".
    info.customData()->emplace("ns#k", json("1"));
    info.children()[0].setPath(kContentFile);

    auto representation = fromRecord(info);
    EXPECT_EQ(representation->id(), "r-1");
    EXPECT_EQ(representation->relationship(), orvexLumoLib::kPrimary);
    EXPECT_EQ(representation->width(), 10u);
    EXPECT_EQ(representation->contentLength(), 99u);
    EXPECT_EQ(representation->contentHash(), "h");
    EXPECT_TRUE(representation->isFileBased());
    EXPECT_EQ(representation->customData("ns", "k").value(), json("1"));
    ASSERT_EQ(storedIds(representation), (std::vector<std::string>{"c-1", "c-2"}));
    EXPECT_EQ(representation->childList[0]->storedRelationship, orvexLumoLib::kChild);
    EXPECT_TRUE(representation->children()[0]->hasLocalPath());

    // The same record again changes nothing.
    EXPECT_FALSE(apply(representation, info));
    EXPECT_FALSE(apply(representation, info, true));
}

TEST_F(RecordsTest, InvalidRecordsAreRefusedWithCode19) {
    // One row each for an empty id, an empty type, an unknown relationship and an empty one.
    const BackEndRepresentationInfo invalid[] = {
        record("", "image/png", "primary"), record("r", "", "primary"), record("r", "image/png", "sideways"),
        record("r", "image/png", "")};
    for (const auto& info : invalid) {
        EXPECT_EQ(thrownCode([&] { fromRecord(info); }), kErrorJsonParseFailed) << info.relationship();
    }
    auto representation = fromRecord(record("r", "image/png", "rendition"));
    // The record also brings a new type. It must not be taken over, so the relationship is checked
    // before any field is changed.
    EXPECT_EQ(thrownCode([&] { apply(representation, record("r", "image/gif", "bogus")); }),
              kErrorJsonParseFailed);
    EXPECT_EQ(representation->type(), "image/png");
}

// The record has no children while the representation has one. The count is compared after the
// record's own fields are applied, so a refusal for this reason is not a rollback: the new type
// stays, and so does the child.
TEST_F(RecordsTest, StrictUpdateRefusesAnotherNumberOfChildren) {
    auto representation =
        fromRecord(record("r", "application/json", "alternate", {child("c-1", "image/png")}));
    EXPECT_EQ(
        thrownCode([&] { apply(representation, record("r", "application/vnd.new", "alternate"), true); }),
        kErrorJsonParseFailed);
    // What was read before the children stays applied.
    EXPECT_EQ(representation->type(), "application/vnd.new");
    EXPECT_EQ(storedIds(representation), std::vector<std::string>{"c-1"});
}

TEST_F(RecordsTest, ChildrenAreMatchedByIdAddedAtTheEndAndDropped) {
    auto element = std::make_shared<ElementImpl>(sharedData, "e-1", "E", "t", 1, 1, false, false);
    auto representation = fromRecord(
        record("r", "application/json", "primary", {child("c-1", "image/png"), child("c-2", "image/png")}));
    onMain(sharedData, [&] { element->_attachRepresentation(representation, orvexLumoLib::kPrimary); });
    // Both children are held here before the update, because the parent lets go of the one the
    // record no longer names and the test still has to look at it.
    auto dropped = implOf(representation->childList[0]);
    auto kept = implOf(representation->childList[1]);

    // The record names c-3 before c-2 and omits c-1. The result is c-2, c-3: a matched child keeps
    // its place among the existing ones, new children follow, and the record's order is not taken
    // over.
    auto changed =
        record("r", "application/json", "primary", {child("c-3", "image/gif"), child("c-2", "image/png")});
    changed.children()[1].setWidth(5);
    EXPECT_TRUE(apply(representation, changed));
    EXPECT_EQ(storedIds(representation), (std::vector<std::string>{"c-2", "c-3"}));
    // The matched child is the same object, updated in place, so references held elsewhere stay
    // valid and see the new width.
    EXPECT_EQ(representation->childList[0], kept);
    EXPECT_EQ(kept->width(), 5u);
    EXPECT_TRUE(dropped->isDeleted());
    // Dropping a child marks it deleted locally and detaches it from the element, but doesn't
    // report it as deleted by the service.
    EXPECT_FALSE(dropped->isDeletedAtBackEnd());
    EXPECT_EQ(dropped->element(), nullptr);
    const auto added = implOf(representation->childList[1]);
    EXPECT_EQ(added->relationship(), orvexLumoLib::kChild);
    // The parent is attached, so a child that arrives later gets the parent's element as well.
    EXPECT_EQ(added->element(), element);

    // A child a record cannot be applied to stays as it was; an unreadable new child is left out.
    auto unreadable = record("r", "application/json", "primary", {child("c-2", ""), child("", "x/y")});
    EXPECT_TRUE(apply(representation, unreadable));
    EXPECT_EQ(storedIds(representation), std::vector<std::string>{"c-2"});
    EXPECT_EQ(kept->type(), "image/png");
}

// Local ids mean nothing to the service, so the children have to be paired with records by what
// describes them. The type is compared without regard to case, and sizes help where types are
// equal.
TEST_F(RecordsTest, LocalChildrenTakeTheServiceIdsOfTheirOwnRecords) {
    auto parent = local("local-p", "application/vnd.pack");
    auto picture = local("local-1", "image/png", true);
    auto data = local("local-2", "application/json", true);
    auto more = local("local-3", "image/png", true);
    for (const auto& c : {picture, data, more}) {
        parent->addChild(c);
    }
    // Two children of one kind that nothing in the answer tells apart take no ids: a guess could give
    // each the other's.
    auto alike =
        record("s-p", "application/vnd.pack", "primary",
               {child("s-2", "application/json"), child("s-1", "IMAGE/PNG"), child("s-3", "image/png")});
    EXPECT_EQ(thrownCode([&] { apply(parent, alike, true); }), kErrorJsonParseFailed);
    EXPECT_EQ(picture->storedId, "local-1");
    // The service answers its children in another order; each takes the id of the record that describes
    // it, here by its width.
    picture->storedWidth = 100;
    more->storedWidth = 300;
    auto first = child("s-1", "IMAGE/PNG");
    first.setWidth(100);
    auto third = child("s-3", "image/png");
    third.setWidth(300);
    // The records come as s-2, s-3, s-1, while the children are picture, data, more. Pairing by
    // position would give the picture the id s-2; pairing by description gives it s-1.
    auto answer =
        record("s-p", "application/vnd.pack", "primary", {child("s-2", "application/json"), third, first});
    EXPECT_TRUE(apply(parent, answer, true));
    EXPECT_EQ(data->storedId, "s-2");
    EXPECT_EQ(picture->storedId, "s-1");
    EXPECT_EQ(more->storedId, "s-3");
    // The children keep the order in which they were added, not that of the answer.
    EXPECT_EQ(parent->childList, (RepresentationOmtqList{picture, data, more}));
    // The public id is empty for a local representation, so a value here shows that the child now
    // counts as known to the service.
    EXPECT_EQ(parent->children()[0]->id(), "s-1");
}

TEST_F(RecordsTest, AnAnswerWhoseChildrenDoNotMatchIsRefused) {
    auto parent = local("local-p", "application/vnd.pack");
    auto picture = local("local-1", "image/png", true);
    auto composite = local("local-2", "application/json");
    parent->addChild(picture);
    parent->addChild(composite);

    struct Case {
        const char* what;
        std::vector<BackEndRepresentationInfo> children;
    };
    // An address gives this record a source, whereas the local composite has none, so the two
    // can't describe the same thing although their types agree.
    auto withSource = child("s-2", "application/json");
    withSource.setUrl("https://h/j");
    auto link = child("s-1", "image/png");
    link.setIsExternalLink(true);
    // Each row has two records for two children, so the count fits and the refusal comes from the
    // pairing. In each row one of the two records would fit, yet neither child may take an id: the
    // pairing has to be complete before any id is assigned. The same parent serves all rows, which
    // relies on this.
    const Case cases[] = {
        {"another type", {child("s-1", "image/gif"), child("s-2", "application/json")}},
        {"a source for a composite", {child("s-1", "image/png"), withSource}},
        {"a link for a file", {link, child("s-2", "application/json")}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(thrownCode([&] {
                      apply(parent, record("s-p", "application/vnd.pack", "primary", c.children), true);
                  }),
                  kErrorJsonParseFailed)
            << c.what;
        EXPECT_EQ(picture->storedId, "local-1") << c.what;
        EXPECT_EQ(composite->storedId, "local-2") << c.what;
    }
}

// A relative path would depend on the working directory of the process, so it is not taken as a
// local path. A later record with an absolute one fills it in and counts as a change.
TEST_F(RecordsTest, OnlyAnAbsoluteLocalPathIsKept) {
    auto info = record("r", "image/png", "primary");
    info.setPath("../../outside.png");
    auto representation = fromRecord(info);
    EXPECT_FALSE(representation->hasLocalPath());
    // The record still names content, so the representation is file-based.
    EXPECT_TRUE(representation->isFileBased());

    info.setPath(kContentFile);
    EXPECT_TRUE(apply(representation, info));
    EXPECT_TRUE(representation->hasLocalPath());
    EXPECT_EQ(representation->localPath, kContentFile);

    // An address marked as an external link doesn't make the representation file-based, in
    // contrast to the record with a path above.
    auto link = record("l", "image/png", "alternate");
    link.setUrl("https://h/a").setIsExternalLink(true);
    EXPECT_FALSE(fromRecord(link)->isFileBased());
}

} // namespace
