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
// "zip: open <path>: <reason>". flags: 0 or ZIP_CHECKCONS.
Result<ZipReader> openZipReader(const std::filesystem::path& path, int flags = 0);
// The archive open at fd, read through an open file description of its own (the same file,
// whatever its name holds now, with an offset of its own); errors name shown.
Result<ZipReader> openZipReaderAt(int fd, const std::filesystem::path& shown, int flags = 0);

// An entry opened for reading, closed on destruction (a close whose result matters goes
// through closeZipFile).
struct ZipFileClose {
  void operator()(zip_file_t* f) const { zip_fclose(f); }
};
using ZipFile = std::unique_ptr<zip_file_t, ZipFileClose>;
// Closes the entry; libzip reports a CRC or size mismatch found at the end here.
// "zip: close entry: <reason>".
Status closeZipFile(ZipFile f);
// The entry names exactly as the central directory stores them (length-delimited, so a NUL
// inside a name is kept), in directory order. libzip hands names out as C strings.
Result<std::vector<std::string>> rawEntryNames(const std::filesystem::path& path);

}  // namespace zandoric::fsops
