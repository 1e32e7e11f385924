#pragma once

// Planning a restore: the central directory of each archive, read twice (by libzip and by
// our own reader). Every name, mode, size and byte range is proven by ours before anything
// is written; libzip's reading is compared with it while the entries are extracted, and a
// disagreement fails the restore before it is moved into place. What passes becomes a
// plan of entries with their data offsets, which the extraction threads read without
// sharing anything but the plan.

#include <sys/types.h>
#include <zip.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <unordered_set>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "fsops/internal/file_hash.h"
#include "fsops/internal/zip_reader.h"
#include "platform/fs.h"

namespace zandoric::fsops {

// One archive of a restore: a single archive or one part.
struct RestoreArchive {
  std::filesystem::path path;
  std::string name;  // for messages
  int index = 1;     // part index (1 for a single archive)
  int order = 0;     // position among the archives extracted
  int64_t size = 0;  // on disk
  int64_t listed_size = 0;
  std::string sha256;
  bool single = true;
  std::vector<std::string> listed_files;  // the part list's files (parts only)
  size_t first_entry = 0;                 // into the plan's entries
  size_t entry_count = 0;
  platform::Fd fd;  // positional reads of the entries' data
  // libzip's reader, for the entries of other methods, which it alone can decode; it is
  // used under the lock, through libzipReader.
  ZipReader zip;
  std::mutex zip_mu;
  // libzip's reading of the directory, compared with ours on a thread of its own while
  // the entries are extracted; its verdict is taken by settleDirectory.
  std::optional<Result<size_t>> zip_agreed;  // the entries the readings agree on
  size_t zip_checked = 0;                    // the entries they must agree on
  std::jthread zip_reading;                  // last: joined before the members it uses go
};

struct PlannedEntry {
  size_t archive = 0;  // into the plan's archives
  zip_uint64_t index = 0;
  std::string key;   // '/'-joined, cleaned
  std::string dir;   // the key's folder ("" at the top)
  std::string base;  // the key's last element
  uint64_t size = 0;
  mode_t mode = 0644;
  std::optional<int64_t> mtime;  // Unix seconds; none leaves the extraction's time
  uint32_t crc = 0;
  uint16_t method = 0;
  uint64_t comp_size = 0;
  uint64_t data_offset = 0;
  bool plain = false;  // stored or deflated, not encrypted: read and inflated here
};

struct RestorePlan {
  std::vector<std::unique_ptr<RestoreArchive>> archives;
  std::vector<PlannedEntry> entries;
  std::unordered_set<std::string> files;  // keys of the files, over every archive
  std::unordered_set<std::string> dirs;   // the folders they need
  uint64_t declared = 0;                  // sum of the declared sizes
  bool declared_overflow = false;         // that sum passed 2^64
  int total_parts = 1;
};

// Reads and checks the central directory of plan.archives[ai] into the plan, appending
// the keys of its files to names when given.
Status planArchive(RestorePlan& plan, size_t ai, std::vector<std::string>* names);

// Waits for libzip's reading of the archive's directory and gives its verdict: whether it
// opened and agrees with ours on every entry. A failure ranks as the archive's names step.
Status settleDirectory(RestoreArchive& a);

// libzip's reader of the archive, once its reading is settled; the caller holds zip_mu.
Result<zip_t*> libzipReader(RestoreArchive& a);

// SHA-256 of the archive, read through the descriptor the plan checked (by its path when
// planning stopped before opening it).
Result<FileDigest> archiveDigest(const Context& ctx, const RestoreArchive& a);

// The recorded size and digest against what was read.
Status checkDigest(const RestoreArchive& a, const FileDigest& d);

}  // namespace zandoric::fsops
