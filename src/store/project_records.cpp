/*
 * Turns query records into JSON. The project, run and copy summaries go through FieldsJson, while
 * archive facts and quarantined runs are written key by key, so a member added to one of those two
 * needs a line here as well.
 */
#include "store/project_records.h"
#include "base/json.h"
#include "store/summary_fields.h"

namespace zandoric::store {

// ProjectByTitle returns it when two or more titles match; the text asks for an id or path
// instead.
const Error kErrAmbiguousTitle("несколько проектов с таким названием; укажите id или путь");

Json ToJson(const ProjectSummary& v) { return FieldsJson(v, Front::kCli); }

Json ToJson(const ArchiveInfo& v) {
  Json j = Json::object();
  j["id"] = v.id;
  j["name"] = v.name;
  j["created_at"] = FormatRFC3339Nano(v.created_at);
  j["status"] = v.status;
  return j;
}

Json ToJson(const ArchiveRunSummary& v) { return FieldsJson(v, Front::kCli); }

Json ToJson(const PendingCopySummary& v) { return FieldsJson(v, Front::kCli); }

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
