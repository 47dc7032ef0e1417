/*
 * Runs file operations as tasks on a queue and hands each outcome back through a future or a
 * callback. The plain forms end in run, which does the queueing; their future versions go through
 * runForFuture, which puts the result or the exception into a promise. The _ex forms sit on the
 * plain callback forms, so turning a failure into an SDK error and delivering it happen in the
 * same task. No task captures the async_filesystem_ex object, so that object may be gone by the
 * time the task runs.
 */
#include "files/AsyncFileSystem.h"

#include "files/FileContentWorkers.h"
#include "files/FileOperationTexts.h"

#include <OrvexMox/Logging.h>

namespace _orvexLumoLib {

namespace fs = std::filesystem;

using ErrorPtr = async_filesystem_ex::ErrorPtr;
using Content = async_filesystem_ex::Content;
using Path = async_filesystem_ex::Path;
using Deliver = std::function<void(ErrorPtr)>;

namespace {

ErrorPtr failure(int32_t code, const std::string& text) {
    return createErrorWithMessage(code, text.c_str(), nullptr);
}

// A false outcome counts as failed only together with an error code.
ErrorPtr singlePathOutcome(bool outcome, const std::error_code& ec, int32_t code, const char* message,
                           const Path& path) {
    // A true outcome is enough by itself; the error code matters only when the outcome is false.
    // The null returned here means success to the receiver.
    if (outcome || ec.value() == 0)
        return nullptr;
    return failure(code, singlePathFailureText(message, ec, path));
}

ErrorPtr twoPathOutcome(bool outcome, const std::error_code& ec, int32_t code, const char* message,
                        const Path& from, const Path& to) {
    if (outcome || ec.value() == 0)
        return nullptr;
    return failure(code, twoPathFailureText(message, ec, from, to));
}

// The callback of a caller, called only when it is not empty.
template <typename Callback, typename... Arguments>
void callIfSet(const Callback& callback, Arguments&&... arguments) {
    // Calling an empty std::function would throw std::bad_function_call inside the task.
    if (callback)
        callback(std::forward<Arguments>(arguments)...);
}

// Delivery into a promise. The promise lives in the task: a task dropped unrun breaks it.
template <typename T>
std::function<void(T)> intoPromise(const std::shared_ptr<std::promise<T>>& promise) {
    // The promise is shared because std::function needs a copyable target and std::promise can
    // only be moved. The returned function must be called at most once, since a second set_value
    // throws.
    return [promise](T result) { promise->set_value(std::move(result)); };
}

} // namespace

template <typename Work>
void async_filesystem_ex::run(Work work) const {
    // A failure to queue is only logged. The caller of a callback form gets neither an exception
    // nor a call.
    try {
        _queue.enqueue(OrvexMox::TaskQueue::Task(std::move(work)));
    } catch (const std::exception& e) {
        // Nothing will run the task: its future reports a broken promise.
        MOX_LOG("orvexLumoLib.files", OrvexMox::MOX_LOG_LEVEL_ERROR,
                "A file operation could not be queued: " << e.what());
    }
}

// Once this returns, the task holds the only reference to the promise. That is why dropping the
// task breaks the promise instead of leaving the future waiting forever.
template <typename T, typename Work>
std::future<T> async_filesystem_ex::runForFuture(Work work) const {
    auto promise = std::make_shared<std::promise<T>>();
    std::future<T> future = promise->get_future();
    run([promise, work = std::move(work)]() mutable {
        try {
            // The set_value of a void promise takes no argument, so the work has to be called in a
            // statement of its own.
            if constexpr (std::is_void_v<T>) {
                work();
                promise->set_value();
            } else {
                promise->set_value(work());
            }
        } catch (...) {
            // Keeps the exception from escaping into the queue; get() on the future throws it
            // again in the waiting thread.
            promise->set_exception(std::current_exception());
        }
    });
    return future;
}

// --- Plain operations ------------------------------------------------------------------------------------

std::future<bool> async_filesystem_ex::copy_file(Path from, Path to) const {
    // The overload without an error code throws std::filesystem::filesystem_error, which
    // runForFuture carries to the future.
    return runForFuture<bool>(
        [from = std::move(from), to = std::move(to)] { return fs::copy_file(from, to); });
}

// The callback is captured by copy because the caller's object may be gone when the task runs. The
// other callback forms do the same.
void async_filesystem_ex::copy_file(Path from, Path to, const OutcomeCallback<bool>& callback) const {
    run([from = std::move(from), to = std::move(to), callback] {
        // With an error code the library reports file system failures here instead of throwing, as
        // a callback has no other way to learn of them.
        std::error_code ec;
        const bool copied = fs::copy_file(from, to, ec);
        callIfSet(callback, copied, ec);
    });
}

std::future<bool> async_filesystem_ex::create_directories(Path path) const {
    return runForFuture<bool>([path = std::move(path)] { return fs::create_directories(path); });
}

void async_filesystem_ex::create_directories(Path path, const OutcomeCallback<bool>& callback) const {
    run([path = std::move(path), callback] {
        std::error_code ec;
        const bool created = fs::create_directories(path, ec);
        callIfSet(callback, created, ec);
    });
}

std::future<bool> async_filesystem_ex::create_directory(Path path) const {
    return runForFuture<bool>([path = std::move(path)] { return fs::create_directory(path); });
}

void async_filesystem_ex::create_directory(Path path, const OutcomeCallback<bool>& callback) const {
    run([path = std::move(path), callback] {
        std::error_code ec;
        const bool created = fs::create_directory(path, ec);
        callIfSet(callback, created, ec);
    });
}

std::future<bool> async_filesystem_ex::remove(Path path) const {
    return runForFuture<bool>([path = std::move(path)] { return fs::remove(path); });
}

void async_filesystem_ex::remove(Path path, const OutcomeCallback<bool>& callback) const {
    run([path = std::move(path), callback] {
        std::error_code ec;
        const bool removed = fs::remove(path, ec);
        callIfSet(callback, removed, ec);
    });
}

std::future<uint64_t> async_filesystem_ex::remove_all(Path path) const {
    // The count includes the path itself: a folder holding two files gives 3, and a path that
    // doesn't exist gives 0.
    return runForFuture<uint64_t>(
        [path = std::move(path)] { return static_cast<uint64_t>(fs::remove_all(path)); });
}

void async_filesystem_ex::remove_all(Path path, const OutcomeCallback<uint64_t>& callback) const {
    run([path = std::move(path), callback] {
        std::error_code ec;
        // On failure the library returns the largest uintmax_t, which stays all ones after the
        // cast, so the callback must look at the error code before it uses the count.
        const auto removed = static_cast<uint64_t>(fs::remove_all(path, ec));
        callIfSet(callback, removed, ec);
    });
}

std::future<void> async_filesystem_ex::rename(Path from, Path to) const {
    return runForFuture<void>([from = std::move(from), to = std::move(to)] { fs::rename(from, to); });
}

void async_filesystem_ex::rename(Path from, Path to,
                                 const std::function<void(std::error_code)>& callback) const {
    run([from = std::move(from), to = std::move(to), callback] {
        std::error_code ec;
        // The error code is cleared on success, so the callback receives a zero code then.
        fs::rename(from, to, ec);
        callIfSet(callback, ec);
    });
}

std::future<Content> async_filesystem_ex::read_content(Path path) const {
    // A failed read travels as the error inside Content, so the future can hold a failure without
    // get() throwing.
    return runForFuture<Content>([path = std::move(path)] { return readFileContent(path); });
}

void async_filesystem_ex::read_content(Path path, const ContentCallback& callback) const {
    run([path = std::move(path), callback] { callIfSet(callback, readFileContent(path)); });
}

std::future<ErrorPtr> async_filesystem_ex::write_content(Path path, std::string content) const {
    return runForFuture<ErrorPtr>(
        [path = std::move(path), content = std::move(content)] { return writeFileContent(path, content); });
}

void async_filesystem_ex::write_content(Path path, std::string content, const ErrorCallback& callback) const {
    run([path = std::move(path), content = std::move(content), callback] {
        callIfSet(callback, writeFileContent(path, content));
    });
}

// --- SDK-result operations -------------------------------------------------------------------------------
// Each sits on the plain callback form; the future and callback forms differ only in where the result
// is delivered.

namespace {

void copyFileEx(const async_filesystem_ex& files, Path from, Path to, Deliver deliver) {
    // The paths are copied, not moved, into the call: the lambda captures them too, and the order
    // in which arguments are evaluated is not fixed, so a move could leave the captured paths
    // empty. The helpers below follow the same rule.
    files.copy_file(from, to, [from, to, deliver](bool copied, std::error_code ec) {
        // Copying onto an existing target gives false with an error code, so the receiver gets an
        // error with code 76.
        deliver(twoPathOutcome(copied, ec, 76, "Cannot copy folders or files", from, to));
    });
}

void createDirectoriesEx(const async_filesystem_ex& files, Path path, Deliver deliver) {
    files.create_directories(path, [path, deliver](bool created, std::error_code ec) {
        deliver(singlePathOutcome(created, ec, 73, "Cannot create folders", path));
    });
}

// The message is a parameter because the future and callback forms word it differently. Only the
// pointer is captured, so it must stay valid until the task has run; both callers pass string
// literals.
void createDirectoryEx(const async_filesystem_ex& files, Path path, const char* message, Deliver deliver) {
    files.create_directory(path, [path, message, deliver](bool created, std::error_code ec) {
        deliver(singlePathOutcome(created, ec, 73, message, path));
    });
}

void removeAllEx(const async_filesystem_ex& files, Path path, Deliver deliver) {
    files.remove_all(path, [path, deliver](uint64_t, std::error_code ec) {
        // The count is all ones exactly when an error code comes with it.
        deliver(singlePathOutcome(!ec, ec, 74, "Cannot remove folders or files", path));
    });
}

void removeEx(const async_filesystem_ex& files, Path path, Deliver deliver) {
    files.remove(path, [path, deliver](bool removed, std::error_code ec) {
        // A missing path gives false without an error code and ends as null; a folder that isn't
        // empty gives false with one and ends as code 74.
        deliver(singlePathOutcome(removed, ec, 74, "Cannot remove folder or file", path));
    });
}

void renameEx(const async_filesystem_ex& files, Path from, Path to, Deliver deliver) {
    files.rename(from, to, [from, to, deliver](std::error_code ec) {
        // Renaming returns nothing, so the outcome is derived from the error code.
        deliver(twoPathOutcome(ec.value() == 0, ec, 75, "Cannot move folders or files", from, to));
    });
}

// Makes a future and the function that fulfils it. After the return only that function and its
// copies own the promise, so destroying them all uncalled breaks it.
template <typename T>
std::pair<std::future<T>, std::function<void(T)>> promised() {
    auto promise = std::make_shared<std::promise<T>>();
    return {promise->get_future(), intoPromise(promise)};
}

// The wrapper is never empty, so the helpers can call deliver without a check even when the caller
// gave no callback.
Deliver toCallback(const async_filesystem_ex::ErrorCallback& callback) {
    return [callback](ErrorPtr error) { callIfSet(callback, std::move(error)); };
}

} // namespace

std::future<ErrorPtr> async_filesystem_ex::copy_file_ex(Path from, Path to) const {
    auto [future, deliver] = promised<ErrorPtr>();
    copyFileEx(*this, std::move(from), std::move(to), std::move(deliver));
    // The explicit move is required: a name from a structured binding is not moved implicitly on
    // return, and a future can't be copied. The other future forms below need it for the same
    // reason.
    return std::move(future);
}

void async_filesystem_ex::copy_file_ex(Path from, Path to, const ErrorCallback& callback) const {
    copyFileEx(*this, std::move(from), std::move(to), toCallback(callback));
}

std::future<ErrorPtr> async_filesystem_ex::create_directories_ex(Path path) const {
    auto [future, deliver] = promised<ErrorPtr>();
    createDirectoriesEx(*this, std::move(path), std::move(deliver));
    return std::move(future);
}

void async_filesystem_ex::create_directories_ex(Path path, const ErrorCallback& callback) const {
    createDirectoriesEx(*this, std::move(path), toCallback(callback));
}

std::future<ErrorPtr> async_filesystem_ex::create_directory_ex(Path path) const {
    auto [future, deliver] = promised<ErrorPtr>();
    createDirectoryEx(*this, std::move(path), "Cannot create folder, system error", std::move(deliver));
    return std::move(future);
}

void async_filesystem_ex::create_directory_ex(Path path, const ErrorCallback& callback) const {
    createDirectoryEx(*this, std::move(path), "Cannot create folder", toCallback(callback));
}

std::future<ErrorPtr> async_filesystem_ex::remove_all_ex(Path path) const {
    auto [future, deliver] = promised<ErrorPtr>();
    removeAllEx(*this, std::move(path), std::move(deliver));
    return std::move(future);
}

void async_filesystem_ex::remove_all_ex(Path path, const ErrorCallback& callback) const {
    removeAllEx(*this, std::move(path), toCallback(callback));
}

std::future<ErrorPtr> async_filesystem_ex::remove_ex(Path path) const {
    auto [future, deliver] = promised<ErrorPtr>();
    removeEx(*this, std::move(path), std::move(deliver));
    return std::move(future);
}

void async_filesystem_ex::remove_ex(Path path, const ErrorCallback& callback) const {
    removeEx(*this, std::move(path), toCallback(callback));
}

std::future<ErrorPtr> async_filesystem_ex::rename_ex(Path from, Path to) const {
    auto [future, deliver] = promised<ErrorPtr>();
    renameEx(*this, std::move(from), std::move(to), std::move(deliver));
    return std::move(future);
}

void async_filesystem_ex::rename_ex(Path from, Path to, const ErrorCallback& callback) const {
    renameEx(*this, std::move(from), std::move(to), toCallback(callback));
}

std::future<Content> async_filesystem_ex::read_content_ex(Path path) const {
    auto [future, deliver] = promised<Content>();
    // The delivery function goes straight to the plain form, so no step in between changes the
    // worker's error.
    read_content(std::move(path), deliver);
    return std::move(future);
}

void async_filesystem_ex::read_content_ex(Path path, const ContentCallback& callback) const {
    read_content(path, [path, callback](Content result) {
        // The new text is built from the old error before the assignment replaces the result.
        // Content that was read without an error passes through unchanged.
        if (result.error())
            result = Content(
                failure(78, wrappedReadErrorText("Cannot read content of file: ", result.error(), path)));
        callIfSet(callback, std::move(result));
    });
}

std::future<ErrorPtr> async_filesystem_ex::write_content_ex(Path path, std::string content) const {
    auto [future, deliver] = promised<ErrorPtr>();
    write_content(std::move(path), std::move(content), deliver);
    return std::move(future);
}

void async_filesystem_ex::write_content_ex(Path path, std::string content,
                                           const ErrorCallback& callback) const {
    // The path is copied because the error text needs it later, while the content is no longer
    // needed here and is moved.
    write_content(path, std::move(content), [path, callback](ErrorPtr error) {
        // A null error means the write succeeded and is passed on as it is.
        if (error)
            error = failure(79, wrappedWriteErrorText("Cannot write content to file", error, path));
        callIfSet(callback, std::move(error));
    });
}

} // namespace _orvexLumoLib
