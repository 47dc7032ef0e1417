#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace OrvexMox {

// An immutable block of bytes, shared without copying. The bytes may hold zero bytes; nothing is
// promised behind the last one.
class DataBuffer {
public:
    // Stores both unchanged; the make() operations are the way in.
    DataBuffer(std::shared_ptr<char> buffer, uint64_t size)
        : buffer_(std::move(buffer))
        , size_(size) {}

    // A new, uninitialised array of `size` bytes, released with array deletion.
    static std::shared_ptr<char> allocateCharBuffer(std::size_t size);
    // Shares `buffer` (no copy); a null buffer or a size of 0 gives an empty data buffer.
    static std::shared_ptr<DataBuffer> make(const std::shared_ptr<char>& buffer, uint64_t size);
    // The zero-terminated text at the start of `buffer`, which must not be null.
    static std::shared_ptr<DataBuffer> make(const std::shared_ptr<char>& buffer);
    // A copy of the text's bytes, zero bytes included.
    static std::shared_ptr<DataBuffer> make(const std::string& text);
    static std::shared_ptr<DataBuffer> make();

    // Null in an empty data buffer.
    std::shared_ptr<char> buffer() const { return buffer_; }
    uint64_t size() const { return size_; }
    std::string toString() const;

private:
    std::shared_ptr<char> buffer_;
    uint64_t size_ = 0;
};

// Equal sizes and equal bytes.
bool operator==(const DataBuffer& left, const DataBuffer& right);

} // namespace OrvexMox
