#pragma once

// The one way a fuzz target reports a broken promise: the promise on stderr, then an abort, which
// libFuzzer takes as a failure and keeps the input of.

#include <cstdio>
#include <cstdlib>

inline void require(bool condition, const char* what) {
    if (!condition) {
        std::fprintf(stderr, "fuzz check failed: %s\n", what);
        std::abort();
    }
}
