#pragma once

// Helpers of the archive import and restore that the hub pull and the inbox retention share.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/core.h"
#include "app/history.h"
#include "base/error.h"
#include "base/time.h"
#include "domain/records.h"
#include "fsops/inventory.h"
#include "platform/fs.h"

namespace zandoric::app {

// The folder a set that names `name` as its project folder belongs to: the first whose name,
// else whose relative path, equals it without letter case. A blank name finds the only
// folder of a list of one.
std::optional<domain::ProjectFolder> folderForManifest(const std::vector<domain::ProjectFolder>& folders,
                                                       std::string_view name);

// A name that, trimmed, is one element inside a known folder: not empty, not "." or "..",
// without "/", "\" or ":".
bool validDeliveryName(std::string_view name);

// A run id that can name a row and a folder: after trimming, 8 to 64 characters of "-",
// digits and the letters a-f in either case.
bool validRunID(std::string_view id);

// The note of an imported set: the trimmed text, and a warning when the note named by the
// set cannot be read (a missing, irregular or larger than kMaxImportNoteBytes file).
inline constexpr int64_t kMaxImportNoteBytes = int64_t{1} << 20;
std::pair<std::string, std::string> importNote(const std::filesystem::path& archive_dir, const fsops::ArchiveFile& set);
// The creation time of an imported set: the manifest's, else the first archive's
// modification time, else now.
Time importTime(const fsops::ArchiveFile& set);

// A regular file read whole, never through a final link and never beyond cap bytes
// (kErrTooLarge past it).
extern const Error kErrTooLarge;
Result<std::string> readRegularCapped(const std::filesystem::path& path, int64_t cap);

// Restore folders.
std::string restoreBaseName(const domain::ArchiveRun& run);
std::string restoreTargetName(const Time& now, const domain::ArchiveRun& run);
// The folder made for one restore inside its target, and the mark beside it: a locked file
// (kRestoreMarkPrefix and a random tail) that holds the folder's name while the restore
// fills it. Going away it takes the mark (the folder stays). A restore that died leaves its
// mark unlocked, and the next restore into the same target removes the folder, when it is
// still empty, with the mark.
inline constexpr std::string_view kRestoreMarkPrefix = ".zandoric-restoring-";
struct RestoreFolder {
  std::filesystem::path path;
  platform::Fd mark;  // invalid when none could be made (the restore goes on without)
  std::filesystem::path mark_path;

  RestoreFolder() = default;
  RestoreFolder(RestoreFolder&&) noexcept = default;
  RestoreFolder& operator=(RestoreFolder&&) noexcept = delete;
  ~RestoreFolder();
};
// The dead restores' folders in dir (see RestoreFolder).
void sweepDeadRestoreFolders(const std::filesystem::path& dir);
Result<RestoreFolder> restoreTargetFor(std::string_view target, const Time& now, const domain::ArchiveRun& run);

// Steps of the operations, over the shared core.
// Import of the sets found in the project's archive folder as runs of batch "import";
// the report comes back with the error too (what was done before the failure).
// importArchives writes the journal event "import" when `journal` is set; a memo lends
// the digests of files an earlier hashed scan of the same work read.
Reported<ImportReport> importArchives(const Core& core, const Context& ctx, std::string_view ref, bool verify,
                                      bool journal, fsops::DigestMemo* memo = nullptr);

}  // namespace zandoric::app
