/*
 * Launches programs that outlive the caller, with one implementation for Windows and one for POSIX
 * systems behind the same signatures. startDetached copies the current environment with the
 * settings put in place of variables of the same name, starts the program without waiting for it
 * to end, and sorts a refusal into one that may pass and one that stays. startTryingAgainOnce acts
 * on that verdict, whichever platform gave it. The other functions find the folder of a loaded
 * module and a program's file name. No state is kept between calls.
 */
#include "Process.h"

#include "Home.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <cerrno>
#include <cstring>
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

// POSIX defines this variable but does not require a header to declare it.
extern char** environ;
#endif

namespace orvex::corvid::detail {

namespace fs = std::filesystem;

// Calls `start` at most twice. `error` gets the reason of the last attempt and is left alone on
// success.
bool startTryingAgainOnce(const std::function<bool(std::string* error, bool* passing)>& start,
                          const std::function<void(const std::string&)>& log, std::string* error) {
    std::string reason;
    bool passing = false;
    if (start(&reason, &passing)) {
        return true;
    }
    if (passing) {
        log(reason + "; trying once more");
        // Cleared so that a second attempt that fails without giving a reason does not report the
        // first one's.
        reason.clear();
        passing = false;
        if (start(&reason, &passing)) {
            return true;
        }
    }
    if (error) {
        *error = std::move(reason);
    }
    return false;
}

#if defined(_WIN32)

namespace {

// Quotes one argument so that the program's command-line parser gives it back unchanged.
void appendQuoted(std::wstring& commandLine, const std::wstring& argument) {
    if (!commandLine.empty()) {
        commandLine.push_back(L' ');
    }
    // An empty argument has to be quoted or it would vanish from the line. Backslashes alone need
    // no quotes: without a quote after them the parser takes them literally, so C:\dir goes in as
    // it is.
    if (!argument.empty() && argument.find_first_of(L" \t\n\v\"") == std::wstring::npos) {
        commandLine += argument;
        return;
    }
    commandLine.push_back(L'"');
    // A run of backslashes is held back until the next character shows what it means. Before a
    // quote it is doubled and one more escapes the quote, so x\"y becomes "x\\\"y"; before
    // anything else it is copied unchanged.
    size_t backslashes = 0;
    for (const wchar_t c : argument) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        if (c == L'"') {
            commandLine.append(backslashes * 2 + 1, L'\\');
        } else {
            commandLine.append(backslashes, L'\\');
        }
        backslashes = 0;
        commandLine.push_back(c);
    }
    // The closing quote follows this run, so it is doubled: `a b\` becomes "a b\\". A single
    // backslash would escape the closing quote and draw the next argument into this one.
    commandLine.append(backslashes * 2, L'\\');
    commandLine.push_back(L'"');
}

// Tells whether a "NAME=value" entry sets `name`, ignoring case as Windows does: PATH matches
// "Path=C:\x". The size test comes first to keep the index of the '=' within the entry.
bool sameVariable(std::wstring_view entry, const std::wstring& name) {
    if (entry.size() <= name.size() || entry[name.size()] != L'=') {
        return false;
    }
    return CompareStringOrdinal(entry.data(), static_cast<int>(name.size()), name.data(),
                                static_cast<int>(name.size()), TRUE) == CSTR_EQUAL;
}

// Builds the form CreateProcessW expects: each entry ends with a null and one more null ends the
// block, as in A=1, null, B=2, null, null. If the current environment cannot be read, the block
// holds the settings alone.
std::wstring environmentBlock(const std::vector<EnvironmentSetting>& settings) {
    std::vector<std::wstring> names;
    for (const EnvironmentSetting& setting : settings) {
        names.push_back(widen(setting.name));
    }
    std::wstring block;
    if (wchar_t* current = GetEnvironmentStringsW()) {
        // Each step skips an entry and its null; an empty entry marks the end of the list.
        for (const wchar_t* entry = current; *entry; entry += wcslen(entry) + 1) {
            const std::wstring_view view(entry);
            bool replaced = false;
            for (const std::wstring& name : names) {
                replaced = replaced || sameVariable(view, name);
            }
            if (!replaced) {
                block.append(view);
                block.push_back(L'\0');
            }
        }
        FreeEnvironmentStringsW(current);
    }
    for (const EnvironmentSetting& setting : settings) {
        block += widen(setting.name) + L"=" + widen(setting.value);
        block.push_back(L'\0');
    }
    block.push_back(L'\0');
    return block;
}

// Refusals that say nothing about the program, only about the moment (Wine, busy, reports its own
// internal error 1359 now and then).
bool refusalPasses(DWORD code) {
    switch (code) {
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY:
    case ERROR_INTERNAL_ERROR:
    case ERROR_NO_SYSTEM_RESOURCES:
    case ERROR_COMMITMENT_LIMIT:
    case ERROR_NOT_ENOUGH_QUOTA:
        return true;
    default:
        return false;
    }
}

} // namespace

