/*
 * Maps a queue priority to a Windows thread priority just above, at or below normal, and gives
 * SerialTaskQueue the function that applies it.
 */
#include "WindowsSerialQueue.h"

#include <windows.h>

namespace OrvexMox {

namespace {

void applySerialThreadPriority(TaskQueuePriority priority) {
    // Affects the calling thread, so it has to run on the queue's own thread.
    SetThreadPriority(GetCurrentThread(), serialThreadPriority(priority));
}

} // namespace

int serialThreadPriority(TaskQueuePriority priority) {
    switch (priority) {
    case TaskQueuePriority::High:
        return THREAD_PRIORITY_ABOVE_NORMAL;
    case TaskQueuePriority::Low:
        return THREAD_PRIORITY_BELOW_NORMAL;
    default:
        return THREAD_PRIORITY_NORMAL;
    }
}

WindowsTaskQueueSerial::WindowsTaskQueueSerial(TaskQueuePriority priority)
    : SerialTaskQueue(priority, &applySerialThreadPriority) {}

} // namespace OrvexMox
