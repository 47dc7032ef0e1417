// A new local representation with the content of an existing one, for the replacement of a stored
// representation's children: a file is copied to a new name in the temporary folder and handed to the
// service to move; an address or a link is made again; a composite gets copies of its children.

#include "manager/SharedData.h"
#include "queues/MainQueueExecution.h"
#include "representation/RepresentationImpl.h"

#include <OrvexMox/FileSystemUtilities.h>
#include <OrvexMox/PathUtilities.h>

namespace _orvexLumoLib {

namespace {

using CopyResult = orvexLumoLib::ValueOrError<std::shared_ptr<orvexLumoLib::Representation>>;

std::shared_ptr<orvexLumoLib::Representation> made(std::shared_ptr<orvexLumoLib::Representation> copy,
                                                   const ErrorPtr& error) {
    if (!copy) {
        throw error ? error : predefinedError(kErrorNone);
    }
    return copy;
}

} // namespace

CopyResult RepresentationInternal::makeLocalCopy(bool withChildren) {
    try {
        const std::string mediaType = type();
        const bool full = isFullSize();
        const uint64_t copyWidth = width();
        const uint64_t copyHeight = height();
        ErrorPtr error;
        std::shared_ptr<orvexLumoLib::Representation> copy;
        if (isFileBased()) {
            auto answer = contentPath();
            const auto path = answer.get();
            const std::string address = url();
            if (path.isValid()) {
                const std::string target = OrvexMox::PathUtilities::appendPathExtension(
                    OrvexMox::FileSystemUtilities::generateUniqueTemporaryPath(),
                    OrvexMox::PathUtilities::pathExtension(path.value()));
                if (!OrvexMox::FileSystemUtilities::copyFileAtPath(path.value(), target, &error)) {
                    throw error ? error : predefinedError(kErrorNone);
                }
                copy = made(RepresentationImpl::createFromFilePath(mediaType.c_str(), target.c_str(), full,
                                                                   true, copyWidth, copyHeight, &error),
                            error);
            } else if (!address.empty()) {
                copy = made(RepresentationImpl::createFromFilePath(mediaType.c_str(), address.c_str(), full,
                                                                   false, copyWidth, copyHeight, &error),
                            error);
            } else {
                throw path.error();
            }
        } else if (isExternalLink()) {
            copy = made(RepresentationImpl::createFromUrl(mediaType.c_str(), url().c_str(), full, copyWidth,
                                                          copyHeight, &error),
                        error);
        } else {
            copy = made(RepresentationImpl::createComposite(mediaType.c_str(), &error), error);
        }
        const auto copyInternal = _orvexLumoLib::representationInternal(copy);
        // The copy works on the queues of the representation it copies.
        copyInternal->setSharedData(currentSharedData());

        if (withChildren && !copyInternal->isFileBased() && !copyInternal->isExternalLink()) {
            std::vector<std::shared_ptr<orvexLumoLib::Representation>> childCopies;
            for (const auto& child : children()) {
                auto childCopy = _orvexLumoLib::representationInternal(child)->makeLocalCopy(true);
                if (!childCopy.isValid()) {
                    return childCopy;
                }
                childCopies.push_back(std::move(childCopy).value());
            }
            if (!childCopies.empty()) {
                auto placed = copy->setChildren(childCopies).get();
                if (!placed.isValid()) {
                    return CopyResult(placed.error());
                }
            }
        }
        // The whole map, keys without a '#' too: the copy has the same custom data as its source.
        executeTask(currentSharedData()->mainQueue,
                    [source = omtqPointer(), target = copyInternal->omtqPointer()] {
                        target->customDataMap = source->customDataMap;
                    });
        return CopyResult(copy);
    } catch (...) {
        return CopyResult(Detail::errorOfCurrentException());
    }
}

} // namespace _orvexLumoLib
