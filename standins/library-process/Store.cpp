#include "Store.h"

#include "Log.h"
#include "LookupFile.h"
#include "Platform.h"

#include <fstream>
#include <sstream>

namespace lumo::libproc {

namespace fs = std::filesystem;

Store::Store(const Settings& settings, Messenger& messenger)
    : settings_(settings)
    , messenger_(messenger)
    , statePath_(settings.dataFolder / "state.json")
    , contentFolder_(settings.dataFolder / "content") {
    records_.domain = settings.domain;
    records_.contentFolder = fs::absolute(contentFolder_);
}

fs::path Store::lookupFilePath() const {
    return settings_.lookupRoot / "Orvex" / "Lumosphere Libraries" / "LIBS" / "librarylookupfile";
}

fs::path Store::tempFolder(const std::string& libraryId) const {
    return fs::absolute(settings_.dataFolder / "temp" / libraryId);
}

void Store::load() {
    fs::create_directories(contentFolder_);
    std::lock_guard lock(mutex_);
    std::ifstream in(statePath_, std::ios::binary);
    if (in) {
        std::stringstream text;
        text << in.rdbuf();
        model_ = modelFromState(text.str());
    }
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
        replaceFileAtomically(statePath_, stateText(model_, {records_.domain, records_.contentFolder, true}));
    } catch (const std::exception& e) {
        logLine(std::string("state not written, changes rolled back: ") + e.what());
        std::ifstream in(statePath_, std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        model_ = in ? modelFromState(text.str()) : Model{};
        throw ServiceError{500, "the state could not be written"};
    }
    std::error_code ec;
    for (auto& file : change.filesToRemove)
        fs::remove(file, ec);
    try {
        writeLookupFile();
    } catch (const std::exception& e) {
        logLine(std::string("lookup file not written: ") + e.what());
    }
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

void Store::send(const std::vector<std::pair<std::string, std::string>>& outbox) {
    for (auto& [type, payload] : outbox)
        messenger_.send(type, payload);
}

void Store::writeLookupFile() {
    auto path = lookupFilePath();
    fs::create_directories(path.parent_path());
    replaceFileAtomically(path, lookupFileText(model_, records_), false);
}

uint64_t Store::changeCount() const {
    std::lock_guard lock(changeMutex_);
    return changeCount_;
}

void Store::waitForChange(uint64_t seen, std::chrono::steady_clock::time_point deadline) {
    std::unique_lock lock(changeMutex_);
    changed_.wait_until(lock, deadline, [&] { return changeCount_ != seen; });
}

void Store::wake() {
    {
        std::lock_guard lock(changeMutex_);
        ++changeCount_;
    }
    changed_.notify_all();
}

} // namespace lumo::libproc
