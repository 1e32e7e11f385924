#pragma once

// Fixtures for the readers of archive sets: hand-made zips (a tiny raw writer, so hostile
// names, modes and sizes can be written that no well-behaved writer produces) and sets
// built by the archiver.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <zlib.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/json_fwd.h"
#include "fsops/build.h"
#include "fsops/internal/file_hash.h"
#include "fsops/manifest.h"
#include "fsops/testutil/archive_fixtures.h"
#include "testing/testutil.h"

namespace zandoric::fsops::testlib {

struct RawEntry {
  std::string name;
  std::string data;
  uint32_t mode = 0100644;  // Unix mode in the upper half of the external attributes
  uint8_t opsys = 3;
  bool deflate = false;
  int64_t declared = -1;                              // the uncompressed size written; -1: the real one
  uint32_t low = 0;                                   // the lower half of the external attributes (MS-DOS bits)
  int64_t crc = -1;                                   // the CRC-32 written; -1: the real one
  int method = -1;                                    // the method written; -1: 8 when deflate, else 0
  std::optional<std::string> payload = std::nullopt;  // the stored bytes; absent: data (deflated or not)
  std::optional<uint64_t> declared64 = std::nullopt;  // a 64-bit declared size, written in a zip64 field
  int same_data_as = -1;                              // >= 0: no data of its own, the record points at that entry's
};

void Put16(std::string& s, uint32_t v);
void Put32(std::string& s, uint32_t v);

std::string RawDeflate(const std::string& data);

// A zip with exactly these entries, names stored byte for byte.
std::string RawZip(const std::vector<RawEntry>& entries);

std::string Sha(const std::filesystem::path& p);

// A single-archive set of the given zip bytes: dir/name.zip with its manifest.
std::filesystem::path WriteSingleSet(const std::filesystem::path& dir, const std::string& name,
                                     const std::string& zipBytes, int64_t files);

// A part set of the given zips (each with its entry names).
std::filesystem::path WritePartSet(const std::filesystem::path& dir, const std::string& base,
                                   const std::vector<std::pair<std::string, std::vector<std::string>>>& parts);

// Every regular file under dir with its content and permission bits.
struct TreeFile {
  std::string rel;
  std::string data;
  mode_t perm = 0;
  bool operator==(const TreeFile&) const = default;
};
std::vector<TreeFile> Tree(const std::filesystem::path& dir);

}  // namespace zandoric::fsops::testlib
