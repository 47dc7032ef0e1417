#pragma once

// The private ids that nodes made in a change batch carry until the batch's answer names them, and the
// service's id each became. Inside its own batch a private id travels as the batch's back-reference;
// a request built from the node after the batch was sent, but before its answer was taken, still names
// the private id. The queue that sends such a request puts the service's ids in place just before it
// goes, or holds it until the creating answer is in: a private id never reaches the service. Any
// thread.

#include "json/RapidJsonOrError.h"
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace _orvexLumoLib {

class HTTPRequestData;

class CreatedNodeIds {
public:
    static CreatedNodeIds& shared();

    // Text that every private id holds and that nothing a caller or the service writes can hold by
    // chance: "~", a token drawn once per process, "-".
    static const std::string& marker();

    // `privateId` names a node whose creating request `owner` (its library) is about to collect.
    void expect(const std::string& privateId, const void* owner);
    // The creating request's answer: a record with the service's id, or what made nothing.
    void settle(const std::string& privateId, const RapidJsonOrError& answer);
    // The owner is going away: its private ids are forgotten, and requests held for them go on to fail.
    void forget(const void* owner);

    struct Resolution {
        // The request names a node the service never made: it must not be sent.
        std::shared_ptr<OrvexMox::Error> failure;
        // A private id whose creating answer is not in yet; empty when none.
        std::string waitingFor;
    };
    // Puts the service's id in place of every settled private id in the request's path and body.
    Resolution resolve(HTTPRequestData& request);
    // `then` runs once `privateId` is settled or forgotten; at once when it is already.
    void whenSettled(const std::string& privateId, std::function<void()> then);

private:
    struct Entry {
        const void* owner = nullptr;
        bool settled = false;
        std::string id;
        std::vector<std::function<void()>> waiting;
    };

    std::mutex mutex;
    std::unordered_map<std::string, Entry> entries;
};

// What a given id becomes; nothing when it stays as it is.
using IdReplacement = std::function<std::optional<std::string>(const std::string& id)>;

// Every path segment before the query that `segment` replaces.
std::string pathWithIdsReplaced(const std::string& path, const IdReplacement& segment);

// Every JSON string of `body` (member names included) that `whole` replaces, written back raw: the ids
// replaced hold no character a JSON string escapes, so the raw text between the quotes is compared.
// With `segment`, the path segments of the other strings too (a batch body's "path" members). A lexical
// scan: the body's nesting does not matter.
std::string bodyWithIdsReplaced(const std::string& body, const IdReplacement& whole,
                                const IdReplacement& segment = {});

} // namespace _orvexLumoLib
