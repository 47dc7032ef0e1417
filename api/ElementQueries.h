#pragma once

// The element lookups and the content paths that the element and capsule functions share.

#include <LumoLibManager/Types.h>
#include <memory>
#include <optional>
#include <orvexLumoLib/Element.h>
#include <string>

namespace LumoLibManager::detail {

/// The element of the library; null when either is not found or an answer is late.
std::shared_ptr<orvexLumoLib::Element> getElement(const std::string& libraryId, const std::string& elementId);

/// Fills `data` from the element: Success, or UnknownError (record unchanged) for no element or a late
/// answer.
ErrorCode toLibraryElementData(const std::shared_ptr<const orvexLumoLib::Element>& element,
                               LibraryElementData& data);

/// The local path of the representation's content, once the SDK gives one in time and it names an
/// absolute local path: the host opens what it is given.
std::optional<std::string>
localContentPath(const std::shared_ptr<orvexLumoLib::Representation>& representation);

/// The same path with every forward slash a backslash.
std::string toWindowsPath(std::string path);

} // namespace LumoLibManager::detail
