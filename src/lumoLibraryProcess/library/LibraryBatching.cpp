// Change batches: the nesting depth, the outstanding-batch counter, the swap between the simple and
// the batching request queue, and the answer of an outermost end or discard.
//
// A batch counts as open while its requests are collected (the depth is above 0). Once it has been
// sent it only keeps the library's records from being applied until its answer has been taken; every
// answer, an error included, closes it, so that one failed batch never leaves the library batching.

#include "http/HTTPRequestQueue.h"
#include "library/LibraryImpl.h"
#include "library/TrackedBatchQueue.h"
#include "manager/SharedData.h"
#include "queues/MainQueueExecution.h"
#include "queues/MainQueuePosting.h"

#include <orvexLumoLib/Error.h>
#include <utility>

namespace _orvexLumoLib {

using orvexLumoLib::ResultCallback;
using orvexLumoLib::ResultFuture;
using orvexLumoLib::ValueOrError;

namespace {

ValueOrError<BackEndLibraryInfo> libraryRecordOf(const RapidJsonOrError& answer) {
    if (!answer.isValid()) {
        return ValueOrError<BackEndLibraryInfo>(answer.error());
    }
    return BackEndLibraryInfo::createFromJson(answer.value());
}

// The batch's own answer arrives after every request's, on the same thread, and is taken on the main
// queue after the jobs those posted there: the refusals are known by then.
HTTPRequestQueue::Handler recordHandler(LibraryInternal::LibraryInfoHandler handler,
                                        std::shared_ptr<const BatchRefusals> refusals) {
    return [handler = std::move(handler), refusals = std::move(refusals)](RapidJsonOrError answer) {
        handler({libraryRecordOf(answer), refusals});
    };
}

} // namespace

ErrorPtr LibraryInternal::BatchAnswer::refusal() const {
    return refusals ? refusals->first() : nullptr;
}

bool LibraryInternal::_isBatchingChanges() const {
    return changeDepth != 0;
}

bool LibraryInternal::_toolkitIsReadOnly() const {
    return !sharedData->settings || !sharedData->settings->sharedStorageFlagB();
}

// --- Public operations -----------------------------------------------------------------------------------

std::shared_ptr<OrvexMox::Error> LibraryInternal::beginChanges() {
    try {
        return TReturnOnMainTQ(this, &LibraryInternal::_beginChanges);
    } catch (...) {
        return Detail::errorOfCurrentException();
    }
}

ResultFuture<bool> LibraryInternal::endChanges(ResultCallback<bool> callback) {
    auto promise = std::make_shared<ResultPromise<bool>>();
    auto future = promise->get_future();
    TRunOnMainTQ(this, &LibraryInternal::_endChanges<bool>, promise, std::move(callback), true, false);
    return future;
}

ResultFuture<bool> LibraryInternal::discardChanges(ResultCallback<bool> callback) {
    auto promise = std::make_shared<ResultPromise<bool>>();
    auto future = promise->get_future();
    TRunOnMainTQ(this, &LibraryInternal::_discardChanges<bool>, promise, std::move(callback), true);
    return future;
}

// --- Workers
// -------------------------------------------------------------------------------------------------

std::shared_ptr<OrvexMox::Error> LibraryInternal::_beginChanges() {
    try {
        _ensureUsable();
        _checkNotReadOnly();
        if (++changeDepth > 1) {
            return nullptr;
        }
        std::shared_ptr<OrvexMox::Error> error;
        try {
            error = _beginChangesOnBackEnd();
        } catch (...) {
            changeDepth = 0;
            throw;
        }
        ++outstandingBatches;
        return error;
    } catch (...) {
        return Detail::errorOfCurrentException();
    }
}

void LibraryInternal::_checkBatchOpen() const {
    _ensureUsable();
    _checkNotReadOnly();
    if (changeDepth == 0) {
        throw createError(kErrorNoBeginChanges, {});
    }
}

template <class T>
void LibraryInternal::_endChanges(SharedResultPromise<T> promise, Completion<T> completion,
                                  const T& outerValue, const T& nestedValue) {
    LibraryInfoHandler handler;
    try {
        _checkBatchOpen();
        if (changeDepth > 1) {
            --changeDepth;
            notifyValue<T>(promise, std::move(completion), nestedValue);
            return;
        }
        handler = batchAnswerHandler<T>(promise, completion, outerValue);
    } catch (...) {
        notifyError<T>(promise, std::move(completion), Detail::errorOfCurrentException());
        return;
    }
    changeDepth = 0;
    _endChangesOnBackEnd(std::move(handler));
}

template <class T>
void LibraryInternal::_discardChanges(SharedResultPromise<T> promise, Completion<T> completion,
                                      const T& value) {
    LibraryInfoHandler handler;
    try {
        _checkBatchOpen();
        handler = batchAnswerHandler<T>(promise, completion, value);
    } catch (...) {
        notifyError<T>(promise, std::move(completion), Detail::errorOfCurrentException());
        return;
    }
    changeDepth = 0;
    _discardChangesOnBackEnd(std::move(handler));
}

template <class T>
LibraryInternal::LibraryInfoHandler LibraryInternal::batchAnswerHandler(SharedResultPromise<T> promise,
                                                                        Completion<T> completion, T value) {
    return [self = _sharedSelf(), promise = std::move(promise), completion = std::move(completion),
            value = std::move(value), toolkitIsReadOnly = _toolkitIsReadOnly()](const BatchAnswer& answer) {
        auto take = [=] { self->_takeBatchAnswer<T>(answer, promise, completion, value, toolkitIsReadOnly); };
        if (!self->_postOnMainQueue(take)) {
            // The manager is going away and its main queue with it; the caller still hears.
            --self->outstandingBatches;
            self->notifyError<T>(promise, completion, predefinedError(kErrorManagerShut));
        }
    };
}

template <class T>
void LibraryInternal::_takeBatchAnswer(const BatchAnswer& answer, SharedResultPromise<T> promise,
                                       Completion<T> completion, T value, bool toolkitIsReadOnly) {
    if (outstandingBatches > 0) {
        --outstandingBatches;
    }
    if (outstandingBatches == 0 && changeDepth == 0) {
        removedWhileBatching.clear();
        _removalsAnswered();
    }
    if (!answer.record.isValid()) {
        _readAgainIfRecordMissed();
        notifyError<T>(promise, std::move(completion), answer.record.error());
        return;
    }
    try {
        // Listeners hear of what others changed meanwhile; the batch's own changes are in the tree
        // already and so are no news.
        _updateWithBackEndInfo(answer.record.value(), toolkitIsReadOnly, false);
    } catch (...) {
        notifyError<T>(promise, std::move(completion), Detail::errorOfCurrentException());
        return;
    }
    // The other requests took effect; the caller learns that not all of them did.
    if (auto refusal = answer.refusal()) {
        notifyError<T>(promise, std::move(completion), std::move(refusal));
        return;
    }
    notifyValue<T>(promise, std::move(completion), std::move(value));
}

void LibraryInternal::_readAgainIfRecordMissed() {
    if (recordMissed && outstandingBatches == 0 && changeDepth == 0) {
        _willHandleSelfModification();
    }
}

template void LibraryInternal::_endChanges<bool>(SharedResultPromise<bool>, Completion<bool>, const bool&,
                                                 const bool&);
template void LibraryInternal::_discardChanges<bool>(SharedResultPromise<bool>, Completion<bool>,
                                                     const bool&);
template void LibraryInternal::_endChanges<LibraryInternal::Groups>(SharedResultPromise<Groups>,
                                                                    Completion<Groups>, const Groups&,
                                                                    const Groups&);
template void LibraryInternal::_discardChanges<LibraryInternal::Groups>(SharedResultPromise<Groups>,
                                                                        Completion<Groups>, const Groups&);

// --- Back-end hooks ---------------------------------------------------------------------------------------

std::shared_ptr<OrvexMox::Error> LibraryImpl::_beginChangesOnBackEnd() {
    auto simple = _simpleRequestQueue();
    auto batching = simple->startBatching(simple);
    if (!batching) {
        return createError(kErrorLogicalError, {});
    }
    batchQueue = std::make_shared<TrackedBatchQueue>(std::move(batching), this);
    requestQueue = batchQueue;
    return nullptr;
}

std::shared_ptr<BatchRefusals> LibraryImpl::_batchRefusals() const {
    return batchQueue ? batchQueue->refusals() : nullptr;
}

std::string LibraryImpl::_idForCreatedNode() {
    if (!batchQueue) {
        throw predefinedError(kErrorLogicalError);
    }
    return batchQueue->idForCreatedNode();
}

void LibraryImpl::_endChangesOnBackEnd(LibraryInfoHandler handler) {
    auto refusals = _batchRefusals();
    auto handlerCopy = handler;
    auto parent = _requestQueue()->endBatching(recordHandler(std::move(handler), std::move(refusals)));
    if (!parent) {
        // No batch was being collected: nothing was sent, and the caller must not wait for it.
        handlerCopy({ValueOrError<BackEndLibraryInfo>(createError(kErrorLogicalError, {})), nullptr});
        return;
    }
    batchQueue.reset();
    requestQueue = std::move(parent);
}

void LibraryImpl::_discardChangesOnBackEnd(LibraryInfoHandler handler) {
    auto handlerCopy = handler;
    auto parent = _requestQueue()->discardBatching(recordHandler(std::move(handler), nullptr));
    if (!parent) {
        handlerCopy({ValueOrError<BackEndLibraryInfo>(createError(kErrorLogicalError, {})), nullptr});
        return;
    }
    batchQueue.reset();
    requestQueue = std::move(parent);
}

void LibraryImpl::_sendTogether(const std::function<void(HTTPRequestQueue& queue, bool inBatch)>& collect,
                                Completion<bool> completion) {
    if (_isBatchingChanges()) {
        collect(*_requestQueue(), true);
        completion(ValueOrError<bool>(true));
        return;
    }
    _beginChangesOnBackEnd();
    try {
        collect(*_requestQueue(), false);
    } catch (...) {
        // Nothing of a call that could not be made whole is sent.
        _discardChangesOnBackEnd([](const BatchAnswer&) {});
        throw;
    }
    _endChangesOnBackEnd([self = shared_from_this(), completion,
                          toolkitIsReadOnly = _toolkitIsReadOnly()](const BatchAnswer& answer) {
        auto finish = [self, answer, completion, toolkitIsReadOnly] {
            const ErrorPtr failure = answer.record.isValid() ? answer.refusal() : answer.record.error();
            completion(failure ? ValueOrError<bool>(failure) : ValueOrError<bool>(true));
            if (!answer.record.isValid()) {
                self->_readAgainIfRecordMissed();
                return;
            }
            try {
                self->_updateWithBackEndInfo(answer.record.value(), toolkitIsReadOnly, false);
            } catch (...) {
                // A record without id or dates changes nothing.
            }
        };
        if (!self->_postOnMainQueue(finish)) {
            completion(ValueOrError<bool>(predefinedError(kErrorManagerShut)));
        }
    });
}

} // namespace _orvexLumoLib
