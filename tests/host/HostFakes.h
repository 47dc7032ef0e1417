#pragma once

// Doubles of the SDK's public objects for the host layer's tests: a manager, libraries, elements and
// representations whose answers a test sets, and a host SDK that hands them out. Asynchronous answers are
// ready at once unless a test holds them back with a Gate; readers can be made to block the same way.

#include "HostSdk.h"
#include "Signal.h"

#include <OrvexMox/Error.h>
#include <atomic>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <orvexLumoLib/ChangeListener.h>
#include <orvexLumoLib/Element.h>
#include <orvexLumoLib/Error.h>
#include <orvexLumoLib/Library.h>
#include <orvexLumoLib/Manager.h>
#include <orvexLumoLib/Representation.h>
#include <string>
#include <thread>
#include <vector>

namespace host_test {

using orvexLumoLib::ResultCallback;
using orvexLumoLib::ResultFuture;
using orvexLumoLib::ValueOrError;
using ErrorPtr = std::shared_ptr<OrvexMox::Error>;

// A null message is passed on as it is. The doubles use code 1 for operations they refuse, so a
// test that needs to recognise its own failure should pick another code.
inline ErrorPtr sdkError(int32_t code, const char* message = nullptr) {
    return _orvexLumoLib::createErrorWithMessage(code, message, nullptr);
}

/// A result that answers now, or when a gate opens: the future is fulfilled by a thread that waits for
/// the gate, and the callback, when given, runs on that thread too.
template <typename T>
ResultFuture<T> answer(ValueOrError<T> result, ResultCallback<T> callback = {},
                       std::shared_ptr<testsupport::Signal> gate = nullptr) {
    // Shared, so that the promise outlives this function when the waiting thread has to fulfil it
    // later.
    auto promise = std::make_shared<std::promise<ValueOrError<T>>>();
    ResultFuture<T> future = promise->get_future();
    // Without a gate the callback runs on the caller's own thread, before the caller has received
    // the future. A caller that holds a lock which its callback also takes would deadlock here.
    if (!gate) {
        if (callback) {
            callback(result);
        }
        // The move has to come after the callback, which would otherwise be given a moved-from
        // result.
        promise->set_value(std::move(result));
        return future;
    }
    // The thread owns copies of the result, the callback and the gate and refers to no double, so
    // the double may be destroyed while the answer is held back. The result is also fixed at the
    // time of the call: changing the double's field before the gate opens does not alter an answer
    // already under way.
    std::thread([promise, result, callback, gate] {
        // The outcome of the wait is not looked at, so the answer goes out whichever way the wait
        // ended. The limit of 30 seconds is there so that a forgotten gate does not hold the
        // thread for good.
        gate->wait(std::chrono::seconds(30));
        if (callback) {
            callback(result);
        }
        // Fulfilled after the callback, so whoever wakes from the future knows that the callback
        // has already returned. An exception leaving the callback on this thread would end the
        // program through std::terminate, while without a gate it would reach the caller.
        promise->set_value(result);
    }).detach();
    return future;
}

/// Blocks a double's reader until opened; `entered` tells that a reader is waiting.
struct BlockingReader {
    // Both signals are held by shared pointer, so a copy of this struct blocks on and reports
    // through the same pair as the original.
    std::shared_ptr<testsupport::Signal> gate = std::make_shared<testsupport::Signal>();
    std::shared_ptr<testsupport::Signal> entered = std::make_shared<testsupport::Signal>();
    void pass() const {
        // Set before the wait starts. The other way round, a test that waits for `entered` before
        // it opens the gate would hang together with the reader.
        entered->set();
        gate->wait(std::chrono::seconds(30));
    }
};

// Plays a file-based, full-size representation without size, children or owner. Its type and
// address are fixed at construction; contentPath is the asynchronous answer that a test steers,
// with `path` for the result and `pathGate` for the moment.
class FakeRepresentation : public orvexLumoLib::Representation,
                           public std::enable_shared_from_this<FakeRepresentation> {
public:
    // Without an address, url() answers an empty string.
    FakeRepresentation(std::string representationType, std::string address = {})
        : typeText(std::move(representationType))
        , urlText(std::move(address)) {}

    std::string id() const override { return {}; }
    std::string type() const override { return typeText; }
    orvexLumoLib::eRepresentationRelationship relationship() const override { return {}; }
    bool isFullSize() const override { return true; }
    uint64_t width() const override { return 0; }
    uint64_t height() const override { return 0; }
    uint64_t contentLength() const override { return 0; }
    std::string url() const override { return urlText; }
    // Leaves the caller's request context untouched, so code under test must cope with a context
    // that was never filled in.
    ResultFuture<std::string> contentPath(std::shared_ptr<orvexLumoLib::AsyncRequestContext>*,
                                          ResultCallback<std::string> callback) override {
        // Counted before the answer is made, so a test can see that the request arrived while
        // pathGate still holds the result back.
        ++pathRequests;
        return answer(path, std::move(callback), pathGate);
    }
    ResultFuture<bool> setChildren(const std::vector<std::shared_ptr<Representation>>&,
                                   ResultCallback<bool> callback) override {
        // The type argument must be written out because it cannot be deduced from an ErrorPtr; the
        // error then converts to a failed ValueOrError. The callback still receives that failure,
        // so code that waits for either the callback or the future goes on.
        return answer<bool>(sdkError(1), std::move(callback));
    }
    std::vector<std::shared_ptr<const Representation>>
    children(const orvexLumoLib::RepresentationFilter&) const override {
        return {};
    }
    std::vector<std::shared_ptr<Representation>>
    children(const orvexLumoLib::RepresentationFilter&) override {
        return {};
    }
    void addChild(const std::shared_ptr<Representation>&) override {}
    void removeChild(const std::shared_ptr<Representation>&) override {}
    // Returns a default-constructed future, for which valid() is false, and drops the callback.
    // Unlike the refusals made with answer(), this gives a caller nothing to wait for.
    std::future<std::shared_ptr<orvexLumoLib::ContentPathMap>>
    cacheContent(std::shared_ptr<orvexLumoLib::AsyncRequestContext>*,
                 orvexLumoLib::ContentPathMapCallback) override {
        return {};
    }
    // Null even after the representation has been given to a FakeElement: the link runs from
    // element to representation, not back.
    std::shared_ptr<orvexLumoLib::Element> element() override { return nullptr; }
    std::shared_ptr<const orvexLumoLib::Element> element() const override { return nullptr; }
    bool hasLocalPath() const override { return false; }
    bool isExternalLink() const override { return false; }
    bool isFileBased() const override { return true; }
    bool isMarkedDeleted() const override { return false; }
    OrvexMox::Optional<OrvexMox::JSONValue> customData(const char* keyNamespace,
                                                       const char* keyName) const override;
    void setCustomData(const char* keyNamespace, const char* keyName,
                       const OrvexMox::JSONValue& value) override;
    // Stays empty whatever setCustomData was given, so a test has to read values back one by one
    // with customData.
    std::vector<orvexLumoLib::CustomDataEntry> allCustomData() const override { return {}; }
    std::shared_ptr<_orvexLumoLib::RepresentationInternal> representationInternal() override {
        return nullptr;
    }
    std::shared_ptr<const _orvexLumoLib::RepresentationInternal> representationInternal() const override {
        return nullptr;
    }

    const std::string typeText;
    const std::string urlText;
    /// What contentPath answers.
    ValueOrError<std::string> path{sdkError(23)};
    // Null, as at the start, lets contentPath answer at once.
    std::shared_ptr<testsupport::Signal> pathGate;
    // Atomic because the request may come from a worker of the host layer while the test thread
    // reads the count.
    std::atomic<int> pathRequests{0};
    /// The file a representation of the host SDK double was made from.
    std::string filePath;

private:
    // Mutable so that const readers such as customData are able to lock it.
    mutable std::mutex _mutex;
    std::map<std::string, OrvexMox::JSONValue> _customData;
};

// Needs an owning std::shared_ptr, since asElement() uses shared_from_this(); an element on the
// stack has nothing to share. The name and the set of representations are what a test steers,
// while most other edits are refused.
class FakeElement : public orvexLumoLib::Element, public std::enable_shared_from_this<FakeElement> {
public:
    using Representations = std::vector<std::shared_ptr<orvexLumoLib::Representation>>;

