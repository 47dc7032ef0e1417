#pragma once

// What groups and elements have in common: both can be ordered among the children of a group.

#include <memory>

namespace orvexLumoLib {

class Element;
class Group;

class OrderedNode {
public:
    virtual bool isElement() const = 0;
    virtual bool isGroup() const = 0;
    /// The node itself when it is an element, else null.
    virtual std::shared_ptr<const Element> asElement() const = 0;
    virtual std::shared_ptr<Element> asElement() = 0;
    /// The node itself when it is a group, else null.
    virtual std::shared_ptr<const Group> asGroup() const = 0;
    virtual std::shared_ptr<Group> asGroup() = 0;
    virtual ~OrderedNode();
};

} // namespace orvexLumoLib
