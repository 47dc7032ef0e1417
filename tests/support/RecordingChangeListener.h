/*
 * Turns the library and sync callbacks it records into text lines, appended to one list under a
 * mutex, which a test then compares, counts or waits for. The element, group, library event and
 * progress callbacks leave no line, so they never help waitForCalls() reach its number. The
 * reading methods work on a copy of the list, so a callback is not held up while a test searches
 * it or sleeps between two looks.
 */
#pragma once

// A change listener for tests: keeps, from any thread, a line per call it receives ("added <id>",
// "syncError <id> <code>", ...).

#include <algorithm>
#include <chrono>
#include <memory>
#include <mutex>
#include <orvexLumoLib/ChangeListener.h>
#include <orvexLumoLib/Library.h>
#include <string>
#include <thread>
#include <vector>

namespace testsupport {

class RecordingChangeListener : public orvexLumoLib::ChangeListener {
public:
    void libraryAdded(const std::shared_ptr<orvexLumoLib::Library>& library) override {
        record("added", library);
    }
    void libraryRemoved(const std::shared_ptr<orvexLumoLib::Library>& library) override {
        record("removed", library);
    }
    void libraryUpdated(const std::shared_ptr<orvexLumoLib::Library>& library) override {
        record("updated", library);
    }
    void libraryEvent(const std::shared_ptr<orvexLumoLib::Library>&) override {}
    void elementAdded(const std::shared_ptr<orvexLumoLib::Element>&) override {}
    void elementRemoved(const std::shared_ptr<orvexLumoLib::Element>&) override {}
    void elementUpdated(const std::shared_ptr<orvexLumoLib::Element>&) override {}
    void groupAdded(const std::shared_ptr<const orvexLumoLib::Group>&) override {}
    void groupRemoved(const std::shared_ptr<const orvexLumoLib::Group>&) override {}
    void groupUpdated(const std::shared_ptr<const orvexLumoLib::Group>&) override {}
    void syncStarted() override { record("syncStarted"); }
    // Both arguments must be non-null: the id becomes a std::string and the error is asked for its
    // code. Code 7 for library "a" is kept as "syncError a 7".
    void syncError(const char* libraryId, const std::shared_ptr<OrvexMox::Error>& error) override {
        record("syncError " + std::string(libraryId) + " " + std::to_string(error->code()));
    }
    void syncFinished() override { record("syncFinished"); }
    void syncProgress(const char*, uint64_t) override {}
    void syncInitiated() override { record("syncInitiated"); }
    void syncCompleted(const std::shared_ptr<OrvexMox::Error>& error,
                       const std::vector<std::shared_ptr<orvexLumoLib::Library>>& libraries,
                       const UnknownLibraryErrors& unknown) override {
        // The fields are the error code or "-", the number of libraries and the number of
        // unknown-library errors: success with two libraries and no such error reads
        // "syncCompleted - 2 0".
        record("syncCompleted " + std::string(error ? std::to_string(error->code()) : "-") + " " +
               std::to_string(libraries.size()) + " " + std::to_string(unknown.size()));
    }

    // How many calls were this one.
    size_t count(const std::string& call) const {
        // The whole line has to match: "added" does not count "added a".
        const std::vector<std::string> all = calls();
        return static_cast<size_t>(std::count(all.begin(), all.end(), call));
    }
    std::vector<std::string> calls() const {
        std::lock_guard lock(mutex);
        return told;
    }
    // Waits, within a bound, until the listener has been called `count` times.
    bool waitForCalls(size_t count, std::chrono::milliseconds bound = std::chrono::seconds(10)) const {
        const auto deadline = std::chrono::steady_clock::now() + bound;
        // Counts recorded lines of every kind, and more than `count` also ends the wait.
        while (calls().size() < count) {
            if (std::chrono::steady_clock::now() > deadline) {
                return false;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return true;
    }

private:
    void record(const std::string& what, const std::shared_ptr<orvexLumoLib::Library>& library = nullptr) {
        std::lock_guard lock(mutex);
        told.push_back(library ? what + " " + library->id() : what);
    }

    // Mutable so that the const readers can lock it.
    mutable std::mutex mutex;
    std::vector<std::string> told;
};

} // namespace testsupport
