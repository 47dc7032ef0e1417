#pragma once

/// The accessor interface as an application uses it: elements named by their element references
/// ("cloud-asset://<domain><path>/<library id>;node=<element id>"), the watch list whose changes reach
/// the elements-changed callback, and the file extensions the application opens per element type. The
/// accessor is started by the manager's `initializeAccessorAPI`; before that every query gives its
/// answer for a missing element.
///
/// The first forms reach the accessor of the process-wide manager, the others the accessor a holder
/// owns (`Manager::accessorAPI`). Any thread may call them; none waits for the library process.

#include <orvexLumoLib/Manager.h>
#include <string>

namespace orvexLumoLib::accessorAPI {

/// Starts the process-wide manager's accessor without waiting for it; `callback`, when given, hears the
/// outcome (code 14 at once when the manager is not initialised).
void initializeAccessorAPI(std::string folder, Manager::ApplicationExtensions applicationExtensions,
                           Manager::ElementsChangedCallback onElementsChanged,
                           Manager::EditElementCallback onEditElement, ResultCallback<bool> callback = {});
void shutdown();
bool isInitialized();

bool hasElement(const std::string& reference);
/// The reference itself when its library holds the element; else "".
std::string knownElementReference(const std::string& reference);
std::string elementName(const std::string& reference, bool& found);
/// The full local path of the element's file that this application opens; "" when there is none.
std::string elementPath(const std::string& reference);
std::string elementType(const std::string& reference);
std::string elementStockId(const std::string& reference);
std::string elementStockLicense(const std::string& reference);
double elementModified(const std::string& reference);
bool isStockElement(const std::string& reference);
bool hasStockLicense(const std::string& reference);
bool isLocalElement(const std::string& reference);
std::string libraryName(const std::string& reference, bool& found);

/// Counted: a reference watched twice stays watched until it is unwatched twice.
void watchElement(const std::string& reference);
void unwatchElement(const std::string& reference);
/// Per element type, the extensions (without the dot, any case) of the files the application opens.
void setApplicationExtensions(Manager::ApplicationExtensions extensions);

std::string knownElementReference(const Manager::AccessorAPIHolder& holder, const std::string& reference);
std::string elementName(const Manager::AccessorAPIHolder& holder, const std::string& reference, bool& found);
std::string elementPath(const Manager::AccessorAPIHolder& holder, const std::string& reference);
std::string elementType(const Manager::AccessorAPIHolder& holder, const std::string& reference);
std::string elementStockId(const Manager::AccessorAPIHolder& holder, const std::string& reference);
std::string elementStockLicense(const Manager::AccessorAPIHolder& holder, const std::string& reference);
std::string libraryName(const Manager::AccessorAPIHolder& holder, const std::string& reference, bool& found);
void setApplicationExtensions(const Manager::AccessorAPIHolder& holder,
                              Manager::ApplicationExtensions extensions);

} // namespace orvexLumoLib::accessorAPI
