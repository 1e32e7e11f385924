
#include <algorithm>
#include <cerrno>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "app/archive.h"
#include "app/internal/archive.h"
#include "app/internal/normalize.h"
#include "app/internal/probe.h"
#include "app/internal/workspaces.h"
#include "base/path.h"
#include "base/quote.h"
#include "base/unicode.h"
#include "fsops/build.h"
#include "platform/fs.h"
#include "platform/stat.h"

namespace zandoric::app {
namespace {

// The last element of the cleaned workspace path as spelt on disk.
std::string lastElement(std::string_view workspace) {
  const std::string clean = CleanPath(workspace);
  if (clean == "/") return "";
  const size_t slash = clean.rfind('/');
  return slash == std::string::npos ? clean : clean.substr(slash + 1);
}

std::string joinPath(std::string_view base, std::string_view rel) {
  return (std::filesystem::path(base) / std::filesystem::path(rel)).string();
}

// The temporaries this job's builds leave: the engine's archive names and its
// ".zandoric-zip-" files in their exact spelling. Anything else that merely ends in ".part"
// (a browser's partial download in a user's folder) is not ours. A pending manifest or part
// list is not among them either: it vouches for the files a dead build committed, and only
// the engine's sweep, which completes or removes them with it, may take it away.
bool staleJobTemp(std::string_view name) {
  if (name.starts_with(".zandoric-zip-")) return true;
  return ToLower(name).ends_with(".zip.part");
}

// The probes of the archive-folder look-ups.
struct Probed {
  bool dir = false;
  bool timed_out = false;
};
Probed probeFolder(const std::string& path) {
  auto st = statBounded(path, kResourceProbeBound);
  if (!st) return {false, IsError(st.error(), kErrResourceTimeout)};
  return {S_ISDIR(st->st_mode), false};
}

}  // namespace

std::string workspaceBase(std::string_view workspace) {
  const std::string clean = CleanPath(workspace);
  if (clean.empty() || clean == "." || clean == "/") return "";
  const std::string last = lastElement(clean);
  if (last.empty() || last == "." || last == "\\") return "";
  return sanitizeToken(last);
}

std::string archiveName(std::string_view workspace, std::string_view status_token, std::string_view machine_token,
                        std::string_view run_id, const domain::ProjectFolder& folder, const domain::Project& project,
                        const Time& now) {
  // The tail of a time-ordered id: its leading digits are the millisecond clock, equal for
  // every run of about a minute, while the last ones are random.
  std::string run = sanitizeToken(run_id);
  if (run.size() > 8) run = run.substr(run.size() - 8);
  std::string base = folder.name;
  if (project.archive_name_mode == "workspace_folder") {
    if (std::string ws = workspaceBase(workspace); !ws.empty()) base = ws + "_" + folder.name;
  }
  const Time::Civil c = now.Local();
  return fmt::format("{}_{:04}{:02}{:02}_{:02}{:02}{:02}_{}_{}_{}.zip", base, c.year, c.month, c.day, c.hour, c.minute,
                     c.second, sanitizeToken(machine_token), run, status_token);
}

std::string detectBackupFolder(const std::filesystem::path& workspace) {
  auto listed = readDirBounded(workspace, kResourceProbeBound);
  if (!listed) return "";
  const std::string wanted = "0_bk_" + ToLower(lastElement(workspace.string()));
  std::vector<std::string> others;
  for (const auto& e : *listed) {
    if (e.type != platform::EntryType::kDir) continue;
    const std::string lower = ToLower(e.name);
    if (!lower.starts_with("0_bk_")) continue;
    if (lower == wanted) return joinPath(workspace.string(), e.name);
    others.push_back(e.name);
  }
  if (others.empty()) return "";
  std::sort(others.begin(), others.end());
  return joinPath(workspace.string(), others.front());
}

Result<std::string> archiveFolder(const Core& core, const Context& ctx, std::string_view workspace,
                                  const domain::Project& project) {
  if (!project.archive_out_dir.empty()) return project.archive_out_dir;
  Z_ASSIGN_OR_RETURN(auto layout, core.Store.Layout(ctx, project.id));
  for (const domain::LayoutEntry& e : layout) {
    if (e.role != "backup" || e.rel_path.empty()) continue;
    const std::string p = joinPath(workspace, e.rel_path);
    // A volume that does not answer still holds the folder as far as anyone knows.
    const Probed st = probeFolder(p);
    if (st.dir || st.timed_out) return p;
  }
  if (std::string found = detectBackupFolder(workspace); !found.empty()) return found;
  return std::unexpected(
      Error("папка архивов не найдена; укажите её в зандоре: «Папки проекта» → «Папка архивов» или "
            "создайте 0_bk_*"));
}

Result<std::string> Archives::EnsureProjectArchiveFolder(const Context& ctx, std::string_view ref) const {
  Z_ASSIGN_OR_RETURN(auto found, resolveExisting(core, ctx, ref));
  if (TrimSpace(found.path).empty()) {
    return std::unexpected(Errorf("для проекта {} не задан путь на этой машине", Quote(found.project.title)));
  }
  const std::string dir = joinPath(found.path, "0_bk_" + lastElement(found.path));
  if (auto st = platform::MkdirAll(dir, 0755); !st) return std::unexpected(Wrap("папка архивов: ", st.error()));
  return dir;
}

Result<std::string> archiveDestDir(const Core& core, const Context& ctx, std::string_view workspace,
                                   std::string_view out_dir, const domain::Project& project) {
  std::string dir;
  if (!out_dir.empty()) {
    // A relative folder means the current folder's, made absolute here so that every later
    // check and the recorded paths speak of the same place.
    std::filesystem::path p(out_dir);
    if (p.is_relative()) {
      std::error_code ec;
      std::filesystem::path cwd = std::filesystem::current_path(ec);
      if (ec) return std::unexpected(Errorf("текущая папка: {}", ec.message()));
      p = cwd / p;
    }
    dir = CleanPath(p.string());
  } else {
    Z_ASSIGN_OR_RETURN(dir, archiveFolder(core, ctx, workspace, project));
  }
  Z_RETURN_IF_ERROR(platform::MkdirAll(dir, 0755));
  return dir;
}

Status cleanupStaleTemps(const std::filesystem::path& folder, const Time& now, std::chrono::nanoseconds age) {
  Z_ASSIGN_OR_RETURN(auto entries, platform::ListDir(folder));
  const Time cutoff = now.Add(-age);
  std::vector<Error> failures;
  for (const platform::WalkEntry& e : entries) {
    if (e.type == platform::EntryType::kDir || !staleJobTemp(e.name)) continue;
    if (e.mtime > cutoff) continue;
    // Only the file looked at here goes, and only when no live build holds its lock: on
    // Linux an unlink would take a file from under the process still writing it.
    auto removed = platform::RemoveIfUnlocked(
        e.path, [&](const struct stat& held) { return held.st_dev == e.dev && held.st_ino == e.ino; });
    if (!removed && !IsError(removed.error(), platform::kErrNotExist)) failures.push_back(removed.error());
  }
  if (auto joined = Join(failures)) return std::unexpected(*joined);
  return Ok();
}

}  // namespace zandoric::app
