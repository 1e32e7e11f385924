/*
 * Builds the JSON form of the storage and copy records. Records that both front ends show go
 * through FieldsJson with the command line's choice of keys, so their keys are changed in the
 * Fields templates; the others are assembled here by hand.
 */
#include "app/distribution.h"
#include "app/distribution_fields.h"
#include "app/distribution_records.h"
#include "base/json.h"

namespace zandoric::app {
Json ToJson(const SyncCopyItem& i) { return FieldsJson(i, Front::kCli); }

Json ToJson(const StorageCheck& c) { return FieldsJson(c, Front::kCli); }

Json ToJson(const StorageCheckReport& r) { return FieldsJson(r, Front::kCli); }

// Zero counts are still written; only an empty warnings list loses its key.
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

// An event with total 3, done 0 and phase "start" and nothing else set gives just those three
// keys, zero included.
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

Json ToJson(const SyncCopiesReport& r) { return FieldsJson(r, Front::kCli); }

Json ToJson(const CancelCopiesReport& r) {
  Json j = Json::object();
  j["canceled"] = r.canceled;
  return j;
}

}  // namespace zandoric::app
