#pragma once

// A library is one of the user's cloud libraries: a named collection of elements, ordered by groups,
// that the library service keeps and that the user may share with others.
//
// Four kinds of access: the dates and flags are read on the calling thread; other readers run on the
// SDK's main queue and block the caller until they have run; writers answer through a future and an
// optional callback on the callback queue and deliver every failure, their argument checks included,
// that way; copying and moving groups runs as a job of the background queue. Texts are zero-terminated
// UTF-8.

#include <OrvexMox/Error.h>
#include <OrvexMox/JSONValue.h>
#include <OrvexMox/Optional.h>
#include <cstdint>
#include <functional>
#include <memory>
#include <orvexLumoLib/AsyncResult.h>
#include <orvexLumoLib/CustomDataEntry.h>
#include <set>
#include <string>
#include <vector>

namespace orvexLumoLib {

class Element;
class Group;
class OrderedNode;
class Representation;

class Library {
public:
    /// How the library is shared; the values travel as one byte.
    enum eCollaborationType : uint8_t {
        kNotShared = 0,
        /// The user shares the library with others.
        kOutgoing = 1,
        /// Shared with the user by someone else, or public.
        kIncoming = 2,
    };

    /// Keeps the elements for which it answers true; an empty filter keeps all. Runs on the background
    /// queue.
    using ElementFilter = std::function<bool(const std::shared_ptr<const Element>&)>;
    using ConstElements = std::vector<std::shared_ptr<const Element>>;
    using Elements = std::vector<std::shared_ptr<Element>>;
    using ConstGroups = std::vector<std::shared_ptr<const Group>>;
    using Groups = std::vector<std::shared_ptr<Group>>;
    using ConstOrderedNodes = std::vector<std::shared_ptr<const OrderedNode>>;
    using OrderedNodes = std::vector<std::shared_ptr<OrderedNode>>;
    using Errors = std::vector<std::shared_ptr<OrvexMox::Error>>;

    /// The service's id; empty while the service has not described the library yet.
    virtual std::string id() const = 0;
    virtual std::string name() const = 0;
    /// Renames the library; the name is trimmed and must not be null or blank.
    virtual ResultFuture<bool> setName(const char* name, ResultCallback<bool> callback = {}) = 0;
    /// Seconds since 1970, as the service reports them.
    virtual int64_t createdDate() const = 0;
    virtual int64_t modifiedDate() const = 0;
    /// Deleted here or at the service, or the manager was shut down.
    virtual bool isDeleted() const = 0;
    /// Public libraries, libraries shared with the user as a viewer, and toolkit libraries.
    virtual bool isReadOnly() const = 0;
    virtual bool isPublic() const = 0;
    virtual bool hasTeam() const = 0;
    virtual eCollaborationType collaborationType() const = 0;
    /// What the last completed sync reported for this library.
    virtual Errors syncErrors() const = 0;

    /// Change batches: between the outermost `beginChanges` and its `endChanges` the library's changes
    /// are collected and then sent as one request; `discardChanges` drops them. Batches nest.
    virtual std::shared_ptr<OrvexMox::Error> beginChanges() = 0;
    virtual ResultFuture<bool> endChanges(ResultCallback<bool> callback = {}) = 0;
    virtual ResultFuture<bool> discardChanges(ResultCallback<bool> callback = {}) = 0;

    /// Element queries load the library's element list from the service on first need.
    virtual ResultFuture<uint64_t> count(ElementFilter filter,
                                         ResultCallback<uint64_t> callback = {}) const = 0;
    virtual ResultFuture<ConstElements> elements(ElementFilter filter,
                                                 ResultCallback<ConstElements> callback = {}) const = 0;
    virtual ResultFuture<Elements> elements(ElementFilter filter, ResultCallback<Elements> callback = {}) = 0;
    /// The element under `id` (trimmed), or null when the library holds none.
    virtual ResultFuture<std::shared_ptr<const Element>>
    element(const char* id, ResultCallback<std::shared_ptr<const Element>> callback = {}) const = 0;
    virtual ResultFuture<std::shared_ptr<Element>>
    element(const char* id, ResultCallback<std::shared_ptr<Element>> callback = {}) = 0;
    /// Creates an element at the service from its representations.
    virtual ResultFuture<std::shared_ptr<Element>>
    addElement(const char* name, const char* type, const std::shared_ptr<Representation>& primary,
               const std::vector<std::shared_ptr<Representation>>& renditions,
               const std::vector<std::shared_ptr<Representation>>& alternates,
               ResultCallback<std::shared_ptr<Element>> callback = {}) = 0;
    /// Copies or moves elements of other libraries, or copies elements of this one, into this library.
    virtual ResultFuture<Elements> copyElements(const ConstElements& elements,
                                                ResultCallback<Elements> callback = {}) = 0;
    virtual ResultFuture<Elements> moveElements(const Elements& elements,
                                                ResultCallback<Elements> callback = {}) = 0;
    virtual ResultFuture<bool> removeElement(const std::shared_ptr<Element>& element, bool permanent,
                                             ResultCallback<bool> callback = {}) = 0;

