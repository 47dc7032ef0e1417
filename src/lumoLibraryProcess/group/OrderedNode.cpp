/*
 * Defines the defaulted destructors of OrderedNode and Group out of line.
 */
#include <orvexLumoLib/Group.h>
#include <orvexLumoLib/OrderedNode.h>

namespace orvexLumoLib {

OrderedNode::~OrderedNode() = default;
Group::~Group() = default;

} // namespace orvexLumoLib
