#include <OrvexMox/LongPath.h>
#include <vector>

namespace OrvexMox {

namespace {

constexpr int64_t kSecondsFrom1601To1970 = 11644473600;
constexpr uint64_t kTicksPerSecond = 10000000;

// A drive path such as C:\dir: a ':' followed by '\' before any other '\'.
bool isDriveAbsolute(const std::string& path) {
    for (size_t i = 0; i < path.size(); ++i) {
        if (path[i] == '\\')
            return false;
        if (path[i] == ':')
            return i + 1 < path.size() && path[i + 1] == '\\';
    }
    return false;
}

// The pieces between backslashes with "." and ".." resolved; ".." never climbs above the root, which is
// the drive, or the server and share of a UNC path.
std::string normalizedPieces(const std::string& path, size_t rootPieces) {
    std::vector<std::string> pieces;
    size_t start = 0;
    while (start <= path.size()) {
        size_t end = path.find('\\', start);
        if (end == std::string::npos)
            end = path.size();
        std::string piece = path.substr(start, end - start);
        start = end + 1;
        if (piece.empty() || piece == ".")
            continue;
        if (piece == "..") {
            if (pieces.size() > rootPieces)
                pieces.pop_back();
            continue;
        }
        pieces.push_back(std::move(piece));
    }
    std::string joined;
    for (const auto& piece : pieces) {
        if (!joined.empty())
            joined += '\\';
        joined += piece;
    }
    return joined;
}

} // namespace

std::string toLongPath(const std::string& path, bool addPrefix) {
    std::string copy = path;
    for (char& c : copy) {
        if (c == '/')
            c = '\\';
    }
    if (!addPrefix)
        return copy;
    // A path already in the long form, or a device path (a pipe, a volume), is no UNC share.
    if (copy.compare(0, 4, "\\\\?\\") == 0 || copy.compare(0, 4, "\\\\.\\") == 0)
        return copy;
    if (copy.compare(0, 2, "\\\\") == 0)
        return "\\\\?\\UNC\\" + normalizedPieces(copy, 2);
    // A path rooted on the current drive ("\dir\f") would name a device under the prefix; Windows
    // resolves it correctly only in its short form.
    if (!isDriveAbsolute(copy))
        return copy;
    return "\\\\?\\" + normalizedPieces(copy, 1);
}

int64_t fileTimeToUnixTime(uint64_t fileTime) {
    return static_cast<int64_t>(fileTime / kTicksPerSecond) - kSecondsFrom1601To1970;
}

uint64_t unixTimeToFileTime(int64_t unixTime) {
    return static_cast<uint64_t>(unixTime + kSecondsFrom1601To1970) * kTicksPerSecond;
}

} // namespace OrvexMox
