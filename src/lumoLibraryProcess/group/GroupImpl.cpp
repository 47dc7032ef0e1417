#include "group/GroupImpl.h"

namespace _orvexLumoLib {

GroupImpl::~GroupImpl() = default;

} // namespace _orvexLumoLib
