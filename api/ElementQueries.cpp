#include "ElementQueries.h"

#include "ExportBoundary.h"
#include "HostSdk.h"
#include "HostWaits.h"
#include "LibraryQueries.h"
#include "representation/ContentPathAnswer.h"

#include <LumoLibManager/LumoLibManager.h>
#include <algorithm>
#include <orvexLumoLib/Error.h>
#include <utility>
#include <vector>

namespace LumoLibManager::detail {

namespace {

using orvexLumoLib::Element;
using orvexLumoLib::Library;
using orvexLumoLib::Representation;
using orvexLumoLib::ValueOrError;

using Representations = std::vector<std::shared_ptr<Representation>>;

// The first of the representations whose content path can be had, as the host is given it.
std::string firstWindowsPath(const Representations& representations) {
    for (const std::shared_ptr<Representation>& representation : representations) {
        if (std::optional<std::string> path = localContentPath(representation)) {
            return toWindowsPath(std::move(*path));
        }
    }
    return {};
}

// The content path of the element's primary representation, as the SDK gives it, for the host's callback.
void answerPrimaryPath(const std::shared_ptr<Element>& element, const OnceCallback<PathCallback>& answer) {
    const std::shared_ptr<Representation> primary =
        element ? runBounded([element] { return element->primaryRepresentation(); }).value_or(nullptr)
                : nullptr;
    if (!primary) {
        answer(ElementNotFound, std::string());
        return;
    }
    primary->contentPath(nullptr, [answer](const ValueOrError<std::string>& path) {
        guardExport(
            [&] {
                if (!path.isValid()) {
                    answer(ValueOrErrorToErrorCode(path), std::string());
                } else if (!_orvexLumoLib::isAbsoluteLocalPath(path.value())) {
                    const ValueOrError<std::string> refused(_orvexLumoLib::createErrorWithMessage(
                        _orvexLumoLib::kErrorUnexpectedHTTPResponse,
                        "The service's answer names no absolute local path", nullptr));
                    answer(ValueOrErrorToErrorCode(refused), std::string());
                } else {
                    answer(Success, path.value());
                }
            },
            [&](ErrorCode code) { answer(code, std::string()); });
    });
}

// What `read` gives of the library's element; the empty text without the element or on any failure.
template <typename Reader>
std::string readElement(const std::string& libraryId, const std::string& elementId, Reader&& read) noexcept {
    return guardText([&] {
        const std::shared_ptr<Element> element = getElement(libraryId, elementId);
        return element ? read(element) : std::string();
    });
}

} // namespace

std::shared_ptr<Element> getElement(const std::string& libraryId, const std::string& elementId) {
    const std::shared_ptr<Library> library = getLibrary(libraryId);
    if (!library) {
        return nullptr;
    }
    return waitForResult(library->element(elementId.c_str())).value_or(nullptr);
}

ErrorCode toLibraryElementData(const std::shared_ptr<const Element>& element, LibraryElementData& data) {
    if (!element) {
        return UnknownError;
    }
    std::optional<LibraryElementData> read = runBounded([element] {
        return LibraryElementData{element->id(),   element->elementRef(),  element->name(),
                                  element->type(), element->createdDate(), element->modifiedDate()};
    });
    if (!read) {
        return UnknownError;
    }
    data = std::move(*read);
    return Success;
}

std::optional<std::string> localContentPath(const std::shared_ptr<Representation>& representation) {
    if (!representation) {
        return std::nullopt;
    }
    std::optional<std::string> path = waitForResult(representation->contentPath());
    if (!path || !_orvexLumoLib::isAbsoluteLocalPath(*path)) {
        return std::nullopt;
    }
    return path;
}

std::string toWindowsPath(std::string path) {
    // A '/' byte never occurs inside a multi-byte UTF-8 sequence, so the text needs no conversion.
    std::replace(path.begin(), path.end(), '/', '\\');
    return path;
}

} // namespace LumoLibManager::detail

