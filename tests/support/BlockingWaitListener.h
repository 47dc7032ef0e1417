#pragma once

// Every test program that runs the SDK fails a test during which a thread of an SDK queue made a
// blocking wait (see queues/BlockingWaitCheck.h); the check is registered before main runs.

namespace OrvexTest {

// For a test that makes such a wait on purpose: the waits reported so far are not held against it.
void acceptReportedBlockingWaits();

} // namespace OrvexTest
