#pragma once

// Message digests of files and byte buffers as lower-case hexadecimal text.

#include <OrvexMox/Error.h>
#include <OrvexMox/Optional.h>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace OrvexMox {

enum class HashAlgorithm : uint32_t { SHA1 = 0, MD5 = 1, SHA256 = 2 };

// Files are read in chunks of kHashChunkSize bytes, so any size is digested in bounded memory. Any other
// algorithm value fails.
constexpr size_t kHashChunkSize = 1048576;
Optional<std::string> hashFile(const std::string& path, HashAlgorithm algorithm,
                               std::shared_ptr<Error>* outError);
Optional<std::string> hashData(const void* bytes, size_t size, HashAlgorithm algorithm,
                               std::shared_ptr<Error>* outError);

// Two lower-case hexadecimal digits per byte, in order.
std::string hashToHexString(const void* bytes, size_t count);

} // namespace OrvexMox
