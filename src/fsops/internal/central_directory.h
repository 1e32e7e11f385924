#pragma once

// Our own reading of a zip's central directory, beside libzip's: the records as stored
// (names byte for byte, a NUL kept), with the local header offsets libzip does not hand
// out, so a restore can prove that no two entries share bytes and can read each entry's
// data itself at its offset.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"

namespace zandoric::fsops {

struct DirectoryRecord {
  std::string name;  // as stored
  uint16_t flags = 0;
  uint16_t method = 0;
  uint32_t crc = 0;
  uint64_t comp_size = 0;
  uint64_t size = 0;
  uint64_t local_offset = 0;  // of the local header, shifted by any data put before the archive
  uint8_t opsys = 0;
  uint32_t attrs = 0;     // external attributes
  uint32_t dos_time = 0;  // MS-DOS date (high 16 bits) and time (low 16 bits)
  // The modification time of an extended-timestamp extra field (0x5455), which Info-ZIP
  // writes beside a DOS time in local time.
  std::optional<int64_t> unix_mtime;
};

// The Unix time of the entry's modification: the extended timestamp when there is one,
// else the DOS time read as UTC (as this archiver writes it); none for a DOS date or time
// that names no moment.
std::optional<int64_t> entryModTime(const DirectoryRecord& e);

struct DirectoryRecords {
  std::vector<DirectoryRecord> entries;
  uint64_t start = 0;  // offset of the directory's first byte: entry data ends before it
  uint64_t file_size = 0;
};

// "zip: <path>: каталог архива повреждён" for anything that does not hold together.
Error brokenDirectory(const std::filesystem::path& path);

// Reads the end records and the central directory of the open archive fd.
Result<DirectoryRecords> readDirectoryRecords(int fd, const std::filesystem::path& path);

// The offset of an entry's data: after its local header, which must be there, carry the
// local signature and the directory's name, and fit in front of the directory.
Result<uint64_t> entryDataOffset(int fd, const DirectoryRecords& cd, const DirectoryRecord& e,
                                 const std::filesystem::path& path);

// Positional read of exactly n bytes at off; a short file is a broken directory.
Status preadExact(int fd, void* buf, size_t n, uint64_t off, const std::filesystem::path& path);

}  // namespace zandoric::fsops