    // The id and type are constant from here on; the name can still be changed through nameText.
    FakeElement(std::string elementId, std::string elementType, std::string elementName = "element")
        : idText(std::move(elementId))
        , typeText(std::move(elementType))
        , nameText(std::move(elementName)) {}

    bool isElement() const override { return true; }
    bool isGroup() const override { return false; }
    std::shared_ptr<const orvexLumoLib::Element> asElement() const override { return shared_from_this(); }
    std::shared_ptr<orvexLumoLib::Element> asElement() override { return shared_from_this(); }
    std::shared_ptr<const orvexLumoLib::Group> asGroup() const override { return nullptr; }
    std::shared_ptr<orvexLumoLib::Group> asGroup() override { return nullptr; }

    std::string id() const override { return idText; }
    // Built from the id alone, so an element with the id "e1" has a reference ending in "/e1", and
    // two elements with the same id cannot be told apart by reference.
    std::string elementRef() const override { return "cloud-asset://test/" + idText; }
    // Blocks first, then throws or returns. The error and the text are looked at only after the
    // block has ended, so a test may set either of them while a reader is held and then open the
    // gate; with both nameReader and nameError set, the call blocks and then throws.
    std::string name() const override {
        if (nameReader) {
            nameReader->pass();
        }
        if (nameError) {
            // Throws the shared pointer itself. A handler has to catch
            // std::shared_ptr<OrvexMox::Error>; one for std::exception does not match.
            throw nameError;
        }
        return nameText;
    }
    // Refused, and nameText keeps its value, so a later name() still gives the old name.
    ResultFuture<bool> setName(const char*, ResultCallback<bool> callback) override {
        return answer<bool>(sdkError(1), std::move(callback));
    }
    std::string type() const override { return typeText; }
    // Fixed, and lower than the modified date of 2000, so the two can be told apart when a test
    // checks which one was passed on.
    int64_t createdDate() const override { return 1000; }
    int64_t modifiedDate() const override { return 2000; }
    bool isDeleted() const override { return false; }
    // The overload that changes tags is refused, and the reader below stays empty, so both agree
    // that the element has none.
    ResultFuture<bool> tags(const std::set<std::string>&, ResultCallback<bool> callback) override {
        return answer<bool>(sdkError(1), std::move(callback));
    }
    std::set<std::string> tags() const override { return {}; }

