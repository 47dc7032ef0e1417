/*
 * Turns the command line into a Settings value and holds the help text. parseSettings walks the
 * arguments once, with two small lambdas that fetch and check a flag's value, then fills in what
 * depends on other settings or the environment. A failure is reported as an empty optional with
 * the reason in error, and the first one ends the parsing.
 */
#include "Settings.h"

#include <charconv>
#include <cstdlib>

namespace lumo::libproc {
namespace {

// The whole text must be a number: "12x" fails because parsing stops before its end, and an empty
// text or one too large for int64_t fails through the error code. from_chars also accepts no
// leading space or plus sign.
bool parseInt(const std::string& text, int64_t& out) {
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
    return ec == std::errc() && end == text.data() + text.size();
}

} // namespace

std::string usage() {
    // The defaults named here repeat the initializers in Settings.h and the limits are set in
    // parseSettings, so a change there needs one here as well.
    return "usage: LumoLibraryProcess --data <folder> [options]\n"
           "  --port <n>               loopback port, 0 for any free port (default 0)\n"
           "  --port-file <file>       write the chosen port there once listening\n"
           "  --lookup-root <folder>   where the library lookup file goes (default: data folder)\n"
           "  --log-file <file>        log there instead of standard error\n"
           "  --request-log <file>     append one JSON line per request received (no secrets)\n"
           "  --api-version <n>        announced interface version (default 3; 15+ uses etags)\n"
           "  --api-min-version <n>    (default 6)\n"
           "  --api-max-version <n>    (default 15)\n"
           "  --update-required <w>    \"client\" or \"server\" (default empty)\n"
           "  --domain <name>          domain of element references (default localhost)\n"
           "  --user <id>              signed-in user (default local-user)\n"
           "  --no-user                nobody is signed in: every request gets 403\n"
           "  --no-access              the user has no access: every request gets 403 with userId\n"
           "  --poll-timeout-ms <n>    how long a notification request is held (default 25000)\n"
           "  --startup-delay-ms <n>   answer 503 this long before serving (default 0)\n"
           "  --stop-grace-ms <n>      answer 503 this long before closing (default 300)\n"
           "  --lock-wait-ms <n>       wait this long for another process to leave the data folder\n"
           "                           before giving up (default 5000)\n"
           "  --max-connections <n>    connections served at once; more wait (default 64)\n"
           "  --request-wait-ms <ms>   a connection's wait for its next whole request (default 15000)\n"
           "  --fault-mode             accept scripted faults under /_test/ (loopback only)\n"
           "  --no-messaging           do not connect to the messaging\n"
           "\n"
           "       LumoLibraryProcess --stop --data <folder> [--stop-wait-ms <n>]\n"
           "  asks the process serving that data folder to stop, and waits until it has stopped\n"
           "  (default 10000 ms; exit status 0 once stopped, 1 when none stopped in time).\n"
           "The process also stops on SIGINT or SIGTERM (Ctrl+C or closing its console on Windows),\n"
           "and when the messaging home it was started in, or that home's end-point registry, is removed.\n"
           "The service token comes from the environment variable ORVEX_LIBS_SERVICE_TOKEN, else\n"
           "it is random.\n";
}

// When a flag is repeated, the last one wins, so "--no-user --user x" leaves x signed in. On
// failure the partly filled Settings is discarded.
std::optional<Settings> parseSettings(const std::vector<std::string>& args, std::string& error) {
    Settings s;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& flag = args[i];
        auto value = [&](std::string& out) {
            if (i + 1 >= args.size()) {
                error = flag + " needs a value";
                return false;
            }
            // Advancing i makes the loop skip the value. The next argument is taken whatever it
            // looks like, even if it starts with dashes.
            out = args[++i];
            return true;
        };
        auto number = [&](int64_t& out, int64_t min, int64_t max) {
            std::string text;
            if (!value(text))
                return false;
            // Both limits are inclusive. out may already hold a value outside them when this
            // fails, which does no harm because the caller then returns no settings.
            if (!parseInt(text, out) || out < min || out > max) {
                error = flag + ": not a number in range: " + text;
                return false;
            }
            return true;
        };
        std::string text;
        int64_t n = 0;
        bool ok = true;
        // If the value is missing, ok turns false and the condition fails, so control runs on
        // through the chain. No other name matches, and the check after the chain returns with the
        // error that value() has set.
        if (flag == "--data" && (ok = value(text)))
            s.dataFolder = std::filesystem::u8path(text);
        else if (flag == "--lookup-root" && (ok = value(text)))
            s.lookupRoot = std::filesystem::u8path(text);
        else if (flag == "--port-file" && (ok = value(text)))
            s.portFile = std::filesystem::u8path(text);
        else if (flag == "--log-file" && (ok = value(text)))
            s.logFile = std::filesystem::u8path(text);
        else if (flag == "--request-log" && (ok = value(text)))
            s.requestLog = std::filesystem::u8path(text);
        else if (flag == "--stop")
            s.stopCommand = true;
        else if (flag == "--stop-wait-ms")
            ok = number(s.stopWaitMs, 0, 3600000);
        else if (flag == "--port" && (ok = number(n, 0, 65535)))
            s.port = static_cast<uint16_t>(n);
        else if (flag == "--api-version")
            ok = number(s.apiVersion, 0, INT32_MAX);
        else if (flag == "--api-min-version")
            ok = number(s.apiMinVersion, 0, INT32_MAX);
        else if (flag == "--api-max-version")
            ok = number(s.apiMaxVersion, 0, INT32_MAX);
        else if (flag == "--update-required")
            ok = value(s.updateRequired);
        else if (flag == "--domain")
            ok = value(s.domain);
        else if (flag == "--user")
            ok = value(s.userId);
        else if (flag == "--no-user")
            s.userId.clear();
        else if (flag == "--no-access")
            s.userHasAccess = false;
        else if (flag == "--poll-timeout-ms")
            ok = number(s.pollTimeoutMs, 0, 3600000);
        else if (flag == "--startup-delay-ms")
            ok = number(s.startupDelayMs, 0, 3600000);
        else if (flag == "--stop-grace-ms")
            ok = number(s.stopGraceMs, 0, 3600000);
        else if (flag == "--lock-wait-ms")
            ok = number(s.lockWaitMs, 0, 3600000);
        else if (flag == "--max-connections")
            ok = number(s.maxConnections, 1, 100000);
        else if (flag == "--request-wait-ms")
            ok = number(s.requestWaitMs, 1, 3600000);
        else if (flag == "--fault-mode")
            s.faultMode = true;
        else if (flag == "--no-messaging")
            s.messaging = false;
        else if (flag == "--help" || flag == "-h") {
            // Help takes the same way out as an error, with the usage text in place of a message,
            // and stops before later arguments are looked at.
            error = usage();
            return std::nullopt;
        } else if (ok) {
            // Reached only while ok is still true, meaning no flag matched. Without that
            // condition, a known flag lacking its value would be reported as unknown.
            error = "unknown argument: " + flag;
            return std::nullopt;
        }
        if (!ok)
            return std::nullopt;
    }
    // Applies to --stop too, since the data folder tells which process is meant.
    if (s.dataFolder.empty()) {
        error = "--data is required";
        return std::nullopt;
    }
    // Done after the loop, so the default follows --data wherever it stands among the arguments.
    if (s.lookupRoot.empty())
        s.lookupRoot = s.dataFolder;
    // A variable that is set but empty counts as not set, and token then stays empty here.
    if (const char* token = std::getenv(kTokenEnvironmentVariable); token && *token)
        s.token = token;
    return s;
}

} // namespace lumo::libproc
