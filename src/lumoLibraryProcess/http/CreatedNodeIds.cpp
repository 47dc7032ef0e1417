/*
 * Follows a private id from expect, which opens its entry, to settle, which stores the service's
 * id or an empty one when no node was made. resolve rewrites a request once every private id in it
 * is settled; until then it names one to wait for, and the caller can pass that to whenSettled and
 * resolve again afterwards. forget removes all entries of an owner. One mutex guards the entries,
 * and callbacks run only after it is released. The helper functions find ids by the marker and
 * swap them in paths and raw JSON text.
 */
#include "http/CreatedNodeIds.h"

#include "http/HTTPRequestData.h"

#include "json/JsonTextWriters.h"
#include <algorithm>
#include <cstdio>
#include <orvexLumoLib/Error.h>
#include <random>

namespace _orvexLumoLib {

namespace {

bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

// The private id around a marker found at `at`: "$<n>.id" before it, "<serial>.<k>" after it. Empty when
// the text around the marker is not one.
std::string privateIdAt(const std::string& text, std::size_t at, std::size_t& end) {
    static const std::string kReferenceEnd = ".id";
    // Set before any return, because privateIdsIn resumes its search at `end`: left at 0 after a
    // rejected marker, it would find the same marker forever.
    end = at + CreatedNodeIds::marker().size();
    // At least "$", one digit and ".id" must come before the marker; the check also keeps the
    // subtractions below from wrapping around.
    if (at < kReferenceEnd.size() + 2 ||
        text.compare(at - kReferenceEnd.size(), kReferenceEnd.size(), kReferenceEnd)) {
        return {};
    }
    // For "$12.id" followed by the marker, `at` is 6 and `begin` starts at 3, steps back over "2"
    // and "1" to 1, finds "$" at 0 and finally moves onto it.
    std::size_t begin = at - kReferenceEnd.size();
    while (begin > 0 && isDigit(text[begin - 1])) {
        --begin;
    }
    // Rejects digits that reach the start of the text, a missing number, and a number with no "$"
    // before it.
    if (begin == 0 || begin == at - kReferenceEnd.size() || text[begin - 1] != '$') {
        return {};
    }
    --begin;
    while (end < text.size() && (isDigit(text[end]) || text[end] == '.')) {
        ++end;
    }
    return text.substr(begin, end - begin);
}

// Every private id the text names, once each.
std::vector<std::string> privateIdsIn(const std::string& text) {
    std::vector<std::string> found;
    std::size_t at = text.find(CreatedNodeIds::marker());
    while (at != std::string::npos) {
        std::size_t end = 0;
        auto id = privateIdAt(text, at, end);
        if (!id.empty() && std::find(found.begin(), found.end(), id) == found.end()) {
            found.push_back(std::move(id));
        }
        at = text.find(CreatedNodeIds::marker(), end);
    }
    return found;
}

// An empty replacement changes nothing; calling an empty std::function would throw.
// bodyWithIdsReplaced relies on this for `whole`.
std::optional<std::string> replaced(const IdReplacement& replacement, const std::string& id) {
    return replacement ? replacement(id) : std::nullopt;
}

} // namespace

CreatedNodeIds& CreatedNodeIds::shared() {
    // Never destroyed: libraries that go while the process ends still forget their ids here.
    static auto* ids = new CreatedNodeIds;
    return *ids;
}

const std::string& CreatedNodeIds::marker() {
    // Drawn once per process, so that the ids of created nodes cannot be guessed from outside.
    static const std::string text = [] {
        std::random_device source;
        const uint64_t value = (uint64_t(source()) << 32) ^ source();
        // Sixteen hex digits, zero-padded, plus the terminating null; the marker is therefore 18
        // characters long in every run.
        char token[17];
        std::snprintf(token, sizeof token, "%016llx", static_cast<unsigned long long>(value));
        return "~" + std::string(token) + "-";
    }();
    return text;
}

void CreatedNodeIds::expect(const std::string& privateId, const void* owner) {
    std::lock_guard<std::mutex> lock(mutex);
    // Must come before settle, which ignores ids it does not know. A repeated call changes the
    // owner only and keeps the rest of the entry.
    entries[privateId].owner = owner;
}

void CreatedNodeIds::settle(const std::string& privateId, const RapidJsonOrError& answer) {
    // Stays empty for an error, a non-object or a missing or non-string "id". Settled with an
    // empty id is how resolve recognises a node that was never made.
    std::string id;
    if (answer.isValid() && answer.value().IsObject()) {
        const auto member = answer.value().FindMember("id");
        if (member != answer.value().MemberEnd() && member->value.IsString()) {
            id.assign(member->value.GetString(), member->value.GetStringLength());
        }
    }
    std::vector<std::function<void()>> waiting;
    {
        std::lock_guard<std::mutex> lock(mutex);
        auto entry = entries.find(privateId);
        // A forgotten id is not revived, and a second answer does not overwrite the first.
        if (entry == entries.end() || entry->second.settled) {
            return;
        }
        entry->second.settled = true;
        entry->second.id = std::move(id);
        // Taken out under the lock but run after it: a callback may call resolve, which locks the
        // same non-recursive mutex.
        waiting.swap(entry->second.waiting);
    }
    for (auto& then : waiting) {
        then();
    }
}

void CreatedNodeIds::forget(const void* owner) {
    std::vector<std::function<void()>> waiting;
    {
        std::lock_guard<std::mutex> lock(mutex);
        for (auto entry = entries.begin(); entry != entries.end();) {
            if (entry->second.owner != owner) {
                ++entry;
                continue;
            }
            for (auto& then : entry->second.waiting) {
                waiting.push_back(std::move(then));
            }
            // erase returns the next entry, which is why the loop header has no increment.
            entry = entries.erase(entry);
        }
    }
    // The entries are already gone here, so a callback that calls resolve for its request gets the
    // component-deleted error instead of waiting again.
    for (auto& then : waiting) {
        then();
    }
}

CreatedNodeIds::Resolution CreatedNodeIds::resolve(HTTPRequestData& request) {
    std::vector<std::string> named = privateIdsIn(request.path());
    for (auto& id : privateIdsIn(request.body())) {
        if (std::find(named.begin(), named.end(), id) == named.end()) {
            named.push_back(std::move(id));
        }
    }
    // The usual case: a request without private ids is left untouched and takes no lock.
    if (named.empty()) {
        return {};
    }
    std::unordered_map<std::string, std::string> ids;
    {
        std::lock_guard<std::mutex> lock(mutex);
        for (const auto& privateId : named) {
            auto entry = entries.find(privateId);
            // A node the service never made, or one of a library that is gone, has no id to send.
            if (entry == entries.end() || (entry->second.settled && entry->second.id.empty())) {
                return {predefinedError(kErrorComponentDeleted), {}};
            }
            // Reports just the first unsettled id, so a request naming two may have to wait twice.
            // Nothing has been rewritten yet, which leaves the request whole for the next attempt.
            if (!entry->second.settled) {
                return {nullptr, privateId};
            }
            ids.emplace(privateId, entry->second.id);
        }
    }
    auto lookup = [&ids](const std::string& id) -> const std::string* {
        auto found = ids.find(id);
        return found == ids.end() ? nullptr : &found->second;
    };
    // The same id needs two spellings: a"b becomes a%22b as a path segment, but is escaped as JSON
    // text where it fills a whole body string.
    auto segment = [&lookup](const std::string& id) -> std::optional<std::string> {
        const auto* real = lookup(id);
        return real ? std::optional<std::string>(encodedPathSegment(*real)) : std::nullopt;
    };
    auto whole = [&lookup](const std::string& id) -> std::optional<std::string> {
        const auto* real = lookup(id);
        return real ? std::optional<std::string>(escapeJsonString(*real)) : std::nullopt;
    };
    request.path() = pathWithIdsReplaced(request.path(), segment);
    request.setBody(bodyWithIdsReplaced(request.body(), whole, segment));
    return {};
}

void CreatedNodeIds::whenSettled(const std::string& privateId, std::function<void()> then) {
    {
        // Checking and queuing happen under one lock; otherwise settle could run in between and
        // `then` would never be called.
        std::lock_guard<std::mutex> lock(mutex);
        auto entry = entries.find(privateId);
        if (entry != entries.end() && !entry->second.settled) {
            entry->second.waiting.push_back(std::move(then));
            return;
        }
    }
    then();
}

std::string pathWithIdsReplaced(const std::string& path, const IdReplacement& segment) {
    // Without a "?" the search yields npos, and the minimum turns that into the path's length.
    const std::size_t query = std::min(path.find('?'), path.size());
    std::string result;
    std::size_t start = 0;
    // In "nodes/X?f=1/2" the query starts at 7, so "nodes" and "X" are offered for replacement and
    // "?f=1/2" is appended as it is. The "<=" admits the empty segment after a trailing slash. An
    // id is replaced only when it fills its segment.
    while (start <= query) {
        const std::size_t slash = std::min(path.find('/', start), query);
        const std::string part = path.substr(start, slash - start);
        result += replaced(segment, part).value_or(part);
        if (slash < query) {
            result += '/';
        }
        start = slash + 1;
    }
    return result + path.substr(query);
}

std::string bodyWithIdsReplaced(const std::string& body, const IdReplacement& whole,
                                const IdReplacement& segment) {
    std::string result;
    result.reserve(body.size());
    std::size_t at = 0;
    while (at < body.size()) {
        if (body[at] != '"') {
            result += body[at++];
            continue;
        }
        std::size_t close = at + 1;
        while (close < body.size() && body[close] != '"') {
            // A backslash takes the next character with it, so an escaped quote does not end the
            // string. This can step past the end, hence the ">=" below.
            close += body[close] == '\\' ? 2 : 1;
        }
        // A string that is never closed is copied unchanged, along with the rest of the body.
        if (close >= body.size()) {
            result.append(body, at, std::string::npos);
            break;
        }
        const std::string text = body.substr(at + 1, close - at - 1);
        auto own = replaced(whole, text);
        // Tried only when the whole string was not an id. "nodes/X" is handled here, while a bare
        // "X" without a slash is left to `whole`.
        if (!own && segment && text.find('/') != std::string::npos) {
            own = pathWithIdsReplaced(text, segment);
        }
        result += '"';
        result += own.value_or(text);
        result += '"';
        at = close + 1;
    }
    return result;
}

} // namespace _orvexLumoLib
