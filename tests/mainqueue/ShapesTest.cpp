// The templates over objects laid out as the SDK's real ones are: a node template that is the second
// base of an abstract internal class, with pure virtual self accessors that the concrete class answers
// through its own shared-from-this base; a shared data whose main-queue view is a base; a manager whose
// public half, main-queue half and concrete class are three classes; owners whose main-queue half is a
// base of their own.

#include "../support/Signal.h"
#include "queues/AsyncOperationsSerializer.h"
#include "queues/EnhancedTaskQueue.h"
#include "queues/MainQueueExecution.h"
#include "queues/MainQueuePosting.h"

#include <OrvexMox/TaskQueue.h>
#include <atomic>
#include <gtest/gtest.h>
#include <map>
#include <memory>
#include <orvexLumoLib/Error.h>
#include <set>
#include <string>
#include <thread>
#include <vector>

using namespace _orvexLumoLib;
using orvexLumoLib::ValueOrError;
using testsupport::Signal;

namespace shapes {

std::shared_ptr<OrvexMox::TaskQueue> serialQueue() {
    return OrvexMox::TaskQueue::createSerialQueue(OrvexMox::TaskQueuePriority::Normal);
}

// Holds the three queues, each tied to the id that its tasks see as currentTaskQueueId. The
// main-queue templates can work on this part without knowing the class derived from it.
struct SharedDataOmtq {
    SharedDataOmtq(std::shared_ptr<OrvexMox::TaskQueue> main, std::shared_ptr<OrvexMox::TaskQueue> background,
                   std::shared_ptr<OrvexMox::TaskQueue> callback)
        : mainQueue(std::move(main), kMainTaskQueueId)
        , backgroundQueue(std::move(background), kBackgroundTaskQueueId)
        , callbackQueue(std::move(callback), kCallbackTaskQueueId) {}
    virtual ~SharedDataOmtq() = default;

    EnhancedTaskQueue mainQueue;
    EnhancedTaskQueue backgroundQueue;
    EnhancedTaskQueue callbackQueue;
};

// Adds state to the queue part by inheritance, so a pointer to it converts to SharedDataOmtq
// without an accessor.
struct SharedData : SharedDataOmtq {
    using SharedDataOmtq::SharedDataOmtq;
    // Atomic because the test's thread sets it while checkUsable() reads it in calls that run on
    // the main queue.
    std::atomic<bool> shut{false};
    std::set<int> listeners;
};

// ---------------------------------------------------------------------------------------------------
// The tree: public interface first, node template second.

class Element {
public:
    virtual ~Element() = default;
    virtual std::string id() const = 0;
};

// Declarations are enough here: the node template keeps its parent in a weak pointer, which works
// with an incomplete type.
class LibraryInternal;
class ElementInternal;
class RepresentationInternal;

template <class Parent, class Self, class Child>
class TNode {
public:
    TNode(std::shared_ptr<SharedData> shared, std::string id)
        : sharedData(std::move(shared))
        , storedId(std::move(id)) {}
    virtual ~TNode() = default;

    virtual void _resetParent() { parent.reset(); }
    virtual void _setParent(const std::shared_ptr<Parent>& newParent) { parent = newParent; }
    virtual void _detachFromParent() { parent.reset(); }
    // The template has no shared-from-this base, so it cannot make an owning pointer to itself.
    // The concrete class that has one must supply it, in a const and a mutable form.
    virtual std::shared_ptr<const TNode> _sharedSelf() const = 0;
    virtual std::shared_ptr<TNode> _sharedSelf() = 0;

    // Gives a null pointer when no parent was set or the parent is gone. While the caller holds
    // the result, the parent stays alive.
    std::shared_ptr<Parent> _parent() { return parent.lock(); }
    // The argument has no effect on the result. It is there so that a member with a parameter also
    // goes through the returning template.
    std::string _storedId(eCheckForMainTQ) const { return storedId; }
    const std::map<std::string, int>& _customData() const { return customData; }

    template <class T, class CompletionType>
    void notifyValueOrError(const SharedResultPromise<T>& promise, CompletionType completion,
                            const ValueOrError<T>& result) const {
        // The qualified name is needed, since within the class the plain name finds this member
        // template itself. The cast picks the queue part of the shared data, which is all the
        // notification is given.
        _orvexLumoLib::notifyValueOrError<T>(static_cast<SharedDataOmtq*>(sharedData.get()), promise,
                                             std::move(completion), result);
    }

