#pragma once

// The texts of failed file operations: what failed, why, and the state of the path on disk at that
// moment. They are diagnostic only; nothing parses them.

#include <OrvexMox/Error.h>
#include <filesystem>
#include <ios>
#include <memory>
#include <string>
#include <system_error>

namespace _orvexLumoLib {

// The UTF-8 form of a path, and the path of UTF-8 text.
std::string utf8Path(const std::filesystem::path& path);
std::filesystem::path pathFromUtf8(const std::string& text);

// The stream failure that stands in where a routine has none of its own: empty message, the stream
// error category's value 1.
std::ios_base::failure emptyStreamFailure();

// prefix + path, the failure's error code and text, then whether the path exists and its permission
// bits ("rwxr-x---"). A failing status query ends the text with its own reason instead.
std::string describePathStatus(const std::string& prefix, const std::filesystem::path& path,
                               const std::ios_base::failure& failure);

std::string singlePathFailureText(const std::string& message, const std::error_code& code,
                                  const std::filesystem::path& path);
// The source is described before the target.
std::string twoPathFailureText(const std::string& message, const std::error_code& code,
                               const std::filesystem::path& from, const std::filesystem::path& to);
std::string wrappedWriteErrorText(const std::string& message, const std::shared_ptr<OrvexMox::Error>& error,
                                  const std::filesystem::path& path);
std::string wrappedReadErrorText(const std::string& message, const std::shared_ptr<OrvexMox::Error>& error,
                                 const std::filesystem::path& path);

} // namespace _orvexLumoLib
