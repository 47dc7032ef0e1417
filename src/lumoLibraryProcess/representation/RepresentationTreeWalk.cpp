/*
 * Builds the error that a bounded tree walk throws, with the depth limit written into its text
 * from the shared constant.
 */
#include "representation/RepresentationTreeWalk.h"

#include <orvexLumoLib/Error.h>
#include <string>

namespace _orvexLumoLib {

ErrorPtr representationTreeTooDeep() {
    const std::string message = "Representation tree is deeper than " +
                                std::to_string(kMaxRepresentationTreeDepth) + " levels or holds a cycle";
    return createErrorWithMessage(kErrorInvalidArgument, message.c_str(), nullptr);
}

} // namespace _orvexLumoLib
