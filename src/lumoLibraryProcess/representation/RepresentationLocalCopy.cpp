// A new local representation with the content of an existing one, for the replacement of a stored
// representation's children: a file is copied to a new name in the temporary folder and handed to the
// service to move; an address or a link is made again; a composite gets copies of its children.
//
// The copy is a chain of steps that holds no thread while it waits: it reads the source on the main
// queue, asks the service for a file's path and goes on from the answer, copies the file on the
// background queue and finishes on the main queue.

#include "manager/SharedData.h"
#include "queues/AsyncRequestContextInternal.h"
#include "queues/QueueCallSupport.h"
#include "representation/RepresentationImpl.h"
#include "representation/RepresentationTreeWalk.h"
#include "representation/TemporaryCopies.h"

#include <OrvexMox/FileSystemUtilities.h>
#include <OrvexMox/PathUtilities.h>
#include <future>

namespace _orvexLumoLib {

namespace {

using CopyResult = orvexLumoLib::ValueOrError<std::shared_ptr<orvexLumoLib::Representation>>;
using PathResult = orvexLumoLib::ValueOrError<std::string>;
using SourcePointer = std::shared_ptr<RepresentationInternal>;

std::shared_ptr<orvexLumoLib::Representation> made(std::shared_ptr<orvexLumoLib::Representation> copy,
                                                   const ErrorPtr& error) {
    if (!copy) {
        throw error ? error : predefinedError(kErrorNone);
    }
    return copy;
}

// What the copy takes of its source, read on the main queue.
struct Source {
    SourcePointer representation;
    std::string mediaType;
    std::string address;
    bool fullSize = false;
    uint64_t width = 0;
    uint64_t height = 0;
};

// One copy and the copies of its children under way.
struct LocalCopy : std::enable_shared_from_this<LocalCopy> {
    Source source;
    bool withChildren = false;
    std::size_t depth = 0;
    RepresentationInternal::CopyCompletion done;
    std::shared_ptr<TemporaryCopies> temporaries;
    std::shared_ptr<orvexLumoLib::Representation> copy;
    RepresentationOmtqList children;
    std::vector<std::shared_ptr<orvexLumoLib::Representation>> childCopies;

    void fail(const ErrorPtr& error) { done(CopyResult(error)); }

    // Main queue. Runs `step`; what it throws ends the copy.
    template <class Step>
    void guarded(Step step) {
        try {
            step();
        } catch (...) {
            fail(Detail::errorOfCurrentException());
        }
    }

    void start() {
        guarded([&] {
            if (depth > kMaxRepresentationTreeDepth) {
                throw representationTreeTooDeep();
            }
            auto* omtq = source.representation->omtqPointer();
            source.mediaType = omtq->mediaType;
            source.address = omtq->storedUrl;
            source.fullSize = omtq->fullSize;
            source.width = omtq->storedWidth;
            source.height = omtq->storedHeight;
            if (omtq->fileBased) {
                omtq->_resolveContentPath(AsyncRequestContextImpl::create(),
                                          [self = shared_from_this()](const PathResult& path) {
                                              self->guarded([&] { self->fromPath(path); });
                                          });
                return;
            }
            ErrorPtr error;
            if (omtq->externalLink) {
                finish(made(RepresentationImpl::createFromUrl(source.mediaType.c_str(),
                                                              source.address.c_str(), source.fullSize,
                                                              source.width, source.height, &error),
                            error));
            } else {
                finish(made(RepresentationImpl::createComposite(source.mediaType.c_str(), &error), error));
            }
        });
    }

