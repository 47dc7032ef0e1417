/*
 * Keeps a file of JSON lines whose first line carries a name, and reads it back only for a caller
 * that gives the same name. A caller replays first, then either carries on with the file through
 * `reopen` or begins an empty one through `start`. Appending works only after one of these two has
 * succeeded.
 */
#include "Journal.h"

#include <fstream>
#include <sstream>
#include <stdexcept>

namespace lumo::libproc {

namespace {

std::string headerLine(const std::string& name) {
    rapidjson::StringBuffer buffer;
    json::Writer w(buffer);
    w.StartObject();
    json::member(w, "journal", name);
    w.EndObject();
    return std::string(buffer.GetString(), buffer.GetSize()) + '\n';
}

} // namespace

Journal::Journal(std::filesystem::path path)
    : path_(std::move(path)) {}

Journal::Replayed Journal::replay(const std::string& name,
                                  const std::function<void(const json::Value&)>& apply) const {
    Replayed replayed;
    std::ifstream in(path_, std::ios::binary);
    if (!in || name.empty())
        return replayed;
    std::stringstream read;
    read << in.rdbuf();
    const std::string text = read.str();

    size_t start = 0;
    bool first = true;
    while (start < text.size()) {
        const size_t end = text.find('\n', start);
        // True for a line without a line end and for one whose line end is the file's final byte:
        // in 20 bytes with the break at 19, 19 + 1 == 20. An unreadable line here is dropped as
        // torn, and anywhere earlier it throws.
        const bool last = end == std::string::npos || end + 1 == text.size();
        rapidjson::Document entry;
        // A line without its line end was cut short, even when what was written happens to parse.
        const bool whole = end != std::string::npos &&
                           json::parse(std::string_view(text).substr(start, end - start), entry) &&
                           entry.IsObject();
        if (!whole) {
            if (!last)
                throw std::runtime_error("the journal holds an unreadable entry");
            replayed.tornTail = true;
            break;
        }
        if (first) {
            if (json::getString(entry, "journal") != name)
                return replayed;
            replayed.continuesState = true;
            first = false;
        } else {
            apply(entry);
            ++replayed.entries;
        }
        // `end` cannot be npos here, since such a line is not whole and has already left the loop.
        start = end + 1;
    }
    return replayed;
}

void Journal::start(const std::string& name) {
    // Closed before the replacement, so that a throw below leaves `file_` null and `append`
    // refuses.
    file_.reset();
    replaceFileAtomically(path_, headerLine(name));
    file_ = std::make_unique<AppendOnlyFile>(path_);
}

void Journal::reopen() {
    file_.reset();
    file_ = std::make_unique<AppendOnlyFile>(path_);
}

void Journal::append(std::string_view entry) {
    if (!file_)
        throw std::runtime_error("the journal is not open");
    // The entry and its line end go out in one append, because `replay` takes an entry without its
    // line end for a torn one.
    std::string line;
    line.reserve(entry.size() + 1);
    line.append(entry).push_back('\n');
    file_->append(line);
}

} // namespace lumo::libproc
