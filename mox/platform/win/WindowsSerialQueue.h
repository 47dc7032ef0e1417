#pragma once

#include "SerialTaskQueue.h"

namespace OrvexMox {

// The Windows thread priority a serial queue's thread runs at for its whole life; Normal leaves the
// thread as it was started.
int serialThreadPriority(TaskQueuePriority priority);

class WindowsTaskQueueSerial final : public SerialTaskQueue {
public:
    explicit WindowsTaskQueueSerial(TaskQueuePriority priority);
};

} // namespace OrvexMox
