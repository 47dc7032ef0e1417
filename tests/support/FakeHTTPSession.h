#pragma once

// An in-memory HTTP session for tests: each request is answered from a script (status, headers,
// body, an error such as 76 or 77, a delay, or no answer until cancelled), on a delivery thread of
// the session or at once inside invoke, and every request sent is recorded.

#include "FakeHTTPResponse.h"
#include "OrvexMox/HTTPSession.h"
#include "OrvexMox/MoxErrorUtilities.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <iterator>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace OrvexTest {

struct FakeSent {
    std::string method;
    std::string url;
    OrvexMox::HTTPHeaders headers;
    std::string data;
    OrvexMox::Optional<std::string> contentType;
    bool hasDataHandler = false;
    std::string resultFile;
};

struct FakeAnswer {
    int32_t status = 200;
    std::string body;
    OrvexMox::HTTPHeaders headers;
    // Set: the exchange fails with it and no response.
    std::shared_ptr<OrvexMox::Error> error;
    std::chrono::milliseconds delay{0};
    // Never answered; only a cancel ends it.
    bool hang = false;
    // Runs on the delivery thread once the answer is on its way, before its completion: past a cancel,
    // as an answer that has left the transport is.
    std::function<void()> beforeDelivery;

    static FakeAnswer reply(int32_t status, std::string body = {}, OrvexMox::HTTPHeaders headers = {}) {
        FakeAnswer answer;
        answer.status = status;
        answer.body = std::move(body);
        answer.headers = std::move(headers);
        return answer;
    }
    static FakeAnswer failure(int32_t moxCode, const std::string& description = {}) {
        FakeAnswer answer;
        answer.error = OrvexMox::makeMoxError(moxCode, description);
        return answer;
    }
    static FakeAnswer never() {
        FakeAnswer answer;
        answer.hang = true;
        return answer;
    }
    // Kept back until the session's releaseHanging.
    FakeAnswer held() && {
        hang = true;
        return std::move(*this);
    }
    FakeAnswer delivering(std::function<void()> hook) && {
        beforeDelivery = std::move(hook);
        return std::move(*this);
    }
    FakeAnswer after(std::chrono::milliseconds wait) && {
        delay = wait;
        return std::move(*this);
    }
};

class FakeHTTPSession : public OrvexMox::HTTPSession, public std::enable_shared_from_this<FakeHTTPSession> {
public:
    enum class Delivery {
        // Answers without delay complete inside invoke, on the caller's thread.
        Inline,
        // Every answer completes on the session's delivery thread.
        Thread,
    };

    using Responder = std::function<FakeAnswer(const FakeSent&)>;

    explicit FakeHTTPSession(Delivery delivery = Delivery::Thread)
        : mDelivery(delivery)
        , mState(std::make_shared<State>())
        , mWorker([state = mState] { run(state); }) {}

    // A completion may hold the last reference to this session (through its request or a wrapping
    // session), so the session may end on its own delivery thread; that thread then finishes on the
    // state it shares, never on this object.
    ~FakeHTTPSession() override {
        std::vector<Pending> dropped;
        {
            std::lock_guard<std::mutex> lock(mState->mutex);
            mState->stopping = true;
            dropped.swap(mState->pending);
        }
        mState->condition.notify_all();
        if (mWorker.get_id() == std::this_thread::get_id()) {
            mWorker.detach();
        } else {
            mWorker.join();
        }
    }

    static std::shared_ptr<FakeHTTPSession> make(Delivery delivery = Delivery::Thread) {
        return std::make_shared<FakeHTTPSession>(delivery);
    }

    // Answers in order; once they are used up, the responder (or a 200 with an empty body).
    void script(std::vector<FakeAnswer> answers) {
        std::lock_guard<std::mutex> lock(mState->mutex);
        for (auto& answer : answers) {
            mState->script.push_back(std::move(answer));
        }
    }
    void setResponder(Responder responder) {
        std::lock_guard<std::mutex> lock(mState->mutex);
        mState->responder = std::move(responder);
    }
    void setMaxConcurrentRequests(uint32_t count) { mMaxConcurrent = count; }

