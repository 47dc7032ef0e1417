#pragma once

#include "Json.h"
#include "Platform.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace lumo::libproc {

// The changes made since the state file was last written, one JSON text a line, each appended and
// flushed to the disk before its change is answered. The first line names the journal, and the state
// file names the journal that continues it: a journal left beside an older state, or beside a state
// put in place by hand, is never replayed onto the wrong one.
class Journal {
public:
    explicit Journal(std::filesystem::path path);

    struct Replayed {
        bool continuesState = false; // the file is the journal the state names
        size_t entries = 0;          // entries handed to `apply`
        bool tornTail = false;       // a last entry cut short (by a kill or a power loss) was dropped
    };
    // Hands each entry of the journal named `name` to `apply`, in order; nothing when the file is
    // missing or is another journal. Throws std::runtime_error when an entry before the last one is
    // unreadable, which no kill can cause.
    Replayed replay(const std::string& name, const std::function<void(const json::Value&)>& apply) const;

    // Replaces the file by an empty journal named `name` and opens it for appending. Throws
    // std::runtime_error on failure, after which the journal is closed.
    void start(const std::string& name);
    // Opens the file as it is for appending, after a replay found it to be the one the state names.
    void reopen();
    bool isOpen() const { return file_ != nullptr; }
    // Appends the entry (one line of JSON, without its line end) and flushes it to the disk. Throws
    // std::runtime_error on failure; the file is then cut back to what it held, as far as possible.
    void append(std::string_view entry);
    uint64_t size() const { return file_ ? file_->size() : 0; }

private:
    std::filesystem::path path_;
    std::unique_ptr<AppendOnlyFile> file_;
};

} // namespace lumo::libproc