    // A node worker in the SDK's shape: checks, changes, reports once.
    void _setName(SharedResultPromise<bool> promise, std::string newName, Completion<bool> completion) {
        // The check comes before any change, so a refused name leaves the old one in place. The
        // return keeps the promise from being answered a second time further down.
        if (newName.empty()) {
            notifyValueOrError<bool>(promise, completion, predefinedError(kErrorInvalidArgument));
            return;
        }
        // The name is changed before the report goes out, so whoever hears of the success already
        // finds the new name.
        name = std::move(newName);
        // The bool argument is spelled out because a plain true would not let the compiler deduce
        // T; with T known, it converts to a ValueOrError<bool>.
        notifyValueOrError<bool>(promise, completion, true);
    }

    std::shared_ptr<SharedData> sharedData;
    std::string storedId;
    std::string name;
    // One entry from the start, so the test that reads the map through the template expects a size
    // of 1.
    std::map<std::string, int> customData{{"ns#key", 1}};
    // Weak, so a node does not keep its parent alive.
    std::weak_ptr<Parent> parent;
};

// As the second base, the node part lies at another address than the element itself. The templates
// must convert object and member pointers properly; reinterpreting them would reach the wrong
// subobject.
class ElementInternal : public Element,
                        public TNode<LibraryInternal, ElementInternal, RepresentationInternal> {
public:
    using Node = TNode<LibraryInternal, ElementInternal, RepresentationInternal>;
    using Node::Node;

    std::string id() const override { return storedId; }

    ValueOrError<bool> _isEditable() { return ValueOrError<bool>(true); }
    // Returns a copy, so a caller on another thread does not read the set while a worker changes
    // it on the main queue.
    std::set<std::string> _tags() const { return tags; }
    void _setTags(std::set<std::string> newTags, Completion<bool> completion) {
        tags = std::move(newTags);
        // The null pointer means there is no promise to fulfil, and the completion alone hears of
        // the result. T must be given, as it cannot be deduced from a null pointer.
        _orvexLumoLib::notifyValueOrError<bool>(sharedData.get(), nullptr, completion, true);
    }

    std::set<std::string> tags;
};

// The shared-from-this base comes in at this last level, so instances must be created in a shared
// pointer; on any other, _sharedSelf() throws std::bad_weak_ptr.
class ElementImpl final : public ElementInternal, public std::enable_shared_from_this<ElementImpl> {
public:
    using ElementInternal::ElementInternal;
    // The returned pointer shares ownership of the whole element while pointing at its node part.
    std::shared_ptr<const Node> _sharedSelf() const override { return shared_from_this(); }
    std::shared_ptr<Node> _sharedSelf() override { return shared_from_this(); }
};

// ---------------------------------------------------------------------------------------------------
// The manager: public half, main-queue half, concrete class.

class ManagerOmtq {
public:
    virtual ~ManagerOmtq() = default;
    // Throws the error pointer itself, by value, so callers catch ErrorPtr and not a
    // std::exception. The shut flag is looked at first and wins when both conditions hold.
    void checkUsable() const {
        if (shared->shut) {
            throw predefinedError(kErrorManagerShut);
        }
        if (!initialized) {
            throw predefinedError(kErrorManagerNotInitialized);
        }
    }
    std::vector<std::string> libraryIds_() const { return ids; }
    void addLibrary_(const std::string& id, std::int64_t modified) {
        ids.push_back(id);
        lastModified = modified;
    }
    // Adds a marked entry instead of erasing one, so the list doubles as a log of the order in
    // which calls arrived.
    void libraryRemoved_(const std::string& id) { ids.push_back("-" + id); }

