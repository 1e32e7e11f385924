#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace zandoric::fsops {

// A file written sequentially through buffers, with a running SHA-256 of every byte. The
// digest and the writes run on a thread of their own, so that hashing overlaps with the
// production of the data; written ranges are handed to the kernel's writeback at once, so
// the final sync has little left to do.
class HashingFile {
 public:
  static constexpr size_t kBufferSize = size_t{4} << 20;
  // Fails only when no digest context can be had.
  static Result<std::unique_ptr<HashingFile>> Open(int fd, std::filesystem::path path, size_t bufferSize = kBufferSize);
  ~HashingFile();
  HashingFile(const HashingFile&) = delete;
  HashingFile& operator=(const HashingFile&) = delete;

  Status Write(const void* data, size_t n);
  // Writes out everything given so far and waits for it.
  Status Flush();
  uint64_t Offset() const { return offset_; }
  // 64 lower-case hexadecimal digits of everything written so far (after Flush).
  std::string HexDigest();

 private:
  struct Worker;
  HashingFile(size_t bufferSize, std::unique_ptr<Worker> w);
  Status Hand();
  std::vector<unsigned char> buf_;
  size_t used_ = 0;
  uint64_t offset_ = 0;
  std::unique_ptr<Worker> w_;
};

// One entry as the archive records it.
struct ZipEntryHeader {
  std::string name;     // UTF-8, '/' separators
  uint16_t method = 8;  // 8 deflate, 0 stored
  uint32_t crc32 = 0;
  uint64_t compressed = 0;
  uint64_t uncompressed = 0;
  int64_t mtime_unix = 0;  // seconds, written as MS-DOS time in UTC
  // Permission bits of the file (0777 at most); the external attributes hold them as a
  // regular file's Unix mode, with the MS-DOS read-only bit when the owner cannot write.
  uint32_t mode = 0644;
};

// The external attributes of an entry with these permission bits.
uint32_t ExternalAttributes(uint32_t mode);

// MS-DOS time and date (low and high 16 bits) of a Unix time in UTC; before 1980 the
// first representable moment, after 2107 the last.
uint32_t DosDateTime(int64_t unixSec);
// The Info-ZIP Unicode Path extra field (0x7075) of a name.
std::string UnicodePathExtra(std::string_view name);
// Flag bit 11 for names with a byte of 0x80 or above.
uint16_t NameFlags(std::string_view name);

// Writes raw entries whose CRC and sizes are known before their data, then the central
// directory and end records (zip64 where the counts, sizes or offsets need it).
class ZipWriter {
 public:
  explicit ZipWriter(HashingFile& out) : out_(out) {}

  // Writes the local header; exactly h.compressed data bytes must follow.
  Status BeginEntry(const ZipEntryHeader& h);
  Status WriteData(const void* data, size_t n);
  Status EndEntry();
  // Central directory and end records; flushes the file.
  Status Finish();
  size_t Entries() const { return central_.size(); }

 private:
  struct Central {
    ZipEntryHeader h;
    uint64_t offset;
  };
  HashingFile& out_;
  std::vector<Central> central_;
  uint64_t remaining_ = 0;
  bool open_ = false;
};

}  // namespace zandoric::fsops
