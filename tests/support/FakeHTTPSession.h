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
#include <memory>
#include <mutex>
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
        , mWorker([this] { run(); }) {}

    ~FakeHTTPSession() override {
        {
            std::lock_guard<std::mutex> lock(mMutex);
            mStopping = true;
        }
        mCondition.notify_all();
        mWorker.join();
    }

    static std::shared_ptr<FakeHTTPSession> make(Delivery delivery = Delivery::Thread) {
        return std::make_shared<FakeHTTPSession>(delivery);
    }

    // Answers in order; once they are used up, the responder (or a 200 with an empty body).
    void script(std::vector<FakeAnswer> answers) {
        std::lock_guard<std::mutex> lock(mMutex);
        for (auto& answer : answers) {
            mScript.push_back(std::move(answer));
        }
    }
    void setResponder(Responder responder) {
        std::lock_guard<std::mutex> lock(mMutex);
        mResponder = std::move(responder);
    }
    void setMaxConcurrentRequests(uint32_t count) { mMaxConcurrent = count; }

    std::vector<FakeSent> sent() const {
        std::lock_guard<std::mutex> lock(mMutex);
        return mSent;
    }
    std::size_t sentCount() const {
        std::lock_guard<std::mutex> lock(mMutex);
        return mSent.size();
    }
    bool waitForSent(std::size_t count, std::chrono::milliseconds bound = std::chrono::seconds(5)) {
        std::unique_lock<std::mutex> lock(mMutex);
        return mSentCondition.wait_for(lock, bound, [&] { return mSent.size() >= count; });
    }
    std::size_t cancelCount() const {
        std::lock_guard<std::mutex> lock(mMutex);
        return mCancelled;
    }
    std::size_t pendingCount() const {
        std::lock_guard<std::mutex> lock(mMutex);
        return mPending.size();
    }
    // Forgets every unanswered exchange, whose completions hold their requests and so this session.
    void abandonPending() {
        std::vector<Pending> dropped;
        std::lock_guard<std::mutex> lock(mMutex);
        dropped.swap(mPending);
    }
    OrvexMox::HTTPHeaders defaultHeaders() const {
        std::lock_guard<std::mutex> lock(mMutex);
        return mDefaultHeaders;
    }
    std::string authToken() const {
        std::lock_guard<std::mutex> lock(mMutex);
        return mAuthToken;
    }

    std::shared_ptr<OrvexMox::HTTPRequest> createRequest(const std::string& method,
                                                         const std::string& url) override {
        auto request = std::make_shared<Request>(shared_from_this());
        request->sent.method = method;
        request->sent.url = url;
        std::lock_guard<std::mutex> lock(mMutex);
        request->sent.headers = mDefaultHeaders;
        return request;
    }
    void setDefaultHeader(const std::string& name, const std::string& value) override {
        std::lock_guard<std::mutex> lock(mMutex);
        mDefaultHeaders[name] = value;
    }
    void setAuthToken(const std::string& token) override {
        std::lock_guard<std::mutex> lock(mMutex);
        mAuthToken = token;
    }
    void setAuthTokenRefreshHandler(OrvexMox::HTTPAuthTokenRefreshHandler) override {}
    uint32_t maxConcurrentRequests() const override { return mMaxConcurrent; }

private:
    struct Pending {
        uint64_t id;
        std::chrono::steady_clock::time_point due;
        OrvexMox::HTTPCompletionHandler completion;
        std::shared_ptr<OrvexMox::HTTPResponse> response;
        std::shared_ptr<OrvexMox::Error> error;
        bool hang;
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
        explicit Request(std::shared_ptr<FakeHTTPSession> session)
            : session(std::move(session)) {}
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
            std::lock_guard<std::mutex> lock(mMutex);
            mSent.push_back(sent);
            FakeAnswer answer;
            if (!mScript.empty()) {
                answer = std::move(mScript.front());
                mScript.pop_front();
            } else if (mResponder) {
                answer = mResponder(sent);
            }
            pending.id = mNextId++;
            pending.due = std::chrono::steady_clock::now() + answer.delay;
            pending.completion = completion;
            if (!answer.error) {
                pending.response = FakeHTTPResponse::make(answer.status, answer.body, answer.headers);
            }
            pending.error = answer.error;
            pending.hang = answer.hang;
        }
        mSentCondition.notify_all();
        auto transfer = std::make_shared<Transfer>(weak_from_this(), pending.id);
        if (mDelivery == Delivery::Inline && !pending.hang &&
            pending.due <= std::chrono::steady_clock::now()) {
            if (pending.completion) {
                pending.completion(pending.response, pending.error);
            }
            return transfer;
        }
        {
            std::lock_guard<std::mutex> lock(mMutex);
            mPending.push_back(std::move(pending));
        }
        mCondition.notify_all();
        return transfer;
    }

    void cancelPending(uint64_t id) {
        std::lock_guard<std::mutex> lock(mMutex);
        ++mCancelled;
        mPending.erase(
            std::remove_if(mPending.begin(), mPending.end(), [&](const Pending& p) { return p.id == id; }),
            mPending.end());
    }

    void run() {
        std::unique_lock<std::mutex> lock(mMutex);
        while (!mStopping) {
            auto next = mPending.end();
            for (auto it = mPending.begin(); it != mPending.end(); ++it) {
                if (!it->hang && (next == mPending.end() || it->due < next->due)) {
                    next = it;
                }
            }
            if (next == mPending.end()) {
                mCondition.wait(lock);
                continue;
            }
            if (next->due > std::chrono::steady_clock::now()) {
                // A copy: the list may change while the lock is released.
                const auto due = next->due;
                mCondition.wait_until(lock, due);
                continue;
            }
            Pending due = std::move(*next);
            mPending.erase(next);
            lock.unlock();
            if (due.completion) {
                due.completion(due.response, due.error);
            }
            lock.lock();
        }
    }

    const Delivery mDelivery;
    mutable std::mutex mMutex;
    std::condition_variable mCondition;
    std::condition_variable mSentCondition;
    std::deque<FakeAnswer> mScript;
    Responder mResponder;
    std::vector<FakeSent> mSent;
    std::vector<Pending> mPending;
    OrvexMox::HTTPHeaders mDefaultHeaders;
    std::string mAuthToken;
    std::atomic<uint32_t> mMaxConcurrent{5};
    uint64_t mNextId = 0;
    std::size_t mCancelled = 0;
    bool mStopping = false;
    std::thread mWorker;
};

} // namespace OrvexTest
