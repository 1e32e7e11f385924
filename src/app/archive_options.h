#pragma once

// The archive request that every front end fills for the archive job and its previews.

#include <cstdint>
#include <string>
#include <vector>

#include "fsops/level.h"
#include "fsops/progress.h"

namespace zandoric::app {

// An in-memory request, never serialised; every member may be left empty.
struct ArchiveOptions {
  std::vector<std::string> FolderIDs;   // folder ids, compared exactly
  std::vector<std::string> FolderRefs;  // folder name or version, trimmed, any letter case
  std::string SourcePath;               // a workspace sub-folder to archive instead; trimmed
  fsops::Level Level;                   // empty: "normal"
  std::string OutDir;                   // empty: the project's archive folder
  std::string Note;
  int64_t PartSize = 0;       // 0: one zip per folder; > 0: part sets
  std::string TrashTemplate;  // id of a cleanup template
  std::vector<std::string> TrashPatterns;
  std::vector<std::string> TrashExclude;
  std::vector<std::string> IgnorePatterns;
  std::string MachineAlias;
  bool TrashKeep = false;
  bool TrashDelete = false;
  bool TrashDeleteConfirmed = false;
  fsops::ProgressFunc Progress;  // may be empty
};

}  // namespace zandoric::app
