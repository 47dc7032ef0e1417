/*
 * Answers the SDK's calls from memory, so tests decide what the code above the SDK gets to see and
 * when. A manager holds libraries, a library holds elements and an element holds three lists of
 * representations; the host SDK part records stock calls and can hold back work meant for the main
 * queue. Asynchronous calls work out their result first and then pass it to answer with the
 * callback and, where there is one, a gate that delays the answer. Mutexes guard the lists, but
 * failures, gates and the reference map are plain settings that a test makes before the call.
 */
#include "HostFakes.h"

#include "foundation/StringUtilities.h"

#include <algorithm>

namespace host_test {

using orvexLumoLib::Element;
using orvexLumoLib::Library;
using orvexLumoLib::Representation;
using orvexLumoLib::RepresentationFilter;

namespace {

// Pointer is the const or the non-const shared pointer, so both overloads of a query share this
// loop. An empty filter keeps everything. The callers hold the element's lock while the filter
// runs, so a filter must not call back into that element's lists.
template <typename Pointer>
std::vector<Pointer> filtered(const std::vector<std::shared_ptr<Representation>>& all,
                              const RepresentationFilter& filter) {
    std::vector<Pointer> kept;
    for (const auto& representation : all) {
        if (!filter || filter(representation)) {
            kept.push_back(representation);
        }
    }
    return kept;
}

} // namespace

// --- FakeRepresentation ------------------------------------------------------------------------------------

OrvexMox::Optional<OrvexMox::JSONValue> FakeRepresentation::customData(const char* keyNamespace,
                                                                       const char* keyName) const {
    std::lock_guard lock(_mutex);
    // The namespace and the name are joined with "#" into one key, so "ns" and "key" are looked up
    // as "ns#key". setCustomData has to build the key in the same way.
    const auto found = _customData.find(std::string(keyNamespace) + "#" + keyName);
    if (found == _customData.end()) {
        // A missing key gives an empty Optional and not an error.
        return {};
    }
    return found->second;
}

void FakeRepresentation::setCustomData(const char* keyNamespace, const char* keyName,
                                       const OrvexMox::JSONValue& value) {
    std::lock_guard lock(_mutex);
    // A second write under the same key replaces the first value.
    _customData.insert_or_assign(std::string(keyNamespace) + "#" + keyName, value);
}

// --- FakeElement -------------------------------------------------------------------------------------------

void FakeElement::setRepresentations(std::vector<std::shared_ptr<FakeRepresentation>> primaries,
                                     std::vector<std::shared_ptr<FakeRepresentation>> renditionList,
                                     std::vector<std::shared_ptr<FakeRepresentation>> alternateList) {
    // Replaces the three lists together under one lock, so a reader never sees a mix of old and
    // new. Any number of primaries is accepted, which lets a test build an element with none or
    // several, and the replacement counter stays as it is.
    std::lock_guard lock(_mutex);
    _primaries.assign(primaries.begin(), primaries.end());
    _renditions.assign(renditionList.begin(), renditionList.end());
    _alternates.assign(alternateList.begin(), alternateList.end());
}

std::shared_ptr<const Representation> FakeElement::primaryRepresentation() const {
    // Forwards to the non-const overload, which takes the lock and changes none of the lists, so
    // the rule for the primary is written once.
    return const_cast<FakeElement*>(this)->primaryRepresentation();
}

std::shared_ptr<Representation> FakeElement::primaryRepresentation() {
    std::lock_guard lock(_mutex);
    // None and several are both answered with null: two primaries do not yield the first of them.
    return _primaries.size() == 1 ? _primaries.front() : nullptr;
}

std::vector<std::shared_ptr<const Representation>>
FakeElement::renditionRepresentations(const RepresentationFilter& filter) const {
    std::lock_guard lock(_mutex);
    return filtered<std::shared_ptr<const Representation>>(_renditions, filter);
}

FakeElement::Representations FakeElement::renditionRepresentations(const RepresentationFilter& filter) {
    std::lock_guard lock(_mutex);
    // Differs from the const overload in the pointer type alone; the order and the filtering are
    // the same.
    return filtered<std::shared_ptr<Representation>>(_renditions, filter);
}

std::vector<std::shared_ptr<const Representation>>
FakeElement::alternateRepresentations(const RepresentationFilter& filter) const {
    std::lock_guard lock(_mutex);
    return filtered<std::shared_ptr<const Representation>>(_alternates, filter);
}

FakeElement::Representations FakeElement::alternateRepresentations(const RepresentationFilter& filter) {
    std::lock_guard lock(_mutex);
    return filtered<std::shared_ptr<Representation>>(_alternates, filter);
}

// The SDK's way of replacing the lists, with exactly one primary. The lists change if
// replacementResult is valid; otherwise its error is answered and the old representations stay.
orvexLumoLib::ResultFuture<bool> FakeElement::representations(const std::shared_ptr<Representation>& primary,
                                                              const Representations& renditions,
                                                              const Representations& alternates,
                                                              ResultCallback<bool> callback) {
    // Counted before any check, so refused and failed attempts are included.
    ++replacements;
    if (!primary) {
        return answer<bool>(sdkError(2, "Invalid representation"), std::move(callback));
    }
    if (replacementResult.isValid()) {
        // The lock ends with this block, before answer is called, so a callback that reads the
        // element does not meet a lock held here.
        std::lock_guard lock(_mutex);
        _primaries = {primary};
        _renditions = renditions;
        _alternates = alternates;
    }
    return answer(replacementResult, std::move(callback));
}

std::vector<std::shared_ptr<const Representation>>
FakeElement::representations(const RepresentationFilter& filter) const {
    std::lock_guard lock(_mutex);
    // Works on a copy, to which the renditions and then the alternates are appended. A search
    // through the result therefore meets primaries first, and a representation that is in two
    // lists appears twice.
    std::vector<std::shared_ptr<Representation>> all = _primaries;
    all.insert(all.end(), _renditions.begin(), _renditions.end());
    all.insert(all.end(), _alternates.begin(), _alternates.end());
    return filtered<std::shared_ptr<const Representation>>(all, filter);
}

FakeElement::Representations FakeElement::representations(const RepresentationFilter& filter) {
    std::lock_guard lock(_mutex);
    std::vector<std::shared_ptr<Representation>> all = _primaries;
    all.insert(all.end(), _renditions.begin(), _renditions.end());
    all.insert(all.end(), _alternates.begin(), _alternates.end());
    return filtered<std::shared_ptr<Representation>>(all, filter);
}

// --- FakeLibrary -------------------------------------------------------------------------------------------

std::shared_ptr<FakeElement> FakeLibrary::addFakeElement(std::string id, std::string type, std::string name) {
    // The id is not checked against those already present, so a test can add two elements with the
    // same one.
    auto element = std::make_shared<FakeElement>(std::move(id), std::move(type), std::move(name));
    std::lock_guard lock(_mutex);
    _elements.push_back(element);
    return element;
}

std::vector<FakeLibrary::AddedElement> FakeLibrary::added() const {
    std::lock_guard lock(_mutex);
    // Returns a copy, so the caller can go through it while other threads go on adding.
    return _added;
}

orvexLumoLib::ResultFuture<Library::ConstElements>
FakeLibrary::elements(ElementFilter filter, ResultCallback<ConstElements> callback) const {
    if (elementsFailure) {
        // The stored failure is typed for the non-const list, so its error is taken out and
        // wrapped again for this return type. The filter is not called in this case.
        return answer<ConstElements>(elementsFailure->error(), std::move(callback), elementsGate);
    }
    ConstElements kept;
    {
        // The filter runs under the library's lock and so must not call back into this library.
        // The block ends before answer, which leaves callbacks free to do so.
        std::lock_guard lock(_mutex);
        for (const auto& element : _elements) {
            if (!filter || filter(element)) {
                kept.push_back(element);
            }
        }
    }
    return answer<ConstElements>(kept, std::move(callback), elementsGate);
}

orvexLumoLib::ResultFuture<Library::Elements> FakeLibrary::elements(ElementFilter filter,
                                                                    ResultCallback<Elements> callback) {
    if (elementsFailure) {
        // A planted failure comes before the filter, so a test can tell from the answer whether a
        // listing was asked for at all.
        return answer(*elementsFailure, std::move(callback), elementsGate);
    }
    Elements kept;
    {
        std::lock_guard lock(_mutex);
        for (const auto& element : _elements) {
            if (!filter || filter(element)) {
                kept.push_back(element);
            }
        }
    }
    // The list is put together when the call is made. Elements added while the gate is closed are
    // not in the answer.
    return answer<Elements>(kept, std::move(callback), elementsGate);
}

orvexLumoLib::ResultFuture<std::shared_ptr<const Element>>
FakeLibrary::element(const char* id, ResultCallback<std::shared_ptr<const Element>> callback) const {
    std::shared_ptr<const Element> found;
    {
        std::lock_guard lock(_mutex);
        for (const auto& element : _elements) {
            if (element->idText == id) {
                // The loop does not stop at a hit, so of two elements with the same id the one
                // added last is answered.
                found = element;
            }
        }
    }
    // An unknown id is answered with a null pointer as the value and not with an error, so callers
    // have to check for both.
    return answer(ValueOrError<std::shared_ptr<const Element>>(found), std::move(callback));
}

orvexLumoLib::ResultFuture<std::shared_ptr<Element>>
FakeLibrary::element(const char* id, ResultCallback<std::shared_ptr<Element>> callback) {
    std::shared_ptr<Element> found;
    {
        std::lock_guard lock(_mutex);
        for (const auto& element : _elements) {
            if (element->idText == id) {
                found = element;
            }
        }
    }
    // No gate is passed here, so a test can delay listings and additions of this library but not a
    // lookup by id.
    return answer(ValueOrError<std::shared_ptr<Element>>(found), std::move(callback));
}

orvexLumoLib::ResultFuture<std::shared_ptr<Element>>
FakeLibrary::addElement(const char* name, const char* type, const std::shared_ptr<Representation>& primary,
                        const std::vector<std::shared_ptr<Representation>>& renditions,
                        const std::vector<std::shared_ptr<Representation>>& alternates,
                        ResultCallback<std::shared_ptr<Element>> callback) {
    std::shared_ptr<FakeElement> element;
    {
        std::lock_guard lock(_mutex);
        // Recorded before the outcome is decided, so added() also shows requests that fail. The
        // representations are kept in this record; the new element is created from its id, type
        // and name alone.
        _added.push_back({name, type, primary, renditions, alternates});
        if (!addFailure) {
            // The number is the count of recorded requests, failed ones included: if the first
            // request fails, the element of the second is called "added-2".
            element = std::make_shared<FakeElement>("added-" + std::to_string(_added.size()), type, name);
            _elements.push_back(element);
        }
    }
    // Answered outside the lock, so a callback can call back into the library.
    if (addFailure) {
        return answer(*addFailure, std::move(callback), addGate);
    }
    return answer(ValueOrError<std::shared_ptr<Element>>(element), std::move(callback), addGate);
}

// --- FakeManager -------------------------------------------------------------------------------------------

orvexLumoLib::ResultFuture<bool>
FakeManager::initialize(const char*, const char*, std::shared_ptr<orvexLumoLib::ConfigurationSettings>,
                        std::shared_ptr<OrvexMox::TaskQueue>, std::shared_ptr<OrvexMox::TaskQueue>,
                        std::shared_ptr<OrvexMox::TaskQueue>, bool, ResultCallback<bool> callback) {
    // A second initialization throws and does not answer through the future, so the caller needs a
    // catch for it besides the check of the result.
    if (initialized) {
        throw sdkError(_orvexLumoLib::kErrorManagerAlreadyInitialized);
    }
    ++initializations;
    // The answer may come long after this call if the gate is closed, so the lambda keeps the
    // manager alive until then.
    auto self = shared_from_this();
    auto result = initializationResult;
    return answer<bool>(
        result,
        [self, result, callback](const ValueOrError<bool>& answered) {
            // The manager becomes initialized when the answer is given and not when the call is
            // made. It is set before the callback runs, so the callback already sees the new
            // state. Any valid result counts, whatever bool it holds.
            self->initialized = result.isValid();
            if (callback) {
                callback(answered);
            }
        },
        initializationGate);
}

std::shared_ptr<OrvexMox::Error> FakeManager::shutdown() {
    if (shutdownGate) {
        // Waits at most 30 seconds, and the shutdown goes on whether or not the gate was opened,
        // so a test that forgets to open it does not hang for good.
        shutdownGate->wait(std::chrono::seconds(30));
    }
    ++shutdowns;
    initialized = false;
    return nullptr;
}

// The filter is ignored; callers get the whole list.
orvexLumoLib::ResultFuture<orvexLumoLib::Manager::Libraries>
FakeManager::libraries(LibraryFilter, ResultCallback<Libraries> callback) {
    if (librariesFailure) {
        return answer(*librariesFailure, std::move(callback), librariesGate);
    }
    Libraries all;
    {
        std::lock_guard lock(_mutex);
        all.assign(_libraries.begin(), _libraries.end());
    }
    return answer<Libraries>(all, std::move(callback), librariesGate);
}

orvexLumoLib::ResultFuture<std::shared_ptr<Library>>
FakeManager::library(const char* id, ResultCallback<std::shared_ptr<Library>> callback) {
    // As with elements, the last library with the id is answered, or null if there is none. The
    // lookup is finished before the gate is waited for, so a library removed in the meantime is
    // still answered.
    std::shared_ptr<Library> found;
    {
        std::lock_guard lock(_mutex);
        for (const auto& library : _libraries) {
            if (library->idText == id) {
                found = library;
            }
        }
    }
    return answer(ValueOrError<std::shared_ptr<Library>>(found), std::move(callback), libraryGate);
}

orvexLumoLib::ResultFuture<std::shared_ptr<Library>>
FakeManager::defaultLibrary(ResultCallback<std::shared_ptr<Library>> callback) {
    // A null defaultLibraryAnswer is answered as a value, so a test can have the default library
    // missing without an error.
    return answer(ValueOrError<std::shared_ptr<Library>>(std::shared_ptr<Library>(defaultLibraryAnswer)),
                  std::move(callback), defaultLibraryGate);
}

orvexLumoLib::ResultFuture<std::shared_ptr<Library>>
FakeManager::addLibrary(const char* name, ResultCallback<std::shared_ptr<Library>> callback) {
    // The counter gives the ids "new-1", "new-2" and so on. Names are not compared, so adding the
    // same name twice makes two libraries.
    const int number = ++librariesAdded;
    // The manager stores the name trimmed.
    std::shared_ptr<Library> library =
        addFakeLibrary("new-" + std::to_string(number), _orvexLumoLib::trimmedString(name));
    return answer(ValueOrError<std::shared_ptr<Library>>(library), std::move(callback), addLibraryGate);
}

orvexLumoLib::ResultFuture<std::shared_ptr<Element>>
FakeManager::element(const char* reference, ResultCallback<std::shared_ptr<Element>> callback) {
    // Comes before the lookup, so while this error is set even a known reference fails.
    if (elementReferenceError) {
        return answer<std::shared_ptr<Element>>(elementReferenceError, std::move(callback));
    }
    const auto found = elementsByReference.find(reference);
    // A reference that is missing from the map and one mapped to null give the same null answer.
    std::shared_ptr<Element> element = found == elementsByReference.end() ? nullptr : found->second;
    return answer(ValueOrError<std::shared_ptr<Element>>(element), std::move(callback));
}

std::shared_ptr<OrvexMox::Error>
FakeManager::registerChangeListener(std::shared_ptr<orvexLumoLib::ChangeListener> listener) {
    std::lock_guard lock(_mutex);
    // One listener at a time: a second registration is refused, even for the listener that is
    // already registered, and the first stays in place.
    if (_listener) {
        return sdkError(_orvexLumoLib::kErrorListenerAlreadyRegistered);
    }
    _listener = std::move(listener);
    return nullptr;
}

std::shared_ptr<OrvexMox::Error>
FakeManager::unregisterChangeListener(std::shared_ptr<orvexLumoLib::ChangeListener> listener) {
    // Counts attempts, so a refused call is included.
    ++unregistrations;
    std::lock_guard lock(_mutex);
    // Compared by identity: another listener is refused and the registered one is kept.
    if (_listener != listener) {
        return sdkError(_orvexLumoLib::kErrorListenerNotRegistered);
    }
    _listener = nullptr;
    return nullptr;
}

std::shared_ptr<FakeLibrary> FakeManager::addFakeLibrary(std::string id, std::string name, bool readOnly) {
    auto library = std::make_shared<FakeLibrary>(std::move(id), std::move(name), readOnly);
    std::lock_guard lock(_mutex);
    _libraries.push_back(library);
    return library;
}

void FakeManager::removeFakeLibrary(const std::string& id) {
    std::lock_guard lock(_mutex);
    // Removes each library with this id, not just the first. Code that still holds a pointer to
    // one can go on using it.
    std::erase_if(_libraries,
                  [&id](const std::shared_ptr<FakeLibrary>& library) { return library->id() == id; });
}

std::shared_ptr<orvexLumoLib::ChangeListener> FakeManager::registeredListener() const {
    std::lock_guard lock(_mutex);
    // Returns an owning copy, so a test can send notifications to the listener after the lock is
    // released, even if it is unregistered meanwhile.
    return _listener;
}

// --- FakeHostSdk -------------------------------------------------------------------------------------------

std::shared_ptr<Representation> FakeHostSdk::representationOfFile(const std::string& type,
                                                                  const std::string& path) {
    // The SDK's factory refuses an empty or blank path.
    if (path.find_first_not_of(" \t\r\n") == std::string::npos) {
        // An empty string also ends up here, since a search in it finds no character.
        return nullptr;
    }
    auto representation = std::make_shared<FakeRepresentation>(type);
    // The file path is stored apart from the answer to path requests, which is not set here.
    representation->filePath = path;
    return representation;
}

} // namespace host_test

