#include "Store.h"

#include "Log.h"
#include "LookupFile.h"
#include "Platform.h"

#include <fstream>
#include <sstream>

namespace lumo::libproc {

namespace fs = std::filesystem;

namespace {
constexpr uint64_t kSmallestFold = 1 << 20;
} // namespace

Store::Store(const Settings& settings, Messenger& messenger)
    : settings_(settings)
    , messenger_(messenger)
    , statePath_(settings.dataFolder / "state.json")
    , contentFolder_(settings.dataFolder / "content")
    , journal_(settings.dataFolder / "state.journal") {
    records_.domain = settings.domain;
    records_.contentFolder = fs::absolute(contentFolder_);
    stateRecords_ = records_;
    stateRecords_.forState = true;
}

Store::~Store() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    lookupFileWanted_.notify_all();
    if (lookupWriter_.joinable())
        lookupWriter_.join();
}

fs::path Store::lookupFilePath() const {
    return settings_.lookupRoot / "Orvex" / "Lumosphere Libraries" / "LIBS" / "librarylookupfile";
}

fs::path Store::tempFolder(const std::string& libraryId) const {
    return fs::absolute(settings_.dataFolder / "temp" / libraryId);
}

Model Store::readDisk(Journal::Replayed& replayed) {
    Model model;
    std::string journalName;
    std::ifstream in(statePath_, std::ios::binary);
    if (in) {
        std::stringstream text;
        text << in.rdbuf();
        stateSize_ = text.str().size();
        model = modelFromState(text.str(), &journalName);
    }
    replayed =
        journal_.replay(journalName, [&](const json::Value& entry) { applyChangeEntry(model, entry); });
    return model;
}

void Store::load() {
    fs::create_directories(contentFolder_);
    std::lock_guard lock(mutex_);
    Journal::Replayed replayed;
    model_ = readDisk(replayed);
    journaledTypes_ = model_.elementTypes.size();
    // A start writes nothing, so that it is quick however large the store: the journal goes on where it
    // ended, or, when it was torn or continues another state (or there is none), the first change writes
    // the state file and starts a new one.
    if (replayed.continuesState && !replayed.tornTail)
        journal_.reopen();
    else
        foldDue_ = true;
    for (auto& lib : model_.libraries) {
        lastStamp_ = std::max({lastStamp_, lib.modified, lib.created});
        for (auto& e : lib.elements)
            lastStamp_ = std::max(lastStamp_, e.modified);
    }
    removeUnreferencedContent();
    writeLookupFile();
}

void Store::removeUnreferencedContent() {
    std::set<std::string> referenced;
    std::function<void(const std::vector<Representation>&)> collect = [&](auto& reps) {
        for (auto& r : reps) {
            if (!r.contentFile.empty())
                referenced.insert(r.contentFile);
            collect(r.children);
        }
    };
    for (auto& lib : model_.libraries)
        for (auto& e : lib.elements)
            collect(e.representations);
    std::error_code ec;
    for (auto& entry : fs::directory_iterator(contentFolder_, ec)) {
        auto name = entry.path().filename().u8string();
        if (!referenced.count(std::string(name.begin(), name.end())))
            fs::remove(entry.path(), ec);
    }
}

int64_t Store::stamp() {
    lastStamp_ = std::max(nowMs(), lastStamp_ + 1);
    return lastStamp_;
}

std::string Store::update(const std::function<std::string(Model&, Change&)>& fn) {
    std::vector<std::pair<std::string, std::string>> outbox;
    std::string answer;
    std::exception_ptr refusal;
    {
        std::lock_guard lock(mutex_);
        Change change;
        try {
            answer = fn(model_, change);
        } catch (const ServiceError&) {
            refusal = std::current_exception();
        } catch (const std::exception& e) {
            refusal = std::make_exception_ptr(ServiceError{500, e.what()});
        }
        commit(change, outbox);
    }
    send(outbox);
    if (refusal)
        std::rethrow_exception(refusal);
    return answer;
}

