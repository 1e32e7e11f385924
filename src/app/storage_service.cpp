/*
 * Keeps a project's list of storage folders: adding, flagging, listing and removing them, with the
 * path tests this needs. Two rules run through it. A storage may not lie inside the hub folder or
 * around it, and a storage that is the project's own archive folder takes no copies. The second
 * rule is applied on adding and on a flag change, and again on listing, which also corrects rows
 * saved earlier. Turning copying off deletes the pending copies of that storage.
 */
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "app/distribution.h"
#include "app/internal/archive.h"
#include "app/internal/distribution.h"
#include "app/internal/workspaces.h"
#include "base/path.h"
#include "base/quote.h"
#include "base/unicode.h"
#include "storagekind/storagekind.h"

namespace zandoric::app {
namespace {

constexpr std::string_view kHubStorageRefused =
    "storage: путь хаба нельзя добавить в хранилища; hub — отдельный механизм";

// An empty workspace gives `rel` as it is, not "/rel"; "/w" and "/w/" both give "/w/rel".
std::string joinWorkspace(std::string_view workspace, std::string_view rel) {
  std::string out(workspace);
  if (!out.empty() && out.back() != '/') out += '/';
  out += rel;
  return out;
}

}  // namespace

// Equal paths count as inside, so callers that ask in both directions also catch the same folder.
// A path that cleans to "." neither holds nor lies in anything.
bool pathInside(std::string_view child, std::string_view parent) {
  const std::string c = CleanPath(TrimSpace(child));
  const std::string p = CleanPath(TrimSpace(parent));
  if (c == "." || p == ".") return false;
  if (c == p) return true;
  // A relative and an absolute path cannot be compared without a working folder, so neither
  // contains the other.
  if ((c.front() == '/') != (p.front() == '/')) return false;
  if (p == "/") return true;  // every absolute path lies below the root
  // The character after the prefix must be a slash: "/a/b/c" is inside "/a/b", but "/a/bc" is not,
  // as its character at index 4 is 'c'.
  if (c.size() <= p.size() || c.compare(0, p.size(), p) != 0 || c[p.size()] != '/') return false;
  // A parent that climbs ("..") holds only what lies below it; the cleaned child cannot
  // climb past it once the prefix matched.
  return true;
}

std::string storageKind(std::string_view stored) {
  if (stored == "local" || stored == "removable" || stored == "network") return std::string(stored);
  return "unknown";
}

std::string lastPathElement(std::string_view path) {
  std::string c = CleanPath(TrimSpace(path));
  const size_t slash = c.rfind('/');
  // The root is returned whole, since cutting after its slash would leave an empty name. In "/a/b"
  // the last slash is at index 2, which gives "b".
  if (slash == std::string::npos || c == "/") return c;
  return c.substr(slash + 1);
}

std::string archiveFolderPath(const Core& core, const Context& ctx, std::string_view workspace,
                              const domain::Project& project) {
  if (TrimSpace(workspace).empty()) return {};
  auto dir = archiveFolder(core, ctx, workspace, project);
  if (!dir) return {};
  return *dir;
}

bool storageIsArchiveFolder(const Core& core, const Context& ctx, std::string_view workspace,
                            std::string_view storage_path, const domain::Project& project) {
  if (TrimSpace(storage_path).empty()) return false;
  const std::string dir = archiveFolderPath(core, ctx, workspace, project);
  return !dir.empty() && samePath(dir, storage_path);
}

// A set archive_out_dir wins; otherwise the first "backup" layout entry with a path is joined to
// the workspace. A failed layout read gives an empty string, and ListStorages then locks nothing.
std::string archiveFolderHint(const Core& core, const Context& ctx, std::string_view workspace,
                              const domain::Project& project) {
  if (std::string out = TrimSpace(project.archive_out_dir); !out.empty()) return out;
  if (TrimSpace(workspace).empty()) return {};
  auto layout = core.Store.Layout(ctx, project.id);
  if (!layout) return {};
  for (const domain::LayoutEntry& e : *layout) {
    if (e.role == "backup" && !e.rel_path.empty()) return joinWorkspace(workspace, e.rel_path);
  }
  return {};
}

Result<domain::Storage> Distribution::AddStorage(const Context& ctx, std::string_view ref, std::string_view label,
                                                 std::string_view path) const {
  return AddStorageWith(ctx, ref, label, path, {.enabled = true, .copy_enabled = true});
}

Result<domain::Storage> Distribution::AddStorageWith(const Context& ctx, std::string_view ref, std::string_view label,
                                                     std::string_view path, const AddStorageOptions& opts) const {
  Z_ASSIGN_OR_RETURN(auto found, resolveExisting(core, ctx, ref));
  const domain::Project& project = found.project;
  const std::string l = TrimSpace(label);
  const std::string p = TrimSpace(path);
  const bool archive = storageIsArchiveFolder(core, ctx, found.path, p, project);
  if (l.empty() || p.empty()) return std::unexpected(Error("storage: нужны название и путь"));
  // Every program would resolve a relative path against its own working folder.
  if (!std::filesystem::path(p).is_absolute()) {
    return std::unexpected(Errorf("хранилище: путь должен быть абсолютным: {}", p));
  }
  // Both directions: a storage around the hub would scan every machine's deliveries and
  // other projects' sets, and its check would then block copies.
  if (!project.hub_path.empty() && (pathInside(p, project.hub_path) || pathInside(project.hub_path, p))) {
    return std::unexpected(Error(std::string(kHubStorageRefused)));
  }
  Z_ASSIGN_OR_RETURN(auto existing, core.Store.Storages(ctx, project.id));
  for (const domain::Storage& s : existing) {
    // Disabled storages count too: a path can be added once per project, whatever the flags.
    if (samePath(s.path, p)) {
      return std::unexpected(Errorf("storage: хранилище с таким путём уже добавлено: {}", p));
    }
  }
  domain::Storage s;
  s.id = core.NewID();
  s.project_id = project.id;
  s.label = l;
  s.path = p;
  s.kind = core.VolumeKindOf(p);
  s.enabled = opts.enabled;
  // Adding the archive folder is allowed, but copying to it is off whatever `opts` says.
  s.copy_enabled = opts.copy_enabled && !archive;
  s.created_at = core.Now();
  s.updated_at = s.created_at;
  Z_RETURN_IF_ERROR(core.Store.AddStorage(ctx, s));
  // Set after the store call, for the returned value; ListStorages works the lock out afresh each
  // time.
  s.copy_locked = archive;
  return s;
}

Status Distribution::SetStorageFlags(const Context& ctx, std::string_view ref, std::string_view storage_id,
                                     const StorageFlags& flags) const {
  Z_ASSIGN_OR_RETURN(auto found, resolveExisting(core, ctx, ref));
  const domain::Project& project = found.project;
  Z_ASSIGN_OR_RETURN(auto storages, core.Store.Storages(ctx, project.id));
  const domain::Storage* target = nullptr;
  for (const domain::Storage& s : storages) {
    if (s.id == storage_id) target = &s;
  }
  if (!target) return std::unexpected(Errorf("хранилище {} не найдено", storage_id));
  if (flags.copy_enabled && storageIsArchiveFolder(core, ctx, found.path, target->path, project)) {
    return std::unexpected(Error("хранилище является папкой архивов проекта: копирование отключено и заблокировано"));
  }
  Z_RETURN_IF_ERROR(core.Store.SetStorageFlags(ctx, project.id, target->id, flags.enabled, flags.copy_enabled));
  // `target` still holds the flags read before the update, so the pending copies are dropped just
  // on the change from on to off.
  if (target->copy_enabled && !flags.copy_enabled) {
    Z_ASSIGN_OR_RETURN(int64_t dropped, core.Store.DeletePendingCopiesForStorage(ctx, project.id, target->id));
    (void)dropped;
  }
  return Ok();
}

// Listing may write: a storage that is the archive folder and still has copying on is switched off
// in the store and loses its pending copies. A store error there fails the whole listing.
Result<std::vector<domain::Storage>> Distribution::ListStorages(const Context& ctx, std::string_view ref) const {
  const auto start = std::chrono::steady_clock::now();
  const zandoric::Logger log = DefaultLogger();
  auto timing = [&](std::string_view step) {
    const auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
    log.Debug("storage timing", {Attr("step", step), Attr("ms", static_cast<int64_t>(ms))});
  };
  // The destructor logs the total on each way out, including the early returns inside the macros.
  // It is declared after `start`, `log` and `timing`, so those are still alive when it runs.
  struct Total {
    std::function<void()> fn;
    ~Total() { fn(); }
  } total{[&] { timing("total"); }};

  Z_ASSIGN_OR_RETURN(auto found, resolveExisting(core, ctx, ref));
  timing("resolve");
  const domain::Project& project = found.project;
  Z_ASSIGN_OR_RETURN(auto storages, core.Store.Storages(ctx, project.id));
  timing("list");
  for (domain::Storage& s : storages) s.kind = storageKind(s.kind);
  const std::string hint = archiveFolderHint(core, ctx, found.path, project);
  timing("hint");
  if (hint.empty()) return storages;
  for (domain::Storage& s : storages) {
    if (!samePath(s.path, hint)) continue;
    s.copy_locked = true;
    // With copying already off the lock is shown without a write, so a repeated listing does not
    // write again.
    if (!s.copy_enabled) continue;
    Z_RETURN_IF_ERROR(core.Store.SetStorageFlags(ctx, project.id, s.id, s.enabled, false));
    timing("set-flags");
    Z_ASSIGN_OR_RETURN(int64_t dropped, core.Store.DeletePendingCopiesForStorage(ctx, project.id, s.id));
    (void)dropped;
    timing("delete-pending");
    s.copy_enabled = false;
  }
  return storages;
}

Result<int64_t> Distribution::RemoveStorage(const Context& ctx, std::string_view ref,
                                            std::string_view storage_id) const {
  Z_ASSIGN_OR_RETURN(auto found, resolveExisting(core, ctx, ref));
  return core.Store.DeleteStorage(ctx, found.project.id, std::string(storage_id));
}

// Returns the label of the first storage in conflict, or an empty string for none. AddStorageWith
// refuses blank labels, so for storages added there the two cannot be confused. Both directions
// count, as they do on adding.
Result<std::string> storageHubConflict(const Core& core, const Context& ctx, std::string_view project_id,
                                       std::string_view hub_path) {
  if (TrimSpace(hub_path).empty()) return std::string();
  Z_ASSIGN_OR_RETURN(auto storages, core.Store.Storages(ctx, std::string(project_id)));
  for (const domain::Storage& s : storages) {
    if (pathInside(s.path, hub_path) || pathInside(hub_path, s.path)) return s.label;
  }
  return std::string();
}

}  // namespace zandoric::app
