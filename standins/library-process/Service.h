#pragma once

#include "Exchange.h"
#include "Faults.h"
#include "RequestLog.h"
#include "Store.h"

#include <atomic>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace lumo::libproc {

// The library service: checks each request (token, start-up and stop, the signed-in user), routes
// it to the libraries, elements, groups, representations, batches and notification long polls, and
// in fault mode takes scripted faults. Blocking: a long poll holds its caller's thread.
class Service {
public:
    Service(Store& store, const Settings& settings, std::string token);

    Response handle(const Request& request);

    void setReady() { ready_ = true; }
    // From now on every request is answered with 503; held long polls are answered at once.
    void beginStop();
    bool stopping() const { return stopping_; }
    // Has every held poll look again whether its client is still there.
    void wakeHeldPolls();
    // Set when a test asks for a stop through the fault-mode control path.
    void onStopRequested(std::function<void()> fn) { stopRequested_ = std::move(fn); }

private:
    using Query = std::map<std::string, std::string>;
    struct Call {
        std::string method;
        std::vector<std::string> segments;
        Query query;
        const json::Value* body = nullptr; // null: no body
    };

    Response control(const Request& request, const std::string& path);
    Response route(const Request& request, const std::string& path, const Query& query);
    std::string execute(Model& model, Change& change, const Call& call);
    std::string batch(Model& model, Change& change, Library& library, const json::Value& entries);
    Response libraryNotifications(const json::Value& body, const Request& request);
    Response syncNotifications(const json::Value& body, const Request& request);

    // Library-level operations; the element, group and representation ones are in ServiceElements.cpp.
    std::string createLibrary(Model& model, Change& change, const json::Value& body);
    std::string updateLibrary(Library& lib, Change& change, const json::Value& body, bool preserveModified);
    // Ids by value: the object that holds them goes away.
    std::string deleteLibrary(Model& model, Change& change, std::string id);
    std::string createElement(Model& model, Change& change, Library& lib, const json::Value& body);
    std::string copyElements(Model& model, Change& change, Library& target, const json::Value& source,
                             bool move);
    std::string updateElement(Change& change, Library& lib, Element& e, const json::Value& body);
    std::string deleteElement(Change& change, Library& lib, std::string id);
    std::string createGroup(Change& change, Library& lib, const json::Value& body);
    std::string updateGroup(Change& change, Library& lib, Group& g, const json::Value& body);
    std::string deleteGroup(Change& change, Library& lib, const std::string& id, bool withContents);
    std::string contentPath(Library& lib, Element& e, const std::string& repId);
    std::string renditionPath(Library& lib, Element& e, const std::string& size);

    Representation newRepresentation(Change& change, const json::Value& v, bool child);
    std::string takeContent(Change& change, const std::string& repId, const std::string& sourcePath,
                            bool move, uint64_t& length);
    void touch(Library& lib, Change& change, bool modified = true);
    void touch(Library& lib, Element& e, Change& change);

    std::string libraryText(const Library& lib) const;
    std::string elementText(const Library& lib, const Element& e) const;
    std::string groupText(const Group& g) const;
    static std::string pathAnswer(const std::filesystem::path& path);
    static CustomData customDataIn(const json::Value& object);

    Store& store_;
    const Settings& settings_;
    std::string token_;
    std::unique_ptr<RequestLog> requestLog_;
    Faults faults_;
    std::atomic<bool> ready_{false};
    std::atomic<bool> stopping_{false};
    std::function<void()> stopRequested_;
};

// Ids that the service hands out and accepts: letters, digits and '-', at most 128 of them. Any other
// id names nothing, so that no id can reach outside the data folder or into another path.
bool isValidId(const std::string& id);

// A short run of ASCII digits (the batch index of a back-reference, a rendition size).
bool isShortNumber(const std::string& text);

} // namespace lumo::libproc
