#pragma once

// The process-wide table of a registry's entries: entries are made with consecutive ids from 0 and
// never removed, so a pointer to one stays valid for the life of the process. Lookups run on
// completion threads while new entries are made, so the table has a reader-writer lock of its own.

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <unordered_map>

namespace _orvexLumoLib {

inline constexpr uint64_t kInvalidRegistryTableId = ~uint64_t{0};

template <typename Entry>
class RegistryTable {
public:
    uint64_t create() {
        const uint64_t id = counter.fetch_add(1);
        auto entry = std::make_unique<Entry>();
        std::unique_lock<std::shared_mutex> lock(mutex);
        return entries.emplace(id, std::move(entry)).second ? id : kInvalidRegistryTableId;
    }

    Entry* find(uint64_t id) const {
        std::shared_lock<std::shared_mutex> lock(mutex);
        const auto found = entries.find(id);
        return found == entries.end() ? nullptr : found->second.get();
    }

private:
    mutable std::shared_mutex mutex;
    std::unordered_map<uint64_t, std::unique_ptr<Entry>> entries;
    std::atomic<uint64_t> counter{0};
};

} // namespace _orvexLumoLib
