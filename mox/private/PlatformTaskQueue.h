#pragma once

// The seam between the portable task-queue accessors and the platform's queues.

#include "OrvexMox/TaskQueue.h"

#include <memory>

namespace OrvexMox {

// The platform's provider, whose main thread is the calling thread.
std::shared_ptr<TaskQueueProvider> createPlatformTaskQueueProvider();

} // namespace OrvexMox