    std::vector<FakeSent> sent() const {
        std::lock_guard<std::mutex> lock(mState->mutex);
        return mState->sent;
    }
    std::size_t sentCount() const {
        std::lock_guard<std::mutex> lock(mState->mutex);
        return mState->sent.size();
    }
    bool waitForSent(std::size_t count, std::chrono::milliseconds bound = std::chrono::seconds(5)) {
        std::unique_lock<std::mutex> lock(mState->mutex);
        return mState->sentCondition.wait_for(lock, bound, [&] { return mState->sent.size() >= count; });
    }
    std::size_t cancelCount() const {
        std::lock_guard<std::mutex> lock(mState->mutex);
        return mState->cancelled;
    }
    std::size_t pendingCount() const {
        std::lock_guard<std::mutex> lock(mState->mutex);
        return mState->pending.size();
    }
    // Answers every exchange held by FakeAnswer::never() now, in the order they were sent.
    void releaseHanging() {
        {
            std::lock_guard<std::mutex> lock(mState->mutex);
            const auto now = std::chrono::steady_clock::now();
            for (auto& pending : mState->pending) {
                if (pending.hang) {
                    pending.hang = false;
                    pending.due = now;
                }
            }
        }
        mState->condition.notify_all();
    }
    std::size_t hangingCount() const {
        std::lock_guard<std::mutex> lock(mState->mutex);
        return static_cast<std::size_t>(std::count_if(mState->pending.begin(), mState->pending.end(),
                                                      [](const Pending& p) { return p.hang; }));
    }
    // Forgets every unanswered exchange, whose completions hold their requests and so this session,
    // once a delivery under way (and with it the last hold its completion may have) is over.
    void abandonPending() {
        std::vector<Pending> dropped;
        std::unique_lock<std::mutex> lock(mState->mutex);
        mState->delivered.wait(lock, [this] { return !mState->delivering; });
        dropped.swap(mState->pending);
    }
    OrvexMox::HTTPHeaders defaultHeaders() const {
        std::lock_guard<std::mutex> lock(mState->mutex);
        return mState->defaultHeaders;
    }
    std::string authToken() const {
        std::lock_guard<std::mutex> lock(mState->mutex);
        return mState->authToken;
    }

    // The next `count` requests cannot be made: createRequest throws as a transport does on text it
    // cannot convert.
    void throwOnCreate(int count = 1) { mThrowingCreates = count; }

    std::shared_ptr<OrvexMox::HTTPRequest> createRequest(const std::string& method,
                                                         const std::string& url) override {
        int throwing = mThrowingCreates.load();
        while (throwing > 0 && !mThrowingCreates.compare_exchange_weak(throwing, throwing - 1)) {
        }
        if (throwing > 0) {
            throw std::range_error("bad conversion");
        }
        auto request = std::make_shared<Request>(shared_from_this());
        request->sent.method = method;
        request->sent.url = url;
        std::lock_guard<std::mutex> lock(mState->mutex);
        request->sent.headers = mState->defaultHeaders;
        return request;
    }
    void setDefaultHeader(const std::string& name, const std::string& value) override {
        std::lock_guard<std::mutex> lock(mState->mutex);
        mState->defaultHeaders[name] = value;
    }
    void setAuthToken(const std::string& token) override {
        std::lock_guard<std::mutex> lock(mState->mutex);
        mState->authToken = token;
    }
    void setAuthTokenRefreshHandler(OrvexMox::HTTPAuthTokenRefreshHandler) override {}
    uint32_t maxConcurrentRequests() const override { return mMaxConcurrent; }

private:
    std::atomic<int> mThrowingCreates{0};

    struct Pending {
        uint64_t id;
        std::chrono::steady_clock::time_point due;
        OrvexMox::HTTPCompletionHandler completion;
        std::shared_ptr<OrvexMox::HTTPResponse> response;
        std::shared_ptr<OrvexMox::Error> error;
        bool hang;
        std::function<void()> beforeDelivery;
    };

    // Everything the delivery thread touches; it holds a share, so it may outlive the session.
    struct State {
        std::mutex mutex;
        std::condition_variable condition;
        std::condition_variable sentCondition;
        std::condition_variable delivered;
        std::deque<FakeAnswer> script;
        Responder responder;
        std::vector<FakeSent> sent;
        std::vector<Pending> pending;
        OrvexMox::HTTPHeaders defaultHeaders;
        std::string authToken;
        uint64_t nextId = 0;
        std::size_t cancelled = 0;
        bool stopping = false;
        bool delivering = false;
    };

    class Transfer : public OrvexMox::HTTPTransferContext {
    public:
        Transfer(std::weak_ptr<FakeHTTPSession> session, uint64_t id)
            : mSession(std::move(session))
            , mId(id) {}
        void cancel() override {
            if (auto session = mSession.lock()) {
                session->cancelPending(mId);
            }
        }
        void setProgressHandler(const OrvexMox::HTTPProgressHandler&) override {}

    private:
        std::weak_ptr<FakeHTTPSession> mSession;
        uint64_t mId;
    };

