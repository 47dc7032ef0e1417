#pragma once

// The byte streams of a WinHTTP exchange: where a request body is read from and where a response
// body is written to.

#include "OrvexMox/Optional.h"

#include <cstdint>
#include <memory>
#include <string>
#include <windows.h>

namespace OrvexMox {

class Error;

class Instream {
public:
    // The number of bytes read, 0 at the end; empty on failure, with `*error` set.
    virtual Optional<uint64_t> read(void* buffer, uint32_t size, std::shared_ptr<Error>* error) = 0;
    virtual ~Instream();
};

// Owns the handle and closes it on failure and on destruction.
class InFileStream : public Instream {
public:
    explicit InFileStream(HANDLE file);
    ~InFileStream() override;
    Optional<uint64_t> read(void* buffer, uint32_t size, std::shared_ptr<Error>* error) override;

private:
    void close();
    HANDLE mFile;
};

class InStringStream : public Instream {
public:
    explicit InStringStream(std::string content);
    // Never fails.
    Optional<uint64_t> read(void* buffer, uint32_t size, std::shared_ptr<Error>* error) override;

private:
    std::string mContent;
    std::size_t mOffset = 0;
};

class OutStream {
public:
    virtual bool write(const void* buffer, uint64_t size, std::shared_ptr<Error>* error) = 0;
    virtual ~OutStream();
};

// Owns the handle and closes it on failure and on destruction; remembers the file's path.
class OutFileStream : public OutStream {
public:
    OutFileStream(HANDLE file, std::string path);
    ~OutFileStream() override;
    bool write(const void* buffer, uint64_t size, std::shared_ptr<Error>* error) override;
    void close();
    const std::string& path() const { return mPath; }

private:
    HANDLE mFile;
    std::string mPath;
};

} // namespace OrvexMox
