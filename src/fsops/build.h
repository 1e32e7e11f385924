#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "fsops/level.h"
#include "fsops/manifest.h"
#include "fsops/progress.h"
#include "fsops/rules.h"

namespace zandoric::fsops {

// The archiver's request.
struct Options {
  std::string ProjectID;
  std::string RunID;
  std::string Workspace;
  std::string ProjectFolder;
  std::string Machine;
  std::string MachineAlias;
  fsops::Level Level;                                   // empty: "normal"
  std::optional<std::vector<std::string>> StoreExt;     // absent: defaultStoreExt()
  std::optional<std::vector<std::string>> ExcludeDirs;  // absent: DefaultExcludedDirs()
  std::vector<std::string> Ignore;
  RuleSet Rules;
  std::string Note;                                     // blank: no note file
  int64_t PartSize = 0;                                 // > 0: a part set
  ProgressFunc Progress;                                // may be empty
  // Compression threads; 0 uses every core. The archive's bytes never depend on it.
  int Threads = 0;
};

// What a build made. Named BuildResult so that it does not hide the Result<T> template.
struct BuildResult {
  std::string ArchivePath;   // the archive; for a part set the first part
  std::string ManifestPath;  // the manifest; for a part set the part list
  fsops::Manifest Manifest;  // empty for a part set
  std::shared_ptr<const fsops::PartSet> PartSet;  // absent for a single archive
};

// Packs sourceDir into an archive set named by destPath: a single archive with its manifest,
// or (PartSize > 0) a part set with its part list; with an optional note. Everything written
// is verified through an independent zip reader; a failure leaves no file of the set.
Result<BuildResult> Build(const Context& ctx, const std::filesystem::path& sourceDir,
                          const std::filesystem::path& destPath, const Options& opts);

// Succeeds when nothing exists at path; "archive: %s уже существует: %s" otherwise.
Status ensureFree(const std::filesystem::path& path, std::string_view kind);

// Reads the whole archive through libzip: the entry count must equal expected
// ("записей %d, ожидалось %d") and every entry must pass its CRC and size check.
// Entries are checked on up to `threads` threads (0: all cores).
Status verifyZip(const Context& ctx, const std::filesystem::path& path, int64_t expected,
                 int threads = 0);

// Deletes stale temporary files of archive builds and set copies in folder: names of
// isStaleTempName, at least 30 s old, and only when no live process holds their lock.
void cleanupStaleTemps(const std::filesystem::path& folder);
bool isStaleTempName(std::string_view name);

// Free and total bytes of the volume holding path.
Result<std::pair<uint64_t, uint64_t>> diskFree(const std::filesystem::path& path);

}  // namespace zandoric::fsops
