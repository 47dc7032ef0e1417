// Copying and moving whole groups of another library into this one. A job is a small state object
// whose steps run on the main queue, one after another, each posted by the answer of the one before:
// no thread waits for it. With their contents, the groups' elements are copied or moved first, then
// the new groups are made and filled in one change batch; a move removes the source groups only once
// the service has taken the target's new groups.

#include "element/ElementInternal.h"
#include "element/JsonBodyWriters.h"
#include "element/NodeRequests.h"
#include "foundation/ArgumentValidation.h"
#include "group/GroupInternal.h"
#include "http/HTTPRequestQueue.h"
#include "library/LibraryImpl.h"
#include "manager/SharedData.h"
#include "queues/MainQueuePosting.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <orvexLumoLib/Element.h>
#include <orvexLumoLib/Error.h>
#include <orvexLumoLib/Group.h>
#include <orvexLumoLib/OrderedNode.h>
#include <sstream>
#include <unordered_map>
#include <unordered_set>
#include <utility>

namespace _orvexLumoLib {

using orvexLumoLib::ResultCallback;
using orvexLumoLib::ResultFuture;
using orvexLumoLib::ValueOrError;

namespace {

using Group = orvexLumoLib::Group;
using Groups = LibraryInternal::Groups;
using NodePointer = std::shared_ptr<orvexLumoLib::OrderedNode>;

// How deep groups may nest in what the job copies; the service's records are not trusted to end.
constexpr std::size_t kMaxGroupDepth = 256;

// One object, whichever of its interfaces points at it.
const void* identity(const orvexLumoLib::OrderedNode* node) {
    return dynamic_cast<const void*>(node);
}

// The answer of a worker that answers before it returns, as it does inside an open batch.
template <class T>
T answerGiven(std::future<ValueOrError<T>>& future) {
    if (future.wait_for(std::chrono::seconds(0)) != std::future_status::ready) {
        throw predefinedError(kErrorLogicalError);
    }
    auto result = future.get();
    throwIfError(result);
    return std::move(result).value();
}

// What the source groups hold, depth first: every group after its parent, every element once, and
// each group's children in their order. Read on the main queue once the source's elements are loaded.
struct Contents {
    Groups groups;
    LibraryInternal::Elements elements;
    std::vector<std::pair<std::shared_ptr<GroupInternal>, OrderedNodeList>> children;