    // Null after construction. It must be set before checkUsable() is called, which reads through
    // it without a test.
    std::shared_ptr<SharedData> shared;
    bool initialized = true;
    std::vector<std::string> ids;
    std::int64_t lastModified = 0;
};

class ManagerInternal {
public:
    virtual ~ManagerInternal() = default;
    // A check of the public half's own, which the frame must not take for the main-queue half's.
    void checkUsable() const {}
    // The two overloads let a const manager hand out a const main-queue half, so members that
    // change it cannot be called that way.
    virtual ManagerOmtq* omtq(int) = 0;
    virtual const ManagerOmtq* omtq(int) const = 0;
};

// Both halves have a checkUsable(), so the plain name is ambiguous on this class. Code that calls
// it here has to say which half it means.
class ManagerImpl final : public ManagerInternal,
                          public ManagerOmtq,
                          public std::enable_shared_from_this<ManagerImpl> {
public:
    ManagerOmtq* omtq(int) override { return this; }
    const ManagerOmtq* omtq(int) const override { return this; }
    void onResolverInitialized_(ErrorPtr error) { resolverError = std::move(error); }
    // Starts with an error, so a null pointer found later proves that the posted call with an
    // empty error really ran.
    ErrorPtr resolverError = predefinedError(kErrorLogicalError);
};

// A representation whose accessors hand out references.
class RepresentationOmtq {
public:
    std::string type_() const { return type; }
    std::string type = "image/png";
};

class RepresentationInternal {
public:
    // The half is a member and not a base, and a reference comes back where the manager gives a
    // pointer, so the templates have to accept both.
    RepresentationOmtq& omtq(int) { return half; }
    const RepresentationOmtq& omtq(int) const { return half; }
    RepresentationOmtq half;
};

// An owner whose main-queue half is one of its bases.
class ProcessInfoResolverOmtq {
public:
    virtual ~ProcessInfoResolverOmtq() = default;
    void resolved_(std::string address, std::string token) { events.push_back(address + " " + token); }
    std::vector<std::string> events;
};

// Has no accessor at all. The main-queue half is found by converting the object to its base.
class ProcessInfoResolver final : public ProcessInfoResolverOmtq,
                                  public std::enable_shared_from_this<ProcessInfoResolver> {};

template <class Work>
void runOn(const EnhancedTaskQueue& record, Work work) {
    Signal done;
    // Capturing by reference works because the function waits for the signal below, which keeps
    // these locals in place while the task runs.
    record.enqueue([&] {
        work();
        done.set();
    });
    // A fatal failure returns from this function and not from the test that called it, which is
    // why the function returns void.
    ASSERT_TRUE(done.wait());
}

} // namespace shapes

