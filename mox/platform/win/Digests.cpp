// Win32 digests through CryptoAPI.

#include "DefaultPlatformFunctions.h"
#include "Win32Files.h"

#include <OrvexMox/Digests.h>
#include <OrvexMox/MoxErrorUtilities.h>
#include <OrvexMox/PlatformError.h>
#include <vector>
#include <wincrypt.h>
#include <windows.h>

namespace OrvexMox {

// A new hash object for the algorithm; no handle for an unknown algorithm (the flag is then untouched).
HCRYPTHASH createHashForAlgorithm(HCRYPTPROV provider, HashAlgorithm algorithm, BOOL* success) {
    ALG_ID id = 0;
    switch (algorithm) {
    case HashAlgorithm::SHA1:
        id = CALG_SHA1;
        break;
    case HashAlgorithm::MD5:
        id = CALG_MD5;
        break;
    case HashAlgorithm::SHA256:
        id = CALG_SHA_256;
        break;
    default:
        return 0;
    }
    HCRYPTHASH hash = 0;
    *success = CryptCreateHash(provider, id, 0, 0, &hash);
    return hash;
}

namespace {

// The provider and hash of one digest, released on every path.
class CryptoDigest {
public:
    // The hash goes first, because it belongs to the provider. Zero handles are skipped, so a
    // start() that failed halfway needs no cleanup of its own.
    ~CryptoDigest() {
        if (_hash != 0)
            CryptDestroyHash(_hash);
        if (_provider != 0)
            CryptReleaseContext(_provider, 0);
    }

    bool start(HashAlgorithm algorithm, ErrorOut outError) {
        // Hashing needs no stored keys, so the context is opened without a key container. The
        // PROV_RSA_AES type is the one that offers SHA-256 besides MD5 and SHA-1.
        if (!CryptAcquireContextW(&_provider, nullptr, nullptr, PROV_RSA_AES, CRYPT_VERIFYCONTEXT)) {
            _provider = 0;
            setErrorFromLastError(outError);
            return false;
        }
        BOOL created = FALSE;
        _hash = createHashForAlgorithm(_provider, algorithm, &created);
        if (_hash == 0 || !created) {
            const DWORD failure = GetLastError();
            // An unknown algorithm makes no system call that could set an error. If the last error
            // is zero, NTE_BAD_ALGID takes its place, so that the failure does not carry a success
            // code.
            setWin32PlatformError(failure != 0 ? failure : static_cast<DWORD>(NTE_BAD_ALGID), outError);
            return false;
        }
        return true;
    }

    // Needs a successful start(). Successive calls add up to the digest of the joined bytes; after
    // finish() has read the value, the hash takes no more data.
    bool update(const void* bytes, DWORD size, ErrorOut outError) {
        return checkWin32Result(CryptHashData(_hash, static_cast<const BYTE*>(bytes), size, 0), outError);
    }

    // Asks for the digest's length first, for example 32 bytes for SHA-256 or 16 for MD5, and
    // sizes the buffer from the answer.
    Optional<std::string> finish(ErrorOut outError) {
        DWORD digestSize = 0;
        DWORD sizeOfSize = sizeof digestSize;
        if (!checkWin32Result(
                CryptGetHashParam(_hash, HP_HASHSIZE, reinterpret_cast<BYTE*>(&digestSize), &sizeOfSize, 0),
                outError))
            return {};
        std::vector<BYTE> digest(digestSize);
        if (!checkWin32Result(CryptGetHashParam(_hash, HP_HASHVAL, digest.data(), &digestSize, 0), outError))
            return {};
        return hashToHexString(digest.data(), digestSize);
    }

private:
    HCRYPTPROV _provider = 0;
    HCRYPTHASH _hash = 0;
};

} // namespace

Optional<std::string> hashFile(const std::string& path, HashAlgorithm algorithm,
                               std::shared_ptr<Error>* outError) {
    std::wstring wide;
    if (!win32::longPath(path, wide, outError))
        return {};
    // Sharing only reads keeps others from opening the file for writing while it is hashed. If a
    // writer already has it open, this open fails.
    HANDLE file = CreateFileW(wide.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                              FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        setErrorFromLastError(outError);
        return {};
    }
    Optional<std::string> result;
    CryptoDigest digest;
    if (digest.start(algorithm, outError)) {
        std::vector<char> chunk(kHashChunkSize);
        while (true) {
            DWORD count = 0;
            if (!ReadFile(file, chunk.data(), static_cast<DWORD>(chunk.size()), &count, nullptr)) {
                setErrorFromLastError(outError);
                break;
            }
            // A successful read of zero bytes marks the end of the file. An empty file gets here
            // at once and yields the digest of no data. The other ways out of the loop leave the
            // result empty, and all of them pass the CloseHandle below.
            if (count == 0) {
                result = digest.finish(outError);
                break;
            }
            if (!digest.update(chunk.data(), count, outError))
                break;
        }
    }
    CloseHandle(file);
    return result;
}

Optional<std::string> hashData(const void* bytes, size_t size, HashAlgorithm algorithm,
                               std::shared_ptr<Error>* outError) {
    // CryptHashData takes a 32-bit length. Without this check 0x100000005 bytes would be cut to 5,
    // and the digest would cover those alone. hashFile feeds chunks and needs no such limit.
    if (size > 0xFFFFFFFFull) {
        setMoxError(outError, kMoxErrorOperationRefused, "data_size exceeds implementation limits.", nullptr);
        return {};
    }
    CryptoDigest digest;
    if (!digest.start(algorithm, outError) || !digest.update(bytes, static_cast<DWORD>(size), outError))
        return {};
    return digest.finish(outError);
}

} // namespace OrvexMox
