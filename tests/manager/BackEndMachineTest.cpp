// The back-end state machine over a host that records what the machine asks of it: every cell of the
// transition table, the re-entrant dispatch of waiting requests, and the shut-down in every state.

#include "ManagerTestSupport.h"
#include "element/ElementImpl.h"
#include "library/LibraryInternal.h"
#include "manager/ManagerImplFSM.h"

#include <gtest/gtest.h>
#include <map>
#include <orvexLumoLib/MediaTypes.h>

namespace {

using namespace manager_test;
using namespace _orvexLumoLib;
using namespace _orvexLumoLib::processBackend;
using orvexLumoLib::ValueOrError;
using State = eBackEndState;

// The machine's host: records each call; connected requests go to an in-memory session whose answers
// come back through a background queue the test runs by hand.
class RecordingHost : public std::enable_shared_from_this<RecordingHost> {
public:
    RecordingHost()
        : data(std::make_shared<SharedData>(serialQueue(), background, serialQueue(), nullptr)) {
        // Assigned in the body, once the other members exist, because the state is given this
        // host's raw pointer and will call back through it.
        machine = notInitializedState(this);
    }
    // The answers still queued hold the shared data, which holds their queue: they are delivered.
    ~RecordingHost() {
        // Members are destroyed in reverse order, so calls and setupProbe would be gone before
        // machine. Replacing the state here lets go of the old one while the whole host still
        // exists. Draining the queue afterwards breaks the ring of queue, answer and shared data,
        // which would otherwise keep itself alive.
        machine = states::Unset{};
        background->runAll();
    }

    bool isShut() const { return data->shut; }
    void startProcessInfoResolver() { calls.push_back("startProcessInfoResolver"); }
    // Called by the machine from inside a dispatch. With answerAtOnce set, the answer is
    // dispatched before this returns, so a second dispatch is nested in the first. With it empty,
    // the machine stays in kConnecting until the test sends ProcessInfoResolved itself.
    void requestProcessInfo() {
        calls.push_back("requestProcessInfo");
        if (answerAtOnce) {
            events::ProcessInfoResolved answer{ValueOrError<BackEndSessionInfo>(answerAtOnce)};
            dispatch(machine, answer);
        }
    }
    void releaseProcessInfoResolver() { calls.push_back("releaseProcessInfoResolver"); }
    // The session goes into the shared data, where requests pick it up. A later adoption therefore
    // redirects the requests that follow it, while those already sent stay with the earlier
    // session.
    void adoptSession(const BackEndSessionInfo& info) {
        calls.push_back("adoptSession");
        data->setHttpSession(SharedData::ServiceSession(info.session));
    }
    // Puts an error where the session was, so code that asks the shared data for a session after
    // the shut-down gets kErrorManagerShut.
    void endSession() {
        calls.push_back("endSession");
        data->setHttpSession(SharedData::ServiceSession(predefinedError(kErrorManagerShut)));
    }
    void startNotifications() { calls.push_back("startNotifications"); }
    void stopNotifications() { calls.push_back("stopNotifications"); }
    void requestProcessLaunch(const ErrorPointer&) { calls.push_back("requestProcessLaunch"); }
    std::shared_ptr<SharedData> sharedDataPointer() { return data; }
    // The machine's way to dispatch an event again, possibly while another dispatch is still
    // running. The dispatch's result is dropped here, so a failing event can tell its caller so
    // through its completion alone.
    template <class Event>
    void reissue(Event&& event) {
        dispatch(machine, event);
    }

    // Takes the event by value and hands dispatch a named object, so tests can pass temporaries.
    // The error returned is the dispatch's own. What the event's completion receives is checked
    // separately, through a probe.
    template <class Event>
    ErrorPointer send(Event event) {
        return dispatch(machine, event);
    }
    State state() const { return stateOf(machine); }
    size_t count(const std::string& call) const { return std::count(calls.begin(), calls.end(), call); }

