/*
 * Decides whether an address may be taken for the library process's service. isLoopbackHTTPAddress
 * goes from the characters over scheme and authority to port and host, and refuses at the first
 * mismatch; no name is looked up.
 */
#include "ipc/ServiceAddress.h"

#include <OrvexMox/HTTPSessionCommons.h>
#include <algorithm>
#include <string_view>

namespace _orvexLumoLib {

namespace {

bool allDigits(std::string_view text) {
    return !text.empty() &&
           std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool isPort(std::string_view text) {
    // The length is checked before std::stoi, which would throw on a number beyond int. 65535 and
    // 00080 pass, 0 and 70000 do not.
    if (!allDigits(text) || text.size() > 5) {
        return false;
    }
    const int port = std::stoi(std::string(text));
    return port >= 1 && port <= 65535;
}

// Four decimal parts of at most three digits and at most 255, the first one 127.
bool isLoopbackIPv4(std::string_view host) {
    int parts = 0;
    while (true) {
        const size_t dot = host.find('.');
        const std::string_view part = host.substr(0, dot);
        if (!allDigits(part) || part.size() > 3 || std::stoi(std::string(part)) > 255 ||
            (parts == 0 && part != "127")) {
            return false;
        }
        ++parts;
        // 127.1 ends here with two parts and is refused; a trailing dot leaves an empty part,
        // which allDigits refuses.
        if (dot == std::string_view::npos) {
            return parts == 4;
        }
        host.remove_prefix(dot + 1);
    }
}

} // namespace

bool isLoopbackHTTPAddress(const std::string& address) {
    if (std::any_of(address.begin(), address.end(),
                    [](char c) { return static_cast<unsigned char>(c) <= 0x20 || c == 0x7f; })) {
        return false;
    }
    const OrvexMox::ParsedURL url = OrvexMox::parseURL(address);
    if (OrvexMox::toLowerASCII(url.scheme()) != "http:") {
        return false;
    }
    const std::string authority = url.authority();
    // The authority starts with two slashes, so a length of 2 means no host. An '@' is refused
    // because in localhost@elsewhere the real host is the part behind it.
    if (authority.size() <= 2 || authority.find('@') != std::string::npos) {
        return false;
    }
    std::string_view hostAndPort = std::string_view(authority).substr(2);
    std::string_view host;
    std::string_view rest;
    if (hostAndPort.front() == '[') {
        const size_t close = hostAndPort.find(']');
        if (close == std::string_view::npos) {
            return false;
        }
        host = hostAndPort.substr(0, close + 1);
        rest = hostAndPort.substr(close + 1);
    } else {
        const size_t colon = hostAndPort.find(':');
        host = hostAndPort.substr(0, colon);
        rest = colon == std::string_view::npos ? std::string_view() : hostAndPort.substr(colon);
    }
    // After the host comes nothing or a colon with a port: "localhost:" fails on its empty port,
    // "[::1]80" on the missing colon.
    if (!rest.empty() && (rest.front() != ':' || !isPort(rest.substr(1)))) {
        return false;
    }
    return host == "[::1]" || OrvexMox::toLowerASCII(std::string(host)) == "localhost" ||
           isLoopbackIPv4(host);
}

} // namespace _orvexLumoLib
