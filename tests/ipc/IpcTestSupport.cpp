/*
 * Turns the resolver's asynchronous work into calls a test can make and wait for with a limit. A
 * request runs on the rig's main queue, and the report that follows wakes the test through
 * RecordingNotify's condition variable. In place of real messaging, FakeIpcc counts what is sent
 * and passes messages to the delegate it was given, so a delegate must be set before anything can
 * be delivered. Its mutex guards the counters, the delegate and the stored answer, and is released
 * before the delegate or the answer is called. The remaining functions build registry and payload
 * text and handle small files.
 */
#include "IpcTestSupport.h"

#include "settings/SharedStorageConfigurationSettings.h"

#include <OrvexMox/TaskQueue.h>
#include <TestSupport.h>
#include <fstream>
#include <future>

namespace ipc_test {

using namespace _orvexLumoLib;

// The condition is checked before sleeping, so a report that has already arrived is returned at
// once. Index 1 needs two reports, hence the strict comparison. The result is copied out under the
// lock, because a later push_back may move the vector's storage.
std::optional<ProcessInfoResult> RecordingNotify::result(size_t index, std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex);
    if (!changed.wait_for(lock, limit, [&] { return results.size() > index; })) {
        return std::nullopt;
    }
    return results[index];
}

// The outer optional tells whether a report came in time, the inner pointer what it said: nullopt
// is a time-out, a null pointer inside a filled optional is success. Callers have to check both.
std::optional<std::shared_ptr<OrvexMox::Error>>
RecordingNotify::initialization(std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex);
    if (!changed.wait_for(lock, limit, [&] { return !initializations.empty(); })) {
        return std::nullopt;
    }
    return initializations.front();
}

size_t RecordingNotify::resultCount() const {
    std::lock_guard lock(mutex);
    return results.size();
}

size_t RecordingNotify::initializationCount() const {
    std::lock_guard lock(mutex);
    return initializations.size();
}

int32_t codeOf(const ProcessInfoResult& result) {
    return result.isValid() ? 0 : result.error()->code();
}

ResolverRig::ResolverRig(std::shared_ptr<orvexLumoLib::InterProcessCommunicationAndControl> ipcc,
                         int64_t launchTimeoutMs, int64_t queryTimeoutMs, bool serialBackground) {
    // The constructor, not the factory: the tests also run without an IPC object.
    auto settings = std::make_shared<SharedStorageConfigurationSettings>(
        "lumo-ipc-test", std::move(ipcc), std::vector<std::string>{}, true, false, sink, 3, launchTimeoutMs,
        queryTimeoutMs);
    sharedData = std::make_shared<SharedData>(
        OrvexMox::TaskQueue::createSerialQueue(OrvexMox::TaskQueuePriority::Normal),
        serialBackground ? OrvexMox::TaskQueue::createSerialQueue(OrvexMox::TaskQueuePriority::Normal)
                         : OrvexMox::TaskQueue::createConcurrentQueue(OrvexMox::TaskQueuePriority::Normal),
        OrvexMox::TaskQueue::createSerialQueue(OrvexMox::TaskQueuePriority::Normal), settings);
    // The query interval is a fiftieth of the time-out in whole milliseconds: 1000 gives 20, 500
    // gives 10, and anything from 0 to 49 gives 0.
    resolver = std::make_shared<ProcessInfoResolver>(
        settings->launchTimeoutMs(),
        static_cast<int64_t>(static_cast<uint64_t>(settings->queryTimeoutMs()) / 50),
        ProcessInfoResolver::kExtraQueryAttempts);
}

// The order matters: shutdown needs both the resolver and the main queue, so neither pointer may
// be dropped before it. A test that has already called shutdown gets shutdown_ run a second time
// here.
ResolverRig::~ResolverRig() {
    shutdown();
    resolver.reset();
    sharedData.reset();
}

