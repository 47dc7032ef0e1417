#pragma once

// The element lookups and the content paths that the element and capsule functions share.

#include "HostCallbacks.h"
#include "HostWaits.h"

#include <LumoLibManager/Types.h>
#include <memory>
#include <optional>
#include <orvexLumoLib/Element.h>
#include <string>

namespace LumoLibManager::detail {

// These block on the SDK's main queue: for the host layer's workers, or for threads that may wait.

/// The element of the library; null when either is not found or an answer comes after `deadline`.
std::shared_ptr<orvexLumoLib::Element> getElement(const std::string& libraryId, const std::string& elementId,
                                                  const Deadline& deadline);

/// Fills `data` from the element: Success, or UnknownError (record unchanged) for no element.
ErrorCode toLibraryElementData(const std::shared_ptr<const orvexLumoLib::Element>& element,
                               LibraryElementData& data);

/// Answers the host's callback with the element's record (or UnknownError for no element) on the SDK's
/// callback queue, without holding the thread that calls it while the record is read.
void answerElementData(const std::shared_ptr<const orvexLumoLib::Element>& element,
                       const OnceCallback<ElementDataCallback>& answer);

/// The local path of the representation's content, once the SDK gives one in time and it names an
/// absolute local path: the host opens what it is given.
std::optional<std::string>
localContentPath(const std::shared_ptr<orvexLumoLib::Representation>& representation,
                 const Deadline& deadline);

/// The path as the host's platform spells it: on Windows every forward slash a backslash, elsewhere
/// unchanged, so that a native host opens what it is given.
std::string hostPath(std::string path);

} // namespace LumoLibManager::detail
