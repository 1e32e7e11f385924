#pragma once

// Reads of documents from archive folders, which other machines wrote.

#include <cstdint>
#include <filesystem>
#include <string>

#include "base/error.h"
#include "fsops/manifest.h"

namespace zandoric::fsops {

// Reads a whole document of at most kMaxDocumentBytes; a larger one fails with
// "файл больше %d байт: %s" (the cap, the path). Read errors are the platform's.
Result<std::string> readCapped(const std::filesystem::path& path, int64_t cap = kMaxDocumentBytes);

}  // namespace zandoric::fsops
