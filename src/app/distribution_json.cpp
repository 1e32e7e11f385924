#include "app/distribution.h"
#include "app/distribution_records.h"
#include "app/internal/json_lists.h"
#include "base/json.h"
#include "base/time.h"

namespace zandoric::app {
Json ToJson(const SyncCopyItem& i) {
  Json j = Json::object();
  j["copy_id"] = i.copy_id;
  j["run_id"] = i.run_id;
  j["storage_id"] = i.storage_id;
  j["folder"] = i.folder;
  j["dest"] = i.dest;
  j["status"] = i.status;
  if (i.already_present) j["already_present"] = true;
  if (!i.error.empty()) j["error"] = i.error;
  j["files"] = i.files;
  j["size_bytes"] = i.size_bytes;
  if (!i.warnings.empty()) j["warnings"] = i.warnings;
  return j;
}

Json ToJson(const StorageCheck& c) {
  Json j = Json::object();
  j["storage"] = domain::ToJson(c.storage);
  j["exists"] = c.exists;
  j["filesystem"] = c.filesystem;
  j["matched"] = c.matched;
  j["mismatched"] = c.mismatched;
  j["unknown"] = c.unknown;
  j["foreign_files"] = c.foreign_files;
  Json archives = Json::array();
  for (const auto& a : c.archives) archives.push_back(domain::ToJson(a));
  j["archives"] = std::move(archives);
  j["warnings"] = Json(c.warnings);
  if (!c.error.empty()) j["error"] = c.error;
  return j;
}

Json ToJson(const StorageCheckReport& r) {
  Json j = Json::object();
  j["project"] = domain::ToJson(r.project);
  j["checked_at"] = FormatRFC3339Nano(r.checked_at);
  j["storages"] = JsonListOrNull(r.storages);
  if (!r.warnings.empty()) j["warnings"] = r.warnings;
  return j;
}

Json ToJson(const EnqueueCopiesReport& r) {
  Json j = Json::object();
  j["runs"] = r.runs;
  j["storages"] = r.storages;
  j["queued"] = r.queued;
  j["existing"] = r.existing;
  j["skipped"] = r.skipped;
  if (!r.warnings.empty()) j["warnings"] = r.warnings;
  return j;
}

Json ToJson(const SyncProgress& p) {
  Json j = Json::object();
  j["total"] = p.total;
  j["done"] = p.done;
  j["phase"] = p.phase;
  if (!p.copy_id.empty()) j["copy_id"] = p.copy_id;
  if (!p.folder.empty()) j["folder"] = p.folder;
  if (!p.dest.empty()) j["dest"] = p.dest;
  if (!p.error.empty()) j["error"] = p.error;
  if (p.bytes_done != 0) j["bytes_done"] = p.bytes_done;
  if (p.bytes_total != 0) j["bytes_total"] = p.bytes_total;
  return j;
}

Json ToJson(const SyncCopiesReport& r) {
  Json j = Json::object();
  j["project"] = domain::ToJson(r.project);
  j["items"] = JsonListOrNull(r.items);
  j["synced"] = r.synced;
  j["failed"] = r.failed;
  return j;
}

Json ToJson(const CancelCopiesReport& r) {
  Json j = Json::object();
  j["canceled"] = r.canceled;
  return j;
}

}  // namespace zandoric::app
