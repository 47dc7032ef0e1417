/*
 * Gives the public element interface its out-of-line destructor, which is defaulted.
 */
#include <orvexLumoLib/Element.h>

namespace orvexLumoLib {

Element::~Element() = default;

} // namespace orvexLumoLib
