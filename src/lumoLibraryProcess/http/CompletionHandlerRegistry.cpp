/*
 * Holds completions until an answer or a mass failure takes them out. create adds an Entry to a
 * process-wide table and find looks it up by number; inside an Entry, addHandler returns the id
 * that callHandler later redeems. Handlers are removed under the lock and called after it is
 * released, so each runs at most once and may itself use the entry.
 */
#include "http/CompletionHandlerRegistry.h"

#include "http/RegistryTable.h"

#include <mutex>
#include <vector>

namespace _orvexLumoLib {

namespace {

// Never destroyed: what an entry holds (completions, requests, and through them the manager) may be
// released by objects that end during the program's exit, after a destroyed table would be gone.
RegistryTable<CompletionHandlerRegistry::Entry>& table() {
    static auto* const entries = new RegistryTable<CompletionHandlerRegistry::Entry>();
    return *entries;
}

// Skips a std::monostate or an empty function without a word; callHandler and failAllHandlers
// still count it as handled.
void call(const CompletionHandlerRegistry::Handler& handler, const RapidJsonOrError& result) {
    if (const auto* completion = std::get_if<CompletionHandlerRegistry::JsonCompletion>(&handler)) {
        if (*completion) {
            (*completion)(result);
        }
    }
}

} // namespace

CompletionHandlerRegistry::RegistryId CompletionHandlerRegistry::create() {
    const auto id = table().create();
    // Translates the table's own invalid number, so callers need to compare with
    // kInvalidRegistryId only.
    return id == kInvalidRegistryTableId ? kInvalidRegistryId : RegistryId{id};
}

CompletionHandlerRegistry::Entry* CompletionHandlerRegistry::find(RegistryId id) {
    return table().find(id.value);
}

CompletionHandlerRegistry::HandlerId CompletionHandlerRegistry::Entry::addHandler(Handler handler) {
    // The atomic counter gives concurrent callers different ids, 0, 1, 2 and so on, before the
    // lock is taken.
    const HandlerId id{counter.fetch_add(1)};
    std::unique_lock<std::shared_timed_mutex> lock(mutex);
    return handlers.emplace(id, std::move(handler)).second ? id : kInvalidHandlerId;
}

bool CompletionHandlerRegistry::Entry::callHandler(HandlerId id, const RapidJsonOrError& result) {
    Handler handler;
    {
        std::unique_lock<std::shared_timed_mutex> lock(mutex);
        const auto found = handlers.find(id);
        if (found == handlers.end()) {
            return false;
        }
        // Of two threads answering the same id, the second finds nothing and returns false.
        handler = std::move(found->second);
        handlers.erase(found);
    }
    call(handler, result);
    return true;
}

uint64_t CompletionHandlerRegistry::Entry::failAllHandlers(const std::shared_ptr<OrvexMox::Error>& error) {
    std::unordered_map<HandlerId, Handler, Hash> taken;
    {
        std::unique_lock<std::shared_timed_mutex> lock(mutex);
        // Handlers added while the taken ones run land in the emptied map and are not failed by
        // this call. The calling order is unspecified, as the map is unordered.
        taken.swap(handlers);
    }
    const RapidJsonOrError failure(RapidJsonOrErrorImpl::fromError(error));
    for (const auto& [id, handler] : taken) {
        call(handler, failure);
    }
    return taken.size();
}

uint64_t CompletionHandlerRegistry::Entry::handlerCount() const {
    std::shared_lock<std::shared_timed_mutex> lock(mutex);
    return handlers.size();
}

bool CompletionHandlerRegistry::Entry::hasHandler(HandlerId id) const {
    std::shared_lock<std::shared_timed_mutex> lock(mutex);
    return handlers.find(id) != handlers.end();
}

} // namespace _orvexLumoLib
