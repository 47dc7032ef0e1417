#pragma once

// Element references, "cloud-asset://<domain><library path>/<library id>;node=<element id>", and the
// element keys, "<library id>;node=<element id>", under which the accessor files elements.

#include <orvexLumoLib/ValueOrError.h>
#include <string>

namespace _orvexLumoLib {

// The library path of references whose library entry names none.
inline constexpr char kDefaultLibraryPath[] = "/assets/orvex-libraries";

std::string makeElementKey(const std::string& libraryId, const std::string& elementId);
// The reference of an element of a library entry; an empty path is the default path.
std::string makeElementReference(const std::string& domain, const std::string& path,
                                 const std::string& libraryId, const std::string& elementId);

// The reference's element key; the shared error of code 0 when the text is no element reference.
orvexLumoLib::ValueOrError<std::string> elementKeyFromReference(const std::string& reference);
// The library id and the element id of a reference; empty when the text is no element reference.
std::string libraryIdFromReference(const std::string& reference);
std::string nodeIdFromReference(const std::string& reference);

} // namespace _orvexLumoLib
