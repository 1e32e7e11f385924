// The hub's naming rules, its layout and the two functions through which every hub
// document is written and read, with the JSON forms of the hub records.

#include <cerrno>

#include "app/hub_fields.h"
#include "app/internal/hub.h"
#include "app/internal/probe.h"
#include "base/json.h"
#include "base/quote.h"
#include "base/unicode.h"
#include "platform/dirfd.h"
#include "platform/fs.h"
#include "platform/sys.h"

namespace zandoric::app {

// Turns project and machine names into folder names on the shared hub, opens the folders of that
// layout, and reads and writes the JSON documents kept in them. Project folders and inboxes are
// opened step by step, each relative to the descriptor of its parent, so later work stays in the
// folder that was opened even if its path changes. Documents go out through ToJson and
// writeHubJSONAt and come back through readHubDocAt and the FromJsonDoc overloads, so the keys on
// both sides must agree. The readers check shape and types but not schema or names, which is left
// to callers.
const Error kErrHubDeliveryPending("доставка ещё не получена");

namespace {

// An empty text counts as all dots too, so "", "." and ".." all give the fallback. Without this a
// name could resolve to the parent folder or to the folder itself.
std::string orDefault(std::string out, std::string_view fallback) {
  if (out.find_first_not_of('.') == std::string::npos) return std::string(fallback);
  return out;
}

Json timeJson(const Time& t) { return FormatRFC3339Nano(t); }

// Member reads of a hub document, names folded; the first failure is kept.
struct Reader {
  const JsonDoc& j;
  Status st = Ok();
  template <class T>
  Reader& operator()(std::string_view key, T& out) {
    // Once a read has failed the rest of the chain does nothing, so st names the first bad member,
    // and the fields before it are already filled.
    if (st) st = JsonGet(j, key, out, true);
    return *this;
  }
};

Status requireObject(const JsonDoc& j) {
  if (!j.is_object()) return std::unexpected(Error("json: документ не является объектом"));
  return Ok();
}

Status storageArchiveFromDoc(const JsonDoc& j, domain::StorageArchive& out) {
  Z_RETURN_IF_ERROR(requireObject(j));
  Reader r{j};
  r("run_id", out.run_id)("name", out.name)("rel_path", out.rel_path)("created_at", out.created_at)("files", out.files)(
      "parts", out.parts)("size_bytes", out.size_bytes)("seen_at", out.seen_at);
  return r.st;
}

// An absent or null list is not an error and leaves out as it was, which matches writers that put
// an empty list as null. Elements are appended, and those read before a bad one stay in out.
// Nested lists stack their prefixes, so a bad archive reports both "storages" and "archives".
template <class T, class F>
Status listFromDoc(const JsonDoc& obj, std::string_view key, std::vector<T>& out, F each) {
  const JsonDoc* m = JsonMember(obj, key, true);
  if (m == nullptr || m->is_null()) return Ok();
  if (!m->is_array()) return std::unexpected(Errorf("json: {}: ожидался список", key));
  out.reserve(m->size());
  for (const auto& e : *m) {
    T v{};
    if (auto st = each(e, v); !st) return std::unexpected(Wrap(fmt::format("json: {}: ", key), st.error()));
    out.push_back(std::move(v));
  }
  return Ok();
}

Status storageSnapshotFromDoc(const JsonDoc& j, HubStorageSnapshot& out) {
  Z_RETURN_IF_ERROR(requireObject(j));
  Reader r{j};
  r("id", out.id)("label", out.label)("path", out.path)("enabled", out.enabled)("reachable", out.reachable)(
      "snapshot", out.snapshot)("checked_at", out.checked_at)("error", out.error);
  Z_RETURN_IF_ERROR(r.st);
  return listFromDoc(j, "archives", out.archives, storageArchiveFromDoc);
}

}  // namespace

// ---- Naming ----

std::string safeHubPart(std::string_view text) {
  // Case is folded before the filter, since only lower-case letters pass it: "Shop A" and "shop a"
  // both give "shop_a".
  const std::string lower = ToLower(TrimSpace(text));
  std::string out;
  out.reserve(lower.size());
  for (size_t i = 0; i < lower.size();) {
    const DecodedRune r = DecodeRune(lower, i);
    const char32_t c = r.cp;
    // The Cyrillic range is а to я; ё lies outside it and becomes an underscore. The slash is not
    // kept either, so the result is a single path component.
    const bool keep = r.valid && (c == '-' || c == '.' || c == '_' || (c >= '0' && c <= '9') ||
                                  (c >= 'a' && c <= 'z') || (c >= U'\u0430' && c <= U'\u044F'));
    if (keep) {
      out.append(lower, i, r.width);
    } else {
      out.push_back('_');
    }
    // Steps by whole characters, so a rejected multi-byte character leaves one underscore, not one
    // per byte.
    i += r.width;
  }
  return orDefault(std::move(out), "project");
}

// Unlike safeHubPart this keeps case and only ASCII letters: "Büro PC" becomes "B_ro_PC". The
// result names the machine's inbox folder, so a change to the rule makes a machine look for its
// deliveries elsewhere.
std::string safeMachineFile(std::string_view name) {
  const std::string trimmed = TrimSpace(name);
  std::string out;
  out.reserve(trimmed.size());
  for (size_t i = 0; i < trimmed.size();) {
    const DecodedRune r = DecodeRune(trimmed, i);
    const char32_t c = r.cp;
    const bool keep = r.valid && (c == '-' || c == '.' || c == '_' || (c >= '0' && c <= '9') ||
                                  (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'));
    out.push_back(keep ? static_cast<char>(c) : '_');
    i += r.width;
  }
  return orDefault(std::move(out), "machine");
}

// The alias comes first because machines link their projects by it; a blank one falls back to the
// title. The key is both a folder name and the project_key that pullOne compares with each
// delivery, so every machine must derive it the same way.
std::string hubProjectKey(const domain::Project& project) {
  const std::string alias = TrimSpace(project.alias);
  return safeHubPart(alias.empty() ? project.title : alias);
}

std::filesystem::path hubProjectDir(const domain::Project& project) {
  return std::filesystem::path(TrimSpace(project.hub_path)) / hubProjectKey(project);
}

std::filesystem::path hubMachinesDir(const domain::Project& project) { return hubProjectDir(project) / "machines"; }

// For hub path "/mnt/hub", alias "Shop A" and machine "PC 1" this is "/mnt/hub/shop_a/inbox/PC_1".
std::filesystem::path hubInboxDir(const domain::Project& project, std::string_view machine) {
  return hubProjectDir(project) / "inbox" / safeMachineFile(machine);
}

// ---- Documents ----

namespace {
HubStepHook& stepHook() {
  // Local to the function, so the hook is constructed on first use and does not depend on the
  // order of static initialisation.
  static HubStepHook hook;
  return hook;
}
}  // namespace

void setHubStepHookForTest(HubStepHook hook) { stepHook() = std::move(hook); }

void hubStepForTest(std::string_view step, const std::filesystem::path& folder) {
  // With no hook set this does nothing, so the calls in the pull cost only a check.
  if (const auto& hook = stepHook()) hook(step, folder);
}

// Opens the folder at most twice: a first "not found" with create set leads to one mkdir and
// another try. The second result is returned whatever it is, so a folder that vanishes again gives
// an error, not an endless loop. Only the last component is created; the parent must already be
// open as dirfd.
Result<platform::Fd> openHubDir(int dirfd, const std::string& name, const std::filesystem::path& shown, bool create) {
  for (int attempt = 0;; ++attempt) {
    auto fd = openDirBoundedAt(dirfd, name, shown, kResourceProbeBound);
    if (fd) return fd;
    if (IsError(fd.error(), platform::kErrNotDir)) {
      return std::unexpected(WrapText(fmt::format("hub: не папка: {}", shown.string()), fd.error()));
    }
    if (!create || !IsError(fd.error(), platform::kErrNotExist) || attempt > 0) return fd;
    // Made by another machine meanwhile is fine: the open that follows decides what it is.
    if (platform::sys::MkdirAt(dirfd, name, kHubDirMode) != 0 && errno != EEXIST) {
      return std::unexpected(platform::ErrnoError("mkdir", shown, errno));
    }
  }
}

Result<platform::Fd> openHubProject(const domain::Project& project, bool create) {
  const std::filesystem::path root = TrimSpace(project.hub_path);
  // The hub path is the user's setting and may well be a link (a mounted share often is).
  if (create) Z_RETURN_IF_ERROR(platform::MkdirAll(root, kHubDirMode));
  // The root descriptor may close on return, since the project folder's own descriptor does not
  // depend on it. A relative hub path is taken from the current directory.
  Z_ASSIGN_OR_RETURN(platform::Fd rootfd, openDirBoundedAt(AT_FDCWD, root.string(), root, kResourceProbeBound, true));
  return openHubDir(rootfd.get(), hubProjectKey(project), hubProjectDir(project), create);
}

// Has three outcomes: an error, an empty optional when some level of the path does not exist, and
// the open inbox. Callers must test both layers; PullHub treats the empty one as nothing to pull.
// A level that exists but is not a folder stays an error.
Result<std::optional<platform::Fd>> openHubInbox(const domain::Project& project, std::string_view machine) {
  using Out = std::optional<platform::Fd>;
  const auto inbox = hubInboxDir(project, machine);
  auto missing = [](const Error& e) { return IsError(e, platform::kErrNotExist); };
  auto projectDir = openHubProject(project, false);
  if (!projectDir) return missing(projectDir.error()) ? Result<Out>(Out()) : std::unexpected(projectDir.error());
  auto inboxes = openHubDir(projectDir->get(), "inbox", inbox.parent_path(), false);
  if (!inboxes) return missing(inboxes.error()) ? Result<Out>(Out()) : std::unexpected(inboxes.error());
  auto mine = openHubDir(inboxes->get(), inbox.filename().string(), inbox, false);
  if (!mine) return missing(mine.error()) ? Result<Out>(Out()) : std::unexpected(mine.error());
  return Out(std::move(*mine));
}

Status writeHubJSONAt(int dirfd, const std::string& name, const std::filesystem::path& shownDir, const Json& value,
                      int64_t cap) {
  const std::filesystem::path shown = shownDir / name;
  const std::string text = JsonIndent(value);
  // Checked before a temporary exists, so an oversized document leaves the folder and the former
  // document untouched. The size is that of the indented text, and a text of exactly cap bytes
  // passes.
  if (static_cast<int64_t>(text.size()) > cap) {
    return std::unexpected(Errorf("файл больше {} байт: {}", cap, shown.string()));
  }
  auto written = [&]() -> Status {
    // A name of its own per writer: two writers of one document never share a temporary, so
    // neither can rename the other's half-written bytes into place. The temporary is made
    // through the open folder itself, never by the folder's name.
    Z_ASSIGN_OR_RETURN(auto tmp,
                       platform::TempFile::Create(platform::DescriptorPath(dirfd), name + ".", ".part", kHubFileMode));
    Z_RETURN_IF_ERROR(tmp.Write(text));
    // The bytes must reach the disk before the rename; otherwise a crash could leave the final
    // name on an incomplete document.
    Z_RETURN_IF_ERROR(tmp.Sync());
    const std::string tmpName = tmp.path().filename().string();
    if (platform::sys::RenameAt(dirfd, tmpName, dirfd, name) != 0) {
      // errno is captured before Remove, whose own system calls may overwrite it. If the removal
      // fails as well, both errors are reported.
      const Error err = platform::ErrnoError2("rename", shownDir / tmpName, shown, errno);
      auto removed = tmp.Remove();
      if (auto joined = Join({err, ErrorOf(removed)})) return std::unexpected(*joined);
      return std::unexpected(err);
    }
    // After the rename the temporary's name is gone and the file belongs to its final name, so the
    // temporary gives up ownership here.
    tmp.Release();
    (void)tmp.Close();
    // Syncing the folder makes the rename itself durable. A failure here is returned although the
    // new document is already in place.
    return platform::SyncFile(dirfd);
  }();
  // Errors raised through the descriptor's path are rewritten to show the folder the user knows.
  if (!written) return std::unexpected(platform::ShownPath(written.error(), dirfd, shownDir));
  return Ok();
}

Status writeHubJSON(const std::filesystem::path& path, const Json& value, int64_t cap) {
  // A bare file name has an empty parent, which stands for the current directory.
  const std::filesystem::path dir = path.parent_path().empty() ? "." : path.parent_path();
  platform::Fd fd = platform::sys::Open(dir, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (!fd.valid()) return std::unexpected(platform::ErrnoError("open", dir, errno));
  return writeHubJSONAt(fd.get(), path.filename().string(), dir, value, cap);
}

Result<JsonDoc> readHubDocAt(int dirfd, const std::string& name, const std::filesystem::path& shown, int64_t cap) {
  Z_ASSIGN_OR_RETURN(auto text, readFileBoundedAt(dirfd, name, shown, kResourceProbeBound, cap));
  auto doc = JsonParseDoc(text);
  if (!doc) return std::unexpected(Wrap("invalid JSON: ", doc.error()));
  return std::move(*doc);
}

Result<JsonDoc> readHubDoc(const std::filesystem::path& path, int64_t cap) {
  // With AT_FDCWD a relative path starts at the current directory, and an absolute one is used as
  // it is.
  return readHubDocAt(AT_FDCWD, path.string(), path, cap);
}

Status FromJsonDoc(const JsonDoc& j, HubMachineState& out) {
  Z_RETURN_IF_ERROR(requireObject(j));
  Reader r{j};
  r("schema", out.schema)("machine", out.machine)("machine_id", out.machine_id)("project_key", out.project_key)(
      "project_id", out.project_id)("project_title", out.project_title)("checked_at", out.checked_at);
  Z_RETURN_IF_ERROR(r.st);
  return listFromDoc(j, "storages", out.storages, storageSnapshotFromDoc);
}

// Fills the record without judging it: pullOne checks the schema, project key, names and run id
// before it uses any of them. After a failure out may be partly filled.
Status FromJsonDoc(const JsonDoc& j, HubDelivery& out) {
  Z_RETURN_IF_ERROR(requireObject(j));
  Reader r{j};
  r("schema", out.schema)("project_key", out.project_key)("project_id", out.project_id)("run_id", out.run_id)(
      "source_machine", out.source_machine)("target_machine", out.target_machine)("storage_id", out.storage_id)(
      "storage_label", out.storage_label)("storage_path", out.storage_path)("project_folder", out.project_folder)(
      "archive_name", out.archive_name)("manifest_name", out.manifest_name)("level", out.level)("files", out.files)(
      "parts", out.parts)("size_bytes", out.size_bytes)("sha256", out.sha256)("note", out.note)(
      "run_created_at", out.run_created_at)("created_at", out.created_at);
  return r.st;
}

Status FromJsonDoc(const JsonDoc& j, HubDeliveryDone& out) {
  Z_RETURN_IF_ERROR(requireObject(j));
  Reader r{j};
  r("schema", out.schema)("status", out.status)("at", out.at);
  return r.st;
}

// ---- JSON forms ----

Json ToJson(const HubStorageSnapshot& s) { return FieldsJson(s, Front::kCli); }

// The command line's form is also the stored machine file, so a key changed there must change in
// FromJsonDoc too.
Json ToJson(const HubMachineState& s) { return FieldsJson(s, Front::kCli); }

Json ToJson(const HubReadReport& r) { return FieldsJson(r, Front::kCli); }

// Written by hand and not through Fields, so a new member has to be added both here and in
// FromJsonDoc. Empty texts are written too, and times keep their fraction.
Json ToJson(const HubDelivery& d) {
  Json j = Json::object();
  j["schema"] = d.schema;
  j["project_key"] = d.project_key;
  j["project_id"] = d.project_id;
  j["run_id"] = d.run_id;
  j["source_machine"] = d.source_machine;
  j["target_machine"] = d.target_machine;
  j["storage_id"] = d.storage_id;
  j["storage_label"] = d.storage_label;
  j["storage_path"] = d.storage_path;
  j["project_folder"] = d.project_folder;
  j["archive_name"] = d.archive_name;
  j["manifest_name"] = d.manifest_name;
  j["level"] = d.level;
  j["files"] = d.files;
  j["parts"] = d.parts;
  j["size_bytes"] = d.size_bytes;
  j["sha256"] = d.sha256;
  j["note"] = d.note;
  j["run_created_at"] = timeJson(d.run_created_at);
  j["created_at"] = timeJson(d.created_at);
  return j;
}

Json ToJson(const HubStageReport& r) { return FieldsJson(r, Front::kCli); }

// pullOne looks only for the presence of the done file, not at this content, when it decides that
// a delivery was already received.
Json ToJson(const HubDeliveryDone& d) {
  Json j = Json::object();
  j["schema"] = d.schema;
  j["status"] = d.status;
  j["at"] = timeJson(d.at);
  return j;
}

Json ToJson(const HubPullItem& i) { return FieldsJson(i, Front::kCli); }

Json ToJson(const HubCleanupSummary& s) { return FieldsJson(s, Front::kCli); }

// The "cleanup" key appears only when the report carries a summary, which cleanupHubAfterPull sets
// when something was removed or failed to be.
Json ToJson(const HubPullReport& r) { return FieldsJson(r, Front::kCli); }

Json ToJson(const HubCleanupItem& i) { return FieldsJson(i, Front::kCli); }

Json ToJson(const HubCleanupReport& r) { return FieldsJson(r, Front::kCli); }

}  // namespace zandoric::app
