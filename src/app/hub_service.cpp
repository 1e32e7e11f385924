// The hub path, this machine's machine file (publish and read) and the staging of a run
// into another machine's inbox.

#include <sys/types.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <random>

#include "app/hub.h"
#include "app/internal/distribution.h"
#include "app/internal/history.h"
#include "app/internal/hub.h"
#include "app/internal/journal_hooks.h"
#include "app/internal/probe.h"
#include "app/internal/workspaces.h"
#include "base/json.h"
#include "base/quote.h"
#include "base/unicode.h"
#include "fsops/copy_set.h"
#include "platform/dirfd.h"
#include "platform/fs.h"
#include "platform/sys.h"

namespace zandoric::app {

namespace {

// Connects a project to a shared hub folder, publishes this machine's storages there, reads what
// other machines published, and stages an archive run into another machine's inbox. Staging
// depends on publishing: it calls ReadHub to find the target and one of its storages, so a machine
// without a readable machine file cannot receive. A delivery is built under a temporary name and
// renamed to its run id only when complete. Publishing, reading and staging each do their work in
// a lambda and then record one journal event from its outcome, success or failure.
const Error kErrHubNilPath("hub: путь не настроен");

HubStorageSnapshot snapshotOf(const domain::Storage& s, std::vector<domain::StorageArchive> archives) {
  HubStorageSnapshot out;
  out.id = s.id;
  out.label = s.label;
  out.path = s.path;
  out.enabled = s.enabled;
  // A storage that was never checked has no error either, so the check time must be set before an
  // empty error counts as reachable.
  out.reachable = !s.last_checked_at.IsZero() && s.last_error.empty();
  // Evaluated before archives is moved away below; after the move the vector could no longer
  // answer this.
  out.snapshot = !archives.empty();
  out.checked_at = s.last_checked_at;
  out.error = s.last_error;
  out.archives = std::move(archives);
  return out;
}

// mkdir of <run id>.part-<decimal tail> in the open folder dirfd, exclusive, retrying on a
// name taken; the name made.
Result<std::string> makeStagingDir(int dirfd, const std::filesystem::path& shown, std::string_view run_id) {
  std::random_device rd;
  for (int attempt = 0; attempt < 100; ++attempt) {
    // Two 32-bit draws form one 64-bit tail, which makes a clash between machines staging the same
    // run unlikely.
    const uint64_t tail = (uint64_t{rd()} << 32) | rd();
    std::string name = fmt::format("{}{}{}", run_id, kHubPartMarker, tail);
    if (platform::sys::MkdirAt(dirfd, name, kHubDirMode) == 0) return name;
    // Only a taken name is worth another attempt. Other errors, such as missing permission, would
    // repeat a hundred times with the same result.
    if (errno != EEXIST) return std::unexpected(platform::ErrnoError("mkdir", shown / name, errno));
  }
  return std::unexpected(Errorf("mkdir {}: не удалось выбрать свободное имя", shown.string()));
}

// A machine file of this name that another machine id wrote is that machine's: replacing it
// would take its storages and inbox from the hub. A file that cannot be read, or one of an
// older version without an id, is no owner's.
Status machineNameFree(int dirfd, const std::string& name, const std::filesystem::path& shown,
                       const HubMachineState& state) {
  HubMachineState there;
  // A file that does not exist yet also ends here, which is the normal case at a machine's first
  // publish.
  if (!readHubJSONAt(dirfd, name, shown, there, kHubMachineCap)) return Ok();
  // An equal id is this machine publishing again. With m2 in the file and m1 in state, the call
  // goes on to the refusal.
  if (there.machine_id.empty() || there.machine_id == state.machine_id) return Ok();
  return std::unexpected(
      Errorf("hub: имя машины {} уже занято другой машиной ({})", Quote(state.machine), there.machine_id));
}

// Whether name in dirfd is, not through a link, the very folder open at fd.
bool namesOpenDir(int dirfd, const std::string& name, int fd) {
  struct stat named {
  }, held{};
  // Device and inode together identify a folder. With AT_SYMLINK_NOFOLLOW a link is compared as
  // itself, so it fails even when it points at the held folder.
  return platform::sys::FstatAt(dirfd, name, &named, AT_SYMLINK_NOFOLLOW) == 0 &&
         platform::sys::Fstat(fd, &held) == 0 && named.st_dev == held.st_dev && named.st_ino == held.st_ino;
}

// Machine files read by one call at most, in number and in bytes: the hub is written by
// every other machine, and a reader must not be made to hold all of it.
constexpr size_t kHubMachineFilesMax = 1000;
// 64 << 20 is 67108864 bytes, that is 64 MiB.
constexpr int64_t kHubMachineBytesMax = int64_t{64} << 20;

// Takes the first enabled storage in published order, or the first one whose label matches without
// regard to letter case. A disabled storage is passed over even when its label fits, so asking for
// it gives the not-found error.
Result<HubStorageSnapshot> chooseHubStorage(std::string_view label, const HubMachineState& target) {
  const std::string want = TrimSpace(label);
  for (const auto& s : target.storages) {
    if (!s.enabled) continue;
    if (!want.empty() && !EqualFold(s.label, want)) continue;
    return s;
  }
  if (!want.empty()) {
    return std::unexpected(Errorf("хранилище {} не найдено у машины {}", Quote(want), target.machine));
  }
  return std::unexpected(Error("у целевой машины нет доступных хранилищ"));
}

}  // namespace

// Entry check shared by the hub operations: the project must exist and have a hub path that is not
// blank.
Result<domain::Project> resolveHubProject(const Core& core, const Context& ctx, std::string_view ref) {
  Z_ASSIGN_OR_RETURN(auto found, resolveExisting(core, ctx, ref));
  if (TrimSpace(found.project.hub_path).empty()) return std::unexpected(kErrHubNilPath);
  return std::move(found.project);
}

// A blank path clears the hub setting and needs no overlap check. Any other path is refused when
// it overlaps one of the project's storages, and the error names that storage.
Result<domain::Project> Hub::SetHub(const Context& ctx, std::string_view ref, std::string_view path) const {
  Z_ASSIGN_OR_RETURN(auto found, resolveExisting(core, ctx, ref));
  domain::Project project = std::move(found.project);
  const std::string hub = TrimSpace(path);
  if (!hub.empty()) {
    Z_ASSIGN_OR_RETURN(auto conflict, storageHubConflict(core, ctx, project.id, hub));
    if (!conflict.empty()) {
      return std::unexpected(
          Errorf("hub: путь пересекается с хранилищем {}; hub и хранилища должны быть разными", Quote(conflict)));
    }
  }
  Z_RETURN_IF_ERROR(core.Store.SetProjectHubPath(ctx, project.id, hub));
  // Set only after the store accepted the path, so the returned project matches what was saved.
  project.hub_path = hub;
  return project;
}

Result<HubMachineState> Hub::PublishHub(const Context& ctx, std::string_view ref) const {
  const auto started = std::chrono::steady_clock::now();
  auto run = [&]() -> Result<HubMachineState> {
    Z_ASSIGN_OR_RETURN(auto project, resolveHubProject(core, ctx, ref));
    Z_ASSIGN_OR_RETURN(auto storages, core.Store.Storages(ctx, project.id));
    HubMachineState state;
    state.schema = kHubMachineSchema;
    state.machine = core.DisplayName();
    state.machine_id = core.MachineID;
    state.project_key = hubProjectKey(project);
    state.project_id = project.id;
    state.project_title = project.title;
    state.checked_at = Time::Now();
    // Storages and their archives are collected before the hub is touched, so a catalogue error
    // leaves the published file as it was.
    for (const auto& s : storages) {
      Z_ASSIGN_OR_RETURN(auto archives, core.Store.StorageArchives(ctx, s.id));
      state.storages.push_back(snapshotOf(s, std::move(archives)));
    }
    const auto dir = hubMachinesDir(project);
    // The true argument asks for missing folders to be made. ReadHub passes false and so creates
    // nothing in the hub.
    Z_ASSIGN_OR_RETURN(auto projectDir, openHubProject(project, true));
    Z_ASSIGN_OR_RETURN(auto machines, openHubDir(projectDir.get(), "machines", dir, true));
    const std::string file = safeMachineFile(state.machine) + ".json";
    // This has to come before the write, because the write replaces whatever file bears the name.
    Z_RETURN_IF_ERROR(machineNameFree(machines.get(), file, dir / file, state));
    Z_RETURN_IF_ERROR(writeHubJSONAt(machines.get(), file, dir, ToJson(state), kHubMachineCap));
    return state;
  };
  auto out = run();
  journal::Event ev;
  ev.action = "hub_publish";
  ev.project = out && !out->project_title.empty() ? out->project_title : std::string(ref);
  if (out) {
    ev.project_id = out->project_id;
    ev.machine_target = out->machine;
  }
  ev.result = journalResult(out);
  ev.error = journalError(out);
  ev.duration_ms = journalDuration(started);
  ev.numbers = {{"storages", out ? static_cast<int64_t>(out->storages.size()) : 0}};
  core.Record(std::move(ev));
  return out;
}

// Collects the machine files that belong to this project. A bad file costs a warning and not the
// call; an error comes only from the project lookup or from opening and listing the folders.
Result<HubReadReport> Hub::ReadHub(const Context& ctx, std::string_view ref) const {
  const auto started = std::chrono::steady_clock::now();
  auto run = [&]() -> Result<HubReadReport> {
    Z_ASSIGN_OR_RETURN(auto project, resolveHubProject(core, ctx, ref));
    HubReadReport report;
    const auto dir = hubMachinesDir(project);
    auto projectDir = openHubProject(project, false);
    if (!projectDir) {
      // A hub nobody has published to is an empty result without a warning.
      if (IsError(projectDir.error(), platform::kErrNotExist)) return report;
      return std::unexpected(projectDir.error());
    }
    auto machines = openHubDir(projectDir->get(), "machines", dir, false);
    if (!machines) {
      if (IsError(machines.error(), platform::kErrNotExist)) return report;
      return std::unexpected(machines.error());
    }
    auto entries = readDirBoundedAt(machines->get(), dir, kResourceProbeBound);
    if (!entries) return std::unexpected(entries.error());
    const std::string key = hubProjectKey(project);
    size_t files = 0;
    int64_t bytes = 0;
    int64_t skipped = 0;
    for (const auto& e : *entries) {
      if (e.type == platform::EntryType::kDir) continue;
      // The length test guards the subtraction: for a name under five characters size() - 5 would
      // wrap around. The extension is matched without regard to letter case, so "A.JSON" counts.
      if (e.name.size() < 5 || !EqualFold(std::string_view(e.name).substr(e.name.size() - 5), ".json")) {
        continue;
      }
      // Equality is enough for both limits: files grows by one, and bytes grows by at most the
      // room left because the read below is capped by it.
      if (files == kHubMachineFilesMax || bytes == kHubMachineBytesMax) {
        ++skipped;
        continue;
      }
      // Counted before the read, so unreadable files use up the number limit as well and cannot
      // prolong the call.
      ++files;
      const auto shown = dir / e.name;
      // What is left of the byte budget bounds the read; a file beyond it waits for a call
      // with room, as do all after the budget is spent.
      const int64_t room = kHubMachineBytesMax - bytes;
      auto st = lstatBoundedAt(machines->get(), e.name, shown, kResourceProbeBound);
      // After four files of a little over 15 MiB, slightly less than 4 MiB is left, so a fifth of
      // that size is skipped while a later small one may still fit. A file above kHubMachineCap is
      // not skipped here: it goes on to the read, whose refusal becomes a warning of its own.
      if (st && S_ISREG(st->st_mode) && st->st_size > room && st->st_size <= kHubMachineCap) {
        ++skipped;
        continue;
      }
      auto text =
          readFileBoundedAt(machines->get(), e.name, shown, kResourceProbeBound, std::min(kHubMachineCap, room));
      if (!text) {
        report.warnings.push_back(e.name + ": " + text.error().Text());
        continue;
      }
      bytes += static_cast<int64_t>(text->size());
      HubMachineState state;
      {
        // The text is dropped once the document exists, and the document at the end of this block,
        // so copies of one large file do not stay in memory together.
        auto doc = JsonParseDoc(*text);
        *text = std::string();
        if (!doc) {
          report.warnings.push_back(e.name + ": " + Wrap("invalid JSON: ", doc.error()).Text());
          continue;
        }
        if (auto parsed = FromJsonDoc(*doc, state); !parsed) {
          report.warnings.push_back(e.name + ": " + Wrap("invalid JSON: ", parsed.error()).Text());
          continue;
        }
      }
      // The project key decides when present, since project ids differ between the catalogues of
      // two machines. A file without a key is matched by its project id instead.
      const bool ours = state.project_key.empty() ? state.project_id == project.id : state.project_key == key;
      if (state.schema != kHubMachineSchema || !ours) {
        report.warnings.push_back(e.name + ": чужой формат или проект");
        continue;
      }
      report.machines.push_back(std::move(state));
    }
    if (skipped > 0) {
      report.warnings.push_back(fmt::format("пропущено файлов машин: {} (за одно чтение не больше {} файлов и {} МиБ)",
                                            skipped, kHubMachineFilesMax, kHubMachineBytesMax >> 20));
    }
    // Sorted by machine name, so the result does not depend on the order of the file names.
    std::stable_sort(report.machines.begin(), report.machines.end(),
                     [](const auto& a, const auto& b) { return a.machine < b.machine; });
    return report;
  };
  auto out = run();
  journal::Event ev;
  ev.action = "hub_read";
  ev.project = std::string(ref);
  ev.result = journalResult(out);
  ev.error = journalError(out);
  ev.duration_ms = journalDuration(started);
  ev.numbers = {{"machines", out ? static_cast<int64_t>(out->machines.size()) : 0},
                {"warnings", out ? static_cast<int64_t>(out->warnings.size()) : 0}};
  core.Record(std::move(ev));
  return out;
}

Result<std::string> runFolderName(const Core& core, const Context& ctx, std::string_view project_id,
                                  std::string_view folder_id) {
  Z_ASSIGN_OR_RETURN(auto folders, core.Store.Folders(ctx, project_id));
  for (const auto& f : folders) {
    if (f.id == folder_id) return f.name;
  }
  return std::unexpected(Errorf("папка проекта {} не найдена", Quote(folder_id)));
}

// Resolves target, storage and run first, so a refusal there writes nothing to the hub. Then it
// builds the delivery in a staging folder, checks that its name still leads to it, renames it and
// checks again. Staging a run already present in the inbox returns the delivery found there.
Result<HubStageReport> Hub::StageHub(const Context& ctx, std::string_view ref, std::string_view run_id,
                                     std::string_view target_machine, std::string_view storage_label) const {
  const auto started = std::chrono::steady_clock::now();
  // Kept outside the lambda because the journal event below needs it. The lambda replaces it with
  // the trimmed name once the project is resolved.
  std::string target = std::string(target_machine);
  auto run = [&]() -> Result<HubStageReport> {
    Z_ASSIGN_OR_RETURN(auto project, resolveHubProject(core, ctx, ref));
    target = TrimSpace(target_machine);
    if (target.empty()) return std::unexpected(Error("hub: не задана целевая машина"));
    // This is the full public call, so a staging also leaves a hub_read event in the journal.
    Z_ASSIGN_OR_RETURN(auto hub, ReadHub(ctx, ref));
    // Points into hub.machines, so hub must stay alive and unchanged for as long as state is used
    // below.
    const HubMachineState* state = nullptr;
    for (const auto& m : hub.machines) {
      if (EqualFold(m.machine, target)) state = &m;
    }
    if (state == nullptr) {
      return std::unexpected(Errorf("машина {} не опубликована в hub", Quote(target)));
    }
    Z_ASSIGN_OR_RETURN(auto storage, chooseHubStorage(storage_label, *state));

    // The run must be one of this project's: an id of another project's run would be
    // delivered, and registered by the receiver, as this project's archive.
    Z_ASSIGN_OR_RETURN(auto found, core.Store.ArchiveRunByID(ctx, run_id));
    if (!found || found->status != "ok" || found->project_id != project.id) {
      return std::unexpected(Errorf("архив {} не найден или не завершён", Quote(run_id)));
    }
    const domain::ArchiveRun& r = *found;
    // The id becomes a folder name in the hub; rows of older imports may hold anything.
    if (!validRunID(r.id) || TrimSpace(r.id) != r.id) {
      return std::unexpected(Errorf("hub: некорректный run id {}", Quote(r.id)));
    }
    if (TrimSpace(r.manifest_path).empty()) {
      return std::unexpected(Errorf("у архива {} нет манифеста", Quote(run_id)));
    }
    Z_ASSIGN_OR_RETURN(auto folder_name, runFolderName(core, ctx, project.id, r.project_folder_id));

    HubDelivery d;
    d.schema = kHubDeliverySchema;
    d.project_key = hubProjectKey(project);
    d.project_id = project.id;
    d.run_id = r.id;
    d.source_machine = core.DisplayName();
    // Takes the published spelling and not the typed one: a request for "pc2" is addressed to
    // "PC2", which also names the inbox folder.
    d.target_machine = state->machine;
    d.storage_id = storage.id;
    d.storage_label = storage.label;
    d.storage_path = storage.path;
    d.project_folder = folder_name;
    // Only the last path component travels, because the sender's folders mean nothing on the
    // receiving machine.
    d.archive_name = std::filesystem::path(r.archive_path).filename().string();
    d.manifest_name = std::filesystem::path(r.manifest_path).filename().string();
    d.level = r.level;
    d.files = r.files;
    d.parts = r.parts;
    d.size_bytes = r.size_bytes;
    d.sha256 = r.sha256;
    d.note = r.note;
    d.run_created_at = r.created_at;
    d.created_at = Time::Now();

    // Every level below the hub is made and opened relative to its open parent, and all
    // that follows goes through these descriptors: a level swapped for a link, now or
    // while the copy runs, leads nowhere.
    const auto inbox = hubInboxDir(project, state->machine);
    const auto dest = inbox / r.id;
    Z_ASSIGN_OR_RETURN(auto projectDir, openHubProject(project, true));
    Z_ASSIGN_OR_RETURN(auto inboxes, openHubDir(projectDir.get(), "inbox", inbox.parent_path(), true));
    Z_ASSIGN_OR_RETURN(auto machineDir, openHubDir(inboxes.get(), inbox.filename().string(), inbox, true));
    // Anything under the run's name stops a new copy. A folder with a readable delivery.json is
    // returned as the existing delivery, with its contents and not the values in d; anything else
    // is an error, and nothing is overwritten.
    if (lstatBoundedAt(machineDir.get(), r.id, dest, kResourceProbeBound)) {
      HubStageReport existing;
      auto there = openHubDir(machineDir.get(), r.id, dest, false);
      if (!there || !readHubJSONAt(there->get(), std::string(kHubDeliveryFile), dest / kHubDeliveryFile,
                                   existing.delivery, kHubDeliveryCap)) {
        return std::unexpected(Errorf("hub: папка доставки уже существует: {}", dest.string()));
      }
      existing.inbox_dir = dest.string();
      existing.existing = true;
      return existing;
    }

    Z_ASSIGN_OR_RETURN(auto stagingName, makeStagingDir(machineDir.get(), inbox, r.id));
    const auto stagingShown = inbox / stagingName;
    // Removes the staging folder by name on the early returns that follow, until the name is
    // cleared after the rename. It borrows machineDir's descriptor, which is valid because
    // machineDir is declared earlier and destroyed later.
    struct Cleanup {
      int dirfd;
      std::string name;
      std::filesystem::path shown;
      ~Cleanup() {
        if (!name.empty()) (void)platform::RemoveAllAt(dirfd, name, shown);
      }
    } cleanup{machineDir.get(), stagingName, stagingShown};
    Z_ASSIGN_OR_RETURN(auto staging, openHubDir(machineDir.get(), stagingName, stagingShown, false));
    hubStepForTest("stage-staging", stagingShown);

    auto copied = fsops::CopyArchiveSetInto(ctx, r.manifest_path, staging.get(), stagingShown, nullptr);
    if (!copied) return std::unexpected(Wrap("hub: копирование: ", copied.error()));
    hubStepForTest("stage-copied", stagingShown);
    // Written after the set and before the rename, so the folder gets its final name only when
    // both the files and the document are in it.
    Z_RETURN_IF_ERROR(
        writeHubJSONAt(staging.get(), std::string(kHubDeliveryFile), stagingShown, ToJson(d), kHubDeliveryCap));
    // The name must still hold the folder written; what another machine put in its place is
    // never committed as this delivery.
    if (!namesOpenDir(machineDir.get(), stagingName, staging.get())) {
      (void)platform::RemoveContentsAt(staging.get(), stagingShown);
      // The files just written were emptied out through the open descriptor, since the name no
      // longer leads to them.
      return std::unexpected(Errorf("hub: папка доставки подменена: {}", stagingShown.string()));
    }
    // If another staging of the same run took the name in the meantime, this fails instead of
    // replacing it, and cleanup removes the staging folder.
    Z_RETURN_IF_ERROR(
        platform::RenameNoReplaceAt(machineDir.get(), stagingName, machineDir.get(), r.id, stagingShown, dest));
    // The staging name no longer belongs to this call. Leaving it set would have the destructor
    // remove whatever took that name next.
    cleanup.name.clear();
    if (!namesOpenDir(machineDir.get(), r.id, staging.get())) {
      // Swapped between the check and the rename: what was renamed is not ours to keep.
      (void)platform::RemoveContentsAt(staging.get(), stagingShown);
      return std::unexpected(Errorf("hub: папка доставки подменена: {}", dest.string()));
    }
    (void)platform::SyncFile(machineDir.get());

    // The delivery is already visible to the receiver, so a catalogue failure here is logged and
    // does not turn the result into an error.
    if (auto st = core.Store.RecordHubStage(ctx, r.id, state->machine, storage.id); !st) {
      core.Log().Warn("hub stage record", {Attr("run", r.id), Attr("error", st.error().Text())});
    }
    HubStageReport out;
    out.delivery = std::move(d);
    out.inbox_dir = dest.string();
    return out;
  };
  auto out = run();
  journal::Event ev;
  ev.action = "hub_stage";
  ev.project = std::string(ref);
  ev.run_id = std::string(run_id);
  ev.runs = journalUnique({std::string(run_id)});
  ev.machine_target = target;
  ev.machines = journalUnique({target});
  ev.storage = std::string(storage_label);
  ev.storages = journalUnique({std::string(storage_label)});
  // Only a success has an inbox folder to name, whether the delivery is new or was already there.
  if (out) ev.destinations = journalUnique({out->inbox_dir});
  ev.result = journalResult(out);
  ev.error = journalError(out);
  ev.duration_ms = journalDuration(started);
  ev.numbers = {{"existing", out && out->existing ? 1 : 0}};
  core.Record(std::move(ev));
  return out;
}

}  // namespace zandoric::app
