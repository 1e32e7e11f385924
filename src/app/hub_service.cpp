// The hub path, this machine's machine file (publish and read) and the staging of a run
// into another machine's inbox.

#include <sys/stat.h>
#include <sys/types.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <random>

#include "app/app.h"
#include "app/internal/hub.h"
#include "app/internal/journal_hooks.h"
#include "app/internal/probe.h"
#include "app/internal/history.h"
#include "base/quote.h"
#include "base/unicode.h"
#include "fsops/copy_set.h"
#include "platform/dirfd.h"
#include "platform/fs.h"

namespace zandoric::app {

namespace {

const Error kErrHubNilPath("hub: путь не настроен");

HubStorageSnapshot snapshotOf(const domain::Storage& s, std::vector<domain::StorageArchive> archives) {
  HubStorageSnapshot out;
  out.id = s.id;
  out.label = s.label;
  out.path = s.path;
  out.enabled = s.enabled;
  out.reachable = !s.last_checked_at.IsZero() && s.last_error.empty();
  out.snapshot = !archives.empty();
  out.checked_at = s.last_checked_at;
  out.error = s.last_error;
  out.archives = std::move(archives);
  return out;
}

// mkdir of <dir>/<run id>.part-<decimal tail>, exclusive, retrying on a name taken.
Result<std::filesystem::path> makeStagingDir(const std::filesystem::path& dir, std::string_view run_id) {
  std::random_device rd;
  for (int attempt = 0; attempt < 100; ++attempt) {
    const uint64_t tail = (uint64_t{rd()} << 32) | rd();
    auto p = dir / fmt::format("{}{}{}", run_id, kHubPartMarker, tail);
    if (::mkdir(p.c_str(), kHubDirMode) == 0) return p;
    if (errno != EEXIST) return std::unexpected(platform::ErrnoError("mkdir", p, errno));
  }
  return std::unexpected(Errorf("mkdir {}: не удалось выбрать свободное имя", dir.string()));
}

// A machine file of this name that another machine id wrote is that machine's: replacing it
// would take its storages and inbox from the hub. A file that cannot be read, or one of an
// older version without an id, is no owner's.
Status machineNameFree(const std::filesystem::path& file, const HubMachineState& state) {
  HubMachineState there;
  if (!readHubJSON(file, there, kHubMachineCap)) return Ok();
  if (there.machine_id.empty() || there.machine_id == state.machine_id) return Ok();
  return std::unexpected(Errorf("hub: имя машины {} уже занято другой машиной ({})", Quote(state.machine),
                                there.machine_id));
}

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

Result<domain::Project> App::resolveHubProject(const Context& ctx, std::string_view ref) const {
  Z_ASSIGN_OR_RETURN(auto found, resolveExisting(ctx, ref));
  if (TrimSpace(found.project.hub_path).empty()) return std::unexpected(kErrHubNilPath);
  return std::move(found.project);
}

Result<domain::Project> App::SetHub(const Context& ctx, std::string_view ref, std::string_view path) const {
  Z_ASSIGN_OR_RETURN(auto found, resolveExisting(ctx, ref));
  domain::Project project = std::move(found.project);
  const std::string hub = TrimSpace(path);
  if (!hub.empty()) {
    Z_ASSIGN_OR_RETURN(auto conflict, storageHubConflict(ctx, project.id, hub));
    if (!conflict.empty()) {
      return std::unexpected(Errorf(
          "hub: путь пересекается с хранилищем {}; hub и хранилища должны быть разными",
          Quote(conflict)));
    }
  }
  Z_RETURN_IF_ERROR(Store->SetProjectHubPath(ctx, project.id, hub));
  project.hub_path = hub;
  return project;
}

Result<HubMachineState> App::PublishHub(const Context& ctx, std::string_view ref) const {
  const auto started = std::chrono::steady_clock::now();
  auto run = [&]() -> Result<HubMachineState> {
    Z_ASSIGN_OR_RETURN(auto project, resolveHubProject(ctx, ref));
    Z_ASSIGN_OR_RETURN(auto storages, Store->Storages(ctx, project.id));
    HubMachineState state;
    state.schema = kHubMachineSchema;
    state.machine = machineName();
    state.machine_id = MachineID;
    state.project_key = hubProjectKey(project);
    state.project_id = project.id;
    state.project_title = project.title;
    state.checked_at = Time::Now();
    for (const auto& s : storages) {
      Z_ASSIGN_OR_RETURN(auto archives, Store->StorageArchives(ctx, s.id));
      state.storages.push_back(snapshotOf(s, std::move(archives)));
    }
    const auto dir = hubMachinesDir(project);
    Z_RETURN_IF_ERROR(machineNameFree(dir / (safeMachineFile(state.machine) + ".json"), state));
    Z_RETURN_IF_ERROR(platform::MkdirAll(dir, kHubDirMode));
    Z_RETURN_IF_ERROR(
        writeHubJSON(dir / (safeMachineFile(state.machine) + ".json"), ToJson(state), kHubMachineCap));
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
  recordJournal(std::move(ev));
  return out;
}

Result<HubReadReport> App::ReadHub(const Context& ctx, std::string_view ref) const {
  const auto started = std::chrono::steady_clock::now();
  auto run = [&]() -> Result<HubReadReport> {
    Z_ASSIGN_OR_RETURN(auto project, resolveHubProject(ctx, ref));
    HubReadReport report;
    const auto dir = hubMachinesDir(project);
    auto entries = readDirBounded(dir, kResourceProbeBound);
    if (!entries) {
      if (IsError(entries.error(), platform::kErrNotExist)) return report;
      return std::unexpected(entries.error());
    }
    const std::string key = hubProjectKey(project);
    for (const auto& e : *entries) {
      if (e.type == platform::EntryType::kDir) continue;
      if (e.name.size() < 5 || !EqualFold(std::string_view(e.name).substr(e.name.size() - 5), ".json")) {
        continue;
      }
      HubMachineState state;
      if (auto st = readHubJSON(e.path, state, kHubMachineCap); !st) {
        report.warnings.push_back(e.name + ": " + st.error().Text());
        continue;
      }
      const bool ours = state.project_key.empty() ? state.project_id == project.id
                                                  : state.project_key == key;
      if (state.schema != kHubMachineSchema || !ours) {
        report.warnings.push_back(e.name + ": чужой формат или проект");
        continue;
      }
      report.machines.push_back(std::move(state));
    }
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
  recordJournal(std::move(ev));
  return out;
}

Result<std::string> App::runFolderName(const Context& ctx, std::string_view project_id,
                                       std::string_view folder_id) const {
  Z_ASSIGN_OR_RETURN(auto folders, Store->Folders(ctx, project_id));
  for (const auto& f : folders) {
    if (f.id == folder_id) return f.name;
  }
  return std::unexpected(Errorf("папка проекта {} не найдена", Quote(folder_id)));
}

Result<HubStageReport> App::StageHub(const Context& ctx, std::string_view ref, std::string_view run_id,
                                     std::string_view target_machine,
                                     std::string_view storage_label) const {
  const auto started = std::chrono::steady_clock::now();
  std::string target = std::string(target_machine);
  auto run = [&]() -> Result<HubStageReport> {
    Z_ASSIGN_OR_RETURN(auto project, resolveHubProject(ctx, ref));
    target = TrimSpace(target_machine);
    if (target.empty()) return std::unexpected(Error("hub: не задана целевая машина"));
    Z_ASSIGN_OR_RETURN(auto hub, ReadHub(ctx, ref));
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
    Z_ASSIGN_OR_RETURN(auto found, Store->ArchiveRunByID(ctx, run_id));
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
    Z_ASSIGN_OR_RETURN(auto folder_name, runFolderName(ctx, project.id, r.project_folder_id));

    HubDelivery d;
    d.schema = kHubDeliverySchema;
    d.project_key = hubProjectKey(project);
    d.project_id = project.id;
    d.run_id = r.id;
    d.source_machine = machineName();
    d.target_machine = state->machine;
    d.storage_id = storage.id;
    d.storage_label = storage.label;
    d.storage_path = storage.path;
    d.project_folder = folder_name;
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

    const auto inbox = hubInboxDir(project, state->machine);
    const auto dest = inbox / r.id;
    if (statBounded(dest, kResourceProbeBound)) {
      HubStageReport existing;
      if (auto st = readHubJSON(dest / kHubDeliveryFile, existing.delivery, kHubDeliveryCap); !st) {
        return std::unexpected(Errorf("hub: папка доставки уже существует: {}", dest.string()));
      }
      existing.inbox_dir = dest.string();
      existing.existing = true;
      return existing;
    }

    Z_RETURN_IF_ERROR(platform::MkdirAll(inbox, kHubDirMode));
    Z_ASSIGN_OR_RETURN(auto staging, makeStagingDir(inbox, r.id));
    struct Cleanup {
      std::filesystem::path p;
      ~Cleanup() { (void)platform::RemoveAllNoFollow(p); }
    } cleanup{staging};

    auto copied = fsops::CopyArchiveSetWithProgress(ctx, r.manifest_path, staging, nullptr);
    if (!copied) return std::unexpected(Wrap("hub: копирование: ", copied.error()));
    Z_RETURN_IF_ERROR(writeHubJSON(staging / kHubDeliveryFile, ToJson(d), kHubDeliveryCap));
    Z_RETURN_IF_ERROR(platform::RenameNoReplace(staging, dest));
    (void)platform::SyncDir(inbox);

    if (auto st = Store->RecordHubStage(ctx, r.id, state->machine, storage.id); !st) {
      logger().Warn("hub stage record", {Attr("run", r.id), Attr("error", st.error().Text())});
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
  if (out) ev.destinations = journalUnique({out->inbox_dir});
  ev.result = journalResult(out);
  ev.error = journalError(out);
  ev.duration_ms = journalDuration(started);
  ev.numbers = {{"existing", out && out->existing ? 1 : 0}};
  recordJournal(std::move(ev));
  return out;
}

}  // namespace zandoric::app
