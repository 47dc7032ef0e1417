#include "LibraryQueries.h"

#include "ExportBoundary.h"
#include "HostLifecycle.h"
#include "HostSdk.h"
#include "HostWaits.h"
#include "foundation/LocalizedLibraryNames.h"
#include "foundation/StringUtilities.h"

#include <LumoLibManager/LumoLibManager.h>
#include <algorithm>
#include <cctype>
#include <condition_variable>
#include <dovizoz/Strings.h>
#include <future>
#include <map>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

namespace LumoLibManager::detail {

namespace {

using orvexLumoLib::Library;
using orvexLumoLib::Manager;

struct NamedLibrary {
    std::string id;
    std::string name;
};

// All libraries with their names, in the manager's order; nothing when the SDK is not ready or late.
std::optional<std::vector<NamedLibrary>> namedLibraries(const std::shared_ptr<Manager>& manager,
                                                        const Deadline& deadline) {
    std::optional<Manager::Libraries> libraries = waitForResult(manager->libraries({}), deadline);
    if (!libraries) {
        return std::nullopt;
    }
    std::vector<NamedLibrary> named;
    named.reserve(libraries->size());
    for (const std::shared_ptr<Library>& library : *libraries) {
        if (library) {
            std::string name = library->name();
            named.push_back({library->id(), std::move(name)});
        }
    }
    return named;
}

// Case is folded byte by byte with the standard `tolower`, which follows the process's locale (in the
// default locale only the ASCII capitals fold); the folded texts then compare as unsigned bytes.
std::string sortKey(const std::string& name) {
    std::string key = dovizoz::string::StdToUTF8String(name);
    for (char& c : key) {
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return key;
}

void sortByName(std::vector<NamedLibrary>& libraries) {
    std::vector<std::pair<std::string, size_t>> keys;
    keys.reserve(libraries.size());
    for (size_t i = 0; i < libraries.size(); ++i) {
        keys.emplace_back(sortKey(libraries[i].name), i);
    }
    std::sort(keys.begin(), keys.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<NamedLibrary> sorted;
    sorted.reserve(libraries.size());
    for (const auto& key : keys) {
        sorted.push_back(std::move(libraries[key.second]));
    }
    libraries = std::move(sorted);
}

std::optional<std::vector<NamedLibrary>> librariesByName(const std::shared_ptr<Manager>& manager,
                                                         const Deadline& deadline) {
    std::optional<std::vector<NamedLibrary>> libraries = namedLibraries(manager, deadline);
    if (libraries) {
        sortByName(*libraries);
    }
    return libraries;
}

std::string idOf(const std::optional<std::shared_ptr<Library>>& library) {
    if (!library || !*library) {
        return {};
    }
    return (*library)->id();
}

using LibraryAddition = std::shared_future<orvexLumoLib::ValueOrError<std::shared_ptr<Library>>>;

// The additions whose answer was late, by name. The service may still make such a library after the
// host stopped waiting, and the list does not hold it until then: a later call for the same name waits
// for that addition instead of making a second library.
class LateAdditions {
public:
    std::optional<LibraryAddition> find(const std::string& name) {
        std::lock_guard lock(_mutex);
        const auto found = _byName.find(name);
        return found == _byName.end() ? std::nullopt : std::optional<LibraryAddition>(found->second);
    }
    void keep(const std::string& name, LibraryAddition addition) {
        std::lock_guard lock(_mutex);
        _byName.insert_or_assign(name, std::move(addition));
    }
    void forget(const std::string& name) {
        std::lock_guard lock(_mutex);
        _byName.erase(name);
    }

private:
    std::mutex _mutex;
    std::map<std::string, LibraryAddition> _byName;
};

LateAdditions& lateAdditions() {
    static LateAdditions* additions = new LateAdditions; // never destroyed: late answers outlive exit
    return *additions;
}

// The id the addition answered within the bound; nothing while it is still under way.
std::optional<std::string> idWithin(const LibraryAddition& addition, const Deadline& deadline) {
    if (addition.wait_for(deadline.remaining()) != std::future_status::ready) {
        return std::nullopt;
    }
    const auto& result = addition.get();
    return result.isValid() ? idOf(result.value()) : std::string();
}

// One addition looks and adds at a time: a call whose host gave up may still be adding on its worker, and
// the next call must find that addition rather than make a second library.
class AdditionTurn {
public:
    /// Whether the turn came before the deadline.
    bool take(const Deadline& deadline) {
        std::unique_lock lock(_mutex);
        if (!_free.wait_for(lock, deadline.remaining(), [this] { return !_taken; })) {
            return false;
        }
        _taken = true;
        return true;
    }
    void give() {
        {
            const std::lock_guard lock(_mutex);
            _taken = false;
        }
        _free.notify_one();
    }

private:
    std::mutex _mutex;
    std::condition_variable _free;
    bool _taken = false;
};

AdditionTurn& additionTurn() {
    static auto* turn = new AdditionTurn; // never destroyed, like the workers that take it
    return *turn;
}

std::string addNewLibrary(const std::string& requested, const Deadline& deadline) {
    if (!additionTurn().take(deadline)) {
        return {};
    }
    struct Give {
        ~Give() { additionTurn().give(); }
    } const give;
    const std::shared_ptr<Manager> manager = readyManager();
    if (!manager) {
        return {};
    }
    // The manager stores the name trimmed: the same name with other blanks around it is the same library.
    const std::string name = _orvexLumoLib::trim(requested);
    if (const std::optional<LibraryAddition> late = lateAdditions().find(name)) {
        // Only waited for: once it has been answered the list holds its library, unless that has gone
        // again meanwhile.
        if (!idWithin(*late, deadline)) {
            return {};
        }
        lateAdditions().forget(name);
    }
    // Made only when the list is known and holds no library of exactly that name; otherwise the one
    // that does is the answer.
    const std::optional<std::vector<NamedLibrary>> libraries = librariesByName(manager, deadline);
    if (!libraries) {
        return {};
    }
    const auto existing = std::find_if(libraries->begin(), libraries->end(),
                                       [&](const NamedLibrary& library) { return library.name == name; });
    if (existing != libraries->end()) {
        return existing->id;
    }
    if (deadline.passed()) {
        return {}; // the host has stopped waiting: nothing is made that it would not hear of
    }
    const LibraryAddition made = manager->addLibrary(name.c_str()).share();
    const std::optional<std::string> id = idWithin(made, deadline);
    if (!id) {
        lateAdditions().keep(name, made);
    }
    return id.value_or(std::string());
}

std::string defaultLibraryId(const Deadline& deadline) {
    const auto manager = readyManager();
    if (!manager) {
        return std::string();
    }
    orvexLumoLib::ResultFuture<std::shared_ptr<Library>> found = manager->defaultLibrary();
    if (!isReadyWithin(found, deadline.remaining())) {
        // The manager may still be making its default library: one made here would be a second.
        return std::string();
    }
    if (std::string id = idOf(waitForResult(found, std::chrono::milliseconds(0))); !id.empty()) {
        return id;
    }
    // The name the manager gives the default library it makes, so that both find the same one.
    return addNewLibrary(_orvexLumoLib::defaultLibraryName(static_cast<int32_t>(kHostLocaleIndex)), deadline);
}

} // namespace

std::shared_ptr<Library> getLibrary(const std::string& libraryId, const Deadline& deadline) {
    const std::shared_ptr<Manager> manager = readyManager();
    if (!manager) {
        return nullptr;
    }
    return waitForResult(manager->library(libraryId.c_str()), deadline).value_or(nullptr);
}

} // namespace LumoLibManager::detail

namespace LumoLibManager {

using namespace detail;

void GetLibraryList(std::vector<std::string>& ids) {
    guardExport([&] {
        const Deadline deadline;
        const auto libraries = runBounded(
            [deadline]() -> std::optional<std::vector<NamedLibrary>> {
                const auto manager = readyManager();
                return manager ? librariesByName(manager, deadline) : std::nullopt;
            },
            deadline);
        if (libraries && *libraries) {
            for (const NamedLibrary& library : **libraries) {
                ids.push_back(library.id);
            }
        }
    });
}

void GetReadOnlyLibraryList(std::vector<std::string>& ids) {
    guardExport([&] {
        const Deadline deadline;
        const auto readOnly = runBounded(
            [deadline] {
                std::vector<std::string> found;
                const auto manager = readyManager();
                if (!manager) {
                    return found;
                }
                const auto libraries = waitForResult(manager->libraries({}), deadline);
                for (const auto& library : libraries.value_or(orvexLumoLib::Manager::Libraries())) {
                    if (library && library->isReadOnly()) {
                        found.push_back(library->id());
                    }
                }
                return found;
            },
            deadline);
        if (readOnly) {
            ids.insert(ids.end(), readOnly->begin(), readOnly->end());
        }
    });
}

std::string GetLibraryNameFromLibraryID(const std::string& libraryId) {
    return guardText([&] {
        const Deadline deadline;
        return runBounded(
                   [libraryId, deadline] {
                       const auto library = getLibrary(libraryId, deadline);
                       return library ? library->name() : std::string();
                   },
                   deadline)
            .value_or(std::string());
    });
}

std::string AddNewLibrary(const std::string& name) {
    return guardText([&] {
        const Deadline deadline;
        return runBounded([name, deadline] { return addNewLibrary(name, deadline); }, deadline)
            .value_or(std::string());
    });
}

std::string GetDefaultLibraryID() {
    return guardText([] {
        const Deadline deadline;
        return runBounded([deadline] { return defaultLibraryId(deadline); }, deadline)
            .value_or(std::string());
    });
}

} // namespace LumoLibManager