    void collect(const std::shared_ptr<GroupInternal>& top) {
        struct Frame {
            std::shared_ptr<GroupInternal> group;
            OrderedNodeList nodes;
            std::size_t next = 0;
            OrderedNodeList kept;
        };
        std::vector<Frame> path;
        auto enter = [&path](const std::shared_ptr<GroupInternal>& group) {
            if (!group->_library()) {
                throw createError(kErrorComponentDeleted, {});
            }
            path.push_back({group, group->_ensureOrderedNodesCache(), 0, {}});
        };
        enter(top);
        while (!path.empty()) {
            Frame& frame = path.back();
            if (frame.next == frame.nodes.size()) {
                auto done = std::move(frame);
                path.pop_back();
                const bool known = std::any_of(children.begin(), children.end(),
                                               [&](const auto& entry) { return entry.first == done.group; });
                if (!known) {
                    children.emplace_back(done.group, std::move(done.kept));
                }
                continue;
            }
            const NodePointer node = frame.nodes[frame.next++];
            if (node->isElement()) {
                auto element = node->asElement();
                frame.kept.push_back(node);
                if (seen.insert(identity(node.get())).second) {
                    elements.push_back(element);
                }
                continue;
            }
            auto child = node->asGroup() ? node->asGroup()->sharedSelf() : nullptr;
            if (!child) {
                continue;
            }
            // Records in which a group is its own ancestor would never end.
            if (std::any_of(path.begin(), path.end(),
                            [&](const Frame& open) { return open.group == child; })) {
                throw createErrorWithMessage(kErrorUnexpectedHTTPResponse,
                                             "the library's groups are nested in a cycle", nullptr);
            }
            if (path.size() >= kMaxGroupDepth) {
                throw createErrorWithMessage(kErrorUnexpectedHTTPResponse,
                                             "the library's groups are nested too deeply", nullptr);
            }
            frame.kept.push_back(node);
            groups.push_back(child);
            enter(child);
        }
    }

private:
    std::unordered_set<const void*> seen;
};

// The given groups, each once, in the order given: a group given twice would be made twice, and the
// source's removal would name it twice.
Groups distinctGroups(const Groups& given) {
    std::unordered_set<const GroupInternal*> kept;
    Groups distinct;
    for (const auto& group : given) {
        if (kept.insert(group->sharedSelf().get()).second) {
            distinct.push_back(group);
        }
    }
    return distinct;
}

// The given groups that no other given group holds, each once, in the order given. A group copied or
// moved with its contents brings its descendants along; one given beside it would be made a second
// time, as a group of its own. Walks up parent ids the service gave, which are not trusted to end.
Groups outermostGroups(const Groups& given, LibraryInternal& library) {
    std::unordered_set<const GroupInternal*> named;
    for (const auto& group : given) {
        named.insert(group->sharedSelf().get());
    }
    Groups tops;
    for (const auto& group : distinctGroups(given)) {
        auto internal = group->sharedSelf();
        // A group in a cycle of parents is kept, so that collecting its contents refuses the cycle:
        // dropped as held by another given group of the cycle, every group of it would go unanswered.
        bool held = false;
        bool looped = false;
        std::unordered_set<const GroupInternal*> walked;
        auto parent = library._group(internal->_parentIdRef());
        for (std::size_t depth = 0; parent && depth < kMaxGroupDepth && !looped; ++depth) {
            looped = parent == internal;
            if (!walked.insert(parent.get()).second) {
                break;
            }
            held = held || named.contains(parent.get());
            parent = library._group(parent->_parentIdRef());
        }
        if (looped || !held) {
            tops.push_back(group);
        }
    }
    return tops;
}

// An element copy that belongs to several new groups: each move into one of them replaced its
// memberships of the classifier, so one last order request gives it all of them back.
struct Memberships {
    std::shared_ptr<ElementInternal> element;
    std::vector<std::pair<std::shared_ptr<GroupInternal>, std::string>> orders;
};

std::string membershipsBody(const Memberships& held) {
    std::ostringstream body;
    body << "{\"groups\":{";
    writeJsonString(body, held.orders.front().first->_classifier());
    body << ":[";
    for (std::size_t i = 0; i < held.orders.size(); ++i) {
        body << (i > 0 ? ",{" : "{");
        writeJsonStringMember(body, "id", held.orders[i].first->_storedId(), true);
        writeJsonStringMember(body, "order", held.orders[i].second, false);
        body << '}';
    }
    body << "]}}";
    return body.str();
}

void keepEveryMembership(LibraryImpl& library, const Memberships& held) {
    for (std::size_t i = 0; i < held.orders.size(); ++i) {
        held.element->_updateOrder(held.orders[i].first, held.orders[i].second, i == 0);
    }
    auto self = std::static_pointer_cast<LibraryImpl>(library._sharedSelf());
    auto last = held.orders.back();
    auto element = held.element;
    library._requestQueue()->addRequest(
        HTTPRequestData::makePut(nodeResourcePath("elements", element->_storedId()), membershipsBody(held),
                                 [self, element, last](RapidJsonOrError answer) {
                                     // Refused, the element keeps what the previous request gave it.
                                     if (!answer.isValid()) {
                                         self->_postOnMainQueue([self, element, last] {
                                             element->_updateOrder(last.first, last.second, true);
                                             self->_invalidateOrderedNodesCache();
                                         });
                                     }
                                 }),
        true);
}

RapidJsonOrError discardedAnswer() {
    return RapidJsonOrError(RapidJsonOrErrorImpl::fromError(createError(kErrorChangesDiscarded, nullptr)));
}

class GroupJob : public std::enable_shared_from_this<GroupJob> {
public:
    using Deliver = std::function<void(const ValueOrError<Groups>&)>;

    GroupJob(std::shared_ptr<LibraryInternal> into, Groups groups, std::shared_ptr<const Group> before,
             bool withContents, bool moving, Deliver answer)
        : target(std::move(into))
        , given(std::move(groups))
        , beforeGroup(std::move(before))
        , includeContents(withContents)
        , move(moving)
        , deliver(std::move(answer)) {}

    void start() {
        post([](GroupJob& job) { job.accept(); });
    }

private:
    // Runs `step` on the main queue; a queue that refuses it answers the caller with code 1.
    template <class Step>
    void post(Step step) {
        auto self = shared_from_this();
        if (!target->sharedData->mainQueue.enqueue([self, step] {
                try {
                    step(*self);
                } catch (...) {
                    self->fail(Detail::errorOfCurrentException());
                }
            })) {
            finish(ValueOrError<Groups>(predefinedError(kErrorManagerShut)));
        }
    }