namespace {

using namespace shapes;

// The background queue is concurrent, unlike the other two, so tests must not count on an order
// between tasks posted to it.
struct Frame {
    std::shared_ptr<SharedData> shared = std::make_shared<SharedData>(
        serialQueue(), OrvexMox::TaskQueue::createConcurrentQueue(OrvexMox::TaskQueuePriority::Normal),
        serialQueue());
};

TEST(RealShapes, NodeMembersOfTheSecondBaseRunOnTheMainQueueFromAnyThread) {
    Frame frame;
    auto element = std::make_shared<ElementImpl>(frame.shared, "e1");
    // The templates see just the internal class, which has no shared-from-this base; an owner can
    // be had through the virtual accessors alone.
    const ElementInternal* constElement = element.get();
    ElementInternal* mutableElement = element.get();

    // Node members reached through the internal class, from off the main queue and on it.
    EXPECT_EQ(TReturnOnMainTQ(constElement, &ElementInternal::Node::_storedId, eCheckForMainTQ::kDefault),
              "e1");
    EXPECT_EQ(TReturnOnMainTQ(constElement, &ElementInternal::_customData).size(), 1u);
    // No parent was ever set, so locking the weak pointer gives null.
    EXPECT_EQ(TReturnOnMainTQ(mutableElement, &ElementInternal::_parent), nullptr);
    ValueOrError<bool> editable = TReturnOnMainTQ(mutableElement, &ElementInternal::_isEditable);
    EXPECT_TRUE(editable.isValid());
    std::string onMain;
    runOn(frame.shared->mainQueue, [&] {
        // Already on the main queue, so the member must run directly. Posting it and waiting would
        // block the serial queue on itself.
        onMain = TReturnOnMainTQ(constElement, &ElementInternal::Node::_storedId, eCheckForMainTQ::kDefault);
    });
    EXPECT_EQ(onMain, "e1");

    // A posted node worker answers through the completion on the callback queue, then the future.
    auto promise = std::make_shared<ResultPromise<bool>>();
    auto future = promise->get_future();
    Signal called;
    // Starts at a value other than the callback queue's id, so a completion that never stored
    // anything would fail the comparison.
    std::uint32_t completionQueue = 99;
    TRunOnMainTQ(mutableElement, &ElementInternal::Node::_setName, promise, "renamed",
                 [&](const ValueOrError<bool>& result) {
                     completionQueue = currentTaskQueueId;
                     EXPECT_TRUE(result.isValid());
                     called.set();
                 });
    ASSERT_EQ(future.wait_for(testsupport::kWaitBound), std::future_status::ready);
    EXPECT_TRUE(future.get().value());
    // Needed besides the future: the completion is posted before the promise is fulfilled but may
    // run later, and completionQueue is read after this.
    ASSERT_TRUE(called.wait());
    EXPECT_EQ(completionQueue, kCallbackTaskQueueId);
    std::string name;
    // The name belongs to the main queue, where the worker writes it, so it is read there as well.
    runOn(frame.shared->mainQueue, [&] { name = element->name; });
    EXPECT_EQ(name, "renamed");

    // A worker with a completion and no promise.
    Signal tagged;
    TRunOnMainTQ(mutableElement, &ElementInternal::_setTags, std::set<std::string>{"a"},
                 [&](const ValueOrError<bool>&) { tagged.set(); });
    ASSERT_TRUE(tagged.wait());
    EXPECT_EQ(TReturnOnMainTQ(constElement, &ElementInternal::_tags), std::set<std::string>{"a"});
}

TEST(RealShapes, MainQueueHalvesAreReachedThroughAccessorsOrBases) {
    Frame frame;
    auto manager = std::make_shared<ManagerImpl>();
    manager->shared = frame.shared;
    const ManagerInternal* constManager = manager.get();
    ManagerInternal* mutableManager = manager.get();

    // The object is the public half while the member belongs to the main-queue half, so the
    // template has to go through omtq() to reach it.
    executeOmtqVoidMemberFunctionWithParams<1>(frame.shared, mutableManager, &ManagerOmtq::addLibrary_,
                                               std::string("lib"), std::int64_t{7});
    EXPECT_EQ(executeOmtqMemberFunctionNoParams<0>(frame.shared, constManager, &ManagerOmtq::libraryIds_),
              std::vector<std::string>{"lib"});

    // Posted to the main-queue half, from a shared pointer to the public half or to the concrete class.
    enqueueOmtqMemberFunctionWithParams(frame.shared, std::shared_ptr<ManagerInternal>(manager),
                                        &ManagerOmtq::libraryRemoved_, std::string("a"));
    enqueueOmtqMemberFunctionWithParams(frame.shared, manager, &ManagerOmtq::libraryRemoved_,
                                        std::string("b"));
    enqueueMemberFunctionWithParams(frame.shared->mainQueue, manager, &ManagerImpl::onResolverInitialized_,
                                    ErrorPtr());
    // Runs after the two posted removals, because the main queue is serial and they were posted
    // first. The list therefore shows "lib" and then both entries in call order.
    EXPECT_EQ(executeOmtqMemberFunctionNoParams<0>(frame.shared, constManager, &ManagerOmtq::libraryIds_),
              (std::vector<std::string>{"lib", "-a", "-b"}));
    runOn(frame.shared->mainQueue, [&] { EXPECT_EQ(manager->resolverError, nullptr); });

    // Through the concrete class, which has both halves as bases.
    manager->initialized = false;
    // Caught by hand instead of with EXPECT_THROW, as the test needs to know which error came and
    // not just its type.
    try {
        // The pointer is to the concrete class, where both halves offer a check. The error
        // expected below can come from the main-queue half's check alone, since the public half's
        // does nothing.
        executeOmtqVoidMemberFunctionWithParams<1>(frame.shared, manager.get(), &ManagerOmtq::libraryRemoved_,
                                                   std::string("early"));
        ADD_FAILURE() << "no error thrown";
    } catch (const ErrorPtr& error) {
        EXPECT_EQ(error, predefinedError(kErrorManagerNotInitialized));
    }
    // Put back so that the next refusal is due to the shut flag and to nothing else.
    manager->initialized = true;

    // Stays set to the end of the test. The calls below still go through, because their main-queue
    // halves have no checkUsable() to refuse them.
    frame.shared->shut = true;
    EXPECT_THROW(executeOmtqVoidMemberFunctionWithParams<1>(frame.shared, mutableManager,
                                                            &ManagerOmtq::addLibrary_, std::string("late"),
                                                            std::int64_t{8}),
                 ErrorPtr);

    // Accessors that hand out references.
    RepresentationInternal representation;
    // The object lives on the stack without an owner. That is enough here, as the call returns the
    // result and so does not outlast the object.
    EXPECT_EQ(executeOmtqMemberFunctionNoParams<0>(frame.shared, &std::as_const(representation),
                                                   &RepresentationOmtq::type_),
              "image/png");

    // A shared pointer is needed for this one, because the call is posted and runs after the
    // enqueueing function has returned.
    auto resolver = std::make_shared<ProcessInfoResolver>();
    enqueueOmtqMemberFunctionWithParams(frame.shared, resolver, &ProcessInfoResolverOmtq::resolved_,
                                        std::string("http://127.0.0.1:1"), std::string("t"));
    runOn(frame.shared->mainQueue,
          [&] { EXPECT_EQ(resolver->events, std::vector<std::string>{"http://127.0.0.1:1 t"}); });
}

TEST(RealShapes, ElementsAreFilteredAsConstElements) {
    Frame frame;
    std::vector<std::shared_ptr<Element>> elements{std::make_shared<ElementImpl>(frame.shared, "a"),
                                                   std::make_shared<ElementImpl>(frame.shared, "b")};
    // The predicate takes pointers to const elements while the list holds mutable ones, so the
    // template must convert each pointer for the question and still return the original.
    std::function<bool(const std::shared_ptr<const Element>&)> predicate =
        [](const std::shared_ptr<const Element>& element) { return element->id() == "b"; };
    Signal done;
    std::vector<std::shared_ptr<Element>> kept;
    TFilterOnBGQueue(elements, predicate, &frame.shared->backgroundQueue,
                     Completion<std::vector<std::shared_ptr<Element>>>(
                         [&](const ValueOrError<std::vector<std::shared_ptr<Element>>>& result) {
                             // Stored before the signal is set, so the test's thread reads a
                             // finished list once its wait is over.
                             kept = result.value();
                             done.set();
                         }));
    ASSERT_TRUE(done.wait());
    ASSERT_EQ(kept.size(), 1u);
    // Compares pointers: the element with id "b" is the second of the input, and the very same
    // object must come back.
    EXPECT_EQ(kept[0], elements[1]);
}

// The calls as the SDK's code spells them, with every template argument given.
TEST(RealShapes, TemplatesTakeTheirArgumentsExplicitly) {
    Frame frame;
    auto manager = std::make_shared<ManagerImpl>();
    manager->shared = frame.shared;
    ManagerInternal* internal = manager.get();

    // Nothing is deduced here, so the order of the template parameters is part of what is tested.
    // Swapping or inserting one would break calls written this way even if the deduced calls above
    // still compiled.
    executeOmtqVoidMemberFunctionWithParams<1, ManagerInternal, ManagerOmtq, const std::string&,
                                            std::int64_t>(frame.shared, internal, &ManagerOmtq::addLibrary_,
                                                          std::string("lib"), std::int64_t{3});
    // The extra parentheses keep the commas of the template argument list from splitting the
    // macro's arguments.
    EXPECT_EQ((executeOmtqMemberFunctionNoParams<0, std::vector<std::string>, ManagerInternal, ManagerOmtq>(
                  frame.shared, &std::as_const(*internal), &ManagerOmtq::libraryIds_)),
              std::vector<std::string>{"lib"});
    enqueueOmtqMemberFunctionWithParams<void, ManagerInternal, ManagerOmtq, const std::string&>(
        frame.shared, std::shared_ptr<ManagerInternal>(manager), &ManagerOmtq::libraryRemoved_,
        std::string("x"));
    // This error differs from the kErrorLogicalError a manager starts with, so finding it below
    // shows that the call arrived with its argument.
    enqueueMemberFunctionWithParams<void, ManagerImpl, ErrorPtr>(
        frame.shared->mainQueue, manager, &ManagerImpl::onResolverInitialized_, predefinedError(kErrorNone));
    // The check is used here as the member to call. The manager is initialised and not shut, so it
    // returns without throwing.
    executeOmtqVoidMemberFunctionNoParams<0, ManagerInternal, ManagerOmtq>(frame.shared, internal,
                                                                           &ManagerOmtq::checkUsable);
    // Comes after the two posted calls in the serial main queue, so both have taken effect when
    // the lists are compared.
    runOn(frame.shared->mainQueue, [&] {
        EXPECT_EQ(manager->ids, (std::vector<std::string>{"lib", "-x"}));
        EXPECT_EQ(manager->resolverError, predefinedError(kErrorNone));
    });

    auto element = std::make_shared<ElementImpl>(frame.shared, "e1");
    const ElementInternal* constElement = element.get();
    // The const is part of the object type given to the template, which is how a const member is
    // reached through a const pointer.
    EXPECT_EQ((TReturnOnMainTQ<const ElementInternal, std::string, eCheckForMainTQ>(
                  constElement, &ElementInternal::Node::_storedId, eCheckForMainTQ::kDefault)),
              "e1");
    Signal renamed;
    // The promise is created in the call and no future is taken from it, so the completion is what
    // tells the test that the worker has run.
    TRunOnMainTQ<ElementInternal, SharedResultPromise<bool>, std::string, Completion<bool>>(
        element.get(), &ElementInternal::Node::_setName, std::make_shared<ResultPromise<bool>>(), "n",
        [&](const ValueOrError<bool>&) { renamed.set(); });
    EXPECT_TRUE(renamed.wait());
}

} // namespace
