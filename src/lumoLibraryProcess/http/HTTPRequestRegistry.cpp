/*
 * Keeps running requests and their transfers in numbered entries of one process-wide table. A
 * caller creates an entry, finds it again by its id, and then works on the entry itself. A request
 * may be stored before its transfer exists: add leaves the transfer null and replace fills it in.
 * The removing calls move pairs out under the entry's lock and release or cancel them after it is
 * unlocked, so that code run by a stored object can use the entry again.
 */
#include "http/HTTPRequestRegistry.h"

#include "http/RegistryTable.h"

#include <mutex>
#include <vector>

namespace _orvexLumoLib {

namespace {

// Never destroyed: what an entry holds (completions, requests, and through them the manager) may be
// released by objects that end during the program's exit, after a destroyed table would be gone.
RegistryTable<HTTPRequestRegistry::Entry>& table() {
    static auto* const entries = new RegistryTable<HTTPRequestRegistry::Entry>();
    return *entries;
}

} // namespace

HTTPRequestRegistry::RegistryId HTTPRequestRegistry::create() {
    const auto id = table().create();
    return id == kInvalidRegistryTableId ? kInvalidRegistryId : RegistryId{id};
}

HTTPRequestRegistry::Entry* HTTPRequestRegistry::find(RegistryId id) {
    return table().find(id.value);
}

// Ids count up from 0 and need no lock. An id drawn here is used up even if nothing is stored
// under it.
HTTPRequestRegistry::RequestId HTTPRequestRegistry::Entry::nextRequestId() {
    return RequestId{counter.fetch_add(1)};
}

// Fails only when insert has already taken the drawn number: with 5 stored by hand, the add that
// draws 5 returns the invalid id and leaves that pair alone, and the next add tries 6.
HTTPRequestRegistry::RequestId
HTTPRequestRegistry::Entry::add(std::shared_ptr<OrvexMox::HTTPRequest> request) {
    const RequestId id = nextRequestId();
    std::unique_lock<std::shared_timed_mutex> lock(mutex);
    return pairs.emplace(id, Pair{std::move(request), nullptr}).second ? id : kInvalidRequestId;
}

bool HTTPRequestRegistry::Entry::insert(RequestId id, std::shared_ptr<OrvexMox::HTTPRequest> request,
                                        std::shared_ptr<OrvexMox::HTTPTransferContext> context) {
    std::unique_lock<std::shared_timed_mutex> lock(mutex);
    // A duplicate id gives false and the stored pair stays as it was.
    return pairs.emplace(id, Pair{std::move(request), std::move(context)}).second;
}

bool HTTPRequestRegistry::Entry::replace(RequestId id,
                                         std::shared_ptr<OrvexMox::HTTPTransferContext> context) {
    bool replaced = false;
    {
        std::unique_lock<std::shared_timed_mutex> lock(mutex);
        const auto found = pairs.find(id);
        if (found != pairs.end()) {
            std::swap(found->second.second, context);
            replaced = true;
        }
    }
    // `context` (the replaced or the refused one) is released here, with no lock held.
    return replaced;
}

HTTPRequestRegistry::Pair HTTPRequestRegistry::Entry::take(RequestId id, bool& present) {
    std::unique_lock<std::shared_timed_mutex> lock(mutex);
    const auto found = pairs.find(id);
    present = found != pairs.end();
    if (!present) {
        return {};
    }
    // Moved out first, so that erase destroys only empty pointers while the lock is held.
    Pair taken = std::move(found->second);
    pairs.erase(found);
    return taken;
}

HTTPRequestRegistry::Pair HTTPRequestRegistry::Entry::remove(RequestId id) {
    bool present = false;
    return take(id, present);
}

bool HTTPRequestRegistry::Entry::erase(RequestId id) {
    bool present = false;
    // Holds the pair until the return, when take has already unlocked.
    const Pair taken = take(id, present);
    return present;
}

uint64_t HTTPRequestRegistry::Entry::clear() {
    std::unordered_map<RequestId, Pair, Hash> taken;
    {
        std::unique_lock<std::shared_timed_mutex> lock(mutex);
        taken.swap(pairs);
    }
    return taken.size();
}

bool HTTPRequestRegistry::Entry::contains(RequestId id) const {
    std::shared_lock<std::shared_timed_mutex> lock(mutex);
    return pairs.count(id) != 0;
}

// Returns a shared pointer of its own, which stays valid if another thread removes the pair.
std::shared_ptr<OrvexMox::HTTPRequest> HTTPRequestRegistry::Entry::getRequest(RequestId id) const {
    std::shared_lock<std::shared_timed_mutex> lock(mutex);
    const auto found = pairs.find(id);
    return found == pairs.end() ? nullptr : found->second.first;
}

std::shared_ptr<OrvexMox::HTTPTransferContext> HTTPRequestRegistry::Entry::getContext(RequestId id) const {
    std::shared_lock<std::shared_timed_mutex> lock(mutex);
    const auto found = pairs.find(id);
    // Null also for a request that is present but has no transfer yet.
    return found == pairs.end() ? nullptr : found->second.second;
}

bool HTTPRequestRegistry::Entry::cancel(RequestId id) {
    const Pair taken = remove(id);
    // The pair is gone even when this returns false: a request cancelled between add and replace
    // is removed, and the later replace then finds nothing and returns false.
    if (!taken.second) {
        return false;
    }
    taken.second->cancel();
    return true;
}

uint64_t HTTPRequestRegistry::Entry::cancelAll() {
    std::vector<std::shared_ptr<OrvexMox::HTTPTransferContext>> contexts;
    std::unordered_map<RequestId, Pair, Hash> taken;
    {
        std::unique_lock<std::shared_timed_mutex> lock(mutex);
        contexts.reserve(pairs.size());
        for (const auto& [id, pair] : pairs) {
            // Requests without a transfer are removed too but not counted: three pairs, one of
            // them without a transfer, give 2.
            if (pair.second) {
                contexts.push_back(pair.second);
            }
        }
        taken.swap(pairs);
    }
    for (const auto& context : contexts) {
        context->cancel();
    }
    return contexts.size();
}

} // namespace _orvexLumoLib