    std::shared_ptr<const orvexLumoLib::Representation> primaryRepresentation() const override;
    std::shared_ptr<orvexLumoLib::Representation> primaryRepresentation() override;
    std::vector<std::shared_ptr<const orvexLumoLib::Representation>>
    renditionRepresentations(const orvexLumoLib::RepresentationFilter& filter) const override;
    Representations renditionRepresentations(const orvexLumoLib::RepresentationFilter& filter) override;
    std::vector<std::shared_ptr<const orvexLumoLib::Representation>>
    alternateRepresentations(const orvexLumoLib::RepresentationFilter& filter) const override;
    Representations alternateRepresentations(const orvexLumoLib::RepresentationFilter& filter) override;
    // Among the overloads with this name, this is the one that writes: it takes the primary and
    // both lists in one call, so a caller has to pass on the representations it wants to keep.
    ResultFuture<bool> representations(const std::shared_ptr<orvexLumoLib::Representation>& primary,
                                       const Representations& renditions, const Representations& alternates,
                                       ResultCallback<bool> callback) override;
    std::vector<std::shared_ptr<const orvexLumoLib::Representation>>
    representations(const orvexLumoLib::RepresentationFilter& filter) const override;
    Representations representations(const orvexLumoLib::RepresentationFilter& filter) override;
    // Null for any argument, even for a representation that setRepresentations put in. Tests must
    // have the code find representations through the primary and the lists.
    std::shared_ptr<const orvexLumoLib::Representation> representation(const char*) const override {
        return nullptr;
    }
    std::shared_ptr<orvexLumoLib::Representation> representation(const char*) override { return nullptr; }
    // Refused for any size, so a path has to come from contentPath of a representation.
    ResultFuture<std::string> renditionPath(uint64_t, bool, ResultCallback<std::string> callback) override {
        return answer<std::string>(sdkError(1), std::move(callback));
    }
    bool discardLocalContent() override { return false; }
    std::string order(const std::shared_ptr<const orvexLumoLib::Group>&) const override { return {}; }
    // Null also for an element made by a FakeLibrary, so code under test cannot go from an element
    // back to its library here.
    std::shared_ptr<const orvexLumoLib::Library> library() const override { return nullptr; }
    std::shared_ptr<orvexLumoLib::Library> library() override { return nullptr; }
    void reportUsage(const std::shared_ptr<orvexLumoLib::Representation>&, const std::string&) override {}
    OrvexMox::Optional<OrvexMox::JSONValue> customData(const char*, const char*) const override { return {}; }
    ResultFuture<bool> setCustomData(const char*, const char*, const OrvexMox::JSONValue&,
                                     ResultCallback<bool> callback) override {
        return answer<bool>(sdkError(1), std::move(callback));
    }
    std::vector<orvexLumoLib::CustomDataEntry> customData() const override { return {}; }
    // Null, in contrast to asElement(): this pair is typed for the SDK's internal element, which
    // the double does not provide.
    std::shared_ptr<const _orvexLumoLib::ElementInternal> sharedFromThis() const override { return nullptr; }
    std::shared_ptr<_orvexLumoLib::ElementInternal> sharedFromThis() override { return nullptr; }

