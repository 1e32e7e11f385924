#include "store/project_records.h"
#include "base/json.h"

namespace zandoric::store {

const Error kErrAmbiguousTitle("несколько проектов с таким названием; укажите id или путь");

Json ToJson(const ProjectSummary& v) {
  Json j = Json::object();
  j["project"] = domain::ToJson(v.project);
  j["path"] = v.path;
  j["folder_count"] = v.folder_count;
  j["last_archive"] = v.last_archive;
  j["archive_count"] = v.archive_count;
  return j;
}

Json ToJson(const ArchiveInfo& v) {
  Json j = Json::object();
  j["id"] = v.id;
  j["name"] = v.name;
  j["created_at"] = FormatRFC3339Nano(v.created_at);
  j["status"] = v.status;
  return j;
}

Json ToJson(const ArchiveRunSummary& v) {
  Json j = Json::object();
  j["run_id"] = v.run_id;
  j["project_id"] = v.project_id;
  j["project_folder_id"] = v.project_folder_id;
  j["folder_name"] = v.folder_name;
  j["folder_state"] = v.folder_state;
  j["status"] = v.status;
  j["level"] = v.level;
  j["parts"] = v.parts;
  j["files"] = v.files;
  j["size_bytes"] = v.size_bytes;
  j["created_at"] = FormatRFC3339Nano(v.created_at);
  j["archive_path"] = v.archive_path;
  j["manifest_path"] = v.manifest_path;
  j["note"] = v.note;
  j["copies"] = v.copies;
  j["pending_copies"] = v.pending_copies;
  return j;
}

Json ToJson(const PendingCopySummary& v) {
  Json j = Json::object();
  j["copy_id"] = v.copy_id;
  j["run_id"] = v.run_id;
  j["storage_id"] = v.storage_id;
  j["project_folder_id"] = v.project_folder_id;
  j["folder_name"] = v.folder_name;
  j["archive_path"] = v.archive_path;
  j["dest"] = v.dest;
  j["status"] = v.status;
  j["error"] = v.error;
  j["attempts"] = v.attempts;
  j["created_at"] = FormatRFC3339Nano(v.created_at);
  return j;
}

Json ToJson(const TrashRunSummary& v) {
  Json j = Json::object();
  j["run_id"] = v.run_id;
  j["project_id"] = v.project_id;
  j["project_folder_id"] = v.project_folder_id;
  j["folder_name"] = v.folder_name;
  j["created_at"] = FormatRFC3339Nano(v.created_at);
  j["trash_status"] = v.trash_status;
  j["trash_path"] = v.trash_path;
  return j;
}

}  // namespace zandoric::store
