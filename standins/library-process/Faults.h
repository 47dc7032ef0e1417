#pragma once

#include "Exchange.h"

#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace lumo::libproc {

// Scripted faults for tests. Each rule matches a method and a path (both optional) and applies to
// the next `count` matching requests (0: until cleared), first rule first:
//   {"method":"GET","path":"/libraries","action":"status","status":403,"body":{"userId":"u1"}}
//                                         with "delayMs", the answer is sent that much later
//   {"action":"delay","delayMs":200}      then handled normally
//   {"action":"drop"}                     connection closed without an answer
//   {"action":"malformed"}                200 with a body that is not JSON
//   {"action":"withhold","holdMs":500}    no answer; the connection is closed later
class Faults {
public:
    // Adds the rules of a JSON object or array of objects; false and an error text when unusable.
    bool add(const std::string& body, std::string& error);
    void clear();
    // The fault for this request, if a rule matches. A "delay" rule comes back with status 0 and the
    // delay set: the caller waits, then handles the request as usual.
    std::optional<Response> take(const std::string& method, const std::string& path);

private:
    struct Rule {
        std::string method;
        std::string path;
        std::string action;
        int status = 200;
        std::string body = "{}";
        int64_t delayMs = 0;
        int64_t holdMs = -1;
        int64_t remaining = 1; // 0: unlimited
    };
    std::mutex mutex_;
    std::vector<Rule> rules_;
};

} // namespace lumo::libproc
