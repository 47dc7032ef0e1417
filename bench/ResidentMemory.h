#pragma once

// The resident size of this process as Linux reports it, for benchmarks that measure memory: the peak
// can be reset, so that each measured piece reports its own growth rather than the peak of all that
// ran before it in the same process.

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <malloc.h>
#include <string>
#include <sys/resource.h>

namespace benchdata {

// A size of /proc/self/status in KiB: "VmHWM" (the peak resident size since the last reset) or
// "VmRSS" (the resident size now); -1 when the system does not say.
inline long statusKiB(const char* field) {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind(field, 0) == 0 && line.size() > std::strlen(field) &&
            line[std::strlen(field)] == ':') {
            return std::atol(line.c_str() + std::strlen(field) + 1);
        }
    }
    return -1;
}

inline long peakResidentKiB() {
    const long peak = statusKiB("VmHWM");
    if (peak >= 0) {
        return peak;
    }
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

// Gives freed memory back and starts the peak again from what is resident now.
inline void resetPeakResident() {
    malloc_trim(0);
    std::ofstream("/proc/self/clear_refs") << "5";
}

// The growth of the peak resident size since it was made: what one piece of work took at most.
class PeakGrowth {
public:
    PeakGrowth() {
        resetPeakResident();
        _before = peakResidentKiB();
    }
    long kib() const { return peakResidentKiB() - _before; }

private:
    long _before = 0;
};

} // namespace benchdata
