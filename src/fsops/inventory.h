#pragma once

#include <compare>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/json_fwd.h"
#include "base/time.h"

namespace zandoric::fsops {

// Digests of archive files remembered between the hashed scans of one piece of work (a
// receive processing scans the same archive folder once for every item). A file is known by
// the status of the descriptor that would be hashed: device, inode, size and both change
// times, so a file rewritten, touched or replaced by another one is hashed anew. Safe to
// share between threads.
class DigestMemo {
 public:
  struct Key {
    uint64_t dev = 0;
    uint64_t ino = 0;
    int64_t size = 0;
    int64_t mtime_ns = 0;
    int64_t ctime_ns = 0;
    auto operator<=>(const Key&) const = default;
  };
  // Wall-clock time in nanoseconds since the epoch, as file times are kept.
  using Clock = std::function<int64_t()>;

  DigestMemo();  // the system's coarse real-time clock, the one file times are taken from
  explicit DigestMemo(Clock now);
  DigestMemo(const DigestMemo&) = delete;
  DigestMemo& operator=(const DigestMemo&) = delete;

  int64_t Now() const { return now_(); }
  // The remembered digest; counts a hit or a miss.
  std::optional<std::string> Find(const Key& key);
  // Remembers a digest computed from a file whose status was key, read before `read_at`
  // (a time of Now()). A file changed in the same clock tick as its last change keeps every
  // key, so one changed too recently is not remembered; neither is one whose timestamps are
  // kept coarser than milliseconds, unless they lie two seconds in the past.
  void Remember(const Key& key, std::string sha256, int64_t read_at);

  int64_t Hits() const;
  int64_t Misses() const;
  size_t Size() const;

 private:
  Clock now_;
  mutable std::mutex mu_;
  std::map<Key, std::string> digests_;
  int64_t hits_ = 0;
  int64_t misses_ = 0;
};

struct InventoryOptions {
  bool verify_hash = false;  // also compare every archive file with its recorded digest
  bool recursive = false;    // every subfolder, not only the folder itself
  // Digests reused between hashed scans; none: every archive file is read again.
  DigestMemo* digest_memo = nullptr;
};

// One of the system's own sets found in a folder.
struct ArchiveFile {
  std::string kind;  // "single" or "partset"
  std::string name;
  std::string rel_path;
  std::string workspace;
  std::vector<std::string> archive_paths;
  std::string manifest_path;
  std::string project_id;
  std::string run_id;
  std::string project_folder;
  Time created_at;
  int64_t size_bytes = 0;
  std::string sha256;
  int64_t files = 0;
  int64_t parts = 0;
  std::string note_file;  // left out when empty
  std::string note_path;  // left out when empty
  bool valid = false;
  std::vector<std::string> warnings;  // left out when empty
};

// A file that belongs to no accepted set.
struct InventoryFile {
  std::string name;
  std::string rel_path;
  int64_t size_bytes = 0;
  Time modified;
};

struct ArchiveInventory {
  std::string folder;
  bool exists = false;
  // Every folder was listed to the end; false when a listing or the walk stopped early, so
  // that the sets found are not all there is. In memory only.
  bool complete = false;
  std::vector<ArchiveFile> ours;
  std::vector<InventoryFile> foreign;
  int64_t sidecars = 0;
  int64_t our_archives = 0;
  int64_t valid_archives = 0;
  int64_t our_bytes = 0;
  int64_t foreign_files = 0;
  int64_t foreign_bytes = 0;
  int64_t total_files = 0;
  int64_t total_bytes = 0;
  uint64_t free_bytes = 0;
  uint64_t volume_bytes = 0;
  std::vector<std::string> problems;
  std::vector<std::string> warnings;
  int64_t elapsed_ms = 0;
};

Json ArchiveFileToJson(const ArchiveFile& f);
Json InventoryFileToJson(const InventoryFile& f);
Json ArchiveInventoryToJson(const ArchiveInventory& inv);

// Takes stock of the archive sets in folder. Fails only for a cancelled context; every
// other trouble is reported inside the result. Sidecars are visited in byte order of their
// paths, so of two sets that claim one file the same one is accepted on every run.
Result<ArchiveInventory> ScanArchiveFolder(const Context& ctx, const std::filesystem::path& folder,
                                           const InventoryOptions& opts);

struct ManifestPart {
  int64_t index = 0;
  std::string name;
  int64_t size_bytes = 0;
  std::string sha256;
  int64_t files = 0;
};

struct ManifestFile {
  std::string path;
  int64_t size_bytes = 0;
  int64_t part = 0;  // left out when 0
};

struct ManifestDetails {
  std::string kind;
  std::string run_id;
  std::string workspace;
  std::string project_folder;
  std::string machine;
  std::string machine_alias;  // left out when empty
  std::string created_at;
  std::string archive;
  int64_t size_bytes = 0;
  std::string sha256;
  int64_t files = 0;
  int64_t parts = 0;
  std::string note_file;                // left out when empty
  std::vector<ManifestPart> part_list;  // left out when empty
  std::vector<ManifestFile> file_list;
  std::vector<std::string> warnings;  // left out when empty
};

Json ManifestDetailsToJson(const ManifestDetails& d);

// Reads one manifest or part list and the central directories of its zips, for display.
Result<ManifestDetails> LoadManifestDetails(const Context& ctx, const std::filesystem::path& path);

}  // namespace zandoric::fsops
