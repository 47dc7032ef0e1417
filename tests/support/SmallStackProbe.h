#pragma once

// Runs a probe over deep input where a recursion over it would overflow the stack at once: on a thread
// with a small stack, inside a child process of the test (a death test), so that a probe that crashes
// fails its test and not the whole test program; the test stops there, so that what follows runs only
// once the probe passed.
//
//     ASSERT_SURVIVES_ON_SMALL_STACK(accessor.handleMessage(type, deepPayload));

#include <cstddef>
#include <cstdlib>
#include <functional>
#include <gtest/gtest.h>
#include <pthread.h>

namespace testsupport {

// Small enough that RapidJSON's recursive reader overflows it within a few thousand levels.
inline constexpr std::size_t kSmallStackBytes = 256 * 1024;

// Runs `probe` on a new thread with a stack of `stackBytes` and waits for it; false when no such thread
// could be made.
inline bool runOnSmallStack(const std::function<void()>& probe, std::size_t stackBytes = kSmallStackBytes) {
    pthread_attr_t attributes;
    if (pthread_attr_init(&attributes) != 0) {
        return false;
    }
    pthread_attr_setstacksize(&attributes, stackBytes);
    pthread_t thread;
    auto* task = new std::function<void()>(probe);
    const int made = pthread_create(
        &thread, &attributes,
        [](void* argument) -> void* {
            auto* run = static_cast<std::function<void()>*>(argument);
            (*run)();
            delete run;
            return nullptr;
        },
        task);
    pthread_attr_destroy(&attributes);
    if (made != 0) {
        delete task;
        return false;
    }
    pthread_join(thread, nullptr);
    return true;
}

} // namespace testsupport

// The child runs the test anew up to the probe ("threadsafe" style): the fixture's queue threads exist
// in it, as they would not after a plain fork. Its fixture is its own (a folder of its own, say), and
// `_Exit` skips the fixture's end, so the child tears it down itself first.
#define ASSERT_SURVIVES_ON_SMALL_STACK(statement)                                                            \
    GTEST_FLAG_SET(death_test_style, "threadsafe");                                                          \
    ASSERT_EXIT(                                                                                             \
        {                                                                                                    \
            const bool ran = ::testsupport::runOnSmallStack([&] { statement; });                             \
            this->TearDown();                                                                                \
            std::_Exit(ran ? 0 : 2);                                                                         \
        },                                                                                                   \
        ::testing::ExitedWithCode(0), "")
