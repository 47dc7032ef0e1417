/*
 * These tests pin down how DataBuffer holds raw bytes and how FileSystemUtilities::readDataAtPath
 * turns a file into such a buffer. A buffer is made from a string or from a shared char
 * allocation, with or without a length, and is read back through size, toString and the raw
 * pointer. The file test writes real files to a temporary folder and removes it at the end.
 */
#include <OrvexMox/DataBuffer.h>
#include <OrvexMox/Error.h>
#include <OrvexMox/FileSystemUtilities.h>
#include <OrvexMox/MoxErrorUtilities.h>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>

using namespace OrvexMox;

TEST(DataBuffer, EmptyBuffersHoldNoBytes) {
    const auto bytes = DataBuffer::allocateCharBuffer(4);
    // A null pointer wins over its length of 10, and a length of 0 wins over a real allocation:
    // either way the pointer comes back null, so callers can test buffer() alone.
    for (const auto& empty : {DataBuffer::make(nullptr, 10), DataBuffer::make(bytes, 0), DataBuffer::make(""),
                              DataBuffer::make()}) {
        EXPECT_FALSE(empty->buffer());
        EXPECT_EQ(empty->size(), 0u);
        EXPECT_EQ(empty->toString(), "");
    }
}

TEST(DataBuffer, SharesOrCopiesBytesAsAsked) {
    // The explicit length keeps both zero bytes; built from the literal alone, the string would
    // stop after "a".
    const std::string text("a\0b\0", 4);
    const auto copied = DataBuffer::make(text);
    EXPECT_EQ(copied->size(), 4u);
    EXPECT_EQ(copied->toString(), text);

    const auto bytes = DataBuffer::allocateCharBuffer(3);
    // Three bytes are copied, the third being the literal's terminating NUL, which the length-less
    // make below depends on.
    std::memcpy(bytes.get(), "xy", 3);
    const auto shared = DataBuffer::make(bytes, 2);
    EXPECT_EQ(shared->buffer(), bytes);
    bytes.get()[0] = 'z';
    EXPECT_EQ(shared->toString(), "zy");
    // With no length given, the size is found by looking for the NUL: the bytes are now "zy" and
    // NUL, so 2.
    EXPECT_EQ(DataBuffer::make(bytes)->size(), 2u);
}

TEST(DataBuffer, EqualityComparesEveryByte) {
    EXPECT_EQ(*DataBuffer::make(std::string("ab")), *DataBuffer::make(std::string("ab")));
    EXPECT_FALSE(*DataBuffer::make(std::string("ab")) == *DataBuffer::make(std::string("abc")));
    // Bytes after a zero byte count as much as those before it.
    EXPECT_FALSE(*DataBuffer::make(std::string("a\0b", 3)) == *DataBuffer::make(std::string("a\0c", 3)));
    EXPECT_EQ(*DataBuffer::make(), *DataBuffer::make(""));
}

TEST(ReadDataAtPath, ReadsTheWholeFileFollowedByANul) {
    const auto folder = std::filesystem::temp_directory_path() /
                        ("orvex-read-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()));
    std::filesystem::create_directories(folder);
    const std::string content("line\r\n\0end", 10);
    const auto path = folder / "data.bin";
    std::ofstream(path, std::ios::binary) << content;

    // The error starts out set, so that finding it null after the read proves that success clears
    // it.
    auto error = makeMoxError(kMoxErrorInvalidPath, "stale", nullptr);
    const auto data = FileSystemUtilities::readDataAtPath(path.string(), &error);
    ASSERT_TRUE(data);
    EXPECT_FALSE(error);
    EXPECT_EQ(data->toString(), content);
    // The byte just past the counted ones, index 10 here, is readable and zero, so the contents
    // can be handed to code that expects a C string.
    EXPECT_EQ(data->buffer().get()[data->size()], '\0');

    std::ofstream(folder / "empty.bin", std::ios::binary);
    const auto empty = FileSystemUtilities::readDataAtPath((folder / "empty.bin").string(), &error);
    ASSERT_TRUE(empty);
    EXPECT_EQ(empty->size(), 0u);

    for (const auto& unreadable : {folder / "missing.bin", folder}) {
        EXPECT_FALSE(FileSystemUtilities::readDataAtPath(unreadable.string(), &error)) << unreadable;
        EXPECT_TRUE(error) << unreadable;
    }
    // A null error pointer is allowed: the failure then shows only in the null result.
    EXPECT_FALSE(FileSystemUtilities::readDataAtPath((folder / "missing.bin").string(), nullptr));
    std::filesystem::remove_all(folder);
}
