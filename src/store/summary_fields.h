#pragma once

// The keys of the catalogue's summaries for both front ends (base/json_out.h), beside the
// records they carry (domain/record_fields.h).

#include <string_view>

#include "base/json_out.h"
#include "domain/record_fields.h"
#include "store/project_records.h"

namespace zandoric::store {

// The page reads the project's keys flat, its place among them.
template <typename Out>
void Fields(Out& o, const ProjectSummary& s, Front f) {
  if (f == Front::kPage) {
    Fields(o, s.project, f, domain::ProjectPlace{s.path, s.folder_count, s.last_archive, s.archive_count});
    return;
  }
  o.object("project", [&](auto& p) { Fields(p, s.project, f); });
  o.put("path", s.path);
  o.put("folder_count", s.folder_count);
  o.put("last_archive", s.last_archive);
  o.put("archive_count", s.archive_count);
}

// What the page shows of a run beside its record: the creation time as the view renders it,
// the archive's display name, and whether its file was found and when that was looked at.
struct RunLook {
  std::string_view created_at;
  std::string_view archive;
  bool file_exists = false;
  std::string_view checked_at;
};

// The page's row names the folder and whether it is foreign, and leaves the copy counts to
// the view (a delivery lists the copies themselves).
template <typename Out>
void Fields(Out& o, const ArchiveRunSummary& r, Front f, const RunLook& look = {}) {
  const bool cli = f == Front::kCli;
  o.put("run_id", r.run_id);
  if (cli) {
    o.put("project_id", r.project_id);
    o.put("project_folder_id", r.project_folder_id);
    o.put("folder_name", r.folder_name);
    o.put("folder_state", r.folder_state);
  } else {
    o.put("folder", r.folder_name);
    o.put("foreign", r.folder_state == "foreign");
    o.put("created_at", look.created_at);
  }
  o.put("status", r.status);
  o.put("level", r.level);
  o.put("parts", r.parts);
  o.put("files", r.files);
  o.put("size_bytes", r.size_bytes);
  if (cli) {
    o.put("created_at", TimeFor(f, r.created_at));
  } else {
    o.put("archive", look.archive);
  }
  o.put("archive_path", r.archive_path);
  if (cli) {
    o.put("manifest_path", r.manifest_path);
  } else {
    o.put("file_exists", look.file_exists);
    o.put("file_checked_at", look.checked_at);
  }
  o.put("note", r.note);
  if (!cli) return;
  o.put("copies", r.copies);
  o.put("pending_copies", r.pending_copies);
}

// The page's queued copy names its folder, without the folder's id or the archive's path.
template <typename Out>
void Fields(Out& o, const PendingCopySummary& p, Front f) {
  const bool cli = f == Front::kCli;
  o.put("copy_id", p.copy_id);
  o.put("run_id", p.run_id);
  o.put("storage_id", p.storage_id);
  if (cli) {
    o.put("project_folder_id", p.project_folder_id);
    o.put("folder_name", p.folder_name);
    o.put("archive_path", p.archive_path);
  } else {
    o.put("folder", p.folder_name);
  }
  o.put("dest", p.dest);
  o.put("status", p.status);
  o.put("error", p.error);
  o.put("attempts", p.attempts);
  o.put("created_at", TimeFor(f, p.created_at));
}

}  // namespace zandoric::store