    // Takes the machine from NotInitialized to `target` the way the manager would.
    void enter(State target) {
        // No event leads into kUnset: the table has no row that ends there from another state. It
        // is therefore assigned directly.
        if (target == State::kUnset) {
            machine = states::Unset{};
            return;
        }
        if (target == State::kNotInitialized) {
            return;
        }
        // Shutdown is refused with 14 while the machine is not initialized, so the way here goes
        // through kInitializedButNotConnected first. The clear drops the recorded
        // releaseProcessInfoResolver, which belongs to the setup and not to the test.
        if (target == State::kShutDown) {
            enter(State::kInitializedButNotConnected);
            send(events::Shutdown{});
            calls.clear();
            return;
        }
        // From here the states build on one another: kInitializing needs this event alone,
        // kInitializedButNotConnected adds ResolverInitialized, kConnecting adds AccessorAPIFnCall
        // and kConnected adds ProcessInfoResolved. The machine must be in kNotInitialized at this
        // point, or Initialize may be refused and the later steps go astray.
        send(events::Initialize{setupProbe.completion<const ValueOrError<bool>&>()});
        if (target != State::kInitializing) {
            send(events::ResolverInitialized{});
        }
        // AccessorAPIFnCall starts a connection without bringing a completion, so the setup leaves
        // no waiting answer that a test would have to count.
        if (target == State::kConnecting || target == State::kConnected) {
            send(events::AccessorAPIFnCall{});
        }
        // Needs answerAtOnce to be empty. Otherwise the step before would already have failed the
        // connection, and this answer would arrive in kInitializedButNotConnected, where it is
        // ignored.
        if (target == State::kConnected) {
            send(events::ProcessInfoResolved{
                ValueOrError<BackEndSessionInfo>(BackEndSessionInfo{session, 1, 3, 15})});
        }
        // Tests compare calls as a whole list and count names in it, so the setup's own entries
        // must go. For kConnected these are startProcessInfoResolver, requestProcessInfo,
        // adoptSession and startNotifications.
        calls.clear();
    }