    /// Sets the representations; more than one primary means none, as in the SDK.
    void setRepresentations(std::vector<std::shared_ptr<FakeRepresentation>> primaries,
                            std::vector<std::shared_ptr<FakeRepresentation>> renditionList,
                            std::vector<std::shared_ptr<FakeRepresentation>> alternateList);

    const std::string idText;
    const std::string typeText;
    // Read by name() without a lock, so change it only while no other thread can be reading, for
    // example before the call or while nameReader holds the reader.
    std::string nameText;
    // Null means that name() does not throw.
    ErrorPtr nameError;
    // Null means that name() does not block.
    std::shared_ptr<BlockingReader> nameReader;
    /// What a replacement of the whole set answers; the set is replaced when it is a success.
    ValueOrError<bool> replacementResult{true};
    // Atomic so that the test thread can read it while a worker replaces representations.
    std::atomic<int> replacements{0};

private:
    mutable std::mutex _mutex;
    // A list rather than one pointer, because setRepresentations accepts several primaries and
    // that case has to be kept apart from a single one.
    std::vector<std::shared_ptr<orvexLumoLib::Representation>> _primaries;
    Representations _renditions;
    Representations _alternates;
};

// Needs an owning std::shared_ptr, since sharedSelf() uses shared_from_this(). Listing, finding
// and adding elements are the operations a test can work with; changes to the library itself, its
// groups and its sharing are refused.
class FakeLibrary : public orvexLumoLib::Library, public std::enable_shared_from_this<FakeLibrary> {
public:
    FakeLibrary(std::string libraryId, std::string libraryName, bool readOnlyLibrary = false)
        : idText(std::move(libraryId))
        , nameText(std::move(libraryName))
        , readOnly(readOnlyLibrary) {}

