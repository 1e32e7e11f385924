#pragma once

// The Russian texts the program's service adapters make from service results, whatever the
// window's language: progress lines, summaries, the exclusion list and run labels.

#include <cstdint>
#include <string>
#include <vector>

#include "app/archive.h"
#include "app/history.h"
#include "base/error.h"
#include "fsops/progress.h"
#include "store/project_records.h"

namespace zandoric::shellwindow {

// "%.1f МБ" from 1 048 576 bytes on, else "%.0f КБ".
std::string FormatSize(int64_t bytes);
// Bytes of TotalBytes when that is known, else files of TotalFiles, else 0; clamped to 0..100.
int ProgressPercent(const fsops::Progress& p);
std::string FormatArchiveProgress(const fsops::Progress& p);
std::string FormatRestoreProgress(const fsops::Progress& p);
// The first item of the batch: the window archives one folder per request.
std::string ArchiveSummary(const app::ArchiveBatch& batch);
std::string RestoreSummary(const fsops::RestoreResult& result);
std::string ArchiveRunLabel(const store::ArchiveRunSummary& run);
std::string ArchiveRunName(const store::ArchiveRunSummary& run);
// At most 100 exclusions listed after the count, the rest counted; trimmed.
std::string ExclusionText(const std::vector<app::ArchiveExclusion>& list);
// A missing part while partial restore is off becomes kErrPartialRestore wrapping the
// service's error ("restore: missing parts: <error>"); anything else stays as it is.
Error WrapRestoreError(const Error& err, bool allow_partial);

// The last element of a path after its trailing "/"; empty for "", "." and "/".
std::string BaseName(std::string_view path);
// A final ".parts.json" dropped from a name of 11 or more characters.
std::string WithoutPartsSuffix(std::string name);

}  // namespace zandoric::shellwindow