uint64_t currentProcessId() {
    return GetCurrentProcessId();
}

// Empty when no loaded module holds `address` or its path cannot be read. The module's reference
// count is left unchanged, so the handle must not be freed.
fs::path moduleFolder(const void* address) {
    HMODULE module = nullptr;
    if (!GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS |
                                GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                            static_cast<LPCWSTR>(address), &module)) {
        return {};
    }
    std::wstring name(MAX_PATH, L'\0');
    for (;;) {
        const DWORD length = GetModuleFileNameW(module, name.data(), static_cast<DWORD>(name.size()));
        if (length == 0) {
            return {};
        }
        // The returned length leaves out the closing null, so a whole path is shorter than the
        // buffer. A length equal to the buffer size means the path was cut, and the loop tries
        // again with twice the room.
        if (length < name.size()) {
            name.resize(length);
            break;
        }
        name.resize(name.size() * 2);
    }
    return fs::path(name).parent_path();
}

fs::path programFileName(const std::string& stem) {
    return fs::path(stem + ".exe");
}

bool startDetached(const fs::path& program, const std::vector<std::string>& arguments,
                   const std::vector<EnvironmentSetting>& settings, std::string* error, bool* passing) {
    if (passing) {
        *passing = false;
    }
    // CreateProcessW may write into its command line, so it gets a buffer of our own. The
    // program's path comes first because the started program expects it as its argument zero.
    std::wstring commandLine;
    appendQuoted(commandLine, program.wstring());
    for (const std::string& argument : arguments) {
        appendQuoted(commandLine, widen(argument));
    }
    std::wstring environment = environmentBlock(settings);
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION process{};
    // The launched program must outlive us and must not keep any of our handles (sockets above all) open.
    const BOOL started =
        CreateProcessW(program.c_str(), commandLine.data(), nullptr, nullptr, FALSE,
                       DETACHED_PROCESS | CREATE_NEW_PROCESS_GROUP | CREATE_UNICODE_ENVIRONMENT,
                       environment.data(), nullptr, &startup, &process);
    if (!started) {
        // Read before any other call can overwrite it.
        const DWORD code = GetLastError();
        if (error) {
            *error = "CreateProcessW failed with error " + std::to_string(code);
        }
        if (passing) {
            *passing = refusalPasses(code);
        }
        return false;
    }
    // Closing these handles does not end the program; keeping them would leak two per launch.
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return true;
}

#else

uint64_t currentProcessId() {
    return static_cast<uint64_t>(::getpid());
}

fs::path moduleFolder(const void* address) {
    Dl_info info{};
    // dladdr signals failure with zero, unlike most calls here.
    if (::dladdr(address, &info) == 0 || !info.dli_fname) {
        return {};
    }
    std::error_code ec;
    // Links are resolved, so a library reached through a symbolic link yields the folder of the
    // real file. If that fails, the path is only made absolute.
    fs::path file = fs::canonical(info.dli_fname, ec);
    if (ec) {
        file = fs::absolute(info.dli_fname, ec);
    }
    return file.parent_path();
}

fs::path programFileName(const std::string& stem) {
    return fs::path(stem);
}

namespace {

// Refusals that say nothing about the program, only about the moment.
bool refusalPasses(int failure) {
    // Judges both fork and exec failures. A missing program (ENOENT) or a denied one (EACCES) is
    // thus not tried again.
    return failure == EAGAIN || failure == ENOMEM;
}

} // namespace

