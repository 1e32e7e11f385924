// Pulling this machine's hub inbox: each complete delivery copied into a local storage,
// registered as a run of batch "hub" and marked with "done.json".

#include <chrono>

#include "app/hub.h"
#include "app/internal/archive.h"
#include "app/internal/history.h"
#include "app/internal/hub.h"
#include "app/internal/journal_hooks.h"
#include "app/internal/probe.h"
#include "base/json.h"
#include "base/unicode.h"
#include "fsops/copy_set.h"
#include "fsops/manifest.h"
#include "platform/fs.h"
#include "platform/stat.h"

namespace zandoric::app {

namespace {

std::string cleanFold(std::string_view p) {
  std::string s = std::filesystem::path(TrimSpace(p)).lexically_normal().string();
  while (s.size() > 1 && s.back() == '/') s.pop_back();
  return s;
}

std::optional<domain::Storage> findPullStorage(const std::vector<domain::Storage>& storages, const HubDelivery& d) {
  for (const auto& s : storages) {
    if (!s.enabled) continue;
    if (!d.storage_id.empty() && s.id == d.storage_id) return s;
    if (!d.storage_label.empty() && EqualFold(s.label, d.storage_label)) return s;
    if (!d.storage_path.empty() && cleanFold(s.path) == cleanFold(d.storage_path)) return s;
  }
  return std::nullopt;
}

// What the set in the delivery folder records about itself.
struct deliveredSet {
  std::string project_id;  // the project that made the set, in its own catalogue
  std::string workspace;   // that project's title when it made the set
  std::string run_id;
  std::string first_file;  // the archive, or the first part
  int64_t size_bytes = 0;
  int64_t files = 0;
  int64_t parts = 0;
  std::string sha256;  // empty for a part set
};

Result<deliveredSet> readDeliveredSet(int dirfd, const std::string& name, const std::filesystem::path& manifest) {
  Z_ASSIGN_OR_RETURN(auto text,
                     readFileBoundedAt(dirfd, name, manifest, kResourceProbeBound, fsops::kMaxDocumentBytes));
  Z_ASSIGN_OR_RETURN(auto doc, JsonParseDoc(text));
  std::string schema;
  if (doc.is_object()) (void)JsonGet(doc, "schema", schema, true);
  deliveredSet out;
  if (schema == fsops::kManifestSchema) {
    Z_ASSIGN_OR_RETURN(auto m, fsops::ManifestFromJson(doc));
    out.project_id = m.project_id;
    out.workspace = m.workspace;
    out.run_id = m.run_id;
    out.first_file = m.archive;
    out.size_bytes = m.size_bytes;
    out.files = m.files;
    out.parts = m.parts;
    out.sha256 = m.sha256;
    return out;
  }
  if (schema == fsops::kPartSetSchema) {
    Z_ASSIGN_OR_RETURN(auto p, fsops::PartSetFromJson(doc));
    out.project_id = p.project_id;
    out.workspace = p.workspace;
    out.run_id = p.run_id;
    if (!p.parts.empty()) out.first_file = p.parts.front().name;
    out.size_bytes = p.size_bytes;
    out.files = p.files;
    out.parts = static_cast<int64_t>(p.parts.size());
    return out;
  }
  return std::unexpected(Error("неизвестный формат набора"));
}

// Whether the set the manifest describes is the delivery's project, which the delivery's key
// has already made ours. A manifest records its project's id and title, not its alias: its
// title folded as the key is gives the project key of a project without an alias; the id is
// that of the sending project (the delivery names it) when the sender made the set itself,
// whatever alias links it to ours; and a set of this very project may come back. A manifest
// that says none of this names another project, whatever the delivery says.
bool setOfProject(const deliveredSet& set, const HubDelivery& d, const domain::Project& project) {
  const std::string workspace = TrimSpace(set.workspace);
  if (!workspace.empty() && safeHubPart(workspace) == hubProjectKey(project)) return true;
  if (!set.project_id.empty() && (set.project_id == d.project_id || set.project_id == project.id)) return true;
  fsops::ArchiveFile identity;
  identity.workspace = set.workspace;
  return projectIdentityMatch(identity, project) == kIdentityOwn;
}

}  // namespace

void markPulled(int dirfd, const std::filesystem::path& dir) {
  HubDeliveryDone done{std::string(kHubDeliverySchema), "done", Time::Now()};
  (void)writeHubJSONAt(dirfd, std::string(kHubDoneFile), dir, ToJson(done), kHubDeliveryCap);
}

HubPullItem pullOne(const Core& core, const Context& ctx, int inboxfd, const std::string& name,
                    const std::filesystem::path& dir, const std::vector<domain::Storage>& storages,
                    const domain::Project& project) {
  HubPullItem item;
  item.run_id = name;
  item.status = "failed";
  auto failed = [&](std::string text) {
    item.error = std::move(text);
    return item;
  };
  // The delivery folder is opened once; every later step (its documents, the copy of its
  // set, the mark) goes through this descriptor, never through the path again.
  auto opened = openHubDir(inboxfd, name, dir, false);
  if (!opened) return failed(opened.error().Text());
  const int dirfd = opened->get();
  hubStepForTest("pull-opened", dir);
  if (lstatBoundedAt(dirfd, std::string(kHubDoneFile), dir / kHubDoneFile, kResourceProbeBound)) {
    item.status = "existing";
    return item;
  }
  HubDelivery d;
  if (auto st = readHubJSONAt(dirfd, std::string(kHubDeliveryFile), dir / kHubDeliveryFile, d, kHubDeliveryCap); !st) {
    return failed("delivery.json: " + st.error().Text());
  }
  if (d.schema != kHubDeliverySchema || d.project_key != hubProjectKey(project)) {
    return failed("доставка другого проекта");
  }
  if (!validDeliveryName(d.manifest_name) || !validDeliveryName(d.archive_name) || !validRunID(d.run_id) ||
      TrimSpace(d.run_id) != d.run_id) {
    return failed("некорректные имена в delivery.json");
  }
  if (!EqualFold(d.target_machine, core.DisplayName())) return failed("доставка другой машине");
  item.folder = d.project_folder;
  item.source_machine = d.source_machine;
  item.storage_label = d.storage_label;

  auto storage = findPullStorage(storages, d);
  if (!storage) return failed("локальное хранилище не найдено");
  item.dest = storage->path;

  auto known = core.Store.ArchiveRunByID(ctx, d.run_id);
  if (!known) return failed(known.error().Text());
  if (*known) {
    item.status = "existing";
    markPulled(dirfd, dir);
    return item;
  }

  // The delivery describes a set; what is copied is the set its manifest names. Both must be
  // the same run, or the catalogue would record one archive under another's name. The project
  // is the hub key's: machines link their projects by alias, so the sender's workspace name
  // and project id need not be this machine's.
  const std::string manifestName = TrimSpace(d.manifest_name);
  auto set = readDeliveredSet(dirfd, manifestName, dir / manifestName);
  if (!set) return failed("delivery.json не совпадает с набором: " + set.error().Text());
  if (set->run_id != d.run_id || d.run_id != item.run_id || set->first_file != TrimSpace(d.archive_name)) {
    return failed("delivery.json не совпадает с набором");
  }
  if (!setOfProject(*set, d, project)) return failed("доставка другого проекта");

  auto folders = core.Store.Folders(ctx, project.id);
  if (!folders) return failed(folders.error().Text());
  auto folder = folderForManifest(*folders, d.project_folder);
  if (!folder) {
    if (!validDeliveryName(d.project_folder)) return failed("некорректное имя папки проекта");
    domain::ProjectFolder f;
    f.id = core.NewID();
    f.project_id = project.id;
    f.rel_path = d.project_folder;
    f.name = d.project_folder;
    f.state = "foreign";
    f.archive_selected = false;
    f.last_seen = Time::Now();
    if (auto st = core.Store.UpsertProjectFolders(ctx, project.id, {f}); !st) return failed(st.error().Text());
    folders = core.Store.Folders(ctx, project.id);
    if (!folders) return failed(folders.error().Text());
    folder = folderForManifest(*folders, d.project_folder);
    if (!folder) return failed("папка проекта не найдена");
  }

  auto check = checkTargetForProject(core, ctx, storage->path, project);
  if (!check) return failed(check.error().Text());
  if (check->blocked) return failed("целевая папка содержит архивы другого проекта");

  auto copied = fsops::CopyArchiveSetFrom(ctx, dirfd, manifestName, dir, storage->path, nullptr);
  if (!copied) return failed(copied.error().Text());
  hubStepForTest("pull-copied", dir);

  domain::ArchiveRun run;
  run.id = d.run_id;
  run.project_id = project.id;
  run.project_folder_id = folder->id;
  run.batch_id = "hub";
  run.status = "ok";
  run.level = d.level;
  run.size_bytes = set->size_bytes;
  run.sha256 = set->sha256.empty() ? d.sha256 : set->sha256;
  run.files = set->files;
  run.parts = set->parts;
  run.note = d.note;
  run.archive_path = (std::filesystem::path(storage->path) / TrimSpace(d.archive_name)).string();
  run.manifest_path = (std::filesystem::path(storage->path) / TrimSpace(d.manifest_name)).string();
  run.created_at = d.run_created_at;
  if (auto st = core.Store.RecordArchiveRun(ctx, run); !st) {
    // A pull of another process may have registered the run meanwhile: the delivery is
    // then received all the same.
    auto again = core.Store.ArchiveRunByID(ctx, d.run_id);
    if (again && *again) {
      item.status = "existing";
      markPulled(dirfd, dir);
      return item;
    }
    return failed(st.error().Text());
  }
  item.status = "pulled";
  item.files = set->files;
  item.size_bytes = set->size_bytes;
  markPulled(dirfd, dir);
  return item;
}

void cleanupHubAfterPull(const Core& core, const Context& ctx, HubPullReport& report, const domain::Project& project) {
  if (!project.hub_retention.enabled) return;
  auto pass = cleanupHubInbox(core, ctx, true, project);
  if (!pass) {
    report.warnings.push_back("hub cleanup: " + pass.error().Text());
    return;
  }
  if (pass->removed > 0 || pass->failed > 0) {
    report.cleanup = HubCleanupSummary{pass->removed, pass->failed, pass->freed_bytes};
  }
  for (const auto& w : pass->warnings) report.warnings.push_back("hub cleanup: " + w);
}

Result<HubPullReport> Hub::PullHub(const Context& ctx, std::string_view ref) const {
  const auto started = std::chrono::steady_clock::now();
  auto out = [&]() -> Result<HubPullReport> {
    Z_ASSIGN_OR_RETURN(auto project, resolveHubProject(core, ctx, ref));
    HubPullReport report;
    report.project = project;
    const auto inbox = hubInboxDir(project, core.DisplayName());
    auto inboxDir = openHubInbox(project, core.DisplayName());
    if (!inboxDir) return std::unexpected(inboxDir.error());
    if (!*inboxDir) return report;
    auto entries = readDirBoundedAt((*inboxDir)->get(), inbox, kResourceProbeBound);
    if (!entries) return std::unexpected(entries.error());
    Z_ASSIGN_OR_RETURN(auto storages, core.Store.Storages(ctx, project.id));
    for (const auto& e : *entries) {
      // A link in the inbox is no delivery: it would let the hub name a local folder.
      if (e.type != platform::EntryType::kDir) continue;
      if (e.name.find(kHubPartMarker) != std::string::npos) continue;
      HubPullItem item = pullOne(core, ctx, (*inboxDir)->get(), e.name, inbox / e.name, storages, project);
      if (item.status == "pulled") {
        ++report.pulled;
      } else if (item.status == "existing") {
        ++report.existing;
      } else {
        ++report.failed;
      }
      report.items.push_back(std::move(item));
    }
    cleanupHubAfterPull(core, ctx, report, project);
    return report;
  }();
  journal::Event ev;
  ev.action = "hub_pull";
  ev.project = out && !out->project.title.empty() ? out->project.title : std::string(ref);
  if (out) {
    ev.project_id = out->project.id;
    auto f = hubPullEventFields(out->items);
    ev.runs = std::move(f.runs);
    ev.destinations = std::move(f.destinations);
    ev.machines = std::move(f.machines);
    ev.storages = std::move(f.storages);
  }
  ev.result = journalResult(out);
  ev.error = journalError(out);
  ev.duration_ms = journalDuration(started);
  ev.numbers = {{"pulled", out ? out->pulled : 0},
                {"existing", out ? out->existing : 0},
                {"failed", out ? out->failed : 0},
                {"warnings", out ? static_cast<int64_t>(out->warnings.size()) : 0}};
  core.Record(std::move(ev));
  return out;
}

}  // namespace zandoric::app