namespace LumoLibManager {

using namespace detail;

void GetElementIDsForElementType(const std::string& libraryId, const std::string& elementType,
                                 std::vector<std::string>& ids) {
    guardExport([&] { GetElementIDsForElementTypes(libraryId, {elementType}, ids); });
}

void GetElementIDsForElementTypes(const std::string& libraryId, const std::set<std::string>& elementTypes,
                                  std::vector<std::string>& ids) {
    guardExport([&] {
        const std::shared_ptr<orvexLumoLib::Library> library = getLibrary(libraryId);
        if (!library) {
            return;
        }
        std::optional<orvexLumoLib::Library::Elements> elements = waitForResult(library->elements({}));
        if (!elements) {
            return;
        }
        const std::optional<std::vector<std::string>> found =
            runBounded([elements = std::move(*elements), elementTypes] {
                std::vector<std::string> matching;
                for (const auto& element : elements) {
                    if (element && elementTypes.count(element->type()) != 0) {
                        matching.push_back(element->id());
                    }
                }
                return matching;
            });
        if (found) {
            ids.insert(ids.end(), found->begin(), found->end());
        }
    });
}

std::string GetElementName(const std::string& libraryId, const std::string& elementId) {
    return readElement(libraryId, elementId, [](const std::shared_ptr<orvexLumoLib::Element>& element) {
        return runBounded([element] { return element->name(); }).value_or(std::string());
    });
}

std::string GetPrimaryPath(const std::string& libraryId, const std::string& elementId) {
    return readElement(libraryId, elementId, [](const std::shared_ptr<orvexLumoLib::Element>& element) {
        return firstWindowsPath(
            {runBounded([element] { return element->primaryRepresentation(); }).value_or(nullptr)});
    });
}

std::string GetAlternatePath(const std::string& libraryId, const std::string& elementId) {
    // A representation whose path cannot be had, or is empty, gives way to the next one.
    return readElement(libraryId, elementId, [](const std::shared_ptr<orvexLumoLib::Element>& element) {
        return firstWindowsPath(runBounded([element] {
                                    return element->alternateRepresentations();
                                }).value_or(Representations()));
    });
}

std::string GetRenditionPath(const std::string& libraryId, const std::string& elementId,
                             const std::string& mediaType) {
    return readElement(
        libraryId, elementId, [&mediaType](const std::shared_ptr<orvexLumoLib::Element>& element) {
            return firstWindowsPath(runBounded([element, mediaType] {
                                        Representations ofType;
                                        for (auto& rendition : element->renditionRepresentations()) {
                                            if (rendition && rendition->type() == mediaType) {
                                                ofType.push_back(std::move(rendition));
                                            }
                                        }
                                        return ofType;
                                    }).value_or(Representations()));
        });
}

void DownloadElementPrimaryRepresentation(const std::string& elementRef,
                                          const std::shared_ptr<PathCallback>& callback) {
    guardCallbackExport(
        callback,
        [&](const OnceCallback<PathCallback>& answer) {
            const std::shared_ptr<orvexLumoLib::Manager> manager = readyManager();
            if (!manager) {
                answer(UnknownError, std::string());
                return;
            }
            manager->element(
                elementRef.c_str(),
                [answer](const orvexLumoLib::ValueOrError<std::shared_ptr<orvexLumoLib::Element>>& element) {
                    guardExport(
                        [&] { answerPrimaryPath(element.isValid() ? element.value() : nullptr, answer); },
                        [&](ErrorCode) { answer(ElementNotFound, std::string()); });
                });
        },
        // Whatever fails before a path is asked for is the element's step.
        [](const OnceCallback<PathCallback>& answer, ErrorCode) { answer(ElementNotFound, std::string()); });
}

void FindStockElement(const std::string& libraryId, const std::string& url,
                      const std::shared_ptr<ElementDataCallback>& callback) {
    guardCallbackExport(
        callback,
        [&](const OnceCallback<ElementDataCallback>& answer) {
            const std::shared_ptr<const orvexLumoLib::Library> library = getLibrary(libraryId);
            if (!library) {
                answer(LibraryNotFound, LibraryElementData());
                return;
            }
            if (url.empty()) {
                // Every element with a file representation has an empty address: none is the one asked for.
                answer(ElementNotFound, LibraryElementData());
                return;
            }
            auto holdsAddress = [url](const std::shared_ptr<const orvexLumoLib::Element>& element) {
                try {
                    return element &&
                           !element
                                ->representations(
                                    [&url](const std::shared_ptr<const Representation>& representation) {
                                        return representation && representation->url() == url;
                                    })
                                .empty();
                } catch (...) {
                    return false; // an element that cannot be read does not hold the address
                }
            };
            library->elements(
                holdsAddress, [answer](const ValueOrError<orvexLumoLib::Library::ConstElements>& found) {
                    guardExport(
                        [&] {
                            if (!found.isValid()) {
                                answer(ValueOrErrorToErrorCode(found), LibraryElementData());
                            } else if (found.value().empty()) {
                                answer(ElementNotFound, LibraryElementData());
                            } else {
                                LibraryElementData data;
                                const ErrorCode code = toLibraryElementData(found.value().front(), data);
                                answer(code, data);
                            }
                        },
                        [&](ErrorCode code) { answer(code, LibraryElementData()); });
                });
        },
        [](const OnceCallback<ElementDataCallback>& answer, ErrorCode code) {
            answer(code, LibraryElementData());
        });
}

} // namespace LumoLibManager
