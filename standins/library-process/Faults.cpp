/*
 * Keeps a list of scripted faults and turns the first one that matches a request into a response
 * for the server to act on. New rules are parsed and checked completely before they join the list,
 * and each match uses up one of a rule's remaining applications. One mutex guards the list, so
 * requests on several threads share the counts correctly.
 */
#include "Faults.h"

#include "Json.h"
#include "Log.h"
#include "RequestFields.h"
#include "Store.h"

namespace lumo::libproc {

bool Faults::add(const std::string& body, std::string& error) {
    rapidjson::Document doc;
    if (!json::parse(body, doc) || !(doc.IsObject() || doc.IsArray())) {
        error = "fault rules must be a JSON object or array";
        return false;
    }
    // Collected aside, so that one unusable rule in an array means none of them is added.
    std::vector<Rule> added;
    auto read = [&](const json::Value& v) {
        if (!v.IsObject()) {
            error = "a fault rule must be an object";
            return false;
        }
        // Absent fields get defaults: an empty method or path matches everything, the status is
        // 200 and the rule applies once. A missing body stays "{}".
        Rule r;
        try {
            r.method = field::string(v, "method");
            r.path = field::string(v, "path");
            r.action = field::string(v, "action");
            const int64_t status = field::integer(v, "status", 200);
            // Out of range before the narrowing, so that no huge number wraps into a status.
            r.status = status < 100 || status > 599 ? 0 : static_cast<int>(status);
            r.delayMs = field::integer(v, "delayMs", 0);
            r.holdMs = field::integer(v, "holdMs", -1);
            r.remaining = field::integer(v, "count", 1);
        } catch (const ServiceError& e) {
            error = e.message;
            return false;
        }
        if (const json::Value* b = json::member(v, "body"))
            r.body = json::compact(*b);
        static const char* kActions[] = {"status", "delay", "drop", "malformed", "withhold"};
        bool known = false;
        for (auto* a : kActions)
            known = known || r.action == a;
        // An out-of-range status has become 0 above and is refused here; 4294967496 would
        // otherwise have wrapped to 200. A negative holdMs is allowed and means no time limit.
        if (!known || r.status < 100 || r.status > 599 || r.delayMs < 0 || r.remaining < 0) {
            error = "unusable fault rule: " + json::compact(v);
            return false;
        }
        added.push_back(std::move(r));
        return true;
    };
    if (doc.IsArray()) {
        for (auto& v : doc.GetArray())
            if (!read(v))
                return false;
    } else if (!read(doc)) {
        return false;
    }
    // Locked only now, so parsing never holds up a request in take.
    std::lock_guard lock(mutex_);
    rules_.insert(rules_.end(), added.begin(), added.end());
    return true;
}

void Faults::clear() {
    std::lock_guard lock(mutex_);
    rules_.clear();
}

std::optional<Response> Faults::take(const std::string& method, const std::string& path) {
    std::lock_guard lock(mutex_);
    for (auto it = rules_.begin(); it != rules_.end(); ++it) {
        Rule& r = *it;
        // Comparison is exact, and rules are tried in the order they were added.
        if ((!r.method.empty() && r.method != method) || (!r.path.empty() && r.path != path))
            continue;
        Response response;
        if (r.action == "status") {
            response = Response::json(r.status, r.body);
            response.delayMs = r.delayMs;
        } else if (r.action == "delay") {
            // Status 0 marks a response that is not to be sent: the caller only waits for the
            // delay.
            response.status = 0;
            response.delayMs = r.delayMs;
        } else if (r.action == "drop") {
            response.disposition = Response::Disposition::Drop;
        } else if (r.action == "malformed") {
            response = Response::json(200, "this is not JSON {");
        } else {
            response.disposition = Response::Disposition::Withhold;
            response.holdMs = r.holdMs;
        }
        // Tests wait for this line to know that the request met its fault.
        logLine("fault " + r.action + ": " + method + " " + path);
        // A count of 2 drops to 1 and the rule stays; the next match makes it 0 and erases it. A
        // rule that starts at 0 is never counted down. Erasing invalidates r and the iterator, so
        // it comes after their last use and the function returns at once.
        if (r.remaining > 0 && --r.remaining == 0)
            rules_.erase(it);
        return response;
    }
    return std::nullopt;
}

} // namespace lumo::libproc
