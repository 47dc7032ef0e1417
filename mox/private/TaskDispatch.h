#pragma once

#include "OrvexMox/TaskQueue.h"

namespace OrvexMox::Detail {

// Runs one task for a queue's dispatcher. An exception that escapes the task is logged in the domain
// "mox.exception" (with the dispatcher's file, line and function) and dropped: a faulty task must
// neither end the host process nor stop the queue.
void dispatchTask(const TaskQueue::Task& task, const char* file, int line, const char* function) noexcept;

} // namespace OrvexMox::Detail
