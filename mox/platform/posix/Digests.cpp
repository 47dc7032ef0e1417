// POSIX digests through libcrypto.

#include "DefaultPlatformFunctions.h"
#include "PosixSupport.h"

#include <OrvexMox/Digests.h>
#include <OrvexMox/MoxErrorUtilities.h>
#include <fcntl.h>
#include <memory>
#include <openssl/evp.h>
#include <unistd.h>
#include <vector>

namespace OrvexMox {

using posix::failWithErrno;
using posix::failWithLastErrno;

namespace {

// One running digest of a chosen algorithm.
class Digest {
public:
    static std::unique_ptr<Digest> create(HashAlgorithm algorithm);
    virtual ~Digest() = default;
    virtual bool update(const void* bytes, size_t size) = 0;
    virtual Optional<std::string> finish() = 0;
};

// Owns one libcrypto context from construction to destruction. The constructor cannot return a
// failure, so it records the outcome in _ready, and create hands out only objects that are ready.
class LibcryptoDigest final : public Digest {
public:
    explicit LibcryptoDigest(const EVP_MD* type)
        : _context(EVP_MD_CTX_new()) {
        // The null test comes first, so a failed allocation never reaches EVP_DigestInit_ex. The
        // destructor still runs in that case, and EVP_MD_CTX_free accepts null.
        _ready = _context != nullptr && EVP_DigestInit_ex(_context, type, nullptr) == 1;
    }
    ~LibcryptoDigest() override { EVP_MD_CTX_free(_context); }

    bool ready() const { return _ready; }
    bool update(const void* bytes, size_t size) override {
        return EVP_DigestUpdate(_context, bytes, size) == 1;
    }
    // Ends the digest: after EVP_DigestFinal_ex the context takes no more data without a new init,
    // so call this once, after the last update.
    Optional<std::string> finish() override {
        unsigned char digest[EVP_MAX_MD_SIZE];
        unsigned int size = 0;
        if (EVP_DigestFinal_ex(_context, digest, &size) != 1)
            return {};
        return hashToHexString(digest, size);
    }

private:
    EVP_MD_CTX* _context;
    bool _ready = false;
};

// Null means either an algorithm outside the switch or a context that libcrypto could not set up;
// both callers report the two alike as EINVAL.
std::unique_ptr<Digest> Digest::create(HashAlgorithm algorithm) {
    const EVP_MD* type = nullptr;
    switch (algorithm) {
    case HashAlgorithm::SHA256:
        type = EVP_sha256();
        break;
    case HashAlgorithm::SHA1:
        type = EVP_sha1();
        break;
    case HashAlgorithm::MD5:
        type = EVP_md5();
        break;
    default:
        return nullptr;
    }
    auto digest = std::make_unique<LibcryptoDigest>(type);
    return digest->ready() ? std::move(digest) : nullptr;
}

} // namespace

// Feeds the file to the digest chunk by chunk, so memory use does not grow with the file's size.
// Exits from the read loop use break, not return, so that the descriptor is still closed.
Optional<std::string> hashFile(const std::string& path, HashAlgorithm algorithm,
                               std::shared_ptr<Error>* outError) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        failWithLastErrno(outError);
        return {};
    }
    ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
    auto digest = Digest::create(algorithm);
    Optional<std::string> result;
    if (!digest) {
        failWithErrno(outError, EINVAL);
    } else {
        std::vector<char> chunk(kHashChunkSize);
        while (true) {
            const ssize_t count = ::read(fd, chunk.data(), chunk.size());
            // A signal came before any byte was read, so nothing is lost by reading again.
            if (count < 0 && errno == EINTR)
                continue;
            if (count < 0) {
                failWithLastErrno(outError);
                break;
            }
            // End of file. An empty file gets here on the first read and yields the digest of no
            // data, not an error.
            if (count == 0) {
                result = digest->finish();
                break;
            }
            if (!digest->update(chunk.data(), static_cast<size_t>(count))) {
                failWithErrno(outError, EIO);
                break;
            }
        }
    }
    ::close(fd);
    return result;
}

Optional<std::string> hashData(const void* bytes, size_t size, HashAlgorithm algorithm,
                               std::shared_ptr<Error>* outError) {
    // 4294967295 bytes are still accepted, one more is refused. hashFile has no such limit.
    if (size > 0xFFFFFFFFull) {
        setMoxError(outError, kMoxErrorOperationRefused, "data_size exceeds implementation limits.", nullptr);
        return {};
    }
    auto digest = Digest::create(algorithm);
    if (!digest) {
        failWithErrno(outError, EINVAL);
        return {};
    }
    // With size 0 the update is skipped, so bytes may then be null and the result is the digest of
    // empty input.
    if (size > 0 && !digest->update(bytes, size)) {
        failWithErrno(outError, EIO);
        return {};
    }
    return digest->finish();
}

} // namespace OrvexMox