    std::string id() const override { return idText; }
    std::string name() const override {
        // Throws the shared pointer, as FakeElement::name does, but there is no reader to block
        // here.
        if (nameError) {
            throw nameError;
        }
        return nameText;
    }
    ResultFuture<bool> setName(const char*, ResultCallback<bool> callback) override {
        return answer<bool>(sdkError(1), std::move(callback));
    }
    int64_t createdDate() const override { return 0; }
    int64_t modifiedDate() const override { return 0; }
    bool isDeleted() const override { return false; }
    // Reports the flag and nothing more; since the field is not constant, a test can turn a
    // writable library into a read-only one between two calls.
    bool isReadOnly() const override { return readOnly; }
    bool isPublic() const override { return false; }
    bool hasTeam() const override { return false; }
    eCollaborationType collaborationType() const override { return kNotShared; }
    Errors syncErrors() const override { return {}; }
    // The failure comes back directly as a non-null pointer, without a future, so code that groups
    // its edits between beginChanges and endChanges meets the error at the first step.
    ErrorPtr beginChanges() override { return sdkError(1); }
    ResultFuture<bool> endChanges(ResultCallback<bool> callback) override {
        return answer<bool>(sdkError(1), std::move(callback));
    }
    ResultFuture<bool> discardChanges(ResultCallback<bool> callback) override {
        return answer<bool>(sdkError(1), std::move(callback));
    }
    // An error, not zero, even when the library holds elements; a count has to be taken from the
    // element list.
    ResultFuture<uint64_t> count(ElementFilter, ResultCallback<uint64_t> callback) const override {
        return answer<uint64_t>(sdkError(1), std::move(callback));
    }
    ResultFuture<ConstElements> elements(ElementFilter filter,
                                         ResultCallback<ConstElements> callback) const override;
    ResultFuture<Elements> elements(ElementFilter filter, ResultCallback<Elements> callback) override;
    ResultFuture<std::shared_ptr<const orvexLumoLib::Element>>
    element(const char* id,
            ResultCallback<std::shared_ptr<const orvexLumoLib::Element>> callback) const override;
    ResultFuture<std::shared_ptr<orvexLumoLib::Element>>
    element(const char* id, ResultCallback<std::shared_ptr<orvexLumoLib::Element>> callback) override;
    // Takes the representations ready-made, in the same three groups that AddedElement records.
    ResultFuture<std::shared_ptr<orvexLumoLib::Element>>
    addElement(const char* name, const char* type,
               const std::shared_ptr<orvexLumoLib::Representation>& primary,
               const std::vector<std::shared_ptr<orvexLumoLib::Representation>>& renditions,
               const std::vector<std::shared_ptr<orvexLumoLib::Representation>>& alternates,
               ResultCallback<std::shared_ptr<orvexLumoLib::Element>> callback) override;
    ResultFuture<Elements> copyElements(const ConstElements&, ResultCallback<Elements> callback) override {
        return answer<Elements>(sdkError(1), std::move(callback));
    }
    ResultFuture<Elements> moveElements(const Elements&, ResultCallback<Elements> callback) override {
        return answer<Elements>(sdkError(1), std::move(callback));
    }
    ResultFuture<bool> removeElement(const std::shared_ptr<orvexLumoLib::Element>&, bool,
                                     ResultCallback<bool> callback) override {
        return answer<bool>(sdkError(1), std::move(callback));
    }
    std::set<std::string> classifiers() const override { return {}; }
    ConstGroups groups(const char*, bool) const override { return {}; }
    Groups groups(const char*, bool) override { return {}; }
    // The two overloads with a callback drop it without calling it, so waiting for that callback
    // would never end. The two overloads below that return a future do answer, with an error.
    void orderedNodes(const std::string&, ResultCallback<ConstOrderedNodes>) const override {}
    void orderedNodes(const std::string&, ResultCallback<OrderedNodes>) override {}
    ResultFuture<ConstOrderedNodes> orderedNodes(const std::string&) const override {
        // With no callback passed, answer() gets an empty one, which tests false and is skipped.
        return answer<ConstOrderedNodes>(sdkError(1));
    }
    ResultFuture<OrderedNodes> orderedNodes(const std::string&) override {
        return answer<OrderedNodes>(sdkError(1));
    }
    // There are no groups: lookups give null, lists are empty and the operations that would create
    // one fail.
    std::shared_ptr<const orvexLumoLib::Group> group(const char*) const override { return nullptr; }
    std::shared_ptr<orvexLumoLib::Group> group(const char*) override { return nullptr; }
    ResultFuture<std::shared_ptr<orvexLumoLib::Group>>
    addGroup(const char*, const char*, const std::shared_ptr<const orvexLumoLib::Group>&,
             ResultCallback<std::shared_ptr<orvexLumoLib::Group>> callback) override {
        return answer<std::shared_ptr<orvexLumoLib::Group>>(sdkError(1), std::move(callback));
    }
    ResultFuture<Groups> addGroups(const std::vector<const char*>&, const char*,
                                   const std::shared_ptr<const orvexLumoLib::Group>&,
                                   ResultCallback<Groups> callback) override {
        return answer<Groups>(sdkError(1), std::move(callback));
    }
    ResultFuture<bool> removeGroups(const Groups&, bool, bool, ResultCallback<bool> callback) override {
        return answer<bool>(sdkError(1), std::move(callback));
    }
    ResultFuture<bool> orderGroups(const Groups&, const std::shared_ptr<const orvexLumoLib::Group>&,
                                   ResultCallback<bool> callback) override {
        return answer<bool>(sdkError(1), std::move(callback));
    }
    ResultFuture<std::shared_ptr<orvexLumoLib::Group>>
    copyGroup(const std::shared_ptr<orvexLumoLib::Group>&, const std::shared_ptr<const orvexLumoLib::Group>&,
              bool, ResultCallback<std::shared_ptr<orvexLumoLib::Group>> callback) override {
        return answer<std::shared_ptr<orvexLumoLib::Group>>(sdkError(1), std::move(callback));
    }
    ResultFuture<Groups> copyGroups(const Groups&, const std::shared_ptr<const orvexLumoLib::Group>&, bool,
                                    ResultCallback<Groups> callback) override {
        return answer<Groups>(sdkError(1), std::move(callback));
    }
    ResultFuture<std::shared_ptr<orvexLumoLib::Group>>
    moveGroup(const std::shared_ptr<orvexLumoLib::Group>&, const std::shared_ptr<const orvexLumoLib::Group>&,
              bool, ResultCallback<std::shared_ptr<orvexLumoLib::Group>> callback) override {
        return answer<std::shared_ptr<orvexLumoLib::Group>>(sdkError(1), std::move(callback));
    }
    ResultFuture<Groups> moveGroups(const Groups&, const std::shared_ptr<const orvexLumoLib::Group>&, bool,
                                    ResultCallback<Groups> callback) override {
        return answer<Groups>(sdkError(1), std::move(callback));
    }
    std::string toolkitId() const override { return {}; }
    OrvexMox::Optional<OrvexMox::JSONValue> customData(const char*, const char*) const override { return {}; }
    ResultFuture<bool> setCustomData(const char*, const char*, const OrvexMox::JSONValue&, bool,
                                     ResultCallback<bool> callback) override {
        return answer<bool>(sdkError(1), std::move(callback));
    }
    ResultFuture<std::string> tempLocation(ResultCallback<std::string> callback) override {
        return answer<std::string>(sdkError(1), std::move(callback));
    }
    std::vector<orvexLumoLib::CustomDataEntry> allCustomData() const override { return {}; }
    std::shared_ptr<const Library> sharedSelf() const override { return shared_from_this(); }
    std::shared_ptr<Library> sharedSelf() override { return shared_from_this(); }