// Capturing by reference works because this call does not return until the task has set the
// promise. It must not be called from a task on the main queue: that queue is serial, so the new
// task could not start while the current one waits for it.
void ResolverRig::onMain(const std::function<void()>& work) {
    std::promise<void> done;
    sharedData->mainQueue.enqueue([&] {
        work();
        done.set_value();
    });
    done.get_future().wait();
}

std::optional<std::shared_ptr<OrvexMox::Error>> ResolverRig::initialize() {
    startInitialize();
    return notify->initialization();
}

void ResolverRig::startInitialize() {
    onMain([&] { resolver->initialize_("Lumo IPC Test", "1.0", sharedData, notify); });
}

std::optional<ProcessInfoResult> ResolverRig::request(std::chrono::milliseconds limit) {
    // Counted before the request is queued, so even a report that arrives before onMain returns is
    // found. With one report already received, this waits for index 1. The next report is taken
    // whatever caused it, including one the resolver sends unasked.
    const size_t before = notify->resultCount();
    onMain([&] { resolver->requestProcessInfo_(); });
    return notify->result(before, limit);
}

void ResolverRig::shutdown() {
    if (resolver && sharedData) {
        onMain([&] { resolver->shutdown_(); });
    }
}

bool FakeIpcc::initialize(const std::string&, const std::string&, const std::string&) {
    std::unique_lock lock(mutex);
    // Blocks the calling thread without a limit while held, so a test that calls holdInitialize
    // has to call releaseInitialize too. The result is read only afterwards and can still be
    // changed during the hold.
    changed.wait(lock, [&] { return !initializeHeld; });
    return initializeResult;
}

void FakeIpcc::shutdown() {
    // Declared before the lock so that it is destroyed after it: if this was the last reference,
    // the delegate's destructor runs with the mutex free and may call back into this object.
    std::shared_ptr<orvexLumoLib::InterProcessControlMessageDelegate> dropped;
    std::lock_guard lock(mutex);
    dropped = std::move(delegate);
    ++shutdownCount;
}

bool FakeIpcc::checkEndpoint(const std::string& endpointName) {
    return known && endpointName == "LIBS";
}

bool FakeIpcc::isEndpointRunning(const std::string&) {
    return running;
}

bool FakeIpcc::launchEndpoint(const std::string&, bool, const std::string&) {
    {
        std::lock_guard lock(mutex);
        // Attempts are counted, so a launch refused through launchAccepted raises the count as
        // well.
        ++launchCount;
    }
    changed.notify_all();
    return launchAccepted;
}

int32_t FakeIpcc::sendMessage(const std::string& type, const std::string&) {
    std::function<void()> answer;
    {
        std::lock_guard lock(mutex);
        if (type == "corvid.SuiteMessage.lumolibraries.api.QueryRequest") {
            ++queryCount;
            // Copied under the lock and called after it is released, so the answer may call
            // deliver or even replace itself through onQuery without deadlocking.
            answer = queryAnswer;
        }
    }
    changed.notify_all();
    // A query that fails with a non-zero sendResult is still counted but gets no answer.
    if (answer && sendResult == 0) {
        answer();
    }
    return sendResult;
}

void FakeIpcc::setMessageDelegate(
    const std::shared_ptr<orvexLumoLib::InterProcessControlMessageDelegate>& newDelegate) {
    // As in shutdown, the old delegate outlives the lock and is released with the mutex free.
    std::shared_ptr<orvexLumoLib::InterProcessControlMessageDelegate> previous;
    std::lock_guard lock(mutex);
    previous = std::exchange(delegate, newDelegate);
}

bool FakeIpcc::deliver(const std::string& type, const std::string& payload, const std::string& sender) {
    std::shared_ptr<orvexLumoLib::InterProcessControlMessageDelegate> current;
    {
        std::lock_guard lock(mutex);
        // The copy keeps the delegate alive during onMessage even if another thread replaces it
        // meanwhile, so a message already under way still reaches the old delegate.
        current = delegate;
    }
    if (!current) {
        return false;
    }
    current->onMessage(type, payload, sender);
    return true;
}

