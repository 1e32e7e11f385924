#pragma once

// Checks for names that come from archives, manifests and part lists written on other
// machines: nothing they name may reach outside the folder it is meant for.

#include <sys/types.h>
#include <zip.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <memory>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/error.h"

namespace zandoric::fsops {

// Joins a relative name under root, refusing ".", "..", absolute names and anything that
// climbs out of root: "trash: путь вне проекта: %q" (rel as passed).
Result<std::filesystem::path> safeJoin(const std::filesystem::path& root, std::string_view rel);

// The key of a zip entry name: backslashes read as separators, cleaned lexically, "/"
// separators. Refused (same error as safeJoin) when the name is empty, holds NUL or another
// control character, is absolute (also "C:..." drive forms), or climbs out of its folder.
Result<std::string> entryKey(std::string_view name);

// What a zip entry's external attributes make of it.
enum class EntryKind { kFile, kDir, kSymlink };
EntryKind entryKind(std::string_view name, uint8_t opsys, uint32_t attrs);

// The permissions of a restored file: 0644, or 0444 when the entry records a read-only
// file (Unix mode without the owner-write bit, or the MS-DOS read-only bit). Never execute,
// set-uid, set-gid or sticky bits; the process umask still applies at creation.
mode_t restoredMode(uint8_t opsys, uint32_t attrs);

// safeArchiveName: a file name recorded in a manifest or part list, trimmed and cleaned.
// "пустое имя файла", "имя должно быть без путей: %q", "недопустимое имя: %q".
Result<std::string> safeArchiveName(std::string_view name);

// The cap on documents read from archive folders (manifests, part lists, notes).
inline constexpr int64_t kMaxDocumentBytes = int64_t{16} << 20;

// Reads a whole document of at most kMaxDocumentBytes; a larger one fails with
// "файл больше %d байт: %s" (the cap, the path). Read errors are the platform's.
Result<std::string> readCapped(const std::filesystem::path& path,
                               int64_t cap = kMaxDocumentBytes);

// SHA-256 (64 lower-case hexadecimal digits) and size of a file, read in 1 MiB blocks with
// the context checked before each block.
struct FileDigest {
  std::string sha256;
  int64_t size = 0;
};
Result<FileDigest> hashFile(const Context& ctx, const std::filesystem::path& path);

// Digests compared without regard to letter case.
bool sameDigest(std::string_view a, std::string_view b);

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