    class Request : public OrvexMox::HTTPRequest {
    public:
        explicit Request(std::shared_ptr<FakeHTTPSession> owner)
            : session(std::move(owner)) {}
        void setHeader(const std::string& name, const std::string& value) override {
            sent.headers[name] = value;
        }
        void setData(const std::string& data, const OrvexMox::Optional<std::string>& contentType) override {
            sent.data = data;
            sent.contentType = contentType;
        }
        void setDataFile(const std::string&, const OrvexMox::Optional<std::string>& contentType) override {
            sent.contentType = contentType;
        }
        void setDataHandler(const OrvexMox::HTTPDataHandler&) override { sent.hasDataHandler = true; }
        void setResultFile(const std::string& path) override { sent.resultFile = path; }
        std::shared_ptr<OrvexMox::HTTPTransferContext>
        invoke(const OrvexMox::HTTPCompletionHandler& completion,
               const OrvexMox::HTTPProgressHandler&) override {
            return session->start(sent, completion);
        }
        std::string getUrl() const override { return sent.url; }
        std::string getHTTPMethod() const override { return sent.method; }
        OrvexMox::Optional<std::string> getHeader(const std::string& name) const override {
            auto found = sent.headers.find(name);
            if (found == sent.headers.end()) {
                return {};
            }
            return found->second;
        }
        OrvexMox::HTTPHeaders getHeaders() const override { return sent.headers; }

        std::shared_ptr<FakeHTTPSession> session;
        FakeSent sent;
    };

    std::shared_ptr<OrvexMox::HTTPTransferContext> start(const FakeSent& sent,
                                                         const OrvexMox::HTTPCompletionHandler& completion) {
        Pending pending;
        {
            std::lock_guard<std::mutex> lock(mState->mutex);
            mState->sent.push_back(sent);
            FakeAnswer answer;
            if (!mState->script.empty()) {
                answer = std::move(mState->script.front());
                mState->script.pop_front();
            } else if (mState->responder) {
                answer = mState->responder(sent);
            }
            pending.id = mState->nextId++;
            pending.due = std::chrono::steady_clock::now() + answer.delay;
            pending.completion = completion;
            if (!answer.error) {
                pending.response = FakeHTTPResponse::make(answer.status, answer.body, answer.headers);
            }
            pending.error = answer.error;
            pending.hang = answer.hang;
            pending.beforeDelivery = std::move(answer.beforeDelivery);
        }
        mState->sentCondition.notify_all();
        auto transfer = std::make_shared<Transfer>(weak_from_this(), pending.id);
        if (mDelivery == Delivery::Inline && !pending.hang &&
            pending.due <= std::chrono::steady_clock::now()) {
            if (pending.completion) {
                pending.completion(pending.response, pending.error);
            }
            return transfer;
        }
        {
            std::lock_guard<std::mutex> lock(mState->mutex);
            mState->pending.push_back(std::move(pending));
        }
        mState->condition.notify_all();
        return transfer;
    }

    void cancelPending(uint64_t id) {
        // The dropped completion is destroyed unlocked: what it holds may call back into this session.
        std::vector<Pending> dropped;
        std::lock_guard<std::mutex> lock(mState->mutex);
        ++mState->cancelled;
        auto& pending = mState->pending;
        const auto kept = std::stable_partition(pending.begin(), pending.end(),
                                                [&](const Pending& p) { return p.id != id; });
        std::move(kept, pending.end(), std::back_inserter(dropped));
        pending.erase(kept, pending.end());
    }

    static void run(const std::shared_ptr<State>& state) {
        std::unique_lock<std::mutex> lock(state->mutex);
        while (!state->stopping) {
            auto next = state->pending.end();
            for (auto it = state->pending.begin(); it != state->pending.end(); ++it) {
                if (!it->hang && (next == state->pending.end() || it->due < next->due)) {
                    next = it;
                }
            }
            if (next == state->pending.end()) {
                state->condition.wait(lock);
                continue;
            }
            if (next->due > std::chrono::steady_clock::now()) {
                // A copy: the list may change while the lock is released.
                const auto due = next->due;
                state->condition.wait_until(lock, due);
                continue;
            }
            auto due = std::make_unique<Pending>(std::move(*next));
            state->pending.erase(next);
            state->delivering = true;
            lock.unlock();
            if (due->beforeDelivery) {
                due->beforeDelivery();
            }
            if (due->completion) {
                due->completion(due->response, due->error);
            }
            // May end the session, which takes the lock and lets this thread go.
            due.reset();
            lock.lock();
            state->delivering = false;
            state->delivered.notify_all();
        }
    }

    const Delivery mDelivery;
    const std::shared_ptr<State> mState;
    std::atomic<uint32_t> mMaxConcurrent{5};
    std::thread mWorker;
};

} // namespace OrvexTest
