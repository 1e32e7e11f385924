#pragma once

#include <zip.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "base/error.h"

namespace zandoric::fsops {

// A libzip archive opened for reading, discarded on destruction.
struct ZipDiscard {
  void operator()(zip_t* z) const { zip_discard(z); }
};
using ZipReader = std::unique_ptr<zip_t, ZipDiscard>;
// "zip: open <path>: <reason>".
Result<ZipReader> openZipReader(const std::filesystem::path& path);
// The entry names exactly as the central directory stores them (length-delimited, so a NUL
// inside a name is kept), in directory order. libzip hands names out as C strings.
Result<std::vector<std::string>> rawEntryNames(const std::filesystem::path& path);

}  // namespace zandoric::fsops
