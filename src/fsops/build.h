#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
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
#include "fsops/scan_excluded.h"

namespace zandoric::fsops {

// The archiver's request.
struct Options {
  std::string project_id;
  std::string run_id;
  std::string workspace;
  std::string project_folder;
  std::string machine;
  std::string machine_alias;
  Level level;                                           // empty: "normal"
  std::optional<std::vector<std::string>> store_ext;     // absent: DefaultStoreExt()
  std::optional<std::vector<std::string>> exclude_dirs;  // absent: DefaultExcludedDirs()
  std::vector<std::string> ignore;
  RuleSet rules;
  std::string note;       // blank: no note file
  int64_t part_size = 0;  // > 0: a part set
  ProgressFunc progress;  // may be empty
  // Compression threads; 0 uses every core. The archive's bytes never depend on it.
  int threads = 0;
};

// What a build made. Named BuildResult so that it does not hide the Result<T> template.
struct BuildResult {
  std::string archive_path;                 // the archive; for a part set the first part
  std::string manifest_path;                // the manifest; for a part set the part list
  Manifest manifest;                        // empty for a part set
  std::shared_ptr<const PartSet> part_set;  // absent for a single archive
  // Links and special files of the source that no archive can hold, in walk order, each
  // with its reason ("link", "special"); the tree filter's exclusions are not among them.
  std::vector<Exclusion> skipped;
};

// The sentinel of "archive: %s уже существует: %s": a file of the set (or of a copy) already
// exists under the name asked for.
extern const Error kErrSetExists;

// Packs sourceDir into an archive set named by destPath: a single archive with its manifest,
// or (part_size > 0) a part set with its part list; with an optional note. Everything written
// is verified through an independent zip reader; a failure leaves no file of the set.
Result<BuildResult> Build(const Context& ctx, const std::filesystem::path& sourceDir,
                          const std::filesystem::path& destPath, const Options& opts);

// Tests only: called at each commit step of a build, and of a move into a quarantine, with
// the step's name, so that a test can stop the process exactly there: "document-pending"
// (the set's document written under its temporary name, complete), "archive-committed",
// "part-listing:<i>" (the pending part list that adds part i written beside the last one,
// not yet in its place), "part-pending:<i>" (part i listed in the pending part list),
// "part-committed:<i>", "document-listing" (the complete part list written beside the
// pending one, not yet in its place), "note-written"; "quarantine-begin" (nothing made or moved yet),
// "quarantine-moved:<i>" (item i moved). Not thread-safe: set it while no build runs.
void SetBuildStepHookForTest(std::function<void(std::string_view)> hook);

// Measurements only: called with the name of each stage of a build as it is reached, on the
// thread that reaches it (so it must be thread-safe): "walk-done" (the counting walk is
// over), "chunk-packed" (after each batch of compressed chunks), "written" (the archive's
// last byte handed to the writer), "verify-start", "verify-end", "synced" (the archive's
// fsync returned), "committed" (the archive under its final name); and of a restore:
// "restore-planned" (the directory read and checked), "restore-dirs-made",
// "restore-hashed" (an archive's digest), "restore-worker-done" (an extraction thread
// ran out of work). Not thread-safe to set:
// set it while no build runs.
void SetBuildStageHook(std::function<void(std::string_view)> hook);

// The stale-temp sweep of an archive folder. First the sets that a killed build left half
// committed: a document left under its ".part" name by a dead build (unlocked) whose files
// are all in place with the sizes and digests it lists is renamed into place; one that is
// min_age old and cannot be completed goes, with exactly the files it lists that still hold
// its digests (a file no such document vouches for is never deleted). Then the temporary
// files of builds and copies at least min_age old that no live process holds locked. Build
// runs it with 30 s; the failures (a folder that cannot be listed, files that could not be
// checked or removed) come back joined, one per line; the sweep goes on past each.
Status SweepStaleTemps(const Context& ctx, const std::filesystem::path& folder, std::chrono::seconds min_age);

// The age from which an unlocked temporary in folder is a dead writer's: 0 where a free lock
// proves it (a local or removable volume, where every writer's lock is seen), 30 s where
// another machine's lock may not be seen (a network volume, or one whose kind cannot be
// told). Build and copies sweep their folder with it.
std::chrono::seconds StaleTempAgeFor(const std::filesystem::path& folder);

}  // namespace zandoric::fsops
