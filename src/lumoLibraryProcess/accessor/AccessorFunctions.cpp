/*
 * Offers the accessor's operations as free functions, so that callers need not hold the accessor
 * itself. Apart from initializeAccessorAPI, which goes to the manager, a call takes a holder,
 * either the process-wide manager's or one passed in, and has a small lambda run on the accessor
 * inside it. Without an accessor a query gives its fallback answer and a command does nothing.
 * Where both forms exist, the process-wide one forwards to the holder one, so the fallback is
 * written once.
 */
#include "accessor/AccessorAPIImpl.h"

#include <orvexLumoLib/AccessorAPI.h>

namespace orvexLumoLib::accessorAPI {

namespace {

using _orvexLumoLib::AccessorAPIImpl;

// The process-wide manager's holder; an empty one when there is none.
const Manager::AccessorAPIHolder& processHolder() {
    // A reference has to be returned even without a manager, so the empty holder is static and
    // outlives the call.
    static const Manager::AccessorAPIHolder none;
    const auto manager = Manager::sharedInstance();
    const Manager::AccessorAPIHolder* holder = manager ? manager->accessorAPI() : nullptr;
    return holder ? *holder : none;
}

// The call's answer from the holder's accessor; `otherwise` when there is none.
template <class Answer, class Call>
Answer through(const Manager::AccessorAPIHolder* holder, Answer otherwise, Call call) {
    // Tests the pointer and then the holder behind it, so the double dereference is reached only
    // with an accessor present.
    if (holder && *holder) {
        return call(**holder);
    }
    return otherwise;
}

// For calls without a result; leaving out the fallback argument selects this overload.
template <class Call>
void through(const Manager::AccessorAPIHolder* holder, Call call) {
    if (holder && *holder) {
        call(**holder);
    }
}

} // namespace

void initializeAccessorAPI(std::string folder, Manager::ApplicationExtensions applicationExtensions,
                           Manager::ElementsChangedCallback onElementsChanged,
                           Manager::EditElementCallback onEditElement, ResultCallback<bool> callback) {
    // Goes to the manager because the accessor's own initialize also wants a lookup file path and
    // the shared data, which callers here do not supply.
    if (const auto manager = Manager::sharedInstance()) {
        manager->initializeAccessorAPI(std::move(folder), std::move(applicationExtensions),
                                       std::move(onElementsChanged), std::move(onEditElement),
                                       std::move(callback));
    }
}

// Stops the accessor but does not destroy it: the holder still has it, and its state goes back to
// not initialised, from which it can be initialised again.
void shutdown() {
    through(&processHolder(), [](AccessorAPIImpl& accessor) { accessor.shutdown(); });
}

// Also false when there is no accessor at all.
bool isInitialized() {
    return through(&processHolder(), false,
                   [](AccessorAPIImpl& accessor) { return accessor.isInitialized(); });
}

bool hasElement(const std::string& reference) {
    return through(&processHolder(), false,
                   [&](AccessorAPIImpl& accessor) { return accessor.hasElement(reference); });
}

std::string knownElementReference(const std::string& reference) {
    // The holder as first argument selects the overload further down, so this is not a call to
    // itself.
    return knownElementReference(processHolder(), reference);
}

std::string elementName(const std::string& reference, bool& found) {
    return elementName(processHolder(), reference, found);
}

std::string elementPath(const std::string& reference) {
    return elementPath(processHolder(), reference);
}

std::string elementType(const std::string& reference) {
    return elementType(processHolder(), reference);
}

std::string elementStockId(const std::string& reference) {
    return elementStockId(processHolder(), reference);
}

std::string elementStockLicense(const std::string& reference) {
    return elementStockLicense(processHolder(), reference);
}

double elementModified(const std::string& reference) {
    // The fallback's type becomes the return type of the helper, so it is written 0.0: with 0, an
    // answer of 12.75 would be cut to 12.
    return through(&processHolder(), 0.0,
                   [&](AccessorAPIImpl& accessor) { return accessor.elementModified(reference); });
}

bool isStockElement(const std::string& reference) {
    return through(&processHolder(), false,
                   [&](AccessorAPIImpl& accessor) { return accessor.isStockElement(reference); });
}

bool hasStockLicense(const std::string& reference) {
    return through(&processHolder(), false,
                   [&](AccessorAPIImpl& accessor) { return accessor.hasStockLicense(reference); });
}

bool isLocalElement(const std::string& reference) {
    return through(&processHolder(), false,
                   [&](AccessorAPIImpl& accessor) { return accessor.isLocalElement(reference); });
}

std::string libraryName(const std::string& reference, bool& found) {
    return libraryName(processHolder(), reference, found);
}

void watchElement(const std::string& reference) {
    through(&processHolder(), [&](AccessorAPIImpl& accessor) { accessor.watchElement(reference); });
}

void unwatchElement(const std::string& reference) {
    through(&processHolder(), [&](AccessorAPIImpl& accessor) { accessor.unwatchElement(reference); });
}

void setApplicationExtensions(Manager::ApplicationExtensions extensions) {
    setApplicationExtensions(processHolder(), std::move(extensions));
}

std::string knownElementReference(const Manager::AccessorAPIHolder& holder, const std::string& reference) {
    // Needs a std::string as fallback, not a bare literal: a literal would make the answer type a
    // character pointer, to which the accessor's string does not convert.
    return through(&holder, std::string(),
                   [&](AccessorAPIImpl& accessor) { return accessor.knownElementReference(reference); });
}

std::string elementName(const Manager::AccessorAPIHolder& holder, const std::string& reference, bool& found) {
    // Set first because the lambda does not run without an accessor, and the caller's old value
    // would otherwise stand.
    found = false;
    return through(&holder, std::string(),
                   [&](AccessorAPIImpl& accessor) { return accessor.elementName(reference, found); });
}

std::string elementPath(const Manager::AccessorAPIHolder& holder, const std::string& reference) {
    return through(&holder, std::string(),
                   [&](AccessorAPIImpl& accessor) { return accessor.elementPath(reference); });
}

std::string elementType(const Manager::AccessorAPIHolder& holder, const std::string& reference) {
    return through(&holder, std::string(),
                   [&](AccessorAPIImpl& accessor) { return accessor.elementType(reference); });
}

std::string elementStockId(const Manager::AccessorAPIHolder& holder, const std::string& reference) {
    return through(&holder, std::string(),
                   [&](AccessorAPIImpl& accessor) { return accessor.elementStockId(reference); });
}

std::string elementStockLicense(const Manager::AccessorAPIHolder& holder, const std::string& reference) {
    return through(&holder, std::string(),
                   [&](AccessorAPIImpl& accessor) { return accessor.elementStockLicense(reference); });
}

std::string libraryName(const Manager::AccessorAPIHolder& holder, const std::string& reference, bool& found) {
    // Cleared up front as in elementName, so a true left from an earlier call cannot pass for an
    // answer.
    found = false;
    return through(&holder, std::string(),
                   [&](AccessorAPIImpl& accessor) { return accessor.libraryName(reference, found); });
}

void setApplicationExtensions(const Manager::AccessorAPIHolder& holder,
                              Manager::ApplicationExtensions extensions) {
    // The lambda runs at most once and before the helper returns, so it can move from the
    // parameter it captured by reference.
    through(&holder,
            [&](AccessorAPIImpl& accessor) { accessor.setApplicationExtensions(std::move(extensions)); });
}

} // namespace orvexLumoLib::accessorAPI
