#include "CurlTransferEngine.h"

#include "CurlHTTPResponse.h"

#include <algorithm>
#include <chrono>

namespace OrvexMox {

namespace {

// As many easy handles as are kept for reuse.
constexpr std::size_t kMaxSpareHandles = 16;

// As many idle connections as stay open for later requests. Requests that overlapped each opened one;
// kept all, they would stay open here and at the service until they grew old.
constexpr long kMaxKeptConnections = 16;

// The longest wait between two rounds when nothing happens, so that stalls and exchanges out of time
// are noticed in time.
constexpr int kIdleWaitMilliseconds = 1000;

void initialiseLibcurlOnce() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

} // namespace

std::shared_ptr<CurlTransferEngine> CurlTransferEngine::start() {
    initialiseLibcurlOnce();
    std::shared_ptr<CurlTransferEngine> engine(new CurlTransferEngine());
    engine->mMulti = curl_multi_init();
    if (engine->mMulti == nullptr) {
        return nullptr;
    }
    curl_multi_setopt(engine->mMulti, CURLMOPT_MAXCONNECTS, kMaxKeptConnections);
    // The thread keeps the engine alive until it ends, also when stop ran on the thread itself.
    LockGuard lock(engine->mCommandMutex);
    engine->mThread = std::thread([self = engine] {
        {
            // The id is known to the thread before it runs the loop.
            LockGuard started(self->mCommandMutex);
        }
        self->run();
    });
    engine->mThreadId = engine->mThread.get_id();
    return engine;
}

CurlTransferEngine::~CurlTransferEngine() {
    for (CURL* easy : mSpareHandles) {
        curl_easy_cleanup(easy);
    }
    if (mMulti != nullptr) {
        curl_multi_cleanup(mMulti);
    }
}

void CurlTransferEngine::add(std::shared_ptr<CurlHTTPResponse> response) {
    post({true, std::move(response)});
}

void CurlTransferEngine::remove(std::shared_ptr<CurlHTTPResponse> response) {
    post({false, std::move(response)});
}

void CurlTransferEngine::post(Command command) {
    {
        LockGuard lock(mCommandMutex);
        mCommands.push_back(std::move(command));
    }
    // The engine thread itself looks at the commands before it waits.
    if (std::this_thread::get_id() != mThreadId) {
        curl_multi_wakeup(mMulti);
    }
}

bool CurlTransferEngine::hasCommands() {
    LockGuard lock(mCommandMutex);
    return !mCommands.empty();
}

CURL* CurlTransferEngine::takeHandle() {
    {
        LockGuard lock(mSpareMutex);
        if (!mSpareHandles.empty()) {
            CURL* easy = mSpareHandles.back();
            mSpareHandles.pop_back();
            return easy;
        }
    }
    return curl_easy_init();
}

void CurlTransferEngine::returnHandle(CURL* easy, bool reusable) {
    if (!reusable) {
        curl_easy_cleanup(easy);
        return;
    }
    curl_easy_reset(easy);
    {
        LockGuard lock(mSpareMutex);
        if (mSpareHandles.size() < kMaxSpareHandles) {
            mSpareHandles.push_back(easy);
            return;
        }
    }
    curl_easy_cleanup(easy);
}

void CurlTransferEngine::stop() {
    mStopping = true;
    curl_multi_wakeup(mMulti);
    if (!mThread.joinable()) {
        return;
    }
    if (mThread.get_id() == std::this_thread::get_id()) {
        mThread.detach();
    } else {
        mThread.join();
    }
}

void CurlTransferEngine::run() {
    while (!mStopping) {
        applyCommands();
        int running = 0;
        curl_multi_perform(mMulti, &running);
        collectFinished();
        failOverdue();
        if (mStopping) {
            break;
        }
        curl_multi_poll(mMulti, nullptr, 0, hasCommands() ? 0 : waitMilliseconds(), nullptr);
    }
    // Nothing is in flight when the session goes; whatever is left is dropped without completion.
    for (auto& [easy, response] : mActive) {
        curl_multi_remove_handle(mMulti, easy);
    }
    mActive.clear();
    LockGuard lock(mCommandMutex);
    mCommands.clear();
}

void CurlTransferEngine::applyCommands() {
    std::vector<Command> commands;
    {
        LockGuard lock(mCommandMutex);
        commands.swap(mCommands);
    }
    for (Command& command : commands) {
        CURL* easy = command.response->easyHandle();
        if (command.add) {
            if (curl_multi_add_handle(mMulti, easy) == CURLM_OK) {
                mActive.emplace(easy, command.response);
                command.response->transferStarted();
            } else {
                command.response->finish(CURLE_FAILED_INIT);
            }
        } else if (mActive.count(easy) != 0) {
            detach(easy);
        }
    }
}

void CurlTransferEngine::detach(CURL* easy) {
    curl_multi_remove_handle(mMulti, easy);
    mActive.erase(easy);
}

void CurlTransferEngine::collectFinished() {
    int queued = 0;
    while (CURLMsg* message = curl_multi_info_read(mMulti, &queued)) {
        if (message->msg != CURLMSG_DONE) {
            continue;
        }
        CURL* easy = message->easy_handle;
        const CURLcode result = message->data.result;
        auto found = mActive.find(easy);
        if (found == mActive.end()) {
            continue;
        }
        std::shared_ptr<CurlHTTPResponse> response = std::move(found->second);
        detach(easy);
        // A followed redirect comes back through add; the response may be the last hold on its session.
        response->finish(result);
    }
}

void CurlTransferEngine::failOverdue() {
    const auto now = std::chrono::steady_clock::now();
    std::vector<std::shared_ptr<CurlHTTPResponse>> overdue;
    for (const auto& [easy, response] : mActive) {
        if (response->deadline() <= now) {
            overdue.push_back(response);
        }
    }
    for (const auto& response : overdue) {
        detach(response->easyHandle());
        response->finishAtDeadline();
    }
}

int CurlTransferEngine::waitMilliseconds() const {
    auto wait = std::chrono::milliseconds(kIdleWaitMilliseconds);
    const auto now = std::chrono::steady_clock::now();
    for (const auto& [easy, response] : mActive) {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(response->deadline() - now);
        wait = std::clamp(left, std::chrono::milliseconds(0), wait);
    }
    return static_cast<int>(wait.count());
}

} // namespace OrvexMox
