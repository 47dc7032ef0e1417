#pragma once

// The temporary files that the local copies of one job made, deleted together once the job's request
// to the service has ended: the service moved them, copied them, or never took them.

#include <mutex>
#include <string>
#include <vector>

namespace _orvexLumoLib {

class TemporaryCopies {
public:
    TemporaryCopies() = default;
    TemporaryCopies(const TemporaryCopies&) = delete;
    TemporaryCopies& operator=(const TemporaryCopies&) = delete;
    // A job dropped before it answered leaves nothing behind either.
    ~TemporaryCopies() { removeAll(); }

    // Any thread.
    void keep(std::string path);
    // Deletes every file kept so far; one the service moved away is already gone. Off the main queue.
    void removeAll();
    // Forgets the files: they are now the content of representations that outlive the job.
    void release();

private:
    std::mutex mutex;
    std::vector<std::string> paths;
};

} // namespace _orvexLumoLib
