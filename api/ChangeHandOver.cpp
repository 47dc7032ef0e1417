/*
 * Settles the race between the thread that hands a change over and the host's thread that waits
 * for it. One mutex guards a state that leaves Open once, for Claimed or Dropped, so both sides
 * see the same verdict. A shared counter of ended sessions makes a late claim fail.
 */
#include "ChangeHandOver.h"

#include <atomic>

namespace LumoLibManager::detail {

namespace {

std::atomic<std::uint64_t> sessions{0};

} // namespace

std::uint64_t changeSession() {
    return sessions.load();
}

void endChangeWaits() {
    ++sessions;
}

bool ChangeHandOver::claim() {
    const std::lock_guard lock(_mutex);
    if (_state == State::Open && (_deadline.passed() || changeSessionEnded(_session))) {
        _state = State::Dropped;
    }
    if (_state == State::Open) {
        _state = State::Claimed;
    }
    _decided.notify_all();
    return _state == State::Claimed;
}

void ChangeHandOver::drop() {
    const std::lock_guard lock(_mutex);
    if (_state == State::Open) {
        _state = State::Dropped;
    }
    _decided.notify_all();
}

bool ChangeHandOver::wentOut() {
    std::unique_lock lock(_mutex);
    _decided.wait_for(lock, _deadline.remaining(), [this] { return _state != State::Open; });
    if (_state == State::Open) {
        _state = State::Dropped;
    }
    return _state == State::Claimed;
}

} // namespace LumoLibManager::detail
