/*
 * Forwards file and folder work to the functions that PlatformFunctions hands out, fetching the
 * function again on each call, so no state is kept here. A thin layer on top adds what the
 * platform functions do not decide: item copies and moves first ask the directory checker for the
 * kind of the source, and unique names are built from a UUID. ScopedTemporaryPath ties one such
 * name to the life of an object and removes the item through deleteItemAtPath. Failure shows in
 * the return value, with details in the error out where the caller gave one.
 */
#include <OrvexMox/DataBuffer.h>
#include <OrvexMox/Error.h>
#include <OrvexMox/FileSystemUtilities.h>
#include <OrvexMox/Logging.h>
#include <OrvexMox/MoxErrorUtilities.h>
#include <OrvexMox/PathUtilities.h>
#include <OrvexMox/PlatformFunctions.h>
#include <OrvexMox/UUID.h>
#include <cctype>

namespace OrvexMox::FileSystemUtilities {

std::shared_ptr<DataBuffer> readDataAtPath(const std::string& path, std::shared_ptr<Error>* error) {
    return PlatformFunctions::getFileDataProvider()(path, error);
}

namespace {

constexpr char kLogDomain[] = "mox.FileSystemUtilites";
// Limits, in bytes, how much of the original name goes into a sibling name; the prefix, the UUID
// and the extension come on top of it.
constexpr size_t kSiblingNameBytes = 32;

// The kind of the source decides between the folder and the file form. When it cannot be told, the
// caller learns it through MoxError 6; without an error out it is logged, never thrown.
Optional<bool> sourceIsFolder(const std::string& from, bool keepCheckerError,
                              std::shared_ptr<Error>* outError) {
    // The checker writes into a local error first, so that the caller gets one MoxError, with the
    // checker's own error inside it only when keepCheckerError is set.
    std::shared_ptr<Error> checkerError;
    Optional<bool> folder = PlatformFunctions::getDirectoryChecker()(from, &checkerError);
    if (!folder.isValid()) {
        if (outError != nullptr)
            *outError = makeMoxError(kMoxErrorNoFileOrFolder, "", keepCheckerError ? checkerError : nullptr);
        else
            MOX_LOG(kLogDomain, MOX_LOG_LEVEL_ERROR,
                    "Cannot tell whether " << from << " is a folder or a file");
    }
    return folder;
}

} // namespace

// Null data is written as zero bytes: the writer then gets a null pointer together with size 0, so
// a writer must not read the pointer when the size is 0.
bool writeDataToPath(const std::shared_ptr<DataBuffer>& data, const std::string& path,
                     std::shared_ptr<Error>* outError) {
    const char* bytes = data ? data->buffer().get() : nullptr;
    const size_t size = data ? static_cast<size_t>(data->size()) : 0;
    return PlatformFunctions::getFileDataWriter()(bytes, size, path, outError);
}

bool writeBytesToPath(const void* bytes, size_t size, const std::string& path,
                      std::shared_ptr<Error>* outError) {
    return PlatformFunctions::getFileDataWriter()(bytes, size, path, outError);
}

bool copyFileAtPath(const std::string& from, const std::string& to, std::shared_ptr<Error>* outError) {
    return PlatformFunctions::getFileCopier()(from, to, outError);
}

bool copyDirectoryAtPath(const std::string& from, const std::string& to, std::shared_ptr<Error>* outError) {
    return PlatformFunctions::getDirectoryCopier()(from, to, outError);
}

// Unlike moveItemAtPath, this keeps the checker's own error as the underlying one when the kind of
// the source cannot be told. Nothing is copied in that case.
bool copyItemAtPath(const std::string& from, const std::string& to, std::shared_ptr<Error>* outError) {
    const Optional<bool> folder = sourceIsFolder(from, true, outError);
    if (!folder.isValid())
        return false;
    return folder.value() ? PlatformFunctions::getDirectoryCopier()(from, to, outError)
                          : PlatformFunctions::getFileCopier()(from, to, outError);
}

bool moveFileAtPath(const std::string& from, const std::string& to, uint32_t flags,
                    std::shared_ptr<Error>* outError) {
    return PlatformFunctions::getFileMover()(from, to, flags, outError);
}

bool moveDirectoryAtPath(const std::string& from, const std::string& to, std::shared_ptr<Error>* outError) {
    return PlatformFunctions::getDirectoryMover()(from, to, outError);
}

// Files are moved with flags 0, and the directory mover takes no flags at all; a caller that needs
// flags has to use moveFileAtPath.
bool moveItemAtPath(const std::string& from, const std::string& to, std::shared_ptr<Error>* outError) {
    const Optional<bool> folder = sourceIsFolder(from, false, outError);
    if (!folder.isValid())
        return false;
    return folder.value() ? PlatformFunctions::getDirectoryMover()(from, to, outError)
                          : PlatformFunctions::getFileMover()(from, to, 0, outError);
}

// The log line comes before the attempt, so it says that a deletion was asked for, not that it
// succeeded.
bool deleteItemAtPath(const std::string& path, std::shared_ptr<Error>* outError) {
    MOX_LOG(kLogDomain, MOX_LOG_LEVEL_INFO, "Deleting item at path " << path);
    return PlatformFunctions::getItemDeleter()(path, outError);
}

bool createDirectoryAtPath(const std::string& path, bool withIntermediates,
                           std::shared_ptr<Error>* outError) {
    return PlatformFunctions::getDirectoryCreator()(path, withIntermediates, outError);
}

Optional<std::vector<std::string>> enumerateDirectory(const std::string& path,
                                                      std::shared_ptr<Error>* outError) {
    return PlatformFunctions::getDirectoryContentsProvider()(path, outError);
}

Optional<bool> itemExistsAtPath(const std::string& path, std::shared_ptr<Error>* outError) {
    return PlatformFunctions::getItemExistenceChecker()(path, outError);
}

// The result has three states: invalid means that the kind could not be told, which is not the
// same as false. Check isValid() before reading the value.
Optional<bool> isDirectoryAtPath(const std::string& path, std::shared_ptr<Error>* outError) {
    return PlatformFunctions::getDirectoryChecker()(path, outError);
}

Optional<int64_t> fileSizeAtPath(const std::string& path, std::shared_ptr<Error>* outError) {
    return PlatformFunctions::getFileSizeProvider()(path, outError);
}

bool getFileTimesAtPath(const std::string& path, int64_t* creation, int64_t* modification,
                        std::shared_ptr<Error>* outError) {
    return PlatformFunctions::getFileTimesGetter()(path, creation, modification, outError);
}

bool setFileTimesAtPath(const std::string& path, const Optional<int64_t>& creation,
                        const Optional<int64_t>& modification, std::shared_ptr<Error>* outError) {
    return PlatformFunctions::getFileTimesSetter()(path, creation, modification, outError);
}

Optional<std::string> canonicalizePath(const std::string& path, std::shared_ptr<Error>* outError) {
    return PlatformFunctions::getPathCanonicalizer()(path, outError);
}

// Returns the digest in lower case, so that hashes of files can be compared as plain text
// whichever case the provider uses. An empty digest counts as a failure and gives an invalid
// result.
Optional<std::string> hashForFileAtPath(const std::string& path, std::shared_ptr<Error>* outError) {
    Optional<std::string> digest = PlatformFunctions::getFileHashProvider()(path, outError);
    if (!digest.isValid() || digest.value().empty())
        return {};
    std::string lowered = digest.value();
    // The cast to unsigned char is needed because std::tolower has undefined behaviour for
    // negative values other than EOF, and plain char may be signed.
    for (char& c : lowered)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return lowered;
}

// The provider gets no error out, so a failure can be seen only as an invalid result.
Optional<std::string> hashForData(const void* bytes, size_t size) {
    return PlatformFunctions::getDataHashProvider()(bytes, size, nullptr);
}

std::string temporaryDirectoryPath() {
    return PathUtilities::pathWithForwardSlashes(PlatformFunctions::getTemporaryDirectoryPathProvider()());
}

Optional<std::string> localApplicationDataDirectoryPath(std::shared_ptr<Error>* outError) {
    Optional<std::string> folder = PlatformFunctions::getLocalApplicationDataPathProvider()(outError);
    if (!folder.isValid())
        return {};
    return PathUtilities::pathWithForwardSlashes(folder.value());
}

// Only makes up a name; nothing is created on disk. The result is empty when there is no temporary
// folder, so callers must check for that.
std::string generateUniqueTemporaryPath() {
    const std::string folder = temporaryDirectoryPath();
    // Without a temporary folder a bare name would land in the current folder.
    if (folder.empty())
        return {};
    return PathUtilities::appendPathComponent(folder, generateUUID());
}

// Builds a name in the same folder as path. With prefix "~" and extension "tmp", "report.txt"
// becomes "~report.txt_", then a UUID, then ".tmp". The extension is given without its dot, and an
// empty one adds no dot.
std::string generateUniqueSiblingPath(const std::string& path, const std::string& prefix,
                                      const std::string& extension) {
    const std::string folder = PathUtilities::deletingLastPathComponent(path);
    const std::string name = prefix +
                             truncateUTF8(PathUtilities::lastPathComponent(path), kSiblingNameBytes) + "_" +
                             generateUUID();
    const std::string sibling = PathUtilities::appendPathComponent(folder, name);
    return extension.empty() ? sibling : sibling + "." + extension;
}

std::string truncateUTF8(const std::string& text, size_t maxBytes) {
    if (text.size() <= maxBytes)
        return text;
    // Steps back while the first byte to be cut off is a continuation byte (10xxxxxx), so no
    // character is split. For "aé" (61 C3 A9) and maxBytes 2, text[2] is A9, so end drops to 1,
    // where C3 starts a character, and "a" is returned. Reading text[end] stays in range because
    // the text is longer than maxBytes here.
    size_t end = maxBytes;
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80)
        --end;
    return text.substr(0, end);
}

// Reserves a name only; whoever uses the object creates the item there.
ScopedTemporaryPath::ScopedTemporaryPath()
    : _path(generateUniqueTemporaryPath()) {}

ScopedTemporaryPath::ScopedTemporaryPath(ScopedTemporaryPath&& other) noexcept
    : _path(std::move(other._path)) {
    // A moved-from string has an unspecified value, so it is cleared explicitly. Otherwise the
    // source's destructor could delete the item that now belongs to the new object.
    other._path.clear();
}

// An empty path means that the object was moved from or that no temporary folder was found.
// Otherwise deletion is attempted even if nothing was created at the path, and its failure is not
// reported.
ScopedTemporaryPath::~ScopedTemporaryPath() {
    if (!_path.empty())
        deleteItemAtPath(_path, nullptr);
}

} // namespace OrvexMox::FileSystemUtilities
