/*
 * Makes shared byte buffers from a pointer, a C string or a std::string, and turns them back into
 * text or compares them. Empty input ends in the form that make() builds, a null pointer with size
 * 0, which toString and operator== handle without reading memory.
 */
#include <OrvexMox/DataBuffer.h>
#include <cstring>

namespace OrvexMox {

std::shared_ptr<char> DataBuffer::allocateCharBuffer(std::size_t size) {
    // The array deleter is needed because shared_ptr<char> would otherwise call plain delete on
    // memory from new[].
    return std::shared_ptr<char>(new char[size], std::default_delete<char[]>());
}

std::shared_ptr<DataBuffer> DataBuffer::make(const std::shared_ptr<char>& buffer, uint64_t size) {
    if (!buffer || size == 0)
        return make();
    return std::make_shared<DataBuffer>(buffer, size);
}

std::shared_ptr<DataBuffer> DataBuffer::make(const std::shared_ptr<char>& buffer) {
    // strlen needs a non-null buffer that ends in a zero byte; that byte is not counted.
    return make(buffer, std::strlen(buffer.get()));
}

std::shared_ptr<DataBuffer> DataBuffer::make(const std::string& text) {
    if (text.empty())
        return make();
    auto bytes = allocateCharBuffer(text.size());
    std::memcpy(bytes.get(), text.data(), text.size());
    return std::make_shared<DataBuffer>(std::move(bytes), text.size());
}

std::shared_ptr<DataBuffer> DataBuffer::make() {
    return std::make_shared<DataBuffer>(nullptr, 0);
}

std::string DataBuffer::toString() const {
    if (!buffer_)
        return std::string();
    return std::string(buffer_.get(), static_cast<std::size_t>(size_));
}

// Byte for byte: buffers that differ only after a zero byte they share are different buffers.
bool operator==(const DataBuffer& left, const DataBuffer& right) {
    if (left.size() != right.size())
        return false;
    if (left.size() == 0)
        return true;
    return std::memcmp(left.buffer().get(), right.buffer().get(), static_cast<std::size_t>(left.size())) == 0;
}

} // namespace OrvexMox
