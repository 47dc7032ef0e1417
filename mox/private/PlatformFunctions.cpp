/*
 * Keeps the replaceable functions through which file, directory, hashing and machine operations
 * are reached. A setter stores a function pointer in a slot, and the matching getter returns it,
 * or the default while the slot is null. The getters only hand out the function; the caller makes
 * the call. Slots can be read and set from different threads without a lock, but they are
 * independent: replacing several functions is not one step, and another thread may see some new
 * and some old.
 */
#include "DefaultPlatformFunctions.h"

#include <atomic>

namespace OrvexMox {

namespace {

// One process-wide slot per operation; null means that the default is in force.
template <typename Function>
struct Slot {
    // std::atomic takes trivially copyable types, which suits plain function pointers; a
    // std::function would not compile here.
    std::atomic<Function> installed{nullptr};

    // The fallback comes from the getter at each call, so the slot itself never needs to hold a
    // default.
    Function get(Function fallback) const {
        // Loaded once into a local: with a second load for the return, a set(nullptr) in between
        // could make this return null.
        const Function function = installed.load(std::memory_order_acquire);
        return function != nullptr ? function : fallback;
    }
    // The release store pairs with the acquire load in get: what the installing thread wrote
    // beforehand is visible to a thread that obtains the function.
    void set(Function function) { installed.store(function, std::memory_order_release); }
};

// The slots are constant-initialised to null, so static initialisers in other translation units
// can use the accessors in any order.
Slot<FileDataProvider> sFileDataProvider;
Slot<FileDataWriter> sFileDataWriter;
Slot<FileCopier> sFileCopier;
Slot<FileMover> sFileMover;
Slot<ItemDeleter> sItemDeleter;
Slot<ItemExistenceChecker> sItemExistenceChecker;
Slot<DirectoryChecker> sDirectoryChecker;
Slot<FileSizeProvider> sFileSizeProvider;
Slot<FileTimesGetter> sFileTimesGetter;
Slot<FileTimesSetter> sFileTimesSetter;
Slot<DirectoryCreator> sDirectoryCreator;
Slot<DirectoryContentsProvider> sDirectoryContentsProvider;
Slot<DirectoryCopier> sDirectoryCopier;
Slot<DirectoryMover> sDirectoryMover;
Slot<FileHashProvider> sFileHashProvider;
Slot<DataHashProvider> sDataHashProvider;
Slot<FilePermissionsSetter> sFilePermissionsSetter;
Slot<TemporaryDirectoryPathProvider> sTemporaryDirectoryPathProvider;
Slot<LocalMachineNameGetter> sLocalMachineNameGetter;
Slot<BootTimeProvider> sBootTimeProvider;
Slot<TestHostNameProvider> sTestHostNameProvider;
Slot<LocalApplicationDataPathProvider> sLocalApplicationDataPathProvider;

} // namespace

// With nothing installed this returns defaultFileDataProvider; after setFileDataProvider(f) it
// returns f, and after setFileDataProvider(nullptr) the default again. The other getters with a
// slot behave alike. A pointer obtained earlier does not follow later changes.
FileDataProvider PlatformFunctions::getFileDataProvider() {
    return sFileDataProvider.get(defaultFileDataProvider);
}

FileDataWriter PlatformFunctions::getFileDataWriter() {
    return sFileDataWriter.get(defaultFileDataWriter);
}

FileCopier PlatformFunctions::getFileCopier() {
    return sFileCopier.get(defaultFileCopier);
}

FileMover PlatformFunctions::getFileMover() {
    return sFileMover.get(defaultFileMover);
}

ItemDeleter PlatformFunctions::getItemDeleter() {
    return sItemDeleter.get(defaultItemDeleter);
}

ItemExistenceChecker PlatformFunctions::getItemExistenceChecker() {
    return sItemExistenceChecker.get(defaultItemExistenceChecker);
}

DirectoryChecker PlatformFunctions::getDirectoryChecker() {
    return sDirectoryChecker.get(defaultDirectoryChecker);
}

FileSizeProvider PlatformFunctions::getFileSizeProvider() {
    return sFileSizeProvider.get(defaultFileSizeProvider);
}

FileTimesGetter PlatformFunctions::getFileTimesGetter() {
    return sFileTimesGetter.get(defaultFileTimesGetter);
}

FileTimesSetter PlatformFunctions::getFileTimesSetter() {
    return sFileTimesSetter.get(defaultFileTimesSetter);
}

DirectoryCreator PlatformFunctions::getDirectoryCreator() {
    return sDirectoryCreator.get(defaultDirectoryCreator);
}

DirectoryContentsProvider PlatformFunctions::getDirectoryContentsProvider() {
    return sDirectoryContentsProvider.get(defaultDirectoryContentsProvider);
}

// Directory copies and moves have slots of their own; replacing the file copier or mover does not
// change what these return.
DirectoryCopier PlatformFunctions::getDirectoryCopier() {
    return sDirectoryCopier.get(defaultDirectoryCopier);
}

DirectoryMover PlatformFunctions::getDirectoryMover() {
    return sDirectoryMover.get(defaultDirectoryMover);
}

FileHashProvider PlatformFunctions::getFileHashProvider() {
    return sFileHashProvider.get(defaultFileHashProvider);
}

DataHashProvider PlatformFunctions::getDataHashProvider() {
    return sDataHashProvider.get(defaultDataHashProvider);
}

// The exception among the getters: it reads no slot, so the default is returned whatever else has
// been installed.
PathCanonicalizer PlatformFunctions::getPathCanonicalizer() {
    return defaultPathCanonicalizer;
}

FilePermissionsSetter PlatformFunctions::getFilePermissionsSetter() {
    return sFilePermissionsSetter.get(defaultFilePermissionsSetter);
}

TemporaryDirectoryPathProvider PlatformFunctions::getTemporaryDirectoryPathProvider() {
    return sTemporaryDirectoryPathProvider.get(defaultTemporaryDirectoryPathProvider);
}

LocalMachineNameGetter PlatformFunctions::getLocalMachineNameGetter() {
    return sLocalMachineNameGetter.get(defaultLocalMachineNameGetter);
}

BootTimeProvider PlatformFunctions::getBootTimeProvider() {
    return sBootTimeProvider.get(defaultBootTimeProvider);
}

TestHostNameProvider PlatformFunctions::getTestHostNameProvider() {
    return sTestHostNameProvider.get(defaultTestHostNameProvider);
}

LocalApplicationDataPathProvider PlatformFunctions::getLocalApplicationDataPathProvider() {
    return sLocalApplicationDataPathProvider.get(defaultLocalApplicationDataPathProvider);
}

// The previous function is not returned. To put it back later, take it from the getter first; if
// that was the default, storing it has the same effect as null.
void PlatformFunctions::setFileDataProvider(FileDataProvider function) {
    sFileDataProvider.set(function);
}

void PlatformFunctions::setFileDataWriter(FileDataWriter function) {
    sFileDataWriter.set(function);
}

void PlatformFunctions::setFileCopier(FileCopier function) {
    sFileCopier.set(function);
}

void PlatformFunctions::setFileMover(FileMover function) {
    sFileMover.set(function);
}

void PlatformFunctions::setItemDeleter(ItemDeleter function) {
    sItemDeleter.set(function);
}

void PlatformFunctions::setItemExistenceChecker(ItemExistenceChecker function) {
    sItemExistenceChecker.set(function);
}

void PlatformFunctions::setDirectoryChecker(DirectoryChecker function) {
    sDirectoryChecker.set(function);
}

void PlatformFunctions::setFileSizeProvider(FileSizeProvider function) {
    sFileSizeProvider.set(function);
}

void PlatformFunctions::setFileTimesGetter(FileTimesGetter function) {
    sFileTimesGetter.set(function);
}

void PlatformFunctions::setFileTimesSetter(FileTimesSetter function) {
    sFileTimesSetter.set(function);
}

void PlatformFunctions::setDirectoryCreator(DirectoryCreator function) {
    sDirectoryCreator.set(function);
}

void PlatformFunctions::setDirectoryContentsProvider(DirectoryContentsProvider function) {
    sDirectoryContentsProvider.set(function);
}

// Storing does not wait for calls already running through the old function, so its code must stay
// loaded until they end.
void PlatformFunctions::setDirectoryCopier(DirectoryCopier function) {
    sDirectoryCopier.set(function);
}

void PlatformFunctions::setDirectoryMover(DirectoryMover function) {
    sDirectoryMover.set(function);
}

void PlatformFunctions::setFileHashProvider(FileHashProvider function) {
    sFileHashProvider.set(function);
}

void PlatformFunctions::setDataHashProvider(DataHashProvider function) {
    sDataHashProvider.set(function);
}

void PlatformFunctions::setFilePermissionsSetter(FilePermissionsSetter function) {
    sFilePermissionsSetter.set(function);
}

void PlatformFunctions::setTemporaryDirectoryPathProvider(TemporaryDirectoryPathProvider function) {
    sTemporaryDirectoryPathProvider.set(function);
}

void PlatformFunctions::setLocalMachineNameGetter(LocalMachineNameGetter function) {
    sLocalMachineNameGetter.set(function);
}

void PlatformFunctions::setBootTimeProvider(BootTimeProvider function) {
    sBootTimeProvider.set(function);
}

void PlatformFunctions::setTestHostNameProvider(TestHostNameProvider function) {
    sTestHostNameProvider.set(function);
}

// As with the other setters, the function must stay callable while it is installed; a module about
// to be unloaded has to set its slots back to null first.
void PlatformFunctions::setLocalApplicationDataPathProvider(LocalApplicationDataPathProvider function) {
    sLocalApplicationDataPathProvider.set(function);
}

} // namespace OrvexMox
