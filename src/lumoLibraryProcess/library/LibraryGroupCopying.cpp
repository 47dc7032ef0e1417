// Copying and moving whole groups of another library into this one: one job on the background queue
// composes the library's own operations and waits for each in turn. With their contents, the groups'
// elements are copied or moved first, then the new groups are made and filled in one change batch; a
// move removes the source groups only once that batch has been taken.

#include "element/ElementInternal.h"
#include "group/GroupInternal.h"
#include "library/LibraryInternal.h"
#include "manager/SharedData.h"
#include "queues/MainQueuePosting.h"

#include <orvexLumoLib/Element.h>
#include <orvexLumoLib/Error.h>
#include <orvexLumoLib/Group.h>
#include <orvexLumoLib/OrderedNode.h>
#include <set>
#include <unordered_map>
#include <utility>

namespace _orvexLumoLib {

using orvexLumoLib::ResultCallback;
using orvexLumoLib::ResultFuture;
using orvexLumoLib::ValueOrError;

namespace {

using Group = orvexLumoLib::Group;
using Groups = LibraryInternal::Groups;

template <class T>
T waitFor(orvexLumoLib::ResultFuture<T> future) {
    auto result = future.get();
    throwIfError(result);
    return std::move(result).value();
}

// What the source groups hold, depth first: every group after its parent, every element once, and
// each group's child ids in their order.
struct Contents {
    Groups groups;
    LibraryInternal::Elements elements;
    std::vector<std::pair<std::string, std::vector<std::string>>> children;
    std::set<const orvexLumoLib::Element*> seen;

    void collect(const std::shared_ptr<Group>& group) {
        std::vector<std::string> ids;
        for (const auto& node : waitFor(group->orderedNodes())) {
            if (node->isElement()) {
                auto element = node->asElement();
                ids.push_back(element->id());
                if (seen.insert(element.get()).second) {
                    elements.push_back(element);
                }
            } else if (auto child = node->asGroup()) {
                ids.push_back(child->id());
                groups.push_back(child);
                collect(child);
            }
        }
        const auto id = group->id();
        for (const auto& [known, list] : children) {
            if (known == id) {
                return;
            }
        }
        children.emplace_back(id, std::move(ids));
    }
};

struct Job {
    std::shared_ptr<LibraryInternal> target;
    std::shared_ptr<LibraryInternal> source;
    Groups groups;
    std::shared_ptr<const Group> beforeGroup;
    std::string classifier;
    bool includeContents;
    bool move;

    // The new groups, one for each source group, in their order.
    Groups run() const {
        orvexLumoLib::Library& into = *target;
        Groups made;
        bool batchOpen = false;
        bool outermost = false;
        try {
            std::unordered_map<std::string, std::shared_ptr<orvexLumoLib::OrderedNode>> copies;
            Contents contents;
            if (includeContents) {
                contents.groups = groups;
                for (const auto& group : groups) {
                    contents.collect(group);
                }
                // Copies and moves are refused inside a batch: they come first.
                if (!contents.elements.empty()) {
                    auto copied = move ? waitFor(into.moveElements(contents.elements))
                                       : waitFor(into.copyElements(LibraryInternal::ConstElements(
                                             contents.elements.begin(), contents.elements.end())));
                    for (std::size_t i = 0; i < copied.size() && i < contents.elements.size(); ++i) {
                        copies[contents.elements[i]->id()] = copied[i];
                    }
                }
            }
            if (auto error = into.beginChanges()) {
                throw error;
            }
            batchOpen = true;
            outermost = target->changeDepth == 1;
            const Groups& named = includeContents ? contents.groups : groups;
            std::vector<std::string> names;
            for (const auto& group : named) {
                names.push_back(group->name());
            }
            std::vector<const char*> texts;
            for (const auto& name : names) {
                texts.push_back(name.c_str());
            }
            auto added = waitFor(into.addGroups(texts, classifier.c_str(), beforeGroup));
            for (std::size_t i = 0; i < added.size() && i < named.size(); ++i) {
                copies[named[i]->id()] = added[i];
            }
            for (const auto& [groupId, childIds] : contents.children) {
                OrderedNodeList nodes;
                for (const auto& id : childIds) {
                    if (auto copy = copies.find(id); !id.empty() && copy != copies.end()) {
                        nodes.push_back(copy->second);
                    }
                }
                auto parent = copies.find(groupId);
                if (nodes.empty() || groupId.empty() || parent == copies.end() ||
                    !parent->second->asGroup()) {
                    continue;
                }
                waitFor(parent->second->asGroup()->sharedSelf()->moveOrderedNodes(nodes, nullptr, {}));
            }
            for (const auto& group : groups) {
                auto copy = copies.find(group->id());
                made.push_back(copy != copies.end() && copy->second->asGroup() ? copy->second->asGroup()
                                                                               : added.at(made.size()));
            }
        } catch (...) {
            const auto error = Detail::errorOfCurrentException();
            if (batchOpen) {
                // Close this job's own level; a batch the caller had opened stays the caller's.
                if (outermost) {
                    into.discardChanges().get();
                } else {
                    into.endChanges().get();
                }
            }
            throw error;
        }
        waitFor(into.endChanges());
        if (move) {
            // Only once the new groups are in place do the source groups go.
            orvexLumoLib::Library& from = *source;
            waitFor(from.removeGroups(groups, includeContents, includeContents));
        }
        return made;
    }
};

// The checks made on the caller's thread: the source library, and that the groups may be taken.
Job makeJob(LibraryInternal& target, const Groups& groups, const std::shared_ptr<const Group>& beforeGroup,
            bool includeContents, bool move) {
    if (groups.empty()) {
        throw predefinedError(kErrorInvalidArgument);
    }
    for (const auto& group : groups) {
        if (!group) {
            throw predefinedError(kErrorInvalidArgument);
        }
    }
    auto self = target._sharedSelf();
    auto library = groups.front()->library();
    if (!library) {
        throw predefinedError(kErrorNotAChild);
    }
    auto source = std::static_pointer_cast<LibraryInternal>(library->sharedSelf());
    if (source == self) {
        throw predefinedError(kErrorInvalidArgument);
    }
    target._checkNotReadOnly();
    source->_checkNotReadOnly();
    const std::string classifier = groups.front()->classifier();
    for (const auto& group : groups) {
        if (group->library() != library) {
            throw predefinedError(kErrorNotAChild);
        }
        if (group->classifier() != classifier) {
            throw predefinedError(kErrorInvalidArgument);
        }
    }
    return Job{self, source, groups, beforeGroup, classifier, includeContents, move};
}

// Checks on the caller's thread, then the job on the background queue; `take` turns the new groups
// into the operation's result.
template <class T, class Take>
ResultFuture<T> startGroupJob(LibraryInternal& target, const Groups& groups,
                              const std::shared_ptr<const Group>& beforeGroup, bool includeContents,
                              bool move, const ResultCallback<T>& callback, Take take) {
    auto promise = std::make_shared<ResultPromise<T>>();
    auto future = promise->get_future();
    try {
        auto job = makeJob(target, groups, beforeGroup, includeContents, move);
        auto run = [job, promise, callback, take] {
            ValueOrError<T> result(predefinedError(kErrorNone));
            try {
                result = ValueOrError<T>(take(job.run()));
            } catch (...) {
                result = ValueOrError<T>(Detail::errorOfCurrentException());
            }
            job.target->notifyValueOrError<T>(promise, callback, result);
        };
        if (!target.sharedData->backgroundQueue.enqueue(run)) {
            throw predefinedError(kErrorManagerShut);
        }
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
