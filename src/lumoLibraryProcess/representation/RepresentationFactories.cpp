// The factories of new local representations: from an address, from a file path or a file's address,
// and composites. They check their arguments on the calling thread, take a local id only once every
// check has passed, and work with the process-wide manager's shared data.

#include "foundation/ArgumentValidation.h"
#include "foundation/Identifiers.h"
#include "manager/ManagerInternal.h"
#include "representation/RepresentationImpl.h"

namespace _orvexLumoLib {

namespace {

// Fetches the shared data again on each call, so a representation starts with whatever the manager
// holds at that moment; setSharedData can replace it later.
std::shared_ptr<SharedData> managerSharedData() {
    return ManagerInternal::sharedInstance()->currentSharedData();
}

// Has the factories' return type, so a refusal is a single return statement. A caller that passed
// no error slot gets the null alone.
std::shared_ptr<orvexLumoLib::Representation> failed(ErrorPointer error, ErrorPointer* out) {
    if (out) {
        *out = std::move(error);
    }
    return nullptr;
}

// The two flags fix the kind for good: external link, file based, or neither for a composite. The
// relationship starts as kInvalid, which the JSON writer leaves out of the body.
std::shared_ptr<RepresentationImpl> makeLocal(std::string type, std::string path, std::string url,
                                              bool fileBased, bool externalLink, bool fullSize,
                                              uint64_t width, uint64_t height) {
    return std::make_shared<RepresentationImpl>(managerSharedData(), generateLocalId(), std::move(type),
                                                std::move(path), std::move(url), fileBased, externalLink,
                                                fullSize, width, height, orvexLumoLib::kInvalid, true);
}

} // namespace

std::shared_ptr<orvexLumoLib::Representation>
RepresentationImpl::createFromUrl(const char* type, const char* url, bool isFullSize, uint64_t width,
                                  uint64_t height, std::shared_ptr<OrvexMox::Error>* error) {
    std::string checkedType;
    std::string checkedUrl;
    ErrorPointer failure;
    // The type is checked first, and a bad type ends the test before the address is looked at, so
    // the error is that of the first check that failed.
    if (!validateTypeArgument(type, &checkedType, &failure) ||
        !validateUrlArgument(url, &checkedUrl, &failure)) {
        // A check that returned false without filling in an error still gives the caller one to
        // read.
        return failed(failure ? failure : predefinedError(kErrorInvalidArgument), error);
    }
    return makeLocal(std::move(checkedType), {}, std::move(checkedUrl), false, true, isFullSize, width,
                     height);
}

std::shared_ptr<orvexLumoLib::Representation>
RepresentationImpl::createFromFilePath(const char* type, const char* urlOrFilePath, bool isFullSize,
                                       bool moveFile, uint64_t width, uint64_t height,
                                       std::shared_ptr<OrvexMox::Error>* error) {
    std::string checkedType;
    std::string location;
    bool isFilePath = false;
    ErrorPointer failure;
    if (!validateTypeArgument(type, &checkedType, &failure) ||
        !validateUrlOrFilePathArgument(urlOrFilePath, &isFilePath, &location, &failure)) {
        return failed(failure ? failure : predefinedError(kErrorInvalidArgument), error);
    }
    // With an address the object has a url and no path, and externalLink stays false, so its JSON
    // source holds "url" without "createLink".
    if (!isFilePath) {
        // The service fetches the file from its address; nothing local can be moved.
        return makeLocal(std::move(checkedType), {}, std::move(location), true, false, isFullSize, width,
                         height);
    }
    // The path is kept with forward slashes and the url stays empty; the JSON writer looks at the
    // path first.
    auto representation = makeLocal(std::move(checkedType), std::move(toForwardSlashes(location)), {}, true,
                                    false, isFullSize, width, height);
    // The constructor has no parameter for this, so it is set here, before the caller receives the
    // object. When true, it adds "moveFile" to the JSON source.
    representation->moveFile = moveFile;
    return representation;
}

std::shared_ptr<orvexLumoLib::Representation>
RepresentationImpl::createComposite(const char* type, std::shared_ptr<OrvexMox::Error>* error) {
    std::string checkedType;
    ErrorPointer failure;
    if (!validateTypeArgument(type, &checkedType, &failure)) {
        return failed(failure ? failure : predefinedError(kErrorInvalidArgument), error);
    }
    // With both flags false the JSON writer emits a "children" array in place of a source and
    // sizes, so the zeros here are not sent.
    return makeLocal(std::move(checkedType), {}, {}, false, false, false, 0, 0);
}

} // namespace _orvexLumoLib