size_t FakeIpcc::queries() const {
    std::lock_guard lock(mutex);
    return queryCount;
}

size_t FakeIpcc::launches() const {
    std::lock_guard lock(mutex);
    return launchCount;
}

size_t FakeIpcc::shutdowns() const {
    std::lock_guard lock(mutex);
    return shutdownCount;
}

bool FakeIpcc::waitForQueries(size_t count, std::chrono::milliseconds limit) {
    // The count is the total since construction, not since the last wait: to see one more query
    // after two, wait for 3.
    return waitUnder(mutex, changed, limit, [&] { return queryCount >= count; });
}

bool FakeIpcc::waitForLaunches(size_t count, std::chrono::milliseconds limit) {
    return waitUnder(mutex, changed, limit, [&] { return launchCount >= count; });
}

void FakeIpcc::onQuery(std::function<void()> answer) {
    std::lock_guard lock(mutex);
    queryAnswer = std::move(answer);
}

void FakeIpcc::holdInitialize() {
    std::lock_guard lock(mutex);
    initializeHeld = true;
}

void FakeIpcc::releaseInitialize() {
    {
        std::lock_guard lock(mutex);
        initializeHeld = false;
    }
    changed.notify_all();
}

std::string peerEntry(const std::string& endpoint, const std::vector<std::string>& arguments,
                      const std::string& connectsAs) {
    // The name the peer connects under is its first argument. For "LIBS" with connectsAs "SILENT"
    // the entry is keyed "LIBS" but its arguments start with "SILENT", so the program is launched
    // and never shows up as "LIBS".
    std::string args = standins_test::jsonString(connectsAs.empty() ? endpoint : connectsAs);
    for (const std::string& argument : arguments) {
        args += ", " + standins_test::jsonString(argument);
    }
    return standins_test::jsonString(endpoint) + ": {\"program\": " +
           standins_test::jsonString(standins_test::helperProgram("ipc_test_peer").string()) +
           ", \"arguments\": [" + args + "]}";
}

std::string libraryProcessEntry(const std::filesystem::path& dataFolder,
                                const std::vector<std::string>& arguments) {
    std::string args = "\"--data\", " + standins_test::jsonString(dataFolder.string());
    for (const std::string& argument : arguments) {
        args += ", " + standins_test::jsonString(argument);
    }
    return "\"LIBS\": {\"program\": " +
           standins_test::jsonString(standins_test::helperProgram("LumoLibraryProcess").string()) +
           ", \"arguments\": [" + args + "]}";
}

std::string registryOf(const std::vector<std::string>& entries) {
    // Parentheses are needed: with braces, 1 and '{' would be taken as a list of two characters. A
    // size above 1 then means that an entry is already in, so a comma comes first; no entries give
    // "{}".
    std::string text(1, '{');
    for (const std::string& entry : entries) {
        text += (text.size() > 1 ? ", " : "") + entry;
    }
    return text + "}";
}

size_t linesIn(const std::filesystem::path& file) {
    std::ifstream in(file);
    size_t lines = 0;
    for (std::string line; std::getline(in, line);) {
        // A last line without a line break counts too; a file that cannot be opened ends the loop
        // at once.
        lines += line.empty() ? 0 : 1;
    }
    return lines;
}

void writeText(const std::filesystem::path& file, const std::string& text) {
    // The temporary stream closes at the end of the statement, so the text is written out before a
    // process that reads the file is started.
    std::ofstream(file, std::ios::binary | std::ios::trunc) << text;
}

std::string answerPayload(const std::string& host, const std::string& token) {
    // Host and token are inserted without JSON escaping, so a quote or backslash in them changes
    // the structure of the payload.
    return "{\"serviceHostname\": \"" + host + "\", \"serviceToken\": \"" + token +
           "\", \"apiVersion\": 15, \"apiMinVersion\": 6, \"apiMaxVersion\": 15}";
}

} // namespace ipc_test
