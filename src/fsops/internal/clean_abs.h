#pragma once

#include <filesystem>
#include <system_error>

namespace zandoric::fsops {

// The absolute, lexically cleaned form of p (against the working folder), without a trailing
// "/" except for the root; ec is set, and the result empty, when the working folder cannot
// be had. Nothing else touches the file system.
std::filesystem::path CleanAbs(const std::filesystem::path& p, std::error_code& ec);

}  // namespace zandoric::fsops
