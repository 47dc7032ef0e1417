#pragma once

// The SDK's asynchronous file layer. Every call becomes exactly one task on the given queue; the file
// work, the conversion of its outcome and the delivery of the result all happen in that task, never
// inside the call. A task that the queue drops without running breaks a future's promise and calls no
// callback. An empty callback is never called.

#include <OrvexMox/Error.h>
#include <OrvexMox/TaskQueue.h>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <orvexLumoLib/ValueOrError.h>
#include <string>
#include <system_error>

namespace _orvexLumoLib {

class async_filesystem_ex {
public:
    using Path = std::filesystem::path;
    using ErrorPtr = std::shared_ptr<OrvexMox::Error>;
    using Content = orvexLumoLib::ValueOrError<std::string>;

    template <typename T>
    using OutcomeCallback = std::function<void(T, std::error_code)>;
    using ErrorCallback = std::function<void(ErrorPtr)>;
    using ContentCallback = std::function<void(Content)>;

    // The queue must outlive every task handed to it.
    explicit async_filesystem_ex(OrvexMox::TaskQueue& queue)
        : _queue(queue) {}

    // Plain operations: the standard library's outcome, unchanged. The future forms deliver the standard
    // library's exceptions through the future.

    // An existing target is an error.
    std::future<bool> copy_file(Path from, Path to) const;
    void copy_file(Path from, Path to, const OutcomeCallback<bool>& callback) const;
    // False when nothing was created.
    std::future<bool> create_directories(Path path) const;
    void create_directories(Path path, const OutcomeCallback<bool>& callback) const;
    std::future<bool> create_directory(Path path) const;
    void create_directory(Path path, const OutcomeCallback<bool>& callback) const;
    // False when nothing was there.
    std::future<bool> remove(Path path) const;
    void remove(Path path, const OutcomeCallback<bool>& callback) const;
    std::future<uint64_t> remove_all(Path path) const;
    void remove_all(Path path, const OutcomeCallback<uint64_t>& callback) const;
    // An existing target file is replaced.
    std::future<void> rename(Path from, Path to) const;
    void rename(Path from, Path to, const std::function<void(std::error_code)>& callback) const;
    std::future<Content> read_content(Path path) const;
    void read_content(Path path, const ContentCallback& callback) const;
    std::future<ErrorPtr> write_content(Path path, std::string content) const;
    void write_content(Path path, std::string content, const ErrorCallback& callback) const;

    // SDK-result operations: null on success, else an SDK error whose code names the operation (73 to 79)
    // and whose text describes the failure and the paths. A false outcome without an error code (the
    // folder existed, nothing was there to remove) is a success.

    std::future<ErrorPtr> copy_file_ex(Path from, Path to) const;
    void copy_file_ex(Path from, Path to, const ErrorCallback& callback) const;
    std::future<ErrorPtr> create_directories_ex(Path path) const;
    void create_directories_ex(Path path, const ErrorCallback& callback) const;
    std::future<ErrorPtr> create_directory_ex(Path path) const;
    void create_directory_ex(Path path, const ErrorCallback& callback) const;
    std::future<ErrorPtr> remove_all_ex(Path path) const;
    void remove_all_ex(Path path, const ErrorCallback& callback) const;
    std::future<ErrorPtr> remove_ex(Path path) const;
    void remove_ex(Path path, const ErrorCallback& callback) const;
    std::future<ErrorPtr> rename_ex(Path from, Path to) const;
    void rename_ex(Path from, Path to, const ErrorCallback& callback) const;
    // The future form delivers the read worker's own result; the callback form wraps its error (78).
    std::future<Content> read_content_ex(Path path) const;
    void read_content_ex(Path path, const ContentCallback& callback) const;
    // The future form delivers the write worker's own result; the callback form wraps its error (79).
    std::future<ErrorPtr> write_content_ex(Path path, std::string content) const;
    void write_content_ex(Path path, std::string content, const ErrorCallback& callback) const;

private:
    template <typename T, typename Work>
    std::future<T> runForFuture(Work work) const;
    template <typename Work>
    void run(Work work) const;

    OrvexMox::TaskQueue& _queue;
};

} // namespace _orvexLumoLib
