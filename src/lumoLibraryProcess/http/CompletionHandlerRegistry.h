#pragma once

// The completions that wait for the back end's answers, in process-wide entries addressed by
// number: an answer takes its completion out by id and calls it; shut-down fails all that wait.

#include "json/RapidJsonOrError.h"
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <shared_mutex>
#include <unordered_map>
#include <variant>

namespace OrvexMox {
class Error;
}

namespace _orvexLumoLib {

class CompletionHandlerRegistry {
public:
    struct RegistryId {
        uint64_t value;
        bool operator==(const RegistryId&) const = default;
    };
    struct HandlerId {
        uint64_t value;
        bool operator==(const HandlerId&) const = default;
    };
    static constexpr RegistryId kInvalidRegistryId{~uint64_t{0}};
    static constexpr HandlerId kInvalidHandlerId{~uint64_t{0}};

    using JsonCompletion = std::function<void(RapidJsonOrError)>;
    // One alternative per kind of completion of the back end's operations.
    using Handler = std::variant<std::monostate, JsonCompletion>;

    // One set of waiting completions. Thread safety: every operation is safe from any thread; a
    // reader-writer lock guards the handlers, and no handler is called with it held.
    class Entry {
    public:
        HandlerId addHandler(Handler handler);
        // Takes the handler out and calls it with the result, with no lock held; whether it was there.
        bool callHandler(HandlerId id, const RapidJsonOrError& result);
        // Takes every handler out and calls each with `error`; how many there were.
        uint64_t failAllHandlers(const std::shared_ptr<OrvexMox::Error>& error);
        uint64_t handlerCount() const;
        // Whether the handler still waits: neither called nor failed yet.
        bool hasHandler(HandlerId id) const;

    private:
        struct Hash {
            std::size_t operator()(const HandlerId& id) const { return std::hash<uint64_t>()(id.value); }
        };

        mutable std::shared_timed_mutex mutex;
        std::atomic<uint64_t> counter{0};
        std::unordered_map<HandlerId, Handler, Hash> handlers;
    };

    static RegistryId create();
    static Entry* find(RegistryId id);
};

} // namespace _orvexLumoLib
