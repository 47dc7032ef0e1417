/*
 * Lets the file, folder, hashing and machine-fact operations be swapped at run time through plain
 * function pointers. Each operation has a pointer type that fixes its signature, and the static
 * getter and setter share that type, so a replacement with the wrong signature does not compile.
 * Control goes from a caller to a getter, and from there to whichever function it returns. What a
 * setter installs is shared by the whole process, so it affects every caller that fetches the
 * function afterwards.
 */
#pragma once

// The replaceable operations through which the data library reaches files, folders and a few facts of
// the machine. A getter answers the installed function, or the platform's default when none is installed;
// callers fetch the function at every call, so a replacement takes effect for the next call.

#include <OrvexMox/Error.h>
#include <OrvexMox/Optional.h>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace OrvexMox {

// A forward declaration is enough because the type appears here only inside a shared_ptr; code
// that reads the buffer needs the full definition.
class DataBuffer;

// Bit set of a file move.
enum MoveFlags : uint32_t {
    // The values are separate bits and travel as a plain uint32_t: 1 | 2 = 3 asks for both
    // behaviours, 0 for neither.
    ReplaceExisting = 1,    // an existing destination is replaced
    InheritPermissions = 2, // the moved item drops its own access rules and takes those of its new folder
};

using ErrorOut = std::shared_ptr<Error>*;

using FileDataProvider = std::shared_ptr<DataBuffer> (*)(const std::string& path, ErrorOut outError);
using FileDataWriter = bool (*)(const void* bytes, size_t size, const std::string& path, ErrorOut outError);
using FileCopier = bool (*)(const std::string& from, const std::string& to, ErrorOut outError);
using FileMover = bool (*)(const std::string& from, const std::string& to, uint32_t flags, ErrorOut outError);
using ItemDeleter = bool (*)(const std::string& path, ErrorOut outError);
using ItemExistenceChecker = Optional<bool> (*)(const std::string& path, ErrorOut outError);
using DirectoryChecker = Optional<bool> (*)(const std::string& path, ErrorOut outError);
using FileSizeProvider = Optional<int64_t> (*)(const std::string& path, ErrorOut outError);
// Times are whole seconds since 1970-01-01 UTC; either pointer may be null.
using FileTimesGetter = bool (*)(const std::string& path, int64_t* creation, int64_t* modification,
                                 ErrorOut outError);
using FileTimesSetter = bool (*)(const std::string& path, const Optional<int64_t>& creation,
                                 const Optional<int64_t>& modification, ErrorOut outError);
using DirectoryCreator = bool (*)(const std::string& path, bool withIntermediates, ErrorOut outError);
using DirectoryContentsProvider = Optional<std::vector<std::string>> (*)(const std::string& path,
                                                                         ErrorOut outError);
using DirectoryCopier = bool (*)(const std::string& from, const std::string& to, ErrorOut outError);
using DirectoryMover = bool (*)(const std::string& from, const std::string& to, ErrorOut outError);
using FileHashProvider = Optional<std::string> (*)(const std::string& path, ErrorOut outError);
using DataHashProvider = Optional<std::string> (*)(const void* bytes, size_t size, ErrorOut outError);
using PathCanonicalizer = Optional<std::string> (*)(const std::string& path, ErrorOut outError);
using FilePermissionsSetter = bool (*)(const std::string& path, bool writable, ErrorOut outError);
using TemporaryDirectoryPathProvider = std::string (*)();
using LocalMachineNameGetter = std::string (*)();
using BootTimeProvider = Optional<int64_t> (*)(ErrorOut outError);
using TestHostNameProvider = std::string (*)();
using LocalApplicationDataPathProvider = Optional<std::string> (*)(ErrorOut outError);

// There are only static members, so no instance is needed. The slots take raw pointers: a lambda
// without captures converts to one, a lambda with captures does not, so a replacement that needs
// state must keep it outside the function.
struct PlatformFunctions {
    static FileDataProvider getFileDataProvider();
    static FileDataWriter getFileDataWriter();
    static FileCopier getFileCopier();
    static FileMover getFileMover();
    static ItemDeleter getItemDeleter();
    // The Optional<bool> has three outcomes: true, false and empty. Testing only whether it holds
    // a value would take a "no" for a "yes", so callers must look at the value too.
    static ItemExistenceChecker getItemExistenceChecker();
    static DirectoryChecker getDirectoryChecker();
    static FileSizeProvider getFileSizeProvider();
    static FileTimesGetter getFileTimesGetter();
    // Times are passed as Optionals, so 0 (the start of 1970) is a real time and differs from an
    // empty one.
    static FileTimesSetter getFileTimesSetter();
    static DirectoryCreator getDirectoryCreator();
    // A folder without entries can be told from an empty Optional, since it gives an Optional that
    // holds an empty vector.
    static DirectoryContentsProvider getDirectoryContentsProvider();
    static DirectoryCopier getDirectoryCopier();
    static DirectoryMover getDirectoryMover();
    static FileHashProvider getFileHashProvider();
    static DataHashProvider getDataHashProvider();
    // The canonicaliser cannot be replaced.
    static PathCanonicalizer getPathCanonicalizer();
    static FilePermissionsSetter getFilePermissionsSetter();
    // This signature has no error parameter, so the returned text is all a caller learns.
    static TemporaryDirectoryPathProvider getTemporaryDirectoryPathProvider();
    static LocalMachineNameGetter getLocalMachineNameGetter();
    static BootTimeProvider getBootTimeProvider();
    static TestHostNameProvider getTestHostNameProvider();
    static LocalApplicationDataPathProvider getLocalApplicationDataPathProvider();

    // Null brings the default back.
    static void setFileDataProvider(FileDataProvider function);
    // Setters return nothing. To replace a function for a while, fetch the current one with the
    // getter first and install it again afterwards.
    static void setFileDataWriter(FileDataWriter function);
    static void setFileCopier(FileCopier function);
    static void setFileMover(FileMover function);
    static void setItemDeleter(ItemDeleter function);
    static void setItemExistenceChecker(ItemExistenceChecker function);
    static void setDirectoryChecker(DirectoryChecker function);
    static void setFileSizeProvider(FileSizeProvider function);
    static void setFileTimesGetter(FileTimesGetter function);
    static void setFileTimesSetter(FileTimesSetter function);
    static void setDirectoryCreator(DirectoryCreator function);
    static void setDirectoryContentsProvider(DirectoryContentsProvider function);
    static void setDirectoryCopier(DirectoryCopier function);
    static void setDirectoryMover(DirectoryMover function);
    static void setFileHashProvider(FileHashProvider function);
    // File hashes have a slot of their own; a replacement that changes the digest must go into
    // both for files and bytes to hash alike.
    static void setDataHashProvider(DataHashProvider function);
    static void setFilePermissionsSetter(FilePermissionsSetter function);
    static void setTemporaryDirectoryPathProvider(TemporaryDirectoryPathProvider function);
    static void setLocalMachineNameGetter(LocalMachineNameGetter function);
    static void setBootTimeProvider(BootTimeProvider function);
    static void setTestHostNameProvider(TestHostNameProvider function);
    static void setLocalApplicationDataPathProvider(LocalApplicationDataPathProvider function);
};

} // namespace OrvexMox
