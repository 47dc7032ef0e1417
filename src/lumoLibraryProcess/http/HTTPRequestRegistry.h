#pragma once

// The running requests of the back end with their transfers, in process-wide entries addressed by
// number, so that an answer finds its request again and shut-down can cancel them all.

#include <OrvexMox/HTTPRequest.h>
#include <OrvexMox/HTTPTransferContext.h>
#include <atomic>
#include <cstdint>
#include <memory>
#include <shared_mutex>
#include <unordered_map>
#include <utility>

namespace _orvexLumoLib {

class HTTPRequestRegistry {
public:
    struct RegistryId {
        uint64_t value;
        bool operator==(const RegistryId&) const = default;
    };
    struct RequestId {
        uint64_t value;
        bool operator==(const RequestId&) const = default;
    };
    static constexpr RegistryId kInvalidRegistryId{~uint64_t{0}};
    static constexpr RequestId kInvalidRequestId{~uint64_t{0}};

    using Pair =
        std::pair<std::shared_ptr<OrvexMox::HTTPRequest>, std::shared_ptr<OrvexMox::HTTPTransferContext>>;

    // One set of requests. Every operation is safe from any thread; no function of a stored object is
    // called with the entry's lock held.
    class Entry {
    public:
        RequestId add(std::shared_ptr<OrvexMox::HTTPRequest> request);
        bool insert(RequestId id, std::shared_ptr<OrvexMox::HTTPRequest> request,
                    std::shared_ptr<OrvexMox::HTTPTransferContext> context);
        bool replace(RequestId id, std::shared_ptr<OrvexMox::HTTPTransferContext> context);
        // A pair of nulls when the id is absent.
        Pair remove(RequestId id);
        bool erase(RequestId id);
        uint64_t clear();
        bool contains(RequestId id) const;
        std::shared_ptr<OrvexMox::HTTPRequest> getRequest(RequestId id) const;
        std::shared_ptr<OrvexMox::HTTPTransferContext> getContext(RequestId id) const;
        // Removes the pair and cancels its transfer; whether there was one.
        bool cancel(RequestId id);
        // Empties the entry and cancels every transfer; how many there were.
        uint64_t cancelAll();
        RequestId nextRequestId();

    private:
        Pair take(RequestId id, bool& present);

        struct Hash {
            std::size_t operator()(const RequestId& id) const { return std::hash<uint64_t>()(id.value); }
        };

        mutable std::shared_timed_mutex mutex;
        std::unordered_map<RequestId, Pair, Hash> pairs;
        std::atomic<uint64_t> counter{0};
    };

    // A new empty entry; entries live until the process ends.
    static RegistryId create();
    // Null for an id never created.
    static Entry* find(RegistryId id);
};

} // namespace _orvexLumoLib