    // Returns the concrete double, so a test can go on to set its representations, name error or
    // reader without a cast.
    std::shared_ptr<FakeElement> addFakeElement(std::string id, std::string type,
                                                std::string name = "element");

    // The arguments of one addElement call. The name and type are kept as strings because the call
    // gets them as const char*, which need not stay valid after it returns.
    struct AddedElement {
        std::string name;
        std::string type;
        std::shared_ptr<orvexLumoLib::Representation> primary;
        std::vector<std::shared_ptr<orvexLumoLib::Representation>> renditions;
        std::vector<std::shared_ptr<orvexLumoLib::Representation>> alternates;
    };
    // Returns a copy, so a test can go through it while further elements are being added;
    // additions made later need another call.
    std::vector<AddedElement> added() const;

    const std::string idText;
    std::string nameText;
    bool readOnly;
    ErrorPtr nameError;
    /// When set, what the element list answers instead of the elements.
    std::shared_ptr<ValueOrError<Elements>> elementsFailure;
    std::shared_ptr<testsupport::Signal> elementsGate;
    /// When set, what addElement answers instead of a new element.
    std::shared_ptr<ValueOrError<std::shared_ptr<orvexLumoLib::Element>>> addFailure;
    std::shared_ptr<testsupport::Signal> addGate;

private:
    // Mutable so that const members such as added() and the const element lookups are able to lock
    // it.
    mutable std::mutex _mutex;
    std::vector<std::shared_ptr<FakeElement>> _elements;
    std::vector<AddedElement> _added;
};

// Needs an owning std::shared_ptr, since sharedSelf() uses shared_from_this(). The gates are
// separate for each operation, so a test can hold one call back, such as initialisation, while
// others answer at once; the counters show how often the host layer came by.
class FakeManager : public orvexLumoLib::Manager, public std::enable_shared_from_this<FakeManager> {
public:
    ResultFuture<bool> initialize(const char* appName, const char* appVersion,
                                  std::shared_ptr<orvexLumoLib::ConfigurationSettings> settings,
                                  std::shared_ptr<OrvexMox::TaskQueue> mainQueue,
                                  std::shared_ptr<OrvexMox::TaskQueue> backgroundQueue,
                                  std::shared_ptr<OrvexMox::TaskQueue> callbackQueue, bool option,
                                  ResultCallback<bool> callback) override;
    ErrorPtr shutdown() override;
    // True whatever setOption was given, as the setter keeps nothing.
    bool option() const override { return true; }
    void setOption(bool) override {}
    ResultFuture<Libraries> libraries(LibraryFilter filter, ResultCallback<Libraries> callback) override;
    ResultFuture<std::shared_ptr<orvexLumoLib::Library>>
    library(const char* id, ResultCallback<std::shared_ptr<orvexLumoLib::Library>> callback) override;
    ResultFuture<std::shared_ptr<orvexLumoLib::Library>>
    defaultLibrary(ResultCallback<std::shared_ptr<orvexLumoLib::Library>> callback) override;
    ResultFuture<std::shared_ptr<orvexLumoLib::Library>>
    getToolkitLibrary(const char*, ResultCallback<std::shared_ptr<orvexLumoLib::Library>> callback) override {
        return answer<std::shared_ptr<orvexLumoLib::Library>>(sdkError(1), std::move(callback));
    }
    ResultFuture<std::shared_ptr<orvexLumoLib::Library>>
    addLibrary(const char* name, ResultCallback<std::shared_ptr<orvexLumoLib::Library>> callback) override;
    ResultFuture<bool> followLibrary(const char*, const char*, ResultCallback<bool> callback) override {
        return answer<bool>(sdkError(1), std::move(callback));
    }
    // Refused. To make a library disappear, a test calls removeFakeLibrary, which stands for a
    // change from outside and not for a request of the host layer.
    ResultFuture<bool> removeLibrary(const std::shared_ptr<orvexLumoLib::Library>&,
                                     ResultCallback<bool> callback) override {
        return answer<bool>(sdkError(1), std::move(callback));
    }
    ResultFuture<bool> leaveSharedLibrary(const std::shared_ptr<orvexLumoLib::Library>&,
                                          ResultCallback<bool> callback) override {
        return answer<bool>(sdkError(1), std::move(callback));
    }
    ResultFuture<std::shared_ptr<orvexLumoLib::Element>>
    element(const char* reference, ResultCallback<std::shared_ptr<orvexLumoLib::Element>> callback) override;
    ErrorPtr registerChangeListener(std::shared_ptr<orvexLumoLib::ChangeListener> listener) override;
    ErrorPtr unregisterChangeListener(std::shared_ptr<orvexLumoLib::ChangeListener> listener) override;
    // Fails directly, yet lastSyncError() stays null and isSyncInProgress() false, so a failed
    // sync leaves no trace in the state that the manager reports.
    ErrorPtr sync() override { return sdkError(1); }
    // Reads the atomic flag, so it can be polled from one thread while initialisation finishes on
    // another. A test may also set the flag itself to start with a manager that is already
    // initialised.
    bool isInitialized() const override { return initialized; }
    bool isSyncInProgress() const override { return false; }
    ErrorPtr lastSyncError() const override { return nullptr; }
    Libraries librariesWithSyncErrors() const override { return {}; }
    LibraryErrors lastSyncLibraryErrors() const override { return {}; }
    ResultFuture<bool> initializeAccessorAPI(std::string, ApplicationExtensions, ElementsChangedCallback,
                                             EditElementCallback, ResultCallback<bool> callback) override {
        return answer<bool>(sdkError(1), std::move(callback));
    }
    AccessorAPIHolder* accessorAPI() override { return nullptr; }
    std::shared_ptr<const Manager> sharedSelf() const override { return shared_from_this(); }
    std::shared_ptr<Manager> sharedSelf() override { return shared_from_this(); }