    // The answer of an operation the job called, taken up on the main queue.
    template <class T, class Step>
    std::function<void(const ValueOrError<T>&)> then(Step step) {
        return [self = shared_from_this(), step](const ValueOrError<T>& answer) {
            self->post([step, answer](GroupJob& job) {
                throwIfError(answer);
                step(job, answer.value());
            });
        };
    }

    void finish(const ValueOrError<Groups>& result) {
        if (!finished.exchange(true)) {
            deliver(result);
        }
    }

    // An error before the batch was opened, or one the batch's own close reports: nothing to take back.
    void fail(const ErrorPtr& error) { finish(ValueOrError<Groups>(error)); }

    // The checks of the operation, before anything is sent.
    void accept() {
        auto first = given.front()->sharedSelf();
        source = first->_library();
        if (!source) {
            throw predefinedError(kErrorNotAChild);
        }
        if (source == target) {
            throw predefinedError(kErrorInvalidArgument);
        }
        target->_checkNotReadOnly();
        source->_checkNotReadOnly();
        classifier = first->_classifier();
        for (const auto& group : given) {
            auto internal = group->sharedSelf();
            if (internal->_library() != source) {
                throw predefinedError(kErrorNotAChild);
            }
            if (internal->_classifier() != classifier) {
                throw predefinedError(kErrorInvalidArgument);
            }
        }
        if (!includeContents) {
            tops = distinctGroups(given);
            openBatch();
            return;
        }
        // The groups' children are read from the source's element list, loaded first if it never was.
        auto self = shared_from_this();
        source->elementsOnMainQueue([self](const ValueOrError<LibraryInternal::Elements>& loaded) {
            self->post([loaded](GroupJob& job) {
                throwIfError(loaded);
                job.collect();
            });
        });
    }

    void collect() {
        tops = outermostGroups(given, *source);
        contents.groups = tops;
        for (const auto& group : tops) {
            contents.collect(group->sharedSelf());
        }
        if (contents.elements.empty()) {
            openBatch();
            return;
        }
        // Copies and moves are refused inside a batch: they come first.
        auto placed =
            then<LibraryInternal::Elements>([](GroupJob& job, const LibraryInternal::Elements& made) {
                for (std::size_t i = 0; i < made.size() && i < job.contents.elements.size(); ++i) {
                    job.copies[identity(job.contents.elements[i].get())] = made[i];
                }
                job.openBatch();
            });
        orvexLumoLib::Library& into = *target;
        if (move) {
            into.moveElements(contents.elements, placed);
        } else {
            into.copyElements(
                LibraryInternal::ConstElements(contents.elements.begin(), contents.elements.end()), placed);
        }
    }

    // The new groups and their children, all in one main-queue task, so that what the job puts into
    // the batch lies together and can be taken back whole.
    void openBatch() {
        if (auto error = target->_beginChanges()) {
            throw error;
        }
        outermost = target->changeDepth == 1;
        auto library = std::dynamic_pointer_cast<LibraryImpl>(target);
        auto queue = library ? library->_requestQueue() : nullptr;
        const uint64_t position = queue ? queue->pendingRequestCount() : 0;
        Groups made;
        try {
            made = fillBatch(library.get());
        } catch (...) {
            const auto error = Detail::errorOfCurrentException();
            auto own =
                queue ? queue->requestsFrom(position) : std::vector<std::shared_ptr<HTTPRequestData>>{};
            closeAfterFailure(queue, own, error);
            return;
        }
        if (outermost) {
            target->endChanges(then<bool>([made](GroupJob& job, bool) { job.closed(made); }));
            return;
        }
        // Inside the caller's batch, the job's level closes at once; its requests travel with the batch.
        target->_endChanges<bool>(nullptr, {}, true, true);
        if (move && queue) {
            removeSourceOnceTaken(queue->requestsFrom(position), made);
        }
        finish(ValueOrError<Groups>(made));
    }

