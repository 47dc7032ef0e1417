#pragma once

// What the SDK tells its users about changes in the tree of libraries, groups and elements and about
// the library service's sync. Derive, override the operations of interest, and register the listener
// with the manager. Every operation is called on the SDK's callback queue, never on the thread that made
// the change; an operation must not block that queue for long nor wait for its work.

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace OrvexMox {
class Error;
}

namespace orvexLumoLib {

class Element;
class Group;
class Library;

class ChangeListener {
public:
    /// The errors of one library the SDK does not know: its id and its errors.
    using UnknownLibraryErrors =
        std::vector<std::pair<std::string, std::vector<std::shared_ptr<OrvexMox::Error>>>>;

    virtual void libraryAdded(const std::shared_ptr<Library>& library) = 0;
    virtual void libraryRemoved(const std::shared_ptr<Library>& library) = 0;
    virtual void libraryUpdated(const std::shared_ptr<Library>& library) = 0;
    /// Raised by nothing in the SDK; a host treats it as a change of the library.
    virtual void libraryEvent(const std::shared_ptr<Library>& library) = 0;
    virtual void elementAdded(const std::shared_ptr<Element>& element) = 0;
    virtual void elementRemoved(const std::shared_ptr<Element>& element) = 0;
    virtual void elementUpdated(const std::shared_ptr<Element>& element) = 0;
    virtual void groupAdded(const std::shared_ptr<const Group>& group) = 0;
    virtual void groupRemoved(const std::shared_ptr<const Group>& group) = 0;
    virtual void groupUpdated(const std::shared_ptr<const Group>& group) = 0;
    /// The elements of the group, in its library, changed; ignored unless overridden.
    virtual void elementsInGroupUpdated(const std::shared_ptr<const Group>& group,
                                        const std::shared_ptr<Library>& library) {
        (void)group;
        (void)library;
    }
    /// Always followed by syncInitiated.
    virtual void syncStarted() = 0;
    /// `libraryId` is empty for an error of the sync as a whole.
    virtual void syncError(const char* libraryId, const std::shared_ptr<OrvexMox::Error>& error) = 0;
    virtual void syncFinished() = 0;
    virtual void syncProgress(const char* libraryId, uint64_t progress) = 0;
    virtual void syncInitiated() = 0;
    /// Before the syncError calls and syncFinished of the same sync. `error` is empty when it succeeded.
    virtual void syncCompleted(const std::shared_ptr<OrvexMox::Error>& error,
                               const std::vector<std::shared_ptr<Library>>& librariesWithErrors,
                               const UnknownLibraryErrors& unknownLibraryErrors) = 0;

    virtual ~ChangeListener() = default;
};

} // namespace orvexLumoLib