    // Returns the concrete double, so a test can fill it with elements and set its gates and
    // failures.
    std::shared_ptr<FakeLibrary> addFakeLibrary(std::string id, std::string name, bool readOnly = false);
    /// The library leaves the list, as when another application removed it.
    void removeFakeLibrary(const std::string& id);
    // Gives a test the listener that the host layer registered, so that it can send change
    // notifications itself, as no real SDK is there to do so.
    std::shared_ptr<orvexLumoLib::ChangeListener> registeredListener() const;

    std::atomic<bool> initialized{false};
    /// How initialisation answers; it initialises the manager when the answer is a success.
    ValueOrError<bool> initializationResult{true};
    std::shared_ptr<testsupport::Signal> initializationGate;
    std::atomic<int> initializations{0};
    std::atomic<int> shutdowns{0};
    /// Holds the shut-down back until it opens.
    std::shared_ptr<testsupport::Signal> shutdownGate;
    std::atomic<int> unregistrations{0};
    std::shared_ptr<testsupport::Signal> librariesGate;
    // Behind a pointer, like elementsFailure of FakeLibrary, so that null can mean that nothing
    // was set.
    std::shared_ptr<ValueOrError<Libraries>> librariesFailure;
    std::shared_ptr<testsupport::Signal> libraryGate;
    /// What defaultLibrary answers: null when not set.
    std::shared_ptr<FakeLibrary> defaultLibraryAnswer;
    std::shared_ptr<testsupport::Signal> defaultLibraryGate;
    std::atomic<int> librariesAdded{0};
    /// Holds the answer of `addLibrary` back until it opens; the library is in the list at once.
    std::shared_ptr<testsupport::Signal> addLibraryGate;
    /// Element references and their elements.
    std::map<std::string, std::shared_ptr<FakeElement>> elementsByReference;
    // Null at the start, which stands for no error.
    ErrorPtr elementReferenceError;

private:
    mutable std::mutex _mutex;
    std::vector<std::shared_ptr<FakeLibrary>> _libraries;
    // One slot, so the double can hold a single listener at a time.
    std::shared_ptr<orvexLumoLib::ChangeListener> _listener;
};

// The entry point for tests. Besides handing out the manager, it stands in for the main queue,
// which a test can hold back and release, and records the stock operations it was asked for.
class FakeHostSdk : public LumoLibManager::detail::HostSdk {
public:
    ~FakeHostSdk() override;
    /// At once, unless a main-queue gate holds the task back until it opens.
    bool runOnMainQueueOf(const orvexLumoLib::Library& library, std::function<void()> task) override;
    /// From now on the hand-overs wait for a gate that `runHeldTasks` opens. From any thread: a call
    /// that gave up at its bound may still be handing over on a worker of the host layer.
    void holdMainQueue();
    /// Opens the gate and waits until the tasks it held have run.
    void runHeldTasks();
    // Returns whatever fakeManager points to at that moment, so the test and the host layer work
    // on the same object, and resetting the field lets the host layer meet a null manager.
    std::shared_ptr<orvexLumoLib::Manager> manager() override { return fakeManager; }
    std::shared_ptr<orvexLumoLib::Representation> representationOfFile(const std::string& type,
                                                                       const std::string& path) override;
    ElementResult addStockAudioElementThreeReps(orvexLumoLib::Library& library, const std::string& name,
                                                const std::string& type,
                                                orvexLumoLib::StockLicenseKind licenseKind,
                                                const orvexLumoLib::StockRepresentationData& licensed,
                                                const orvexLumoLib::StockRepresentationData& assetUrl,
                                                const orvexLumoLib::StockRepresentationData& localFile,
                                                const orvexLumoLib::StockElementTrackingData& tracking,
                                                const orvexLumoLib::StockElementMetadata& licensedMetadata,
                                                const orvexLumoLib::StockElementMetadata& assetUrlMetadata,
                                                ElementCallback callback) override;
    // Differs from the operation above in having neither a licence kind nor a licensed
    // representation with its metadata.
    ElementResult addStockAudioElementTwoReps(orvexLumoLib::Library& library, const std::string& name,
                                              const std::string& type,
                                              const orvexLumoLib::StockRepresentationData& assetUrl,
                                              const orvexLumoLib::StockRepresentationData& localFile,
                                              const orvexLumoLib::StockElementTrackingData& tracking,
                                              const orvexLumoLib::StockElementMetadata& assetUrlMetadata,
                                              ElementCallback callback) override;

