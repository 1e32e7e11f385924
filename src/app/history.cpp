
#include <cerrno>
#include <chrono>
#include <climits>
#include <string>

#include <fmt/format.h>

#include "app/history.h"
#include "app/internal/history.h"
#include "app/internal/journal_hooks.h"
#include "app/internal/module_values.h"
#include "app/internal/workspaces.h"
#include "base/json.h"
#include "base/quote.h"
#include "base/unicode.h"
#include "fsops/manifest.h"
#include "platform/file_io.h"
#include "platform/fs.h"
#include "platform/locked_file.h"
#include "platform/sys.h"

namespace zandoric::app {
namespace {

namespace fs = std::filesystem;

constexpr int kRestoreNameAttempts = 1000;

std::string stampText(const Time& t) {
  const Time::Civil c = t.Local();
  return fmt::format("{:04}{:02}{:02}_{:02}{:02}{:02}", c.year, c.month, c.day, c.hour, c.minute, c.second);
}

std::string trimSuffix(std::string s, std::string_view suffix) {
  if (s.ends_with(suffix)) s.resize(s.size() - suffix.size());
  return s;
}

// Whether the document at path is this run's own manifest or part list. A row written by
// an older version for a failed run may name the files it had planned, which can be
// another run's set: only a document that carries this run's id may go with the row.
bool documentOfRun(const fs::path& path, std::string_view run_id) {
  auto text = readRegularCapped(path, fsops::kMaxDocumentBytes);
  if (!text) return false;
  if (auto m = fsops::ParseManifest(*text); m && m->schema == fsops::kManifestSchema) {
    return m->run_id == run_id;
  }
  if (auto ps = fsops::ParsePartSet(*text); ps && ps->schema == fsops::kPartSetSchema) {
    return ps->run_id == run_id;
  }
  return false;
}

// Removes the run's manifest when it is a regular file and this run's own document; a
// missing path, a link, a folder or another run's document stays.
Status removeRunManifest(const domain::ArchiveRun& run) {
  const std::string path = TrimSpace(run.manifest_path);
  if (path.empty()) return Ok();
  auto st = platform::LstatIfExists(path);
  if (!st) return std::unexpected(Wrap("неудачный архив: ", st.error()));
  if (!*st || !S_ISREG((*st)->st_mode)) return Ok();
  if (!documentOfRun(path, run.id)) return Ok();
  if (platform::sys::Unlink(path) != 0 && errno != ENOENT) {
    return std::unexpected(Wrap("удалить файл неудачного архива: ", platform::ErrnoError("remove", path, errno)));
  }
  return Ok();
}

}  // namespace

Json ToJson(const RestoreReport& r) {
  Json j = Json::object();
  j["run"] = domain::ToJson(r.run);
  j["result"] = fsops::RestoreResultToJson(r.result);
  return j;
}

std::string restoreBaseName(const domain::ArchiveRun& run) {
  for (const std::string* p : {&run.manifest_path, &run.archive_path}) {
    std::string s = TrimSpace(*p);
    while (s.size() > 1 && s.back() == '/') s.pop_back();
    if (const size_t slash = s.rfind('/'); slash != std::string::npos && s != "/") s = s.substr(slash + 1);
    s = trimSuffix(std::move(s), ".parts.json");
    s = trimSuffix(std::move(s), ".manifest.json");
    if (const size_t dot = s.rfind('.'); dot != std::string::npos) s.resize(dot);
    if (!s.empty() && s != "." && s != "/") return s;
  }
  return {};
}

std::string restoreTargetName(const Time& now, const domain::ArchiveRun& run) {
  const std::string base = restoreBaseName(run);
  if (base.empty()) return "RESTORE_" + stampText(now);
  if (auto stamp = archiveStamp(base)) {
    return base.substr(static_cast<size_t>(stamp->data() - base.data()));
  }
  return base + "_" + stampText(now);
}

RestoreFolder::~RestoreFolder() {
  if (!mark.valid()) return;
  // Only while the name still holds this very mark: one put there by someone else stays.
  if (auto ours = platform::NamesFile(mark_path, mark.get()); ours && *ours) platform::RemoveQuiet(mark_path);
  (void)mark.CloseNow();
}

void sweepDeadRestoreFolders(const fs::path& dir) {
  auto listed = platform::ListDir(dir);
  if (!listed) return;
  for (const auto& e : *listed) {
    if (e.type != platform::EntryType::kFile || !e.name.starts_with(kRestoreMarkPrefix)) continue;
    auto held = platform::OpenUnlocked(e.path);
    if (!held || !*held) continue;  // a live restore's, or gone; without locks nothing is proven
    std::string name(NAME_MAX + 1, '\0');
    auto n = platform::PreadFull((*held)->get(), name.data(), name.size(), 0, e.path);
    if (n && *n > 0 && *n <= NAME_MAX) {
      name.resize(*n);
      // One name of this folder, never a path: the mark is read like anything found on disk.
      if (name != "." && name != ".." && name.find('/') == std::string::npos && name.find('\0') == std::string::npos) {
        (void)platform::sys::Rmdir(dir / name);  // only an empty folder goes
      }
    }
    platform::RemoveQuiet(e.path);
  }
}

Result<RestoreFolder> restoreTargetFor(std::string_view target, const Time& now, const domain::ArchiveRun& run) {
  const std::string dir = TrimSpace(target);
  if (dir.empty()) return std::unexpected(Error("restore: не указана папка назначения"));
  if (auto st = platform::MkdirAll(dir, 0755); !st) {
    return std::unexpected(Wrap("restore: папка назначения: ", st.error()));
  }
  sweepDeadRestoreFolders(dir);
  RestoreFolder out;
  if (auto mark = platform::CreateLockedUnique(dir, kRestoreMarkPrefix, 0600)) {
    out.mark = std::move(mark->first);
    out.mark_path = std::move(mark->second);
  }
  const std::string name = restoreTargetName(now, run);
  for (int n = 1; n <= kRestoreNameAttempts; ++n) {
    const std::string chosen = n == 1 ? name : fmt::format("{}_{}", name, n);
    const fs::path p = fs::path(dir) / chosen;
    // The folder's creation decides between two restores that chose the same name.
    if (platform::sys::Mkdir(p, 0755) == 0) {
      // Named in the mark only once it is ours: a mark never names another's folder.
      if (out.mark.valid()) (void)platform::PwriteAll(out.mark.get(), chosen.data(), chosen.size(), 0, out.mark_path);
      out.path = p;
      return out;
    }
    if (errno == EEXIST) continue;
    return std::unexpected(Wrap("restore: создать папку: ", platform::ErrnoError("mkdir", p, errno)));
  }
  return std::unexpected(Error("restore: не удалось подобрать имя папки"));
}

Result<std::vector<store::ArchiveRunSummary>> History::ListArchives(const Context& ctx, std::string_view ref,
                                                                    int64_t limit) const {
  Z_ASSIGN_OR_RETURN(auto found, resolveExisting(core, ctx, ref));
  return core.Store.ArchiveRuns(ctx, found.project.id, limit);
}

Status History::DeleteArchiveRecord(const Context& ctx, std::string_view ref, std::string_view run_id) const {
  Z_ASSIGN_OR_RETURN(auto found, resolveExisting(core, ctx, ref));
  Z_ASSIGN_OR_RETURN(auto run, core.Store.ArchiveRunByID(ctx, run_id));
  if (!run || run->project_id != found.project.id) {
    return std::unexpected(Errorf("архив {} не найден", Quote(run_id)));
  }
  Z_RETURN_IF_ERROR(removeRunManifest(*run));
  Z_ASSIGN_OR_RETURN(bool deleted, core.Store.DeleteArchiveRun(ctx, run->id));
  if (!deleted) return std::unexpected(Errorf("архив {} не удалён", Quote(run_id)));
  return Ok();
}

Result<fsops::ManifestDetails> History::ArchiveManifest(const Context& ctx, std::string_view run_id) const {
  Z_ASSIGN_OR_RETURN(auto run, core.Store.ArchiveRunByID(ctx, run_id));
  if (!run) return std::unexpected(Errorf("запуск архивации {} не найден", Quote(run_id)));
  if (TrimSpace(run->manifest_path).empty()) {
    return std::unexpected(Errorf("у запуска {} нет манифеста", Quote(run_id)));
  }
  return fsops::LoadManifestDetails(ctx, run->manifest_path);
}

Reported<RestoreReport> History::RestoreArchive(const Context& ctx, std::string_view run_id,
                                                std::string_view target) const {
  return RestoreArchiveWith(ctx, run_id, target, {});
}

Reported<RestoreReport> History::RestoreArchiveWith(const Context& ctx, std::string_view run_id,
                                                    std::string_view target, const fsops::RestoreOptions& opts) const {
  const auto started = std::chrono::steady_clock::now();
  RestoreReport rep;
  auto finish = [&](Status st) {
    journal::Event ev;
    ev.action = "restore";
    ev.project_id = rep.run.project_id;
    ev.run_id = std::string(run_id);
    ev.result = st ? "ok" : "error";
    if (!st) ev.error = st.error().Text();
    ev.duration_ms = journalDuration(started);
    if (!rep.result.target.empty()) {
      ev.numbers = {{"files", rep.result.files},
                    {"bytes", rep.result.size_bytes},
                    {"parts", rep.result.parts},
                    {"warnings", static_cast<int64_t>(rep.result.warnings.size())}};
    }
    core.Record(std::move(ev));
    return std::pair{std::move(rep), std::move(st)};
  };
  auto fail = [&](Error e) { return finish(std::unexpected(std::move(e))); };

  auto found = core.Store.ArchiveRunByID(ctx, run_id);
  if (!found) return fail(found.error());
  if (!*found) return fail(Errorf("запуск архивации {} не найден", Quote(run_id)));
  const domain::ArchiveRun& run = **found;
  if (run.status != "ok") {
    return fail(Errorf("запуск {} не завершён успешно: {}", Quote(run_id), run.status));
  }
  std::string source = TrimSpace(run.manifest_path);
  if (source.empty()) source = TrimSpace(run.archive_path);
  if (source.empty()) return fail(Errorf("для запуска {} не сохранён путь архива", Quote(run_id)));

  rep.run = run;
  auto dir = restoreTargetFor(target, core.Now(), run);
  if (!dir) return fail(dir.error());
  auto restored = fsops::RestorePathWithOptions(ctx, source, dir->path, opts);
  if (!restored) {
    // The engine leaves the folder as it found it, empty: it goes again, so the next restore
    // takes the name without a suffix. A folder that holds anything by now is not removed.
    (void)platform::sys::Rmdir(dir->path);
    const Error& e = restored.error();
    if (e.Text().starts_with("restore:")) return fail(e);
    return fail(Wrap("restore: ", e));
  }
  rep.result = std::move(*restored);
  return finish(Ok());
}

}  // namespace zandoric::app