namespace host_test {

namespace {

// Metadata of another kind gives default audio metadata instead of an exception, so a call with it
// can still be recorded.
orvexLumoLib::AudioStockElementMetadata audio(const orvexLumoLib::StockElementMetadata& metadata) {
    const auto* found = dynamic_cast<const orvexLumoLib::AudioStockElementMetadata*>(&metadata);
    return found ? *found : orvexLumoLib::AudioStockElementMetadata();
}

} // namespace

FakeHostSdk::~FakeHostSdk() {
    // Destroying a std::thread that was not joined ends the program, so held tasks are let through
    // and joined before the members go.
    runHeldTasks();
}

// Opens the gate and waits until the held tasks have finished. The gate stays in place, so later
// tasks still get a thread and are joined by the next call or by the destructor.
void FakeHostSdk::runHeldTasks() {
    std::vector<std::thread> held;
    std::shared_ptr<testsupport::Signal> gate;
    {
        const std::lock_guard lock(_mutex);
        // Taken out under the lock but joined outside it, because a running task may call back
        // into this object and need the lock.
        held.swap(_heldTasks);
        gate = _mainQueueGate;
    }
    if (gate) {
        // Has to come before the joins, which would otherwise wait for tasks that are still
        // stopped at the gate.
        gate->set();
    }
    for (std::thread& task : held) {
        task.join();
    }
}

void FakeHostSdk::holdMainQueue() {
    const std::lock_guard lock(_mutex);
    // A held task keeps the gate it was started with, so held tasks have to be run before this is
    // called again.
    _mainQueueGate = std::make_shared<testsupport::Signal>();
}

// Without a gate the task runs on the calling thread and is done when this returns. With one it
// gets its own thread, which waits at the gate, and the call returns at once. Both report true.
bool FakeHostSdk::runOnMainQueueOf(const orvexLumoLib::Library&, std::function<void()> task) {
    {
        const std::lock_guard lock(_mutex);
        if (_mainQueueGate) {
            _heldTasks.emplace_back([gate = _mainQueueGate, task = std::move(task)] {
                gate->wait();
                task();
            });
            // Tells a waiting test that a task has arrived, so it need not guess when the caller
            // has got this far.
            taskHeld.set();
            return true;
        }
    }
    // Run after the lock is released, so the task may itself queue more work here.
    task();
    return true;
}

FakeHostSdk::ElementResult FakeHostSdk::addStockAudioElementThreeReps(
    orvexLumoLib::Library& library, const std::string& name, const std::string& type,
    orvexLumoLib::StockLicenseKind licenseKind, const orvexLumoLib::StockRepresentationData& licensed,
    const orvexLumoLib::StockRepresentationData& assetUrl,
    const orvexLumoLib::StockRepresentationData& localFile,
    const orvexLumoLib::StockElementTrackingData& tracking,
    const orvexLumoLib::StockElementMetadata& licensedMetadata,
    const orvexLumoLib::StockElementMetadata& assetUrlMetadata, ElementCallback callback) {
    StockCall call;
    call.sources = 3;
    call.licenseKind = licenseKind;
    // The order is licensed, asset address, local file, and the types below follow it, so index 2
    // is the local file in both lists.
    call.urls = {licensed.url, assetUrl.url, localFile.url};
    call.types = {licensed.type, assetUrl.type, localFile.type};
    // A cast to a reference throws std::bad_cast on tracking data of another kind, where the
    // metadata helper falls back to defaults.
    call.tracking = dynamic_cast<const orvexLumoLib::AudioStockElementTrackingData&>(tracking);
    // Two entries for three sources, because no metadata is passed for the local file.
    call.metadata = {audio(licensedMetadata), audio(assetUrlMetadata)};
    return answerStock(library, name, type, std::move(call), std::move(callback));
}

FakeHostSdk::ElementResult FakeHostSdk::addStockAudioElementTwoReps(
    orvexLumoLib::Library& library, const std::string& name, const std::string& type,
    const orvexLumoLib::StockRepresentationData& assetUrl,
    const orvexLumoLib::StockRepresentationData& localFile,
    const orvexLumoLib::StockElementTrackingData& tracking,
    const orvexLumoLib::StockElementMetadata& assetUrlMetadata, ElementCallback callback) {
    StockCall call;
    // There is no licensed source here, so index 0 is the asset address and licenseKind keeps the
    // value a new StockCall has.
    call.sources = 2;
    call.urls = {assetUrl.url, localFile.url};
    call.types = {assetUrl.type, localFile.type};
    call.tracking = dynamic_cast<const orvexLumoLib::AudioStockElementTrackingData&>(tracking);
    call.metadata = {audio(assetUrlMetadata)};
    return answerStock(library, name, type, std::move(call), std::move(callback));
}

FakeHostSdk::ElementResult FakeHostSdk::answerStock(orvexLumoLib::Library& library, const std::string& name,
                                                    const std::string& type, StockCall call,
                                                    ElementCallback callback) {
    call.library = library.id();
    call.name = name;
    call.type = type;
    {
        std::lock_guard lock(_mutex);
        // Recorded before the error is looked at, so tests can check the arguments of failed calls
        // too.
        _stockCalls.push_back(call);
    }
    if (stockError) {
        return answer<std::shared_ptr<orvexLumoLib::Element>>(stockError, std::move(callback));
    }
    // Throws std::bad_cast for a library that is not a fake one.
    auto& fakeLibrary = dynamic_cast<FakeLibrary&>(library);
    // The id is the same for each call, and the addresses and types go into the call record, not
    // into the element.
    std::shared_ptr<orvexLumoLib::Element> element = fakeLibrary.addFakeElement("stock-1", type, name);
    // Answered on another thread, as the SDK's callback queue would.
    auto open = std::make_shared<testsupport::Signal>();
    // Opened before it is passed on, so it moves the answer to another thread without adding a
    // wait.
    open->set();
    return answer(ValueOrError<std::shared_ptr<orvexLumoLib::Element>>(element), std::move(callback), open);
}

std::vector<FakeHostSdk::StockCall> FakeHostSdk::stockCalls() const {
    std::lock_guard lock(_mutex);
    // A copy made under the lock, so the caller's list does not change when further calls are
    // recorded.
    return _stockCalls;
}

} // namespace host_test