    Groups fillBatch(LibraryImpl* library) {
        const Groups& named = includeContents ? contents.groups : tops;
        std::vector<std::string> names;
        for (const auto& group : named) {
            names.push_back(checkedName(group->sharedSelf()->_name().c_str()));
        }
        auto adding = std::make_shared<ResultPromise<Groups>>();
        auto added = adding->get_future();
        target->_tryAddingGroups(adding, std::move(names), classifierOrDefault(classifier), beforeGroup, {});
        const Groups made = answerGiven(added);
        for (std::size_t i = 0; i < made.size() && i < named.size(); ++i) {
            copies[identity(named[i].get())] = made[i];
        }
        std::unordered_map<const void*, Memberships> memberships;
        for (const auto& [group, children] : contents.children) {
            OrderedNodeList nodes;
            for (const auto& child : children) {
                if (auto copy = copies.find(identity(child.get())); copy != copies.end()) {
                    nodes.push_back(copy->second);
                }
            }
            auto parent = copies.find(identity(group.get()));
            if (nodes.empty() || parent == copies.end() || !parent->second->asGroup()) {
                continue;
            }
            auto into = parent->second->asGroup()->sharedSelf();
            auto moving = std::make_shared<ResultPromise<bool>>();
            auto moved = moving->get_future();
            into->_moveOrderedNodesAmong(moving, nodes, nullptr, into->_ensureOrderedNodesCache(), {});
            answerGiven(moved);
            for (const auto& node : nodes) {
                if (node->isElement()) {
                    auto element = node->asElement()->sharedFromThis();
                    auto& held = memberships[identity(node.get())];
                    held.element = element;
                    held.orders.emplace_back(into, element->_order(into));
                }
            }
        }
        for (const auto& [key, held] : memberships) {
            if (held.orders.size() > 1 && library) {
                keepEveryMembership(*library, held);
            }
        }
        target->_invalidateOrderedNodesCache();
        Groups result;
        for (const auto& group : given) {
            auto copy = copies.find(identity(group.get()));
            result.push_back(copy != copies.end() && copy->second->asGroup() ? copy->second->asGroup()
                                                                             : made.at(result.size()));
        }
        return result;
    }

    // The job's own batch is discarded; inside the caller's, what the job put there is taken back and
    // answered as discarded, so that its groups and keys leave the tree again, and the caller's batch
    // goes on without them.
    void closeAfterFailure(const std::shared_ptr<HTTPRequestQueue>& queue,
                           const std::vector<std::shared_ptr<HTTPRequestData>>& own, const ErrorPtr& error) {
        if (outermost) {
            target->discardChanges(
                [self = shared_from_this(), error](const ValueOrError<bool>&) { self->fail(error); });
            return;
        }
        if (queue) {
            queue->withdrawRequests(own);
            for (auto request = own.rbegin(); request != own.rend(); ++request) {
                if (auto handler = (*request)->handler()) {
                    handler(discardedAnswer());
                }
            }
        }
        target->_endChanges<bool>(nullptr, {}, true, true);
        // After what the handlers put back on the main queue.
        post([error](GroupJob& job) { job.fail(error); });
    }

    // The job's own batch was answered.
    void closed(const Groups& made) {
        if (!move || !taken(made)) {
            finish(ValueOrError<Groups>(made));
            return;
        }
        // A source that stays is no move: its refusal is the operation's error, the copies stand.
        orvexLumoLib::Library& from = *source;
        from.removeGroups(tops, includeContents, includeContents,
                          [self = shared_from_this(), made](const ValueOrError<bool>& removed) {
                              self->finish(removed.isValid() ? ValueOrError<Groups>(made)
                                                             : ValueOrError<Groups>(removed.error()));
                          });
    }

    // Whether the service took every new group: each carries its id and is in the target.
    bool taken(const Groups& made) const {
        return std::all_of(made.begin(), made.end(), [&](const std::shared_ptr<Group>& group) {
            auto internal = group->sharedSelf();
            return internal->knownAtBackEnd && target->_group(internal->_storedId()) == internal;
        });
    }

    // Inside the caller's batch: the source groups go once every request of the job was answered
    // without error and the new groups were taken; never when the caller discards the batch or the
    // service refuses part of it.
    void removeSourceOnceTaken(const std::vector<std::shared_ptr<HTTPRequestData>>& own, const Groups& made) {
        struct Outstanding {
            std::atomic<std::size_t> left;
            std::atomic<bool> refused{false};
        };
        auto outstanding = std::make_shared<Outstanding>();
        outstanding->left = own.size();
        auto self = shared_from_this();
        for (const auto& request : own) {
            request->observe([self, outstanding, made](const RapidJsonOrError& answer) {
                if (!answer.isValid()) {
                    outstanding->refused = true;
                }
                if (--outstanding->left > 0 || outstanding->refused) {
                    return;
                }
                // Posted after what the requests' handlers posted: the tree has taken the answers.
                self->target->_postOnMainQueue([self, made] {
                    if (self->taken(made)) {
                        orvexLumoLib::Library& from = *self->source;
                        from.removeGroups(self->tops, self->includeContents, self->includeContents, {});
                    }
                });
            });
        }
    }

