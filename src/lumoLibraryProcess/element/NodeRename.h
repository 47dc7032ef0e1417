#pragma once

// Renaming a group or an element: the same steps for both kinds. The caller's side checks the name and
// posts the main-queue worker; the worker checks the node and sends the rename; the name and date the
// service answers are stored on the main queue. Inside a change batch the name is taken at once, the
// caller is answered at once, and the previous name comes back when the batch's answer for it fails.

#include "element/AnswerMembers.h"
#include "element/AsyncOperation.h"
#include "element/NodeRequests.h"
#include "foundation/ArgumentValidation.h"
#include "library/LibraryInternal.h"
#include "manager/SharedData.h"
#include "manager/TNode.h"
#include "queues/MainQueuePosting.h"

#include <cstdint>
#include <memory>
#include <string>
#include <utility>

namespace _orvexLumoLib {

// The public setName of a kind whose node type is `Object::Node`.
template <class Object>
orvexLumoLib::ResultFuture<bool> requestRename(Object* object, const char* name,
                                               const orvexLumoLib::ResultCallback<bool>& callback) {
    return startAsyncOperation<bool>(*object, callback, [&](const SharedResultPromise<bool>& promise) {
        TRunOnMainTQ(object, &Object::Node::_setName, promise, checkedName(name), callback);
    });
}

// The main-queue worker: codes 16 and 3 for a node that is shut or deleted, 24 for a read-only one.
template <class Self, class Child>
void renameOnMainQueue(TNode<LibraryInternal, Self, Child>& node, const SharedResultPromise<bool>& promise,
                       const std::string& name, const Completion<bool>& completion) {
    using NameAndModified = typename TNode<LibraryInternal, Self, Child>::NameAndModified;
    try {
        node._ensureUsable();
        if (node.readOnly) {
            throw createError(kErrorReadOnly, {});
        }
        auto self = node._sharedSelf();
        self->updateNameAtBackEnd(
            name, [self, promise, completion](const orvexLumoLib::ValueOrError<NameAndModified>& answer) {
                if (!answer.isValid()) {
                    self->template notifyError<bool>(promise, completion, answer.error());
                    return;
                }
                auto apply = [self, promise, completion, renamed = answer.value()] {
                    self->nodeName = renamed.first;
                    self->modified = renamed.second;
                    self->template notifyValue<bool>(promise, completion, true);
                };
                if (!self->_postOnMainQueue(apply)) {
                    self->template notifyError<bool>(promise, completion, predefinedError(kErrorNone));
                }
            });
    } catch (...) {
        node.template notifyError<bool>(promise, completion, Detail::errorOfCurrentException());
    }
}

// The rename request, a PUT of {"name":"…"} on the node's resource. Outside a change batch the
// completion receives, where the queue delivers the answer, the answer's name (the sent name when the
// answer names none) and its "modified_date" as `readModified` reads it. Failures before the request is
// queued (code 3 once the node has left its library) reach the completion from the callback queue;
// inside a change batch the completion is called before this returns.
template <class Self, class Child, class ReadModified>
void renameAtBackEnd(
    TNode<LibraryInternal, Self, Child>& node, const char* collection, const std::string& name,
    ReadModified readModified,
    const Completion<typename TNode<LibraryInternal, Self, Child>::NameAndModified>& completion) {
    using NameAndModified = typename TNode<LibraryInternal, Self, Child>::NameAndModified;
    using Result = orvexLumoLib::ValueOrError<NameAndModified>;
    try {
        auto library = node._parent();
        if (!library) {
            throw createError(kErrorComponentDeleted, {});
        }
        auto self = node._sharedSelf();
        auto path = nodeResourcePath(collection, node.storedId);
        auto body = oneStringMemberBody("name", name);
        if (library->_isBatchingChanges()) {
            auto previous = node.nodeName;
            node.nodeName = name;
            queueLibraryRequest(
                *library,
                HTTPRequestData::makePut(path, body, [self, previous](const RapidJsonOrError& answer) {
                    if (answer.isValid()) {
                        return;
                    }
                    self->_postOnMainQueue([self, previous] { self->nodeName = previous; });
                }));
            // Answered here on the main queue, so that the caller's step that stores the answer is
            // queued before the batch is even sent: from another queue it could come after the undo
            // of a refused entry and bring the refused name back.
            completion(Result(NameAndModified(name, node.modified.load())));
            return;
        }
        queueLibraryRequest(
            *library, HTTPRequestData::makePut(
                          path, body, [self, name, readModified, completion](const RapidJsonOrError& answer) {
                              if (!answer.isValid()) {
                                  completion(Result(answer.error()));
                                  return;
                              }
                              try {
                                  const auto modified =
                                      static_cast<int64_t>(readModified(answer.value(), "modified_date"));
                                  completion(Result(NameAndModified(
                                      nonEmptyStringOr(answer.value(), "name", name), modified)));
                              } catch (...) {
                                  completion(Result(Detail::errorOfCurrentException()));
                              }
                          }));
    } catch (...) {
        answerOn<NameAndModified>(node.sharedData->callbackQueue, completion,
                                  Result(Detail::errorOfCurrentException()));
    }
}

} // namespace _orvexLumoLib
