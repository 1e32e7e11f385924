#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/json_fwd.h"
#include "fsops/manifest.h"

namespace zandoric::fsops {

struct CopyProgress {
  std::string file;
  int64_t files_done = 0;
  int64_t files_total = 0;
  int64_t bytes_done = 0;
  int64_t bytes_total = 0;
};
using CopyProgressFunc = std::function<void(const CopyProgress&)>;

struct CopyResult {
  std::string source;
  std::string dest_dir;
  int64_t files = 0;
  int64_t size_bytes = 0;
  int64_t committed = 0;  // files this call put in place; 0 when the set was already there
  std::vector<std::string> names;
  std::vector<std::string> warnings;
};

struct ArchiveSetFile {
  std::string name;
  int64_t size_bytes = 0;
};
Json ArchiveSetFileToJson(const ArchiveSetFile& f);

// The least growth of bytes_done between two reports while one file is copied.
inline constexpr int64_t kCopyProgressStep = 1 << 20;

// Copies the set that source names (a manifest, a part list, or an archive with its
// sidecar) into destDir, hashing every file while it is copied and proving it against the
// recorded digest, or, where none is recorded, against a read-back of the copy. Files are
// committed under their final names without ever replacing one. A set already partly at
// the destination (an interrupted commit) is completed: files there that match the set
// count as done.
Result<CopyResult> CopyArchiveSetWithProgress(const Context& ctx, const std::filesystem::path& source,
                                              const std::filesystem::path& destDir, const CopyProgressFunc& onProgress);
Result<CopyResult> CopyArchiveSet(const Context& ctx, const std::filesystem::path& source,
                                  const std::filesystem::path& destDir);

// The copy into the open folder destfd (destShown in what it reports): every file is
// created, committed, checked and synced below that descriptor, never by the folder's
// path, so the folder swapped for a link meanwhile leads nowhere.
Result<CopyResult> CopyArchiveSetInto(const Context& ctx, const std::filesystem::path& source, int destfd,
                                      const std::filesystem::path& destShown, const CopyProgressFunc& onProgress);
// The copy of the set whose document is sourceName (a plain file name) in the open folder
// srcfd (srcShown in what it reports): every file of the set is read below that
// descriptor, never by the folder's path.
Result<CopyResult> CopyArchiveSetFrom(const Context& ctx, int srcfd, const std::string& sourceName,
                                      const std::filesystem::path& srcShown, const std::filesystem::path& destDir,
                                      const CopyProgressFunc& onProgress);

// Checks that every file of the set is in destDir with the recorded size and digest (the
// source file's digest where the set records none). Reads only.
Result<CopyResult> VerifyCopySet(const Context& ctx, const std::filesystem::path& source,
                                 const std::filesystem::path& destDir);

// The names and current sizes of the set's files, in set order.
Result<std::vector<ArchiveSetFile>> ArchiveSetFiles(const std::filesystem::path& source);

}  // namespace zandoric::fsops