// Forks twice and waits for the short-lived intermediate child only. The report pipe then tells
// how exec went: end of file without data if it succeeded, the errno value if it failed. The call
// therefore returns once the start is decided, not when the program ends.
bool startDetached(const fs::path& program, const std::vector<std::string>& arguments,
                   const std::vector<EnvironmentSetting>& settings, std::string* error, bool* passing) {
    if (passing) {
        *passing = false;
    }
    // Everything the child needs is prepared before fork: only async-signal-safe calls happen after it.
    std::vector<std::string> environment;
    for (char** entry = environ; entry && *entry; ++entry) {
        const std::string_view view(*entry);
        bool replaced = false;
        for (const EnvironmentSetting& setting : settings) {
            // The character after the name must be '=', so a setting HOME replaces "HOME=/a" but
            // not "HOMEDIR=/b". Case counts here, unlike on Windows.
            replaced = replaced || (view.size() > setting.name.size() && view[setting.name.size()] == '=' &&
                                    view.substr(0, setting.name.size()) == setting.name);
        }
        if (!replaced) {
            environment.emplace_back(view);
        }
    }
    for (const EnvironmentSetting& setting : settings) {
        environment.push_back(setting.name + "=" + setting.value);
    }
    // Holds pointers into the strings of `environment`, which must not change from here until
    // exec.
    std::vector<char*> envp;
    for (std::string& entry : environment) {
        envp.push_back(entry.data());
    }
    envp.push_back(nullptr);

    std::string programText = program.string();
    // Copied because execve takes pointers to non-const characters.
    std::vector<std::string> argumentTexts = arguments;
    std::vector<char*> argv{programText.data()};
    for (std::string& argument : argumentTexts) {
        argv.push_back(argument.data());
    }
    argv.push_back(nullptr);

    // The grandchild reports a failed exec through this pipe; it closes on a successful one.
    int report[2];
    // Close-on-exec is set as the pipe is made, so a program started by another thread at that
    // moment cannot inherit the write end and keep the read below waiting.
    if (::pipe2(report, O_CLOEXEC) != 0) {
        if (error) {
            *error = std::string("pipe failed: ") + std::strerror(errno);
        }
        return false;
    }
    const pid_t child = ::fork();
    if (child < 0) {
        // Saved first, since the close calls may change errno.
        const int failure = errno;
        ::close(report[0]);
        ::close(report[1]);
        if (error) {
            *error = std::string("fork failed: ") + std::strerror(failure);
        }
        if (passing) {
            *passing = refusalPasses(failure);
        }
        return false;
    }
    if (child == 0) {
        // The intermediate child leaves at once, so that the program is nobody's child to wait for.
        ::setsid();
        // The new session belongs to the intermediate child. The grandchild does not lead it and
        // so cannot gain a controlling terminal by opening one.
        const pid_t grandchild = ::fork();
        if (grandchild != 0) {
            ::_exit(grandchild < 0 ? 1 : 0);
        }
        const int null = ::open("/dev/null", O_RDWR);
        if (null >= 0) {
            ::dup2(null, 0);
            ::dup2(null, 1);
            ::dup2(null, 2);
        }
        // Nothing of ours but the report pipe may stay open in the program: an inherited socket would
        // keep our connection to the broker alive after we are gone.
        ::dup2(report[1], 3);
        ::fcntl(3, F_SETFD, FD_CLOEXEC);
        // Starts at 4 to spare the report pipe at 3. Where the system refuses close_range, the
        // loop closes the descriptors one at a time.
        if (::close_range(4, ~0u, 0) != 0) {
            for (int fd = 4; fd < 65536; ++fd) {
                ::close(fd);
            }
        }
        ::execve(argv[0], argv.data(), envp.data());
        // execve returns only on failure. The bare number is sent because strerror is not
        // async-signal-safe; the parent turns it into text.
        const int failure = errno;
        ssize_t ignored = ::write(3, &failure, sizeof(failure));
        (void)ignored;
        ::_exit(127);
    }
    ::close(report[1]);
    int status = 0;
    // Collects the intermediate child so that it does not stay a zombie; a signal only restarts
    // the wait.
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    int failure = 0;
    ssize_t n;
    while ((n = ::read(report[0], &failure, sizeof(failure))) < 0 && errno == EINTR) {
    }
    ::close(report[0]);
    // A whole int means exec failed. End of file means that exec succeeded or that no grandchild
    // was made; the exit status checked below tells these apart.
    if (n == static_cast<ssize_t>(sizeof(failure))) {
        if (error) {
            *error = "cannot run " + programText + ": " + std::strerror(failure);
        }
        if (passing) {
            *passing = refusalPasses(failure);
        }
        return false;
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        // The intermediate child could not fork the program.
        if (error) {
            *error = "cannot start " + programText;
        }
        if (passing) {
            *passing = true;
        }
        return false;
    }
    return true;
}

#endif

} // namespace orvex::corvid::detail
