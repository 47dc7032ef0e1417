#pragma once

// The moment a host's change goes out to the service. Until then the call's deadline holds, and a change
// that is not handed over by it is never handed over: the host is told false and nothing is made, its
// files stay where they are. Once it went out it cannot be called back, so what the host is told is that
// change's own answer, however long the transport takes to bring it, unless the SDK shuts down first.

#include "HostWaits.h"

#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace LumoLibManager::detail {

/// The SDK's sessions as the host's waits for answers see them: a number that every shut-down moves on.
std::uint64_t changeSession();
/// Ends the session: its changes that are not handed over yet never are, and the waits for the answers
/// of those that were end, for the shut-down does not answer their exchanges (the transport alone would
/// end them, at its bound).
void endChangeWaits();
/// Whether the session a change went out in has ended.
inline bool changeSessionEnded(std::uint64_t session) {
    return changeSession() != session;
}

class ChangeHandOver {
public:
    explicit ChangeHandOver(const Deadline& deadline)
        : _deadline(deadline)
        , _session(changeSession()) {}

    /// On the thread that hands the change over, right before it does: whether it may. It may not once
    /// the deadline has passed, the session has ended or the host has stopped waiting.
    bool claim();
    /// Nothing will be handed over: the host stops waiting.
    void drop();
    /// On the host's thread: true when the change went out, false when it did not by the deadline (from
    /// then on it never does).
    bool wentOut();
    /// The session the change belongs to.
    std::uint64_t session() const { return _session; }

private:
    enum class State { Open, Claimed, Dropped };

    const Deadline _deadline;
    const std::uint64_t _session;
    std::mutex _mutex;
    std::condition_variable _decided;
    State _state = State::Open;
};

/// A change of type `T` that a host's call hands over on an SDK queue, and its answer on the host's thread.
template <typename T>
class HandedChange {
public:
    explicit HandedChange(const Deadline& deadline)
        : _handOver(deadline)
        , _future(_promise.get_future()) {}

    /// Makes the change (`change()` gives its future) unless the host has stopped waiting.
    template <typename Change>
    void handOver(Change change) {
        if (!_handOver.claim()) {
            return;
        }
        try {
            _promise.set_value(change());
        } catch (...) {
            _promise.set_value(orvexLumoLib::ResultFuture<T>());
        }
    }
    /// Nothing will be handed over.
    void drop() { _handOver.drop(); }

    /// On the host's thread, as `ChangeHandOver::wentOut`.
    bool wentOut() { return _handOver.wentOut(); }
    /// On the host's thread: the change's own answer once it went out; nothing when it did not.
    std::optional<T> answer();

private:
    ChangeHandOver _handOver;
    std::promise<orvexLumoLib::ResultFuture<T>> _promise;
    std::future<orvexLumoLib::ResultFuture<T>> _future;
};

/// How often a wait for an answer looks whether its session has ended.
inline constexpr std::chrono::milliseconds kSessionEndCheck{50};

/// The value of a change's answer, waiting as long as the answer takes, or until the session it went out
/// in ends; nothing when it holds an error, the future is deferred or empty, or the session ended first.
/// Throws nothing.
template <typename T>
std::optional<T> waitForAnswer(orvexLumoLib::ResultFuture<T>& future, std::uint64_t session) noexcept {
    try {
        if (!future.valid() ||
            future.wait_for(std::chrono::milliseconds(0)) == std::future_status::deferred) {
            return std::nullopt;
        }
        while (future.wait_for(kSessionEndCheck) != std::future_status::ready) {
            if (changeSessionEnded(session)) {
                return std::nullopt;
            }
        }
    } catch (...) {
        return std::nullopt;
    }
    return waitForResult(future, std::chrono::milliseconds(0));
}

template <typename T>
std::optional<T> HandedChange<T>::answer() {
    if (!wentOut()) {
        return std::nullopt;
    }
    orvexLumoLib::ResultFuture<T> future = _future.get();
    return waitForAnswer(future, _handOver.session());
}

} // namespace LumoLibManager::detail