    /// The classifiers the library's groups use, in byte order.
    virtual std::set<std::string> classifiers() const = 0;
    /// The groups of a classifier ("$default" when null or empty), in their order; failures give none.
    virtual ConstGroups groups(const char* classifier, bool topLevelOnly) const = 0;
    virtual Groups groups(const char* classifier, bool topLevelOnly) = 0;
    /// The top-level groups and the elements outside them, of one classifier, in their order. The
    /// callback forms call the callback on a background-queue thread.
    virtual void orderedNodes(const std::string& classifier,
                              ResultCallback<ConstOrderedNodes> callback) const = 0;
    virtual void orderedNodes(const std::string& classifier, ResultCallback<OrderedNodes> callback) = 0;
    virtual ResultFuture<ConstOrderedNodes> orderedNodes(const std::string& classifier) const = 0;
    virtual ResultFuture<OrderedNodes> orderedNodes(const std::string& classifier) = 0;
    /// The group under `id`, at any depth, or null.
    virtual std::shared_ptr<const Group> group(const char* id) const = 0;
    virtual std::shared_ptr<Group> group(const char* id) = 0;
    /// Creates top-level groups of a classifier (null: "$default"), placed before `beforeGroup`, or after
    /// the last one when it is null.
    virtual ResultFuture<std::shared_ptr<Group>>
    addGroup(const char* name, const char* classifier, const std::shared_ptr<const Group>& beforeGroup,
             ResultCallback<std::shared_ptr<Group>> callback = {}) = 0;
    /// Throws code 2 for an empty list of names.
    virtual ResultFuture<Groups> addGroups(const std::vector<const char*>& names, const char* classifier,
                                           const std::shared_ptr<const Group>& beforeGroup,
                                           ResultCallback<Groups> callback = {}) = 0;
    /// Removes groups and their descendants; with `includeContents` their elements too.
    virtual ResultFuture<bool> removeGroups(const Groups& groups, bool includeContents, bool permanent,
                                            ResultCallback<bool> callback = {}) = 0;
    /// Places the groups, in the given order, before `referenceGroup` (after the last one when null).
    virtual ResultFuture<bool> orderGroups(const Groups& groups,
                                           const std::shared_ptr<const Group>& referenceGroup,
                                           ResultCallback<bool> callback = {}) = 0;
    /// Reproduce groups of any library in this one, before `beforeGroup`; with `includeContents` their
    /// descendant groups and elements too. Moving takes them out of their library.
    virtual ResultFuture<std::shared_ptr<Group>>
    copyGroup(const std::shared_ptr<Group>& group, const std::shared_ptr<const Group>& beforeGroup,
              bool includeContents, ResultCallback<std::shared_ptr<Group>> callback = {}) = 0;
    virtual ResultFuture<Groups> copyGroups(const Groups& groups,
                                            const std::shared_ptr<const Group>& beforeGroup,
                                            bool includeContents, ResultCallback<Groups> callback = {}) = 0;
    virtual ResultFuture<std::shared_ptr<Group>>
    moveGroup(const std::shared_ptr<Group>& group, const std::shared_ptr<const Group>& beforeGroup,
              bool includeContents, ResultCallback<std::shared_ptr<Group>> callback = {}) = 0;
    virtual ResultFuture<Groups> moveGroups(const Groups& groups,
                                            const std::shared_ptr<const Group>& beforeGroup,
                                            bool includeContents, ResultCallback<Groups> callback = {}) = 0;

    /// The id of the toolkit the library belongs to; empty for other libraries.
    virtual std::string toolkitId() const = 0;
    /// The value stored under the namespace and name, or none; failures give none.
    virtual OrvexMox::Optional<OrvexMox::JSONValue> customData(const char* keyNamespace,
                                                               const char* keyName) const = 0;
    /// With `preserveModified` the service keeps the library's modification date.
    virtual ResultFuture<bool> setCustomData(const char* keyNamespace, const char* keyName,
                                             const OrvexMox::JSONValue& value, bool preserveModified,
                                             ResultCallback<bool> callback = {}) = 0;
    /// A folder of the library service where files for this library may be prepared.
    virtual ResultFuture<std::string> tempLocation(ResultCallback<std::string> callback = {}) = 0;

    virtual ~Library();

    virtual std::vector<CustomDataEntry> allCustomData() const = 0;

    /// The library as a shared pointer that shares ownership with the manager.
    virtual std::shared_ptr<const Library> sharedSelf() const = 0;
    virtual std::shared_ptr<Library> sharedSelf() = 0;
};

} // namespace orvexLumoLib
