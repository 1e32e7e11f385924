#pragma once

// View records of the archive methods and the archive history list.

#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "app/app.h"
#include "app/probe.h"
#include "base/context.h"
#include "base/json.h"
#include "cmd/zandoric-ui/shell/reply.h"
#include "store/project_records.h"

namespace zandoric::ui::bridge {

Json CopyReportView(const app::CopyReport& c);
Json ArchiveExcludedView(const app::ArchiveExclusion& e);
// One row per archived folder; dest_dir and warnings are the batch's on every row.
Json ArchiveResultViews(const app::ArchiveBatch& b);
Json ArchiveManifestView(const fsops::ManifestDetails& m);
Json PartsPreviewView(const app::PartsPreviewBatch& b);
Json ArchiveFolderView(const app::ArchiveFolderReport& r);
Json ImportReportView(const app::ImportReport& r);
Json RestoreResultView(const fsops::RestoreResult& r);
Json ArchiveTargetCheckView(const app::ArchiveTargetCheck& c);

// "" for a blank path, else the path cleaned lexically. Paths are compared byte for byte:
// two spellings that differ in letter case are two files.
std::string archivePathKey(std::string_view path);

// Whether archive paths name existing entries that are not folders. The paths of one folder
// are looked at in one bounded call (two for a long list), bounded by what is left of the
// call's time (at most the probe bound): a dead mount costs one bound, and every path of a
// folder whose look timed out reads false. A failed look reads false, and so does a blank path.
std::vector<bool> archiveFilesExist(const Context& ctx, const std::vector<std::string>& paths);
// The looks of archiveFilesExist started at once on the probe pool, so that the caller builds
// its view meanwhile; Finish gives what archiveFilesExist would. A folder whose look found no
// free slot is looked at in Finish, waiting for a slot within the bound.
class ArchiveLooks {
 public:
  ArchiveLooks(const Context& ctx, const std::vector<std::string>& paths);
  std::vector<bool> Finish();

 private:
  struct Folder {
    size_t group = 0;  // the folder's number; a long folder's pieces share it
    std::vector<size_t> rows;
    std::vector<std::string> paths;
    std::optional<app::StatAllStarted> started;
  };
  const Context& ctx_;
  size_t size_;
  std::vector<Folder> folders_;
};
// One look, for a single path.
bool archiveFileExists(const Context& ctx, std::string_view path);

// The history row's display name: the archive's file name, or for a part set its part
// list's name without ".parts.json".
std::string ArchiveDisplayName(const store::ArchiveRunSummary& r);

// The keys of a run's row up to its note, written into an object the caller has begun;
// created_at and file_checked_at already rendered by the caller.
void WriteArchiveRun(JsonWriter& w, const store::ArchiveRunSummary& r, const std::string& created_at, bool file_exists,
                     const std::string& checked_at);
// A history row of a run, as an object.
void WriteArchiveRunView(JsonWriter& w, const store::ArchiveRunSummary& r, const std::string& created_at,
                         bool file_exists, const std::string& checked_at);

// The project's history: quiet import, the newest 200 runs, and the folder's files that
// belong to no run, newest first.
Result<Reply> Archives(const Context& ctx, const app::App& a, std::string_view project);

}  // namespace zandoric::ui::bridge
