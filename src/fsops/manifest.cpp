/*
 * Converts manifests and part lists to and from JSON, and puts them on disk so that a document
 * appears under its final name whole or not at all. Reading goes from text to a JSON document to
 * the struct. Writing goes through PendingDocument: Open creates a locked temporary beside the
 * target, Write fills or replaces it, and Commit renames it into place without overwriting. At
 * least one Write must succeed before Commit. The descriptor in fd_ has to belong to the file
 * named tmp_ throughout, since the ownership checks compare the two.
 */
#include "fsops/manifest.h"

#include <fmt/format.h>

#include "base/json.h"
#include "fsops/build.h"
#include "fsops/internal/archive_common.h"
#include "fsops/internal/manifest_write.h"
#include "fsops/internal/sweep.h"
#include "platform/file_io.h"
#include "platform/fs.h"
#include "platform/locked_file.h"

namespace zandoric::fsops {
namespace {

// A missing or null list is accepted and leaves out untouched. An error in a later element leaves
// the earlier ones in out, so the caller has to drop the whole result, as PartSetFromJson does.
Status getList(const JsonDoc& obj, std::string_view key, std::vector<PartInfo>& out) {
  const JsonDoc* v = JsonMember(obj, key, true);
  if (v == nullptr || v->is_null()) return Ok();
  if (!v->is_array()) return std::unexpected(Errorf("json: {}: not a list", key));
  out.clear();
  for (const JsonDoc& e : *v) {
    if (!e.is_object()) return std::unexpected(Errorf("json: {}: not an object", key));
    PartInfo p;
    Z_RETURN_IF_ERROR(JsonGet(e, "index", p.index, true));
    Z_RETURN_IF_ERROR(JsonGet(e, "name", p.name, true));
    Z_RETURN_IF_ERROR(JsonGet(e, "size_bytes", p.size_bytes, true));
    Z_RETURN_IF_ERROR(JsonGet(e, "sha256", p.sha256, true));
    Z_RETURN_IF_ERROR(JsonGet(e, "files", p.files, true));
    out.push_back(std::move(p));
  }
  return Ok();
}

}  // namespace

// Carries kErrSetExists as well as the text, so this case can be told apart without comparing
// messages.
Error existsError(std::string_view kind, const std::filesystem::path& path) {
  return Error(fmt::format("archive: {} уже существует: {}", kind, path.string()), {kErrSetExists});
}

Json ManifestToJson(const Manifest& m) {
  Json j = Json::object();
  j["schema"] = m.schema;
  j["archive"] = m.archive;
  // Optional texts are left out when empty; the other keys are written even then.
  if (!m.project_id.empty()) j["project_id"] = m.project_id;
  j["run_id"] = m.run_id;
  j["workspace"] = m.workspace;
  j["project_folder"] = m.project_folder;
  j["machine"] = m.machine;
  if (!m.machine_alias.empty()) j["machine_alias"] = m.machine_alias;
  j["created_at"] = m.created_at;
  j["size_bytes"] = m.size_bytes;
  j["sha256"] = m.sha256;
  j["files"] = m.files;
  j["parts"] = m.parts;
  if (!m.note_file.empty()) j["note_file"] = m.note_file;
  return j;
}

Json PartInfoToJson(const PartInfo& p) {
  Json j = Json::object();
  j["index"] = p.index;
  j["name"] = p.name;
  j["size_bytes"] = p.size_bytes;
  j["sha256"] = p.sha256;
  // Set to an array before the loop, so a part without files gives [] and not null.
  j["files"] = Json::array();
  for (const auto& f : p.files) j["files"].push_back(f);
  return j;
}

Json PartSetToJson(const PartSet& s) {
  Json j = Json::object();
  j["schema"] = s.schema;
  j["base"] = s.base;
  if (!s.project_id.empty()) j["project_id"] = s.project_id;
  j["run_id"] = s.run_id;
  j["workspace"] = s.workspace;
  j["project_folder"] = s.project_folder;
  j["machine"] = s.machine;
  if (!s.machine_alias.empty()) j["machine_alias"] = s.machine_alias;
  j["created_at"] = s.created_at;
  j["size_bytes"] = s.size_bytes;
  j["files"] = s.files;
  if (!s.note_file.empty()) j["note_file"] = s.note_file;
  // Here "parts" is a list of objects, whereas in a manifest the same key holds a number.
  j["parts"] = Json::array();
  for (const auto& p : s.parts) j["parts"].push_back(PartInfoToJson(p));
  return j;
}

// Reads the fields without judging them: the schema is kept as found, and checking it is left to
// the caller.
Result<Manifest> ManifestFromJson(const JsonDoc& j) {
  if (!j.is_object()) return std::unexpected(Error("json: manifest is not an object"));
  Manifest m;
  Z_RETURN_IF_ERROR(JsonGet(j, "schema", m.schema, true));
  Z_RETURN_IF_ERROR(JsonGet(j, "archive", m.archive, true));
  Z_RETURN_IF_ERROR(JsonGet(j, "project_id", m.project_id, true));
  Z_RETURN_IF_ERROR(JsonGet(j, "run_id", m.run_id, true));
  Z_RETURN_IF_ERROR(JsonGet(j, "workspace", m.workspace, true));
  Z_RETURN_IF_ERROR(JsonGet(j, "project_folder", m.project_folder, true));
  Z_RETURN_IF_ERROR(JsonGet(j, "machine", m.machine, true));
  Z_RETURN_IF_ERROR(JsonGet(j, "machine_alias", m.machine_alias, true));
  Z_RETURN_IF_ERROR(JsonGet(j, "created_at", m.created_at, true));
  Z_RETURN_IF_ERROR(JsonGet(j, "size_bytes", m.size_bytes, true));
  Z_RETURN_IF_ERROR(JsonGet(j, "sha256", m.sha256, true));
  Z_RETURN_IF_ERROR(JsonGet(j, "files", m.files, true));
  Z_RETURN_IF_ERROR(JsonGet(j, "parts", m.parts, true));
  Z_RETURN_IF_ERROR(JsonGet(j, "note_file", m.note_file, true));
  return m;
}

Result<PartSet> PartSetFromJson(const JsonDoc& j) {
  if (!j.is_object()) return std::unexpected(Error("json: part list is not an object"));
  PartSet s;
  Z_RETURN_IF_ERROR(JsonGet(j, "schema", s.schema, true));
  Z_RETURN_IF_ERROR(JsonGet(j, "base", s.base, true));
  Z_RETURN_IF_ERROR(JsonGet(j, "project_id", s.project_id, true));
  Z_RETURN_IF_ERROR(JsonGet(j, "run_id", s.run_id, true));
  Z_RETURN_IF_ERROR(JsonGet(j, "workspace", s.workspace, true));
  Z_RETURN_IF_ERROR(JsonGet(j, "project_folder", s.project_folder, true));
  Z_RETURN_IF_ERROR(JsonGet(j, "machine", s.machine, true));
  Z_RETURN_IF_ERROR(JsonGet(j, "machine_alias", s.machine_alias, true));
  Z_RETURN_IF_ERROR(JsonGet(j, "created_at", s.created_at, true));
  Z_RETURN_IF_ERROR(JsonGet(j, "size_bytes", s.size_bytes, true));
  Z_RETURN_IF_ERROR(JsonGet(j, "files", s.files, true));
  Z_RETURN_IF_ERROR(JsonGet(j, "note_file", s.note_file, true));
  Z_RETURN_IF_ERROR(getList(j, "parts", s.parts));
  return s;
}

Result<Manifest> ParseManifest(std::string_view text) {
  Z_ASSIGN_OR_RETURN(JsonDoc j, JsonParseDoc(text));
  return ManifestFromJson(j);
}

Result<PartSet> ParsePartSet(std::string_view text) {
  Z_ASSIGN_OR_RETURN(JsonDoc j, JsonParseDoc(text));
  return PartSetFromJson(j);
}

Result<PendingDocument> PendingDocument::Open(const std::filesystem::path& path, std::string_view kind) {
  PendingDocument d;
  d.path_ = path;
  // For "a.json" this is "a.json.part", in the same folder, so the final rename stays within one
  // file system.
  d.tmp_ = path.string() + ".part";
  d.kind_ = std::string(kind);
  // Settling runs while a leftover temporary is still in place; the removal that follows could
  // otherwise take it away first. Until CreateLocked succeeds fd_ is not valid, so an early return
  // deletes nothing in the destructor.
  Z_RETURN_IF_ERROR(settlePendingDocument(Context::Background(), path));
  Z_RETURN_IF_ERROR(platform::RemoveUnlockedFile(d.tmp_));
  Z_ASSIGN_OR_RETURN(d.fd_, platform::CreateLocked(d.tmp_, 0644));
  return d;
}

PendingDocument::~PendingDocument() {
  // done_ means that Commit has already dealt with the temporary name, by renaming or by unlinking
  // it.
  if (!fd_.valid() || done_) return;
  // Only our own file goes: the name is checked against the descriptor that holds the lock.
  auto ours = platform::NamesFile(tmp_, fd_.get());
  // If the check itself fails the file stays, because the name may by then belong to another
  // build.
  if (ours && *ours) platform::RemoveQuiet(tmp_);
}

Status PendingDocument::Write(const Json& doc, std::string_view step) {
  std::string text = JsonIndent(doc);
  if (!written_) {
    // Nothing is committed before the first document: one cut short vouches for nothing,
    // and nothing needs it to.
    if (!step.empty()) buildStep(step);
    Z_RETURN_IF_ERROR(platform::PwriteAll(fd_.get(), text.data(), text.size(), 0, tmp_));
    Z_RETURN_IF_ERROR(platform::SyncFile(fd_.get()));
    written_ = true;
    return Ok();
  }
  // Every later one goes into a file of its own, locked from its creation, which then takes
  // the temporary's name in one rename: a build killed at any moment leaves either the last
  // document or the new one, whole, never an empty or torn one that vouches for nothing.
  std::filesystem::path dir = tmp_.parent_path();
  // A bare file name has an empty parent path, which stands for the current folder.
  if (dir.empty()) dir = ".";
  Z_ASSIGN_OR_RETURN(auto next, platform::CreateLockedUnique(dir, kDocumentStagePrefix, 0644));
  auto& [fd, staged] = next;
  Status st = platform::PwriteAll(fd.get(), text.data(), text.size(), 0, staged);
  // From here st carries the first failure past the remaining steps. The sync must precede the
  // rename, or a power loss could leave the name on a file whose bytes never reached the disk.
  if (st) st = platform::SyncFile(fd.get());
  if (st && !step.empty()) buildStep(step);
  // Only while the temporary name still holds this build's document.
  if (st) {
    auto ours = platform::NamesFile(tmp_, fd_.get());
    if (!ours) {
      st = std::unexpected(ours.error());
    } else if (!*ours) {
      st = std::unexpected(
          Wrap(fmt::format("rename {} -> {}: ", staged.string(), tmp_.string()), platform::kErrReplaced));
    }
  }
  if (st) st = platform::RenameOver(staged, tmp_);
  // On failure only the staged file goes; tmp_ and fd_ still hold the previous document.
  if (!st) {
    platform::RemoveQuiet(staged);
    return st;
  }
  // The folder is synced by the commit that follows each rewrite (a part's or the
  // document's own), which makes this rename durable with it.
  fd_ = std::move(fd);
  return Ok();
}

Status PendingDocument::Commit(bool* committed) {
  if (committed) *committed = false;
  auto renamed = platform::CommitLockedNoReplace(fd_.get(), tmp_, path_);
  if (!renamed) {
    // Other failures leave done_ false, so the destructor still removes the temporary.
    if (!IsError(renamed.error(), platform::kErrExist)) return renamed;
    Error err = existsError(kind_, path_);
    done_ = true;
    auto removed = platform::Unlink(tmp_);
    // The existing document is left alone, and a failure to unlink the temporary is reported along
    // with the collision.
    return std::unexpected(*Join({err, ErrorOf(removed)}));
  }
  done_ = true;
  // Set before the close and the folder sync: if either fails, an error is returned although the
  // document already stands under its final name. Callers that undo work on error need this flag
  // to tell the two cases apart.
  if (committed) *committed = true;
  Z_RETURN_IF_ERROR(fd_.Close(path_));
  std::filesystem::path dir = path_.parent_path();
  return platform::SyncDir(dir.empty() ? std::filesystem::path(".") : dir);
}

Status writeJSONAtomic(const std::filesystem::path& path, const Json& doc, std::string_view kind, bool* committed) {
  // Open and Write can return before Commit gets to clear the flag.
  if (committed) *committed = false;
  Z_ASSIGN_OR_RETURN(PendingDocument d, PendingDocument::Open(path, kind));
  Z_RETURN_IF_ERROR(d.Write(doc));
  return d.Commit(committed);
}

Status writeJSONAtomic(const std::filesystem::path& path, const Manifest& m) {
  // The kind only words the collision error, as in "archive: манифест уже существует:
  // a.manifest.json".
  return writeJSONAtomic(path, ManifestToJson(m), "манифест");
}

Status writeJSONAtomic(const std::filesystem::path& path, const PartSet& s) {
  return writeJSONAtomic(path, PartSetToJson(s), "список частей");
}

}  // namespace zandoric::fsops
