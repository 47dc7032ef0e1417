#include "element/ElementImpl.h"

namespace _orvexLumoLib {

ElementImpl::~ElementImpl() = default;

} // namespace _orvexLumoLib
