#include "PosixTaskQueue.h"

#include <cerrno>
#include <sys/resource.h>
#include <unistd.h>

namespace OrvexMox {

namespace {

// Threads have nice values of their own on Linux; the process's value is its main thread's.
void setThreadNiceOffset(int offset) {
    errno = 0;
    const int normal = getpriority(PRIO_PROCESS, static_cast<id_t>(getpid()));
    if (normal == -1 && errno != 0) {
        return;
    }
    // Refused without privilege when it raises the priority; the thread then keeps the normal one.
    (void)setpriority(PRIO_PROCESS, static_cast<id_t>(gettid()), normal + offset);
}

void applySerialThreadPriority(TaskQueuePriority priority) {
    setThreadNiceOffset(serialThreadNiceOffset(priority));
}

} // namespace

int serialThreadNiceOffset(TaskQueuePriority priority) {
    switch (priority) {
    case TaskQueuePriority::High:
        return -1;
    case TaskQueuePriority::Low:
        return 1;
    default:
        return 0;
    }
}

int poolThreadNiceOffset(TaskQueuePriority priority) {
    switch (priority) {
    case TaskQueuePriority::High:
        return -2;
    case TaskQueuePriority::Low:
        return 2;
    default:
        return 0;
    }
}

void applyPoolThreadPriority(TaskQueuePriority priority) {
    const int offset = poolThreadNiceOffset(priority);
    if (offset != 0) {
        setThreadNiceOffset(offset);
    }
}

PosixTaskQueueSerial::PosixTaskQueueSerial(TaskQueuePriority priority)
    : SerialTaskQueue(priority, &applySerialThreadPriority) {}

} // namespace OrvexMox
