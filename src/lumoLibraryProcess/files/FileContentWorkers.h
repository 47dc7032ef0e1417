#pragma once

// Whole-file reading and replacing, behind the read and write operations of the asynchronous file layer.
// Contents travel unchanged, byte for byte; none of these throws.

#include <OrvexMox/Error.h>
#include <filesystem>
#include <memory>
#include <orvexLumoLib/ValueOrError.h>
#include <string>

namespace _orvexLumoLib {

// The file's content, or error 78.
orvexLumoLib::ValueOrError<std::string> readFileContent(const std::filesystem::path& path);

// Replaces the file's content as one step: the content goes to a new file beside the target, which is
// then renamed over it, so a failure leaves the old content whole. Null, error 73 (folder) or 79 (write).
std::shared_ptr<OrvexMox::Error> writeFileContent(const std::filesystem::path& path,
                                                  const std::string& content);

// Makes the folder of a file and its missing parents. Null, or error 73.
std::shared_ptr<OrvexMox::Error> createFoldersForFile(const std::filesystem::path& path);

} // namespace _orvexLumoLib