void Store::commit(Change& change, std::vector<std::pair<std::string, std::string>>& outbox) {
    if (change.empty())
        return;
    try {
        record(change);
    } catch (const std::exception& e) {
        logLine(std::string("change not written, rolled back: ") + e.what());
        try {
            Journal::Replayed replayed;
            model_ = readDisk(replayed);
            // A journal the failure left torn is not appended to: the next change writes the state.
            foldDue_ = foldDue_ || !replayed.continuesState || replayed.tornTail;
        } catch (const std::exception& unreadable) {
            logLine(std::string("the disk cannot be read back: ") + unreadable.what());
            foldDue_ = true;
        }
        throw ServiceError{500, "the state could not be written"};
    }
    std::error_code ec;
    for (auto& file : change.filesToRemove)
        fs::remove(file, ec);
    lookupFileChanged();
    for (auto& id : change.deletedLibraries)
        outbox.emplace_back(std::string(kMessagePrefix) + "service.LibraryDeleted", id);
    for (auto& id : change.libraries) {
        Library* lib = model_.library(id);
        if (!lib)
            continue;
        auto elements = change.elements.find(id);
        outbox.emplace_back(std::string(kMessagePrefix) + "service.LibraryChangedLocal",
                            libraryChangedPayload(model_, records_, *lib,
                                                  elements == change.elements.end() ? std::set<std::string>{}
                                                                                    : elements->second));
    }
    {
        std::lock_guard lock(changeMutex_);
        ++changeCount_;
    }
    changed_.notify_all();
}

void Store::record(const Change& change) {
    if (foldDue_ || !journal_.isOpen()) {
        fold();
        return;
    }
    const bool newTypes = model_.elementTypes.size() != journaledTypes_;
    journal_.append(changeEntry(model_, change, stateRecords_, newTypes));
    journaledTypes_ = model_.elementTypes.size();
    // Folding once the journal is larger than the state keeps a start's replay short and costs each
    // change a constant share of one state write; a small store is not written anew for every change.
    if (journal_.size() > std::max(stateSize_, kSmallestFold)) {
        try {
            fold();
        } catch (const std::exception& e) {
            // The change is in the journal already; the next change tries again.
            logLine(std::string("state not folded: ") + e.what());
            foldDue_ = true;
        }
    }
}

void Store::fold() {
    const std::string name = randomId();
    const std::string text = stateText(model_, stateRecords_, name);
    replaceFileAtomically(statePath_, text);
    stateSize_ = text.size();
    foldDue_ = false;
    journaledTypes_ = model_.elementTypes.size();
    // Should the new journal not be made, the state names one that is not there: nothing is replayed,
    // and what the state holds is everything.
    journal_.start(name);
}

void Store::send(const std::vector<std::pair<std::string, std::string>>& outbox) {
    for (auto& [type, payload] : outbox)
        messenger_.send(type, payload);
}

namespace {
// A lookup file smaller than this is written for every change, before the change is answered; the
// writes of a larger one take at most a tenth of the time.
constexpr size_t kSmallLookupFile = 1 << 20;
constexpr int kLookupFileShare = 10;
} // namespace

void Store::lookupFileChanged() {
    if (Clock::now() < nextLookupWrite_) {
        lookupFileBehind_ = true;
        if (!lookupWriter_.joinable())
            lookupWriter_ = std::thread([this] { writeLookupFilesInTheBackground(); });
        lookupFileWanted_.notify_one();
        return;
    }
    try {
        writeLookupFile();
    } catch (const std::exception& e) {
        logLine(std::string("lookup file not written: ") + e.what());
    }
}

void Store::writeLookupFile() {
    const auto started = Clock::now();
    lookupFileBehind_ = false;
    auto path = lookupFilePath();
    fs::create_directories(path.parent_path());
    const std::string text = lookupFileText(model_, records_);
    replaceFileAtomically(path, text, false);
    const auto finished = Clock::now();
    nextLookupWrite_ =
        text.size() < kSmallLookupFile ? finished : finished + (kLookupFileShare - 1) * (finished - started);
}

void Store::writeLookupFilesInTheBackground() {
    std::unique_lock lock(mutex_);
    for (;;) {
        if (lookupFileBehind_ && (stopping_ || Clock::now() >= nextLookupWrite_)) {
            try {
                writeLookupFile();
            } catch (const std::exception& e) {
                logLine(std::string("lookup file not written: ") + e.what());
            }
        } else if (stopping_) {
            return;
        } else if (lookupFileBehind_) {
            lookupFileWanted_.wait_until(lock, nextLookupWrite_);
        } else {
            lookupFileWanted_.wait(lock);
        }
    }
}

uint64_t Store::changeCount() const {
    std::lock_guard lock(changeMutex_);
    return changeCount_;
}

void Store::waitForChange(uint64_t seen, std::chrono::steady_clock::time_point deadline,
                          const std::atomic<bool>* abandoned) {
    std::unique_lock lock(changeMutex_);
    changed_.wait_until(lock, deadline, [&] { return changeCount_ != seen || (abandoned && *abandoned); });
}

void Store::wakeWaiters() {
    // Taken, so that a waiter that has just found its flag unset is waiting by the time it is told.
    { std::lock_guard lock(changeMutex_); }
    changed_.notify_all();
}

void Store::wake() {
    {
        std::lock_guard lock(changeMutex_);
        ++changeCount_;
    }
    changed_.notify_all();
}

} // namespace lumo::libproc