    /// One call of a stock operation, as the host layer made it.
    struct StockCall {
        // Text is copied into the record, so it stays valid after the arguments of the call are
        // gone.
        std::string library;
        std::string name;
        std::string type;
        int sources = 0;
        // The starting value -1 remains when no licence kind is filled in, as the operation with
        // two representations has none to give.
        int licenseKind = -1;
        std::vector<std::string> urls;
        std::vector<std::string> types;
        // These starting values show up in a record whose tracking data was not filled in, so a
        // test should use others for the data it passes.
        orvexLumoLib::AudioStockElementTrackingData tracking{1, "none", ""};
        std::vector<orvexLumoLib::AudioStockElementMetadata> metadata;
    };
    // A copy, which later calls do not change.
    std::vector<StockCall> stockCalls() const;

    // Created together with the host SDK, so a test can set its fields before the host layer first
    // asks for the manager.
    std::shared_ptr<FakeManager> fakeManager = std::make_shared<FakeManager>();
    /// What the stock operations answer: a new element of the library when empty.
    ErrorPtr stockError;
    /// Set once the gate holds a task back.
    testsupport::Signal taskHeld;

private:
    // Shared, so that a thread still waiting keeps its gate alive even if this pointer has moved
    // on to another one.
    std::shared_ptr<testsupport::Signal> _mainQueueGate; // under _mutex
    ElementResult answerStock(orvexLumoLib::Library& library, const std::string& name,
                              const std::string& type, StockCall call, ElementCallback callback);

    mutable std::mutex _mutex;
    std::vector<StockCall> _stockCalls;
    // Threads that carry tasks held back by the gate. Each has to be joined before this vector is
    // destroyed, since destroying a std::thread that is still joinable calls std::terminate.
    std::vector<std::thread> _heldTasks;
};

} // namespace host_test