    // Main queue, with the service's answer for the file's local path.
    void fromPath(const PathResult& path) {
        if (!path.isValid()) {
            if (source.address.empty()) {
                throw path.error();
            }
            ErrorPtr error;
            finish(made(RepresentationImpl::createFromFilePath(source.mediaType.c_str(),
                                                               source.address.c_str(), source.fullSize, false,
                                                               source.width, source.height, &error),
                        error));
            return;
        }
        // The file is copied on the background queue, never on the main queue.
        const auto data = source.representation->currentSharedData();
        auto copyFile = [self = shared_from_this(), data, from = path.value()] {
            ErrorPtr error;
            std::shared_ptr<orvexLumoLib::Representation> fileCopy;
            try {
                const std::string target = OrvexMox::PathUtilities::appendPathExtension(
                    OrvexMox::FileSystemUtilities::generateUniqueTemporaryPath(),
                    OrvexMox::PathUtilities::pathExtension(from));
                if (self->temporaries) {
                    // Kept before the copy: a copy that fails half-way leaves a file too.
                    self->temporaries->keep(target);
                }
                if (!OrvexMox::FileSystemUtilities::copyFileAtPath(from, target, &error)) {
                    throw error ? error : predefinedError(kErrorNone);
                }
                const Source& s = self->source;
                fileCopy =
                    made(RepresentationImpl::createFromFilePath(s.mediaType.c_str(), target.c_str(),
                                                                s.fullSize, true, s.width, s.height, &error),
                         error);
            } catch (...) {
                error = Detail::errorOfCurrentException();
            }
            if (!data->mainQueue.enqueue([self, fileCopy, error] {
                    self->guarded([&] {
                        if (!fileCopy) {
                            throw error;
                        }
                        self->finish(fileCopy);
                    });
                })) {
                self->fail(predefinedError(kErrorNone));
            }
        };
        if (!data->backgroundQueue.enqueue(copyFile)) {
            throw predefinedError(kErrorNone);
        }
    }

    // Main queue: the copy is made; its custom data and, when asked, copies of the source's children.
    void finish(std::shared_ptr<orvexLumoLib::Representation> made) {
        copy = std::move(made);
        const auto copyInternal = _orvexLumoLib::representationInternal(copy);
        // The copy works on the queues of the representation it copies.
        copyInternal->setSharedData(source.representation->currentSharedData());
        // The whole map, keys without a '#' too: the copy has the same custom data as its source.
        copyInternal->omtqPointer()->customDataMap = source.representation->omtqPointer()->customDataMap;
        if (withChildren && !copyInternal->isFileBased() && !copyInternal->isExternalLink()) {
            children = source.representation->omtqPointer()->childList;
        }
        copyNextChild();
    }

    void copyNextChild() {
        if (childCopies.size() == children.size()) {
            placeChildren();
            return;
        }
        auto next = std::make_shared<LocalCopy>();
        next->source.representation = children[childCopies.size()]->sharedInternal();
        next->withChildren = true;
        next->depth = depth + 1;
        next->temporaries = temporaries;
        next->done = [self = shared_from_this()](const CopyResult& result) {
            self->guarded([&] {
                if (!result.isValid()) {
                    throw result.error();
                }
                self->childCopies.push_back(result.value());
                self->copyNextChild();
            });
        };
        if (!next->source.representation) {
            throw predefinedError(kErrorLogicalError);
        }
        next->start();
    }

    void placeChildren() {
        if (!childCopies.empty()) {
            _orvexLumoLib::representationInternal(copy)->omtqPointer()->_setChildrenOfNewLocal(childCopies);
        }
        done(CopyResult(copy));
    }
};

} // namespace

void RepresentationInternal::makeLocalCopyThen(bool withChildren, CopyCompletion done,
                                               std::shared_ptr<TemporaryCopies> temporaries) {
    auto job = std::make_shared<LocalCopy>();
    job->source.representation = sharedInternal();
    job->withChildren = withChildren;
    job->done = std::move(done);
    job->temporaries = std::move(temporaries);
    if (!job->source.representation) {
        job->fail(predefinedError(kErrorLogicalError));
        return;
    }
    job->start();
}

CopyResult RepresentationInternal::makeLocalCopy(bool withChildren) {
    auto promise = std::make_shared<std::promise<CopyResult>>();
    auto future = promise->get_future();
    auto self = sharedInternal();
    const auto data = currentSharedData();
    if (!self || !data) {
        return CopyResult(predefinedError(kErrorLogicalError));
    }
    auto start = [self, withChildren, promise] {
        self->makeLocalCopyThen(withChildren,
                                [promise](const CopyResult& result) { promise->set_value(result); });
    };
    if (!data->mainQueue.enqueue(start)) {
        return CopyResult(predefinedError(kErrorNone));
    }
    return Detail::waitForResult(future);
}

} // namespace _orvexLumoLib