    const std::shared_ptr<LibraryInternal> target;
    const Groups given;
    const std::shared_ptr<const Group> beforeGroup;
    const bool includeContents;
    const bool move;
    const Deliver deliver;

    // Main queue only.
    std::shared_ptr<LibraryInternal> source;
    std::string classifier;
    Contents contents;
    // The given groups, each once; with contents, only those that no other given group holds.
    Groups tops;
    // Each collected node's new node.
    std::unordered_map<const void*, NodePointer> copies;
    bool outermost = false;
    std::atomic<bool> finished{false};
};

// Arguments that need no tree are checked at once; the rest is the job's, on the main queue.
template <class T, class Take>
ResultFuture<T> startGroupJob(LibraryInternal& target, const Groups& groups,
                              const std::shared_ptr<const Group>& beforeGroup, bool includeContents,
                              bool move, const ResultCallback<T>& callback, Take take) {
    auto promise = std::make_shared<ResultPromise<T>>();
    auto future = promise->get_future();
    try {
        if (groups.empty() ||
            std::any_of(groups.begin(), groups.end(), [](const auto& group) { return !group; })) {
            throw predefinedError(kErrorInvalidArgument);
        }
        auto self = target._sharedSelf();
        auto deliver = [self, promise, callback, take](const ValueOrError<Groups>& result) {
            self->notifyValueOrError<T>(promise, callback,
                                        result.isValid() ? ValueOrError<T>(take(result.value()))
                                                         : ValueOrError<T>(result.error()));
        };
        std::make_shared<GroupJob>(self, groups, beforeGroup, includeContents, move, deliver)->start();
    } catch (...) {
        target.notifyError<T>(promise, callback, Detail::errorOfCurrentException());
    }
    return future;
}

} // namespace

ResultFuture<std::shared_ptr<orvexLumoLib::Group>>
LibraryInternal::copyOrMoveGroup(const std::shared_ptr<Group>& group,
                                 const std::shared_ptr<const Group>& beforeGroup, bool includeContents,
                                 ResultCallback<std::shared_ptr<Group>> callback, bool move) {
    return startGroupJob<std::shared_ptr<Group>>(*this, Groups{group}, beforeGroup, includeContents, move,
                                                 callback, [](const Groups& made) { return made.front(); });
}

ResultFuture<LibraryInternal::Groups>
LibraryInternal::copyOrMoveGroups(const Groups& groups, const std::shared_ptr<const Group>& beforeGroup,
                                  bool includeContents, ResultCallback<Groups> callback, bool move) {
    return startGroupJob<Groups>(*this, groups, beforeGroup, includeContents, move, callback,
                                 [](const Groups& made) { return made; });
}

ResultFuture<std::shared_ptr<orvexLumoLib::Group>>
LibraryInternal::copyGroup(const std::shared_ptr<Group>& group,
                           const std::shared_ptr<const Group>& beforeGroup, bool includeContents,
                           ResultCallback<std::shared_ptr<Group>> callback) {
    return copyOrMoveGroup(group, beforeGroup, includeContents, std::move(callback), false);
}

ResultFuture<LibraryInternal::Groups>
LibraryInternal::copyGroups(const Groups& groups, const std::shared_ptr<const Group>& beforeGroup,
                            bool includeContents, ResultCallback<Groups> callback) {
    return copyOrMoveGroups(groups, beforeGroup, includeContents, std::move(callback), false);
}

ResultFuture<std::shared_ptr<orvexLumoLib::Group>>
LibraryInternal::moveGroup(const std::shared_ptr<Group>& group,
                           const std::shared_ptr<const Group>& beforeGroup, bool includeContents,
                           ResultCallback<std::shared_ptr<Group>> callback) {
    return copyOrMoveGroup(group, beforeGroup, includeContents, std::move(callback), true);
}

ResultFuture<LibraryInternal::Groups>
LibraryInternal::moveGroups(const Groups& groups, const std::shared_ptr<const Group>& beforeGroup,
                            bool includeContents, ResultCallback<Groups> callback) {
    return copyOrMoveGroups(groups, beforeGroup, includeContents, std::move(callback), true);
}

} // namespace _orvexLumoLib