    // Must stay declared before data: members are initialized in declaration order, and the
    // constructor passes this queue to SharedData.
    std::shared_ptr<testsupport::ManualQueue> background = std::make_shared<testsupport::ManualQueue>();
    std::shared_ptr<SharedData> data;
    std::shared_ptr<OrvexTest::FakeHTTPSession> session =
        OrvexTest::FakeHTTPSession::make(OrvexTest::FakeHTTPSession::Delivery::Inline);
    BackEndState<RecordingHost> machine;
    std::vector<std::string> calls;
    // Receives the answer to the Initialize sent by enter, so that it does not mix with the
    // answers a test counts in its own probe.
    Probe setupProbe;
    // Set: the resolver answers inside requestProcessInfo with this error.
    ErrorPointer answerAtOnce;
};

// Only the shared data and the id vary; the remaining settings are fixed because these tests do
// not look at them. For "lib-1" the name becomes "Library lib-1".
std::shared_ptr<LibraryInternal> makeLibrary(const std::shared_ptr<SharedData>& data, const std::string& id) {
    return factoryCreateLibrary(data, id, "Library " + id, 1, 1, orvexLumoLib::Library::kNotShared, false,
                                false, false);
}

// One kind of event, made with a completion that reports to the probe (when the event has one).
enum class Kind {
    AddLibrary,
    FetchLibraries,
    FetchLibrary,
    FollowLibrary,
    RemoveLibrary,
    ReportElementUsage,
    AccessorAPIFnCall,
    FetchLibrariesChanges,
    FetchSyncChanges,
    Initialize,
    ResolverInitialized,
    ProcessInfoResolved,
    Shutdown,
};

// The enumerator's value is the index, so this list must keep the order of Kind: FetchLibrary has
// value 2 and reads the third name. A kind added without a name here would shift the names after
// it or read past the end.
const char* nameOf(Kind kind) {
    static const char* const names[] = {"AddLibrary",        "FetchLibraries",        "FetchLibrary",
                                        "FollowLibrary",     "RemoveLibrary",         "ReportElementUsage",
                                        "AccessorAPIFnCall", "FetchLibrariesChanges", "FetchSyncChanges",
                                        "Initialize",        "ResolverInitialized",   "ProcessInfoResolved",
                                        "Shutdown"};
    return names[static_cast<int>(kind)];
}

// Builds the event with fixed contents and returns what the dispatch returned. ReportElementUsage,
// AccessorAPIFnCall, ResolverInitialized, ProcessInfoResolved and Shutdown carry no completion
// here, so they leave the probe untouched.
ErrorPointer sendKind(RecordingHost& host, Kind kind, Probe& probe) {
    using LibraryInfoResult = ValueOrError<BackEndLibraryInfo>;
    using LibraryInfosResult = ValueOrError<std::shared_ptr<std::vector<BackEndLibraryInfo>>>;
    switch (kind) {
    case Kind::AddLibrary:
        return host.send(events::AddLibrary{"Name", "", probe.completion<LibraryInfoResult>()});
    case Kind::FetchLibraries:
        return host.send(events::FetchLibraries{probe.completion<LibraryInfosResult>()});
    case Kind::FetchLibrary:
        return host.send(events::FetchLibrary{"lib-1", probe.completion<LibraryInfoResult>()});
    case Kind::FollowLibrary:
        return host.send(
            events::FollowLibrary{"lib-1", "https://x", probe.completion<const ValueOrError<bool>&>()});
    case Kind::RemoveLibrary:
        return host.send(events::RemoveLibrary{makeLibrary(host.data, "lib-1"),
                                               probe.completion<const ValueOrError<bool>&>()});
    case Kind::ReportElementUsage:
        return host.send(
            events::ReportElementUsage{makeLibrary(host.data, "lib-1"), nullptr, nullptr, "open"});
    case Kind::AccessorAPIFnCall:
        return host.send(events::AccessorAPIFnCall{});
    case Kind::FetchLibrariesChanges:
        return host.send(events::FetchLibrariesChanges{"{}", probe.completion<RapidJsonOrError>()});
    case Kind::FetchSyncChanges:
        return host.send(events::FetchSyncChanges{"{}", probe.completion<RapidJsonOrError>()});
    case Kind::Initialize:
        return host.send(events::Initialize{probe.completion<const ValueOrError<bool>&>()});
    case Kind::ResolverInitialized:
        return host.send(events::ResolverInitialized{});
    case Kind::ProcessInfoResolved:
        return host.send(events::ProcessInfoResolved{
            ValueOrError<BackEndSessionInfo>(BackEndSessionInfo{host.session, 1, 3, 15})});
    case Kind::Shutdown:
        return host.send(events::Shutdown{});
    }
    // Reached only by a value without a case. An empty error reads as an accepted event, so a new
    // kind needs its own case above to be tested at all.
    return nullptr;
}

// Both markers are negative, so they cannot be confused with the codes the table expects, 14 to
// 81, or with 0, which a probe reports after a success.
constexpr int kNone = -1;
// The completion is kept: queued, or sent to the service.
constexpr int kKept = -2;

// One row of the table. An error that reaches the caller twice, as return value and through the
// completion, is written in both returned and completion. The calls are the complete list in
// order, so an empty list states that the host was not called.
struct Cell {
    State from;
    Kind event;
    State to;
    int returned;   // code handed back by the dispatch; kNone for an empty error
    int completion; // code the completion received; kNone for no completion, kKept while it waits
    std::vector<std::string> calls;
};

// Goes into every failure message of the table test, because all rows run in one test and the
// failing line alone would not tell which row it was.
std::string describe(const Cell& cell) {
    return std::string(nameOf(cell.event)) + " in state " + std::to_string(static_cast<int>(cell.from));
}

// Seven states times thirteen kinds give 91 rows. Nothing checks that the table is complete, so a
// new state or kind needs its rows added by hand.
std::vector<Cell> transitionTable() {
    std::vector<Cell> cells;
    const std::vector<std::string> none;
    const Kind requests[] = {Kind::AddLibrary, Kind::FetchLibraries, Kind::FetchLibrary, Kind::FollowLibrary,
                             Kind::RemoveLibrary};
    // In the refusing states a request gets the same code both ways, for example 14 returned and
    // 14 in the completion. While connecting it is kept without a host call, since the resolver
    // has already been asked. While connected it is kept because its answer sits in the background
    // queue, which the table test does not run before it checks.
    for (const Kind kind : requests) {
        cells.push_back({State::kUnset, kind, State::kUnset, 30, 30, none});
        cells.push_back({State::kNotInitialized, kind, State::kNotInitialized, 14, 14, none});
        cells.push_back({State::kInitializing, kind, State::kInitializing, 81, 81, none});
        cells.push_back({State::kInitializedButNotConnected,
                         kind,
                         State::kConnecting,
                         kNone,
                         kKept,
                         {"requestProcessInfo"}});
        cells.push_back({State::kConnecting, kind, State::kConnecting, kNone, kKept, none});
        cells.push_back({State::kConnected, kind, State::kConnected, kNone, kKept, none});
        cells.push_back({State::kShutDown, kind, State::kShutDown, 16, 16, none});
    }
    // These events have no completion, so a refusal shows in the return value alone, and in kUnset
    // they are ignored without an error. Either one is still enough to start a connection, just
    // like a request.
    for (const Kind kind : {Kind::ReportElementUsage, Kind::AccessorAPIFnCall}) {
        cells.push_back({State::kUnset, kind, State::kUnset, kNone, kNone, none});
        cells.push_back({State::kNotInitialized, kind, State::kNotInitialized, 14, kNone, none});
        cells.push_back({State::kInitializing, kind, State::kInitializing, 81, kNone, none});
        cells.push_back({State::kInitializedButNotConnected,
                         kind,
                         State::kConnecting,
                         kNone,
                         kNone,
                         {"requestProcessInfo"}});
        cells.push_back({State::kConnecting, kind, State::kConnecting, kNone, kNone, none});
        cells.push_back({State::kConnected, kind, State::kConnected, kNone, kNone, none});
        cells.push_back({State::kShutDown, kind, State::kShutDown, 16, kNone, none});
    }
    // Unlike requests, these are never queued for a connection: before kConnected they are refused
    // at once, with 30 in the two states that follow initialization.
    for (const Kind kind : {Kind::FetchLibrariesChanges, Kind::FetchSyncChanges}) {
        cells.push_back({State::kUnset, kind, State::kUnset, 30, 30, none});
        cells.push_back({State::kNotInitialized, kind, State::kNotInitialized, 14, 14, none});
        cells.push_back({State::kInitializing, kind, State::kInitializing, 81, 81, none});
        // Notifications never start a connection.
        cells.push_back(
            {State::kInitializedButNotConnected, kind, State::kInitializedButNotConnected, 30, 30, none});
        cells.push_back({State::kConnecting, kind, State::kConnecting, 30, 30, none});
        cells.push_back({State::kConnected, kind, State::kConnected, kNone, kKept, none});
        cells.push_back({State::kShutDown, kind, State::kShutDown, 16, 16, none});
    }
    // Initialize is accepted in two states, kNotInitialized and kShutDown, so a machine that was
    // shut down can be started again. During an initialization it is refused with 81, and after it
    // with 15.
    cells.push_back({State::kUnset, Kind::Initialize, State::kUnset, 30, 30, none});
    cells.push_back({State::kNotInitialized,
                     Kind::Initialize,
                     State::kInitializing,
                     kNone,
                     kKept,
                     {"startProcessInfoResolver"}});
    cells.push_back({State::kInitializing, Kind::Initialize, State::kInitializing, 81, 81, none});
    cells.push_back({State::kInitializedButNotConnected, Kind::Initialize, State::kInitializedButNotConnected,
                     15, 15, none});
    cells.push_back({State::kConnecting, Kind::Initialize, State::kConnecting, 15, 15, none});
    cells.push_back({State::kConnected, Kind::Initialize, State::kConnected, 15, 15, none});
    cells.push_back({State::kShutDown,
                     Kind::Initialize,
                     State::kInitializing,
                     kNone,
                     kKept,
                     {"startProcessInfoResolver"}});

    cells.push_back({State::kUnset, Kind::ResolverInitialized, State::kUnset, kNone, kNone, none});
    cells.push_back(
        {State::kNotInitialized, Kind::ResolverInitialized, State::kNotInitialized, 14, kNone, none});
    // The one row where this event moves the machine. The pending Initialize is answered here too,
    // but its completion belongs to setupProbe, so the row expects nothing in the test's own
    // probe. In the three states that follow, a repeated answer is ignored without an error.
    cells.push_back({State::kInitializing, Kind::ResolverInitialized, State::kInitializedButNotConnected,
                     kNone, kNone, none});
    cells.push_back({State::kInitializedButNotConnected, Kind::ResolverInitialized,
                     State::kInitializedButNotConnected, kNone, kNone, none});
    cells.push_back({State::kConnecting, Kind::ResolverInitialized, State::kConnecting, kNone, kNone, none});
    cells.push_back({State::kConnected, Kind::ResolverInitialized, State::kConnected, kNone, kNone, none});
    cells.push_back({State::kShutDown, Kind::ResolverInitialized, State::kShutDown, 16, kNone, none});

    cells.push_back({State::kUnset, Kind::ProcessInfoResolved, State::kUnset, kNone, kNone, none});
    cells.push_back(
        {State::kNotInitialized, Kind::ProcessInfoResolved, State::kNotInitialized, 14, kNone, none});
    cells.push_back({State::kInitializing, Kind::ProcessInfoResolved, State::kInitializing, 81, kNone, none});
    cells.push_back({State::kInitializedButNotConnected, Kind::ProcessInfoResolved,
                     State::kInitializedButNotConnected, kNone, kNone, none});
    // The first answer adopts the session and then starts the notifications. The same event in
    // kConnected adopts the new session only, because the notifications are already running.
    cells.push_back({State::kConnecting,
                     Kind::ProcessInfoResolved,
                     State::kConnected,
                     kNone,
                     kNone,
                     {"adoptSession", "startNotifications"}});
    cells.push_back(
        {State::kConnected, Kind::ProcessInfoResolved, State::kConnected, kNone, kNone, {"adoptSession"}});
    cells.push_back({State::kShutDown, Kind::ProcessInfoResolved, State::kShutDown, 16, kNone, none});

    cells.push_back({State::kUnset, Kind::Shutdown, State::kUnset, kNone, kNone, none});
    cells.push_back({State::kNotInitialized, Kind::Shutdown, State::kNotInitialized, 14, kNone, none});
    cells.push_back({State::kInitializing,
                     Kind::Shutdown,
                     State::kShutDown,
                     kNone,
                     kNone,
                     {"releaseProcessInfoResolver"}});
    cells.push_back({State::kInitializedButNotConnected,
                     Kind::Shutdown,
                     State::kShutDown,
                     kNone,
                     kNone,
                     {"releaseProcessInfoResolver"}});
    // While connecting there is neither a session nor a running notification fetch, so the
    // resolver is all there is to release. In kConnected the other two are undone first, and the
    // resolver goes last.
    cells.push_back(
        {State::kConnecting, Kind::Shutdown, State::kShutDown, kNone, kNone, {"releaseProcessInfoResolver"}});
    cells.push_back({State::kConnected,
                     Kind::Shutdown,
                     State::kShutDown,
                     kNone,
                     kNone,
                     {"stopNotifications", "endSession", "releaseProcessInfoResolver"}});
    cells.push_back({State::kShutDown, Kind::Shutdown, State::kShutDown, 16, kNone, none});
    return cells;
}

TEST(BackEndMachine, EveryCellOfTheTransitionTable) {
    for (const Cell& cell : transitionTable()) {
        // Declared before the host so that it outlives it. In the kConnected rows an answer is
        // still queued when the checks end, and the host's destructor delivers it into this probe.
        Probe probe;
        const auto owner = std::make_shared<RecordingHost>();
        RecordingHost& host = *owner;
        host.enter(cell.from);
        // Ends the whole test on failure, because the checks below mean nothing when the machine
        // did not start from the row's state.
        ASSERT_EQ(host.state(), cell.from) << describe(cell);
        const ErrorPointer returned = sendKind(host, cell.event, probe);
        EXPECT_EQ(host.state(), cell.to) << describe(cell);
        EXPECT_EQ(returned ? returned->code() : kNone, cell.returned) << describe(cell);
        // Both markers look the same from outside, zero calls so far. What becomes of a kept
        // completion is covered by the tests further down.
        if (cell.completion == kNone || cell.completion == kKept) {
            EXPECT_EQ(probe.calls(), 0u) << describe(cell);
        } else {
            EXPECT_EQ(probe.calls(), 1u) << describe(cell);
            EXPECT_EQ(probe.code(), cell.completion) << describe(cell);
        }
        EXPECT_EQ(host.calls, cell.calls) << describe(cell);
    }
}

// The errors of the fixed states are the process-wide objects, not new ones.
TEST(BackEndMachine, StateErrorsAreTheSharedObjects) {
    const auto owner = std::make_shared<RecordingHost>();
    RecordingHost& host = *owner;
    EXPECT_EQ(host.send(events::Shutdown{}), predefinedError(kErrorManagerNotInitialized));
    // enter relies on starting in kNotInitialized. The refused Shutdown above left the machine
    // there.
    host.enter(State::kShutDown);
    EXPECT_EQ(host.send(events::Shutdown{}), predefinedError(kErrorManagerShut));
}

TEST(BackEndMachine, InitializeAnswersOnceTheResolverHasAnswered) {
    const auto owner = std::make_shared<RecordingHost>();
    RecordingHost& host = *owner;
    Probe first;
    host.send(events::Initialize{first.completion<const ValueOrError<bool>&>()});
    Probe overlapping;
    // The second Initialize is refused on its own and must not displace the completion of the
    // first, which is still answered once the resolver is ready.
    host.send(events::Initialize{overlapping.completion<const ValueOrError<bool>&>()});
    EXPECT_EQ(overlapping.code(), 81);
    EXPECT_EQ(first.calls(), 0u);

    host.send(events::ResolverInitialized{});
    EXPECT_EQ(first.calls(), 1u);
    EXPECT_EQ(first.code(), 0);
    Probe late;
    host.send(events::Initialize{late.completion<const ValueOrError<bool>&>()});
    EXPECT_EQ(late.code(), 15);
}

TEST(BackEndMachine, AFailedResolverInitialisationLeavesTheMachineNotInitialized) {
    const auto owner = std::make_shared<RecordingHost>();
    RecordingHost& host = *owner;
    Probe initialize;
    host.send(events::Initialize{initialize.completion<const ValueOrError<bool>&>()});
    // A failed resolver undoes the initialization: its error, code 41, reaches the Initialize
    // completion, the resolver is released, and the machine goes back to kNotInitialized. That is
    // why the request below gets 14 and not 41.
    host.send(events::ResolverInitialized{predefinedError(kErrorLibraryProcessNotInstalled)});
    EXPECT_EQ(initialize.code(), 41);
    EXPECT_EQ(host.state(), State::kNotInitialized);
    EXPECT_EQ(host.count("releaseProcessInfoResolver"), 1u);
    Probe request;
    sendKind(host, Kind::FetchLibrary, request);
    EXPECT_EQ(request.code(), 14);
}

// Requests that arrive while connecting share one question to the resolver and go out in their order.
TEST(BackEndMachine, RequestsWaitingForTheConnectionAreSentInArrivalOrder) {
    const auto owner = std::make_shared<RecordingHost>();
    RecordingHost& host = *owner;
    host.enter(State::kInitializedButNotConnected);
    Probe probe;
    // One probe serves all four requests, so it can count the answers but not order them. The
    // order is read from what the session was sent.
    for (const char* id : {"a", "b", "c"}) {
        host.send(events::FetchLibrary{id, probe.completion<ValueOrError<BackEndLibraryInfo>>()});
    }
    host.send(events::AddLibrary{"New", "", probe.completion<ValueOrError<BackEndLibraryInfo>>()});
    // The first fetch asked the resolver; the other two and the AddLibrary joined the waiting list
    // without asking again.
    EXPECT_EQ(host.count("requestProcessInfo"), 1u);
    EXPECT_EQ(host.session->sentCount(), 0u);

    host.send(events::ProcessInfoResolved{
        ValueOrError<BackEndSessionInfo>(BackEndSessionInfo{host.session, 1, 3, 15})});
    EXPECT_EQ(host.state(), State::kConnected);
    // The waiting requests go out during the dispatch of the answer, so they can be read at once.
    // Their replies are delivered only when the background queue runs, which is why the probe is
    // checked after runAll.
    const auto sent = host.session->sent();
    ASSERT_EQ(sent.size(), 4u);
    EXPECT_EQ(sent[0].url, "/libraries/a");
    EXPECT_EQ(sent[1].url, "/libraries/b");
    EXPECT_EQ(sent[2].url, "/libraries/c");
    EXPECT_EQ(sent[3].method, "POST");
    // Notifications start after the waiting requests went out.
    EXPECT_EQ(host.calls.back(), "startNotifications");
    host.background->runAll();
    EXPECT_EQ(probe.calls(), 4u);
}

TEST(BackEndMachine, AFailedConnectionFailsEveryWaitingRequestWithItsErrorAndTheNextRequestTriesAgain) {
    const auto owner = std::make_shared<RecordingHost>();
    RecordingHost& host = *owner;
    host.enter(State::kInitializedButNotConnected);
    Probe probe;
    sendKind(host, Kind::FetchLibrary, probe);
    sendKind(host, Kind::AddLibrary, probe);
    sendKind(host, Kind::ReportElementUsage, probe);
    sendKind(host, Kind::AccessorAPIFnCall, probe);
    const ErrorPointer launchFailed = predefinedError(kErrorLibraryProcessLaunchFailed);
    // Four events wait here but two of them have a completion, so two answers are expected. The
    // failure takes the machine back to kInitializedButNotConnected, where the next fetch asks the
    // resolver a second time.
    host.send(events::ProcessInfoResolved{ValueOrError<BackEndSessionInfo>(launchFailed)});
    EXPECT_EQ(host.state(), State::kInitializedButNotConnected);
    EXPECT_EQ(probe.calls(), 2u) << "the usage report and the accessor's call are dropped";
    EXPECT_EQ(probe.code(), 42);
    EXPECT_EQ(host.session->sentCount(), 0u);

    sendKind(host, Kind::FetchLibrary, probe);
    EXPECT_EQ(host.state(), State::kConnecting);
    EXPECT_EQ(host.count("requestProcessInfo"), 2u);
}

// A waiting request whose failure makes its caller ask again: the new request meets the state the
// machine has already moved to, and starts a new attempt.
TEST(BackEndMachine, ACompletionThatAsksAgainWhileTheMachineLeavesConnectingStartsANewAttempt) {
    const auto owner = std::make_shared<RecordingHost>();
    RecordingHost& host = *owner;
    host.enter(State::kInitializedButNotConnected);
    Probe retried;
    bool askedAgain = false;
    host.send(events::FetchLibrary{
        "a", [&](ValueOrError<BackEndLibraryInfo> result) {
            // This runs inside the dispatch of the failed answer. The flag is set before the
            // nested send, so a further failure cannot make the request repeat itself without end.
            if (!result.isValid() && !askedAgain) {
                askedAgain = true;
                host.send(events::FetchLibrary{"a", retried.completion<ValueOrError<BackEndLibraryInfo>>()});
            }
        }});
    host.send(events::ProcessInfoResolved{
        ValueOrError<BackEndSessionInfo>(predefinedError(kErrorBackEndUnreachable))});
    EXPECT_TRUE(askedAgain);
    EXPECT_EQ(host.state(), State::kConnecting);
    EXPECT_EQ(host.count("requestProcessInfo"), 2u);
    // The retry is waiting for the second answer. A call here would mean it had been swept up with
    // the requests being failed at that moment.
    EXPECT_EQ(retried.calls(), 0u);
}

// A resolver that answers inside the question still finds the machine connecting.
TEST(BackEndMachine, AnAnswerGivenAtOnceIsNotLost) {
    const auto owner = std::make_shared<RecordingHost>();
    RecordingHost& host = *owner;
    host.enter(State::kInitializedButNotConnected);
    host.answerAtOnce = predefinedError(kErrorIPCInitializationFailed);
    Probe probe;
    // All of this happens within one send: the machine enters kConnecting, asks the resolver, gets
    // the nested failure, and fails the request with 40.
    sendKind(host, Kind::FetchLibrary, probe);
    EXPECT_EQ(probe.calls(), 1u);
    EXPECT_EQ(probe.code(), 40);
    // Shows that the outer dispatch does not put kConnecting back over the state the nested answer
    // had already set.
    EXPECT_EQ(host.state(), State::kInitializedButNotConnected);
}

TEST(BackEndMachine, ConnectedKeepsItsSessionWhenALaterAnswerFailsAndTakesANewOne) {
    // Declared before the host because the fetch at the end is still unanswered when the test
    // finishes. The host's destructor delivers its answer into this probe.
    Probe probe;
    const auto owner = std::make_shared<RecordingHost>();
    RecordingHost& host = *owner;
    host.enter(State::kConnected);
    host.send(events::ProcessInfoResolved{
        ValueOrError<BackEndSessionInfo>(predefinedError(kErrorBackEndUnreachable))});
    EXPECT_EQ(host.state(), State::kConnected);
    EXPECT_EQ(host.count("adoptSession"), 0u);
    auto replacement = OrvexTest::FakeHTTPSession::make(OrvexTest::FakeHTTPSession::Delivery::Inline);
    host.send(events::ProcessInfoResolved{
        ValueOrError<BackEndSessionInfo>(BackEndSessionInfo{replacement, 1, 3, 15})});
    // The request must go to the session in place when it is sent, so the replacement counts one
    // and the first session none.
    sendKind(host, Kind::FetchLibrary, probe);
    EXPECT_EQ(replacement->sentCount(), 1u);
    EXPECT_EQ(host.session->sentCount(), 0u);
}

// A failed notification fetch asks for the library process again before its caller hears of it.
TEST(BackEndMachine, AFailedNotificationFetchAsksForALaunch) {
    const auto owner = std::make_shared<RecordingHost>();
    RecordingHost& host = *owner;
    host.enter(State::kConnected);
    host.session->script({OrvexTest::FakeAnswer::failure(OrvexMox::kMoxErrorConnectionLost)});
    Probe probe;
    sendKind(host, Kind::FetchLibrariesChanges, probe);
    host.background->runAll();
    // The caller sees code 21, the library's own error, in place of the transport's
    // connection-lost error.
    EXPECT_EQ(probe.code(), 21);
    EXPECT_EQ(host.count("requestProcessLaunch"), 1u);
}

// Whatever the state, a shut-down answers everything that waits, each exactly once, and later
// answers of the service find nobody.
TEST(BackEndMachine, ShutdownInEveryStateAnswersEverythingThatWaitsExactlyOnce) {
    for (const State from :
         {State::kUnset, State::kNotInitialized, State::kInitializing, State::kInitializedButNotConnected,
          State::kConnecting, State::kConnected, State::kShutDown}) {
        const auto owner = std::make_shared<RecordingHost>();
        RecordingHost& host = *owner;
        host.enter(from);
        // In flight while connected: the service never answers until the transfer is cancelled.
        host.session->setResponder([](const OrvexTest::FakeSent&) { return OrvexTest::FakeAnswer::never(); });
        Probe waiting;
        size_t expected = 0;
        if (from == State::kInitializing) {
            expected = 1; // the initialize completion
        }
        // While connecting, just the five requests can wait. The two notification fetches would be
        // refused with 30 at once, so they are added for kConnected alone, giving five expected
        // answers in one state and seven in the other.
        if (from == State::kConnecting || from == State::kConnected) {
            for (const Kind kind : {Kind::AddLibrary, Kind::FetchLibraries, Kind::FetchLibrary,
                                    Kind::FollowLibrary, Kind::RemoveLibrary}) {
                sendKind(host, kind, waiting);
                ++expected;
            }
        }
        if (from == State::kConnected) {
            sendKind(host, Kind::FetchLibrariesChanges, waiting);
            sendKind(host, Kind::FetchSyncChanges, waiting);
            expected += 2;
        }
        EXPECT_EQ(waiting.calls(), 0u);
        // Beyond kInitializing, enter's own Initialize has already been answered, so that earlier
        // call is subtracted. For kConnected this gives 7 + 1 - 1 = 7 answers; for kInitializing,
        // where it is still open, 0 + 1 - 0 = 1.
        const size_t setupCalls = host.setupProbe.calls();
        host.send(events::Shutdown{});
        // Cancelled transfers report through the background queue, so the count is complete only
        // after it has run.
        host.background->runAll();
        const size_t answered = waiting.calls() + host.setupProbe.calls() - setupCalls;
        EXPECT_EQ(answered, expected) << "from state " << static_cast<int>(from);
        if (expected > 0) {
            EXPECT_EQ(from == State::kInitializing ? host.setupProbe.code() : waiting.code(), 16);
        }
        // Nothing answers twice, whatever the transfers do afterwards.
        host.session->abandonPending();
        host.background->runAll();
        EXPECT_EQ(waiting.calls() + host.setupProbe.calls() - setupCalls, expected);
        if (from == State::kConnected) {
            // Five requests and two notification fetches were in flight, and the shut-down cancels
            // each transfer once.
            EXPECT_EQ(host.session->cancelCount(), 7u);
        }
    }
}

} // namespace
