/*
 * Turns a request into a response. handle checks the token, takes test controls and scripted
 * faults, then checks start-up, stop and user before route parses the body. Notification requests
 * go to loops that wait on the store; the rest runs through execute inside one store_.update call,
 * which lends it the Model to change and a Change in which it notes what was touched. A batch
 * calls execute again for its entries with the same two. Refusals are thrown as ServiceError and
 * become an answer in handle, or in batch for one entry alone. Held polls watch stopping_ and the
 * store's change count.
 */
#include "Service.h"

#include "Log.h"
#include "Platform.h"
#include "RequestFields.h"

#include <algorithm>
#include <chrono>
#include <thread>

namespace lumo::libproc {

using namespace json;
using Clock = std::chrono::steady_clock;

namespace {

// The interface version every client of this service announces in "x-client-version".
constexpr const char* kClientVersion = "3";

// Gathers the differences of all bytes in diff instead of stopping at the first, so the time taken
// does not tell how many leading bytes were right. 'a' ^ 'c' is 2, and a bit once set in diff
// stays set, so one wrong byte is enough for false.
bool sameSecret(const std::string& a, const std::string& b) {
    if (a.size() != b.size())
        return false;
    unsigned char diff = 0;
    for (size_t i = 0; i < a.size(); ++i)
        diff |= static_cast<unsigned char>(a[i] ^ b[i]);
    return diff == 0;
}

// Cuts a path at its slashes without decoding anything. The first slash is skipped and one empty
// segment at the end is dropped, so "/libraries/a/" and "libraries/a" both give {"libraries",
// "a"}, and "/" gives none. An empty segment in the middle is kept, as in "/libraries//elements".
std::vector<std::string> splitPath(const std::string& path) {
    std::vector<std::string> segments;
    size_t start = path.empty() || path[0] != '/' ? 0 : 1;
    while (start <= path.size()) {
        size_t end = path.find('/', start);
        if (end == std::string::npos)
            end = path.size();
        segments.push_back(path.substr(start, end - start));
        start = end + 1;
    }
    if (!segments.empty() && segments.back().empty())
        segments.pop_back();
    return segments;
}

// Splits at '&' and then at the first '=' of each item, without URL decoding. "a=1&b&a=2" gives a
// = "2" and b = "": a repeated key keeps its last value, and a key with no '=' gets an empty one.
std::map<std::string, std::string> parseQuery(const std::string& query) {
    std::map<std::string, std::string> result;
    size_t start = 0;
    while (start < query.size()) {
        size_t end = query.find('&', start);
        if (end == std::string::npos)
            end = query.size();
        std::string item = query.substr(start, end - start);
        size_t eq = item.find('=');
        if (!item.empty())
            result[item.substr(0, eq)] = eq == std::string::npos ? "" : item.substr(eq + 1);
        start = end + 1;
    }
    return result;
}

[[noreturn]] void refuse(int status, std::string message) {
    throw ServiceError{status, std::move(message)};
}

// Sets index only when the whole text has the form "$n.id". The shortest is "$0.id" with 5
// characters; for "$12.id" the digits are the 6 - 4 = 2 characters after '$'.
bool isBackReference(const std::string& text, size_t& index) {
    if (text.size() < 5 || text[0] != '$' || text.compare(text.size() - 3, 3, ".id") != 0)
        return false;
    std::string digits = text.substr(1, text.size() - 4);
    // A leading zero is not taken, so each index has one spelling: "$0.id" is a reference,
    // "$01.id" stays plain text. At most six digits get through, so std::stoul cannot overflow or
    // throw.
    if (!isShortNumber(digits) || (digits.size() > 1 && digits[0] == '0'))
        return false;
    index = std::stoul(digits);
    return true;
}

// Replaces "$n.id" by the id that entry n of the batch created, in every string value.
void resolveReferences(Value& v, const std::vector<std::string>& ids, rapidjson::Document::AllocatorType& a) {
    if (v.IsString()) {
        size_t n = 0;
        // Only a string that is a reference from end to end is replaced; "x$0.id" stays as it is,
        // and so do member names.
        if (isBackReference(std::string(v.GetString(), v.GetStringLength()), n)) {
            // ids holds one item for each entry already run, so an entry cannot refer to itself or
            // a later one. An empty item belongs to an entry that created nothing or failed.
            if (n >= ids.size() || ids[n].empty())
                refuse(400, "unresolved reference " + std::string(v.GetString()));
            // Passing the allocator makes rapidjson copy the text into the document, so the value
            // does not depend on ids, which grows as the batch goes on. It has to be the allocator
            // of the document that v belongs to.
            v.SetString(ids[n].c_str(), static_cast<rapidjson::SizeType>(ids[n].size()), a);
        }
    } else if (v.IsArray()) {
        for (auto& item : v.GetArray())
            resolveReferences(item, ids, a);
    } else if (v.IsObject()) {
        for (auto& m : v.GetObject())
            resolveReferences(m.value, ids, a);
    }
}

} // namespace

bool isValidId(const std::string& id) {
    // The cast is needed because std::isalnum is undefined for negative values, which a byte
    // beyond ASCII becomes where char is signed.
    return !id.empty() && id.size() <= 128 && std::all_of(id.begin(), id.end(), [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) || c == '-';
    });
}

