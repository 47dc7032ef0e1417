/*
 * Defines the transfer context's destructor, which adds no cleanup steps.
 */
#include "OrvexMox/HTTPTransferContext.h"

namespace OrvexMox {

HTTPTransferContext::~HTTPTransferContext() = default;

} // namespace OrvexMox