bool isShortNumber(const std::string& text) {
    return !text.empty() && text.size() <= 6 &&
           std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// store and settings are held by reference and must outlive the service. An empty requestLog
// setting leaves requestLog_ null, which handle takes as no logging; a file that cannot be opened
// makes the constructor throw.
Service::Service(Store& store, const Settings& settings, std::string token)
    : store_(store)
    , settings_(settings)
    , token_(std::move(token))
    , requestLog_(settings.requestLog.empty() ? nullptr : std::make_unique<RequestLog>(settings.requestLog)) {
}

void Service::wakeHeldPolls() {
    store_.wakeWaiters();
}

// The flag is set before the wake, so that a poll woken by it finds stopping_ true and answers 503
// instead of waiting again.
void Service::beginStop() {
    stopping_ = true;
    store_.wake();
}

Response Service::handle(const Request& request) {
    std::string target = request.target;
    size_t q = target.find('?');
    std::string path = target.substr(0, q);
    Query query = q == std::string::npos ? Query{} : parseQuery(target.substr(q + 1));

    // Worked out before the logging, so that the request log also shows requests that are then
    // refused with 401, and shows them as such.
    const bool tokenRight = request.hasToken && sameSecret(request.token, token_);
    if (requestLog_)
        requestLog_->record(request, tokenRight,
                            request.hasClientVersion && request.clientVersion == kClientVersion);
    if (!tokenRight) {
        logLine("refused " + request.method + " " + path + ": " +
                (request.hasToken ? "wrong token" : "no token"));
        return Response::json(401, errorBody("missing or wrong token"));
    }
    // Comes before the start-up and stop checks, so a test can script faults while the service is
    // still starting. Without fault mode, or from another machine, such a path goes on like any
    // other and finds no resource in execute.
    if (path.rfind("/_test/", 0) == 0 && settings_.faultMode && request.fromLoopback)
        return control(request, path);
    if (settings_.faultMode && request.fromLoopback) {
        if (auto fault = faults_.take(request.method, path)) {
            // A fault with a status replaces the answer and the request has no effect. Status 0
            // means a delay only: the request sleeps and then goes on as usual, so a stop that
            // begins during the sleep still gives it a 503.
            if (fault->status != 0)
                return *fault;
            std::this_thread::sleep_for(std::chrono::milliseconds(fault->delayMs));
        }
    }
    if (!ready_ || stopping_)
        return Response::json(503,
                              errorBody(stopping_ ? "the service is stopping" : "the service is starting"));
    if (settings_.userId.empty())
        return Response::json(403, errorBody("nobody is signed in"));
    if (!settings_.userHasAccess) {
        rapidjson::StringBuffer buffer;
        Writer w(buffer);
        w.StartObject();
        member(w, "userId", settings_.userId);
        member(w, "error", "the user has no access to libraries");
        w.EndObject();
        return Response::json(403, buffer.GetString());
    }
    // Covers the refusals of route, of execute and of the strict field readers. Only those with
    // status 500 and up are logged, as the others are the client's mistakes.
    try {
        return route(request, path, query);
    } catch (const ServiceError& e) {
        if (e.status >= 500)
            logLine(request.method + " " + path + " failed: " + e.message);
        return Response::json(e.status, errorBody(e.message));
    }
}

Response Service::control(const Request& request, const std::string& path) {
    if (path == "/_test/faults" && request.method == "POST") {
        std::string error;
        if (!faults_.add(request.body, error))
            return Response::json(400, errorBody(error));
        return Response::json(200, "{}");
    }
    if (path == "/_test/faults" && request.method == "DELETE") {
        faults_.clear();
        return Response::json(200, "{}");
    }
    // Without a callback from onStopRequested the path answers 404. The callback runs on this
    // request's thread, before the answer is returned.
    if (path == "/_test/stop" && request.method == "POST" && stopRequested_) {
        stopRequested_();
        return Response::json(200, "{}");
    }
    return Response::json(404, errorBody("no such control"));
}

Response Service::route(const Request& request, const std::string& path, const Query& query) {
    rapidjson::Document body;
    bool hasBody = !request.body.empty();
    if (hasBody && !parse(request.body, body))
        refuse(400, "the body is not JSON");
    // call.body points into body, a local of this method, so a Call must not be kept after the
    // request.
    Call call{request.method, splitPath(path), query, hasBody ? &body : nullptr};
    const auto& s = call.segments;
    // Taken out before store_.update because these requests may wait for a change;
    // libraryNotifications calls update itself for each look at the model. Another method or path
    // under "notifications" falls through to execute, which answers 404.
    if (!s.empty() && s[0] == "notifications" && request.method == "POST") {
        if (!hasBody || !body.IsObject())
            refuse(400, "a notification request needs a JSON object");
        if (s.size() == 2 && s[1] == "libraries")
            return libraryNotifications(body, request);
        if (s.size() == 3 && s[1] == "libraries" && s[2] == "sync")
            return syncNotifications(body, request);
    }
    return Response::json(
        200, store_.update([&](Model& model, Change& change) { return execute(model, change, call); }));
}

// Finds the resource named by the segments, {"libraries", id, kind, ...}, and picks the operation
// by method. It returns the JSON text of the answer and throws ServiceError for a refusal. Both
// route and batch call it, so it must rely on nothing but the Call and the model.
std::string Service::execute(Model& model, Change& change, const Call& call) {
    const auto& s = call.segments;
    const std::string& m = call.method;
    // A request without a body reads as JSON null, so that the checks for an object or an array
    // refuse it with 400 and need no null pointer test.
    static const Value kNull;
    const Value& body = call.body ? *call.body : kNull;
    auto requireObject = [&] {
        if (!body.IsObject())
            refuse(400, "the request needs a JSON object");
    };
    if (s.empty() || s[0] != "libraries")
        refuse(404, "no such resource");
    if (s.size() == 1) {
        if (m == "GET")
            return objectWith("libraries", [&](Writer& w) {
                w.StartArray();
                for (auto& lib : model.libraries)
                    writeLibrary(w, lib, store_.records(), false);
                w.EndArray();
            });
        if (m == "POST") {
            requireObject();
            return createLibrary(model, change, body);
        }
        refuse(405, "method not allowed");
    }
    Library* lib = isValidId(s[1]) ? model.library(s[1]) : nullptr;
    if (!lib)
        refuse(404, "no such library");
    // Only the exact value "true" switches a flag on; "1" or a bare name counts as off.
    auto flag = [&](const char* name) {
        auto it = call.query.find(name);
        return it != call.query.end() && it->second == "true";
    };
    // Called by the branches that write, while reads pass without it. Deleting a public library
    // stays allowed, as the DELETE branch returns before this is called.
    auto readOnly = [&] {
        if (lib->ownership == "public")
            refuse(400, "the library is read-only");
    };
    if (s.size() == 2) {
        if (m == "GET")
            return libraryText(*lib);
        if (m == "DELETE")
            return deleteLibrary(model, change, lib->id);
        // Stands before the method tests, so a PUT or PATCH on a public library gets 400 before
        // its body is looked at.
        readOnly();
        if (m == "PUT") {
            requireObject();
            return updateLibrary(*lib, change, body, flag("preserve_modified"));
        }
        if (m == "PATCH") {
            if (!body.IsArray())
                refuse(400, "a batch needs a JSON array");
            return batch(model, change, *lib, body);
        }
        refuse(405, "method not allowed");
    }
    const std::string& kind = s[2];
    if (kind == "temp_dir" && s.size() == 3 && m == "GET") {
        auto folder = store_.tempFolder(lib->id);
        // Made on request, so that the client is given a folder that exists; one that is already
        // there is left alone.
        std::filesystem::create_directories(folder);
        return pathAnswer(folder);
    }
    if (kind == "elements") {
        if (s.size() == 3) {
            if (m == "GET")
                return objectWith("elements", [&](Writer& w) {
                    w.StartArray();
                    for (auto& e : lib->elements)
                        writeElement(w, *lib, e, store_.records());
                    w.EndArray();
                });
            if (m != "POST")
                refuse(405, "method not allowed");
            requireObject();
            readOnly();
            // The body decides what a POST does: "source" copies, "self" moves, and neither
            // creates a new element. With both, "source" wins. A member that is there but is not
            // an object is refused by field::object and does not fall through to creation.
            if (const Value* source = field::object(body, "source"))
                return copyElements(model, change, *lib, *source, false);
            if (const Value* self = field::object(body, "self"))
                return copyElements(model, change, *lib, *self, true);
            return createElement(model, change, *lib, body);
        }
        Element* e = isValidId(s[3]) ? lib->element(s[3]) : nullptr;
        if (!e)
            refuse(404, "no such element");
        if (s.size() == 4) {
            readOnly();
            if (m == "PUT") {
                requireObject();
                return updateElement(change, *lib, *e, body);
            }
            if (m == "DELETE")
                return deleteElement(change, *lib, e->id);
            refuse(405, "method not allowed");
        }
        if (s.size() == 7 && s[4] == "representations" && s[6] == "path" && m == "GET")
            return contentPath(*lib, *e, s[5]);
        if (s.size() == 7 && s[4] == "representations" && s[6] == "report_usage" && m == "POST") {
            logLine("usage of " + lib->id + "/" + e->id + "/" + (isValidId(s[5]) ? s[5] : "?") + ": " +
                    field::string(body, "optName"));
            // The model and change are left untouched: a usage report ends in the log.
            return "{}";
        }
        if (s.size() == 7 && s[4] == "renditions" && s[6] == "path" && m == "GET")
            return renditionPath(*lib, *e, s[5]);
        refuse(404, "no such resource");
    }
    if (kind == "groups") {
        // Checked once for the whole branch, since the group operations here all write.
        readOnly();
        if (s.size() == 3 && m == "POST") {
            requireObject();
            return createGroup(change, *lib, body);
        }
        Group* g = s.size() == 4 && isValidId(s[3]) ? lib->group(s[3]) : nullptr;
        if (s.size() == 4 && !g)
            refuse(404, "no such group");
        if (g && m == "PUT") {
            requireObject();
            return updateGroup(change, *lib, *g, body);
        }
        if (g && m == "DELETE")
            return deleteGroup(change, *lib, g->id, flag("include_contents"));
        // A known group with a method other than PUT or DELETE gives 405. Any other length gives
        // 404, and so does a GET of the group list, which has no route.
        refuse(s.size() == 4 ? 405 : 404, "no such resource");
    }
    refuse(404, "no such resource");
}

// Runs inside the update call of the PATCH, so the entries share one Model and one Change and each
// sees what the earlier ones did.
std::string Service::batch(Model& model, Change& change, Library& library, const Value& entries) {
    // Entries run in order, each as if it came alone; an entry that fails answers {"error":…,"status":…}
    // in its place and the later ones still run. The ids entries create are what "$n.id" refers to.
    const std::string libraryId = library.id;
    // Holds one item per entry, at the entry's own index, and an empty string where nothing was
    // created.
    std::vector<std::string> ids;
    std::string answer = "[";
    for (rapidjson::SizeType i = 0; i < entries.Size(); ++i) {
        std::string result;
        std::string createdId;
        try {
            const Value& entry = entries[i];
            std::string method = field::string(entry, "method");
            const Value* pathValue = member(entry, "path");
            if (!entry.IsObject() || method.empty() || !pathValue || !pathValue->IsString())
                refuse(400, "a batch entry needs a method and a path");
            // Keeps execute and batch from calling each other more than one level deep.
            if (method == "PATCH")
                refuse(400, "a batch cannot hold a batch");
            std::string target(pathValue->GetString(), pathValue->GetStringLength());
            size_t q = target.find('?');
            // Entry paths are relative to the library: "/elements/$0.id" becomes {"libraries",
            // libraryId, "elements", ids[0]}. An empty path names the library itself, so an entry
            // may delete it. That is why the id was copied beforehand; execute looks the library
            // up again for each entry, and later ones then answer 404.
            Call call{method,
                      {"libraries", libraryId},
                      q == std::string::npos ? Query{} : parseQuery(target.substr(q + 1)),
                      nullptr};
            for (auto& segment : splitPath(target.substr(0, q))) {
                size_t n = 0;
                if (isBackReference(segment, n)) {
                    if (n >= ids.size() || ids[n].empty())
                        refuse(400, "unresolved reference " + segment);
                    call.segments.push_back(ids[n]);
                } else {
                    call.segments.push_back(segment);
                }
            }
            rapidjson::Document body;
            if (const Value* b = member(entry, "body")) {
                // The entries are const, and resolving references changes strings, so the entry
                // works on its own copy with its own allocator.
                body.CopyFrom(*b, body.GetAllocator());
                resolveReferences(body, ids, body.GetAllocator());
                call.body = &body;
            }
            result = execute(model, change, call);
            rapidjson::Document reply;
            // The id is read back from the answer text, as execute returns nothing else. Other
            // methods leave createdId empty even if their answer has an id.
            if (method == "POST" && parse(result, reply) && reply.IsObject())
                createdId = getString(reply, "id");
        } catch (const ServiceError& e) {
            result = errorBody(e.message, e.status);
        }
        // Done for failed entries too. If entry 0 fails and entry 1 creates something, ids is {"",
        // id}, so "$1.id" still finds it and "$0.id" is refused.
        ids.push_back(createdId);
        if (i > 0)
            answer += ',';
        answer += result;
    }
    return answer + "]";
}

std::string Service::createLibrary(Model& model, Change& change, const Value& body) {
    if (field::boolean(body, "follow")) {
        std::string id = field::string(body, "id");
        std::string url = field::string(body, "url");
        if (!isValidId(id) || url.empty())
            refuse(400, "following needs a library id and an address");
        // Following a library that is already there answers its record and changes nothing, so a
        // client may repeat the request.
        if (Library* known = model.library(id))
            return libraryText(*known);
        Library lib;
        lib.id = id;
        size_t slash = url.find_last_of('/');
        // The name is what follows the last slash: "x/y/Icons" gives "Icons". With no slash, or
        // with nothing after it, the whole address is the name.
        lib.name = slash == std::string::npos || slash + 1 == url.size() ? url : url.substr(slash + 1);
        // This value is what makes readOnly in execute refuse later writes.
        lib.ownership = "public";
        lib.created = lib.modified = store_.stamp();
        model.libraries.push_back(std::move(lib));
        change.libraries.insert(id);
        return libraryText(model.libraries.back());
    }
    Library lib;
    lib.id = randomId();
    lib.name = field::string(body, "name");
    lib.customData = customDataIn(body);
    lib.created = lib.modified = store_.stamp();
    model.libraries.push_back(std::move(lib));
    // The id is read from the stored library because lib has been moved from.
    change.libraries.insert(model.libraries.back().id);
    return libraryText(model.libraries.back());
}

std::string Service::updateLibrary(Library& lib, Change& change, const Value& body, bool preserveModified) {
    if (const Value* name = member(body, "name")) {
        if (!name->IsString())
            refuse(400, "name must be a string");
        lib.name.assign(name->GetString(), name->GetStringLength());
    }
    if (const Value* data = member(body, "custom_data")) {
        if (!data->IsObject())
            refuse(400, "custom_data must be an object");
        mergeCustomData(lib.customData, *data);
    }
    // Marks the library as changed even when the body held neither member. With preserve_modified
    // the answer below carries the old date.
    touch(lib, change, !preserveModified);
    rapidjson::StringBuffer buffer;
    Writer w(buffer);
    w.StartObject();
    key(w, "modified_date");
    w.Int64(lib.modified);
    member(w, "name", lib.name);
    w.EndObject();
    return buffer.GetString();
}

// The id must name a library of the model, as the search result is used unchecked; execute passes
// the id of one it has just found.
std::string Service::deleteLibrary(Model& model, Change& change, std::string id) {
    auto it =
        std::find_if(model.libraries.begin(), model.libraries.end(), [&](auto& l) { return l.id == id; });
    // Representations nest through children, so the walk calls itself, which a plain lambda cannot
    // do by name; hence std::function. Files are only listed in change here, not removed.
    std::function<void(const std::vector<Representation>&)> collect = [&](auto& reps) {
        for (auto& r : reps) {
            if (!r.contentFile.empty())
                change.filesToRemove.push_back(store_.contentFolder() /
                                               std::filesystem::u8path(r.contentFile));
            collect(r.children);
        }
    };
    for (auto& e : it->elements)
        collect(e.representations);
    change.filesToRemove.push_back(store_.tempFolder(id));
    // Comes after the walk, which reads the library's elements through it.
    model.libraries.erase(it);
    change.deletedLibraries.push_back(id);
    // An earlier entry of the same batch may have marked the library as changed; it must not stand
    // as both changed and deleted.
    change.libraries.erase(id);
    return "{}";
}

// Every change to a library's record or contents should pass through here: the revision goes up
// each time, while the date moves only when modified is true.
void Service::touch(Library& lib, Change& change, bool modified) {
    ++lib.revision;
    if (modified)
        lib.modified = store_.stamp();
    change.libraries.insert(lib.id);
}

// Also moves the date and revision of the library that holds the element, so a change to an
// element shows in a library poll.
void Service::touch(Library& lib, Element& e, Change& change) {
    e.modified = store_.stamp();
    touch(lib, change);
    change.elements[lib.id].insert(e.id);
}

// A library's answer is its record alone: its elements are listed at GET .../elements, which a client
// that holds them reads again when it needs them.
std::string Service::libraryText(const Library& lib) const {
    rapidjson::StringBuffer buffer;
    Writer w(buffer);
    writeLibrary(w, lib, store_.records(), false);
    return buffer.GetString();
}

std::string Service::elementText(const Library& lib, const Element& e) const {
    rapidjson::StringBuffer buffer;
    Writer w(buffer);
    writeElement(w, lib, e, store_.records());
    return buffer.GetString();
}

std::string Service::groupText(const Group& g) const {
    rapidjson::StringBuffer buffer;
    Writer w(buffer);
    writeGroup(w, g);
    return buffer.GetString();
}

Response Service::libraryNotifications(const Value& body, const Request& request) {
    // The client sends what it knows of every library; the answer is held until that differs from
    // what the service holds, or the poll time-out passes, and then carries the current versions.
    const bool etags = settings_.useEtags();
    auto deadline = Clock::now() + std::chrono::milliseconds(settings_.pollTimeoutMs);
    bool held = false;
    for (;;) {
        // Read before the comparison, so that a change made between the comparison and the wait
        // makes the count differ from seen and is not slept through.
        uint64_t seen = store_.changeCount();
        bool same = true;
        std::string answer = store_.update([&](Model& model, Change&) {
            rapidjson::StringBuffer buffer;
            Writer w(buffer);
            w.StartObject();
            size_t known = body.MemberCount();
            for (auto& lib : model.libraries) {
                key(w, lib.id);
                const Value* sent = member(body, lib.id.c_str());
                // A client may send {"id": {"modified_date": 5}} or the bare {"id": 5}; both end
                // up as the value compared below. A missing value or one of another type counts as
                // different, so the poll is answered at once.
                if (sent && sent->IsObject())
                    sent = member(*sent, etags ? "etag" : "modified_date");
                if (etags) {
                    string(w, lib.etag());
                    same = same && sent && sent->IsString() && sent->GetString() == lib.etag();
                } else {
                    w.Int64(lib.modified);
                    same = same && sent && sent->IsInt64() && sent->GetInt64() == lib.modified;
                }
            }
            // The loop above finds libraries the client lacks; the count finds those it still
            // lists after a deletion. If it sends A, B and C and the service holds A and B, both
            // match, but 3 is not 2.
            same = same && known == model.libraries.size();
            w.EndObject();
            return std::string(buffer.GetString(), buffer.GetSize());
        });
        if (stopping_)
            return Response::json(503, errorBody("the service is stopping"));
        if (!same || Clock::now() >= deadline)
            return Response::json(200, answer);
        // The loop may turn many times for one poll, so the flag keeps it to one log line.
        if (!held) {
            held = true;
            logLine("holding a library poll");
        }
        // A client that has only stopped sending may still read: it gets what the deadline would give it.
        if (request.abandoned()) {
            logLine("the client of a held library poll has gone");
            return Response::json(200, answer);
        }
        store_.waitForChange(seen, deadline, request.clientGone);
    }
}

Response Service::syncNotifications(const Value& body, const Request& request) {
    // The service has no cloud to sync with: its state is always "ok", so a client that knows that
    // is answered when the poll time-out passes.
    auto deadline = Clock::now() + std::chrono::milliseconds(settings_.pollTimeoutMs);
    // Any other state, or none, means the client has yet to learn it and is answered without
    // waiting.
    const bool known = field::string(body, "state") == "ok";
    bool held = false;
    for (;;) {
        // Read before the stop flag: a stop that comes after the check still ends the wait.
        const uint64_t seen = store_.changeCount();
        if (!known || Clock::now() >= deadline || stopping_)
            break;
        if (!held) {
            held = true;
            logLine("holding a sync poll");
        }
        if (request.abandoned()) {
            logLine("the client of a held sync poll has gone");
            break;
        }
        store_.waitForChange(seen, deadline, request.clientGone);
    }
    // Asked after the loop, because a stop ends the wait just as the deadline or a vanished client
    // does, but has to be answered with 503.
    if (stopping_)
        return Response::json(503, errorBody("the service is stopping"));
    rapidjson::StringBuffer buffer;
    Writer w(buffer);
    w.StartObject();
    member(w, "state", "ok");
    key(w, "timestamp");
    w.Int64(nowMs());
    w.EndObject();
    return Response::json(200, buffer.GetString());
}

} // namespace lumo::libproc
