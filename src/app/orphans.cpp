/*
 * Finds catalogue rows whose workspace, folder, tab or archive is gone from disk, and removes
 * those rows along with a run's own archive and manifest. ScanOrphans changes nothing: it sorts
 * paths into present, missing and undetermined through statePaths and lists rows from that.
 * CleanupOrphans makes a scan of its own, then deletes runs, projects, folders and tabs in that
 * order, relying on the store to refuse projects and folders that have gained runs meanwhile. A
 * run's files go before its row, so a failed removal leaves the row to try again. The caches in
 * statePaths serve one pass; a new pass needs a new object.
 */
#include "app/orphans.h"

#include <algorithm>
#include <map>
#include <set>

#include "app/attention.h"
#include "app/internal/json_lists.h"
#include "app/internal/orphans.h"
#include "app/internal/probe.h"
#include "app/workspaces.h"
#include "base/json.h"
#include "base/path.h"
#include "base/unicode.h"
#include "fsops/manifest.h"
#include "platform/file_io.h"
#include "platform/fs.h"
#include "platform/sys.h"
#include "storagekind/storagekind.h"

namespace zandoric::app {
namespace fs = std::filesystem;

Json ToJson(const OrphanProject& v) {
  Json j = Json::object();
  j["project_id"] = v.project_id;
  j["title"] = v.title;
  j["path"] = v.path;
  return j;
}

Json ToJson(const OrphanFolder& v) {
  Json j = Json::object();
  j["project_id"] = v.project_id;
  j["project_title"] = v.project_title;
  j["folder_id"] = v.folder_id;
  j["rel_path"] = v.rel_path;
  return j;
}

// The paths are plain strings and go in as they are; the lists of structs in OrphanReport need
// JsonList to convert their elements.
Json ToJson(const OrphanTab& v) {
  Json j = Json::object();
  j["project_id"] = v.project_id;
  j["project_title"] = v.project_title;
  j["paths"] = v.paths;
  return j;
}

Json ToJson(const OrphanRun& v) {
  Json j = Json::object();
  j["project_id"] = v.project_id;
  j["project_title"] = v.project_title;
  j["run_id"] = v.run_id;
  j["archive"] = v.archive;
  j["path"] = v.path;
  j["manifest_path"] = v.manifest_path;
  j["size_bytes"] = v.size_bytes;
  j["missing"] = v.missing;
  return j;
}

Json ToJson(const OrphanKeptFile& v) {
  Json j = Json::object();
  j["run_id"] = v.run_id;
  j["path"] = v.path;
  j["reason"] = v.reason;
  return j;
}

// All lists are written even when empty, as [], and the keys come out in the order set here; the
// ReportJson test compares the exact text.
Json ToJson(const OrphanReport& v) {
  Json j = Json::object();
  j["projects"] = JsonList(v.projects);
  j["folders"] = JsonList(v.folders);
  j["tabs"] = JsonList(v.tabs);
  j["runs"] = JsonList(v.runs);
  j["kept_projects"] = v.kept_projects;
  j["kept_folders"] = v.kept_folders;
  j["kept_runs"] = v.kept_runs;
  j["kept_files"] = JsonList(v.kept_files);
  return j;
}

namespace {

// kUndetermined is the cautious answer: neither the scan nor the clean-up removes anything on it.
enum class PathState { kPresent, kMissing, kUndetermined };
// The kind of thing expected at a path. Something of another kind there, such as a file where a
// folder should be, reads as undetermined and not as missing.
enum class Want { kFile, kDir };

// A function-local static returned by reference, so the setter and the clean-up share one hook. It
// stays set for the whole process until it is replaced.
std::function<void()>& cleanupHook() {
  static std::function<void()> hook;
  return hook;
}

// Path states for one scan or clean-up. Every call is bounded, so a share that stops
// answering turns a path undetermined instead of hanging the caller. A vanished path counts
// as missing only when its parent shows that its volume is there (missingUnder): on Linux a
// mount point whose volume is gone stays as an empty folder, and everything under it would
// read as missing.
class statePaths {
 public:
  // Stats the path following links. Missing needs two proofs: ENOENT for the path itself, and a
  // parent whose listing shows that its volume is there.
  PathState Of(std::string_view raw, Want want) {
    const std::string path = TrimSpace(raw);
    // A row with a blank path says nothing about the disk, so it must not read as missing.
    if (path.empty()) return PathState::kUndetermined;
    auto st = statBounded(path, kResourceProbeBound);
    if (st) {
      const bool ok = want == Want::kFile ? S_ISREG(st->st_mode) : S_ISDIR(st->st_mode);
      return ok ? PathState::kPresent : PathState::kUndetermined;
    }
    // Just ENOENT can mean gone. A timeout, a denied access or a file in the middle of the path
    // (ENOTDIR) leaves the question open.
    if (platform::ErrnoOf(st.error()) != ENOENT) return PathState::kUndetermined;
    return parentVisible(path) ? PathState::kMissing : PathState::kUndetermined;
  }

  // A run's archive, told from one bounded listing of its folder per scan: an archive
  // folder holds hundreds of runs, and one hand-off per file would cost more than the stat.
  // A link is stat-ed on its own; a folder that cannot be listed falls back to Of, unless
  // the listing timed out (the share does not answer: every file there is undetermined).
  PathState OfArchive(std::string_view raw) {
    const std::string path = TrimSpace(raw);
    // For "/out/a.zip" the parent is "/out" and the name "a.zip"; the name is then looked up in
    // the one cached listing of "/out".
    const std::string clean = CleanPath(path);
    const fs::path p(clean);
    const std::string name = p.filename().string();
    const std::string parent = p.parent_path().string();
    // Relative paths, the root and names that cannot be split into folder and file have no usable
    // listing key, so they get a stat of their own.
    if (path.empty() || clean.front() != '/' || name.empty() || parent.empty() || parent == clean) {
      return Of(path, Want::kFile);
    }
    auto it = listings_.find(parent);
    if (it == listings_.end()) {
      it = listings_.emplace(parent, listing(parent)).first;
    }
    const folderListing& l = it->second;
    // Falling back to a stat here would wait out the bound again for each run in the folder.
    if (l.timed_out) return PathState::kUndetermined;
    if (!l.listed) return Of(path, Want::kFile);
    auto e = l.entries.find(name);
    if (e == l.entries.end()) {
      // A name absent from the listing is missing on the same terms as in Of: the folder must have
      // shown its volume.
      return l.visible ? PathState::kMissing : PathState::kUndetermined;
    }
    // The listing gives the type of the entry itself, so a link has to be followed by a stat,
    // while a folder or device under the archive's name is no proof either way.
    switch (e->second) {
      case platform::EntryType::kFile: return PathState::kPresent;
      case platform::EntryType::kSymlink: return Of(path, Want::kFile);
      default: return PathState::kUndetermined;
    }
  }

 private:
  // With listed and timed_out both false the folder failed with some other error, and the entries
  // mean nothing.
  struct folderListing {
    bool listed = false;
    bool timed_out = false;
    bool visible = false;  // has content and is no media mount point
    std::map<std::string, platform::EntryType> entries;
  };

  folderListing listing(const std::string& dir) {
    folderListing out;
    auto list = readDirBounded(dir, kResourceProbeBound);
    if (!list) {
      // Timeouts are told apart from other errors because OfArchive gives up on the whole folder
      // for the first and tries single stats for the second.
      out.timed_out = list.error().SameAs(kErrResourceTimeout);
      return out;
    }
    out.listed = true;
    for (platform::WalkEntry& e : *list) out.entries.emplace(std::move(e.name), e.type);
    out.visible = shows(dir, !out.entries.empty());
    // Shares the verdict with parentVisible, so a later Of for a path in the same folder does not
    // list it again.
    parents_.emplace(dir, out.visible);
    return out;
  }

  // The mount point check is made for empty folders alone, since content already settles the
  // answer unless the folder is a media root.
  static bool shows(const std::string& dir, bool has_content) {
    return missingUnder(dir, has_content, !has_content && storagekind::IsMountPoint(dir));
  }

  // Tells whether the folder above the path can vouch for what is missing from it. The root has no
  // parent and so never vouches for itself.
  bool parentVisible(const std::string& path) {
    const std::string clean = CleanPath(path);
    const std::string parent = fs::path(clean).parent_path().string();
    if (parent.empty() || parent == clean) return false;
    auto it = parents_.find(parent);
    if (it != parents_.end()) return it->second;
    bool visible = false;
    // A media root is refused before it is listed: its entries are mount points, and one that is
    // absent may be an unplugged drive.
    if (!mediaRoot(parent)) {
      auto list = readDirBounded(parent, kResourceProbeBound);
      visible = list && shows(parent, !list->empty());
    }
    // A failed listing is cached as false too, so a parent that does not answer costs one wait per
    // pass, however many paths lie under it.
    parents_.emplace(parent, visible);
    return visible;
  }

  // Keyed by cleaned folder path; the value says whether an absent entry there counts as missing.
  std::map<std::string, bool> parents_;
  // Failed and timed out listings are kept as well, so one folder is not tried twice in a pass.
  std::map<std::string, folderListing> listings_;
};

// Trash statuses under which the run's quarantine still holds the user's files: the run row
// is then the only record of where they are.
bool quarantineHeld(std::string_view status) {
  return status == "pending" || status == "kept" || status == "recycle_failed" || status == "delete_failed" ||
         status == "restore_failed";
}

// Name to show for the run. An archive path without a file name falls back to the folder name.
std::string archiveName(const store::ArchiveRunSummary& r) {
  std::string name = fs::path(r.archive_path).filename().string();
  return name.empty() ? r.folder_name : name;
}

std::string joinUnder(const std::string& base, const std::string& rel) { return CleanPath(base + "/" + rel); }

// What a manifest or part set claims: whose run it is and which file stands for the set.
// removeArchiveRunFiles compares both with the run's row.
struct vouchedSet {
  std::string run_id;
  std::string first;  // the archive's or the first part's file name
};

// What the document at path says of its set; nothing when it is not one of ours.
std::optional<vouchedSet> readSetDocument(const std::string& path) {
  // The read is bounded in time and size, since the path comes from a row and may lead to a dead
  // share or a huge file.
  auto text = readFileBounded(path, kResourceProbeBound, fsops::kMaxDocumentBytes);
  if (!text) return std::nullopt;
  // Parsing alone is not enough, the schema must match as well: a JSON file that merely has a
  // run_id field is not taken for a set.
  if (auto m = fsops::ParseManifest(*text); m && m->schema == fsops::kManifestSchema) {
    return vouchedSet{m->run_id, m->archive};
  }
  if (auto ps = fsops::ParsePartSet(*text); ps && ps->schema == fsops::kPartSetSchema) {
    if (ps->parts.empty()) return std::nullopt;
    // The parts may be stored in any order, so the first is the one with the lowest index: for
    // indexes 3, 1, 2 it is the name of part 1.
    auto first = std::min_element(ps->parts.begin(), ps->parts.end(),
                                  [](const auto& a, const auto& b) { return a.index < b.index; });
    return vouchedSet{ps->run_id, first->name};
  }
  return std::nullopt;
}

// These reasons go into OrphanKeptFile as they are, and the tests compare the exact text.
constexpr std::string_view kKeptNoManifest = "у запуска нет манифеста, файлы удаляются только по нему";
constexpr std::string_view kKeptNotASet = "файл не является манифестом набора";
constexpr std::string_view kKeptOtherRun = "манифест принадлежит другому запуску";
constexpr std::string_view kKeptNotNamed = "манифест запуска не называет этот архив";
constexpr std::string_view kKeptNotRegular = "не обычный файл";

// The files a clean-up leaves behind, each listed once and only when it is there.
class keptFiles {
 public:
  explicit keptFiles(std::string run_id) : run_id_(std::move(run_id)) {}
  // Lists a file the clean-up leaves. An empty path, a repeated one or one with nothing there is
  // dropped without an error, so callers need not check first.
  Status Keep(const std::string& path, std::string_view reason) {
    if (path.empty() || std::any_of(out_.begin(), out_.end(), [&](const auto& k) { return k.path == path; })) {
      return Ok();
    }
    // lstat looks at the entry itself, so a link whose target is gone is still reported as left
    // behind.
    auto st = platform::LstatIfExists(path);
    if (!st) return std::unexpected(Wrap("неудачный архив: ", st.error()));
    if (*st) out_.push_back(OrphanKeptFile{run_id_, path, std::string(reason)});
    return Ok();
  }
  // Removes a regular file; anything else there stays and is listed.
  Status Remove(const std::string& path) {
    auto st = platform::LstatIfExists(path);
    if (!st) return std::unexpected(Wrap("неудачный архив: ", st.error()));
    if (!*st) return Ok();
    // Judged by lstat: a link to a regular file is not regular here, and neither the link nor its
    // target is removed.
    if (!S_ISREG((*st)->st_mode)) {
      out_.push_back(OrphanKeptFile{run_id_, path, std::string(kKeptNotRegular)});
      return Ok();
    }
    // ENOENT counts as success: the file went between the lstat and the unlink, which is the state
    // wanted.
    if (platform::sys::Unlink(path) != 0 && errno != ENOENT) {
      return std::unexpected(Wrap("удалить файл неудачного архива: ", platform::ErrnoError("remove", path, errno)));
    }
    return Ok();
  }
  // Moves the list out, so it is the last call on the object.
  std::vector<OrphanKeptFile> Take() { return std::move(out_); }

 private:
  std::string run_id_;
  std::vector<OrphanKeptFile> out_;
};

}  // namespace

// True for the folders that hold mount points of removable media. "/media/anna" matches as one
// level below "/media"; "/media/anna/disk" has a further slash and is a volume's own folder;
// "/mediax/anna" fails on the character after the base. "/mnt" matches by itself, but "/mnt/usb"
// does not.
bool mediaRoot(std::string_view dir) {
  auto oneBelow = [&](std::string_view base) {
    if (dir.size() <= base.size() + 1 || dir.substr(0, base.size()) != base || dir[base.size()] != '/') {
      return false;
    }
    return dir.find('/', base.size() + 1) == std::string_view::npos;
  };
  return dir == "/media" || dir == "/run/media" || dir == "/mnt" || oneBelow("/media") || oneBelow("/run/media");
}

// Decides whether a name absent from dir is really gone. The order matters: a media root says no
// even with content, then content says yes, and an empty folder says yes only outside the usual
// mount places and when it is no mount point. So an empty "/srv/data" vouches, while an empty
// "/mnt/usb" may be a drive that is not mounted.
bool missingUnder(std::string_view dir, bool has_content, bool mount_point) {
  if (mediaRoot(dir)) return false;
  if (has_content) return true;
  auto within = [&](std::string_view base) {
    return dir.size() > base.size() && dir.substr(0, base.size()) == base && dir[base.size()] == '/';
  };
  return !mount_point && !within("/media") && !within("/run/media") && !within("/mnt");
}

void SetOrphanCleanupHookForTest(std::function<void()> hook) { cleanupHook() = std::move(hook); }

Result<std::vector<OrphanKeptFile>> removeArchiveRunFiles(const OrphanRun& run) {
  const std::string manifest = TrimSpace(run.manifest_path);
  const std::string archive = TrimSpace(run.path);
  keptFiles kept(run.run_id);
  // The document must be there, regular, and this run's; anything else leaves the disk alone.
  if (manifest.empty() || run.run_id.empty()) {
    // Without a document or a run id nothing ties the archive to this run, so it is reported and
    // left.
    Z_RETURN_IF_ERROR(kept.Keep(archive, kKeptNoManifest));
    return kept.Take();
  }
  auto mst = platform::LstatIfExists(manifest);
  if (!mst) return std::unexpected(Wrap("неудачный архив: ", mst.error()));
  // A link at the manifest path is refused here, before its target could be read and accepted as
  // this run's document.
  if (!*mst || !S_ISREG((*mst)->st_mode)) {
    Z_RETURN_IF_ERROR(kept.Keep(manifest, kKeptNotRegular));
    Z_RETURN_IF_ERROR(kept.Keep(archive, kKeptNoManifest));
    return kept.Take();
  }
  auto doc = readSetDocument(manifest);
  // A matching run id is required because a failed run may have planned the same names as a run
  // that succeeded.
  if (!doc || doc->run_id != run.run_id) {
    const std::string_view why = doc ? kKeptOtherRun : kKeptNotASet;
    Z_RETURN_IF_ERROR(kept.Keep(manifest, why));
    Z_RETURN_IF_ERROR(kept.Keep(archive, why));
    return kept.Take();
  }

  bool archiveOurs = false;
  if (!archive.empty() && archive != manifest) {
    const fs::path a(CleanPath(archive)), m(CleanPath(manifest));
    // The document must give a bare file name, so "sub/a.zip" is refused, and the row's archive
    // must have that name and lie beside the manifest. With "/out/a.manifest.json" naming "a.zip",
    // only "/out/a.zip" passes.
    archiveOurs = !doc->first.empty() && fs::path(doc->first).filename() == doc->first && a.filename() == doc->first &&
                  a.parent_path() == m.parent_path();
  }
  if (archiveOurs) {
    Z_RETURN_IF_ERROR(kept.Remove(archive));
  } else if (archive != manifest) {
    Z_RETURN_IF_ERROR(kept.Keep(archive, kKeptNotNamed));
  }
  // The manifest goes last. If removing the archive fails, the document that vouches for it is
  // still there and a later clean-up can finish the job.
  Z_RETURN_IF_ERROR(kept.Remove(manifest));
  return kept.Take();
}

Result<OrphanReport> Maintenance::ScanOrphans(const Context& ctx) const {
  OrphanReport out;
  statePaths states;
  Z_ASSIGN_OR_RETURN(auto projects, Projects(core).ListProjects(ctx));
  for (const store::ProjectSummary& s : projects) {
    const std::string workspace = TrimSpace(s.path);
    if (workspace.empty()) continue;
    const domain::Project& p = s.project;

    // Runs are judged before the workspace, because an archive may lie elsewhere: a project whose
    // workspace is missing or undetermined still has its runs examined.
    auto runs = core.Store.ArchiveRuns(ctx, p.id, 500);
    if (!runs) return std::unexpected(runs.error());
    std::vector<OrphanRun> candidates;
    for (const store::ArchiveRunSummary& r : *runs) {
      PathState st = states.OfArchive(r.archive_path);
      if (st == PathState::kUndetermined) {
        ++out.kept_runs;
        continue;
      }
      // A failed run is a candidate even with its archive there; a run of any other status needs
      // the archive to be missing.
      if (r.status != "failed" && st != PathState::kMissing) continue;
      if (r.status == "failed") {
        auto full = core.Store.ArchiveRunByID(ctx, r.run_id);
        if (!full) return std::unexpected(full.error());
        if (*full && quarantineHeld((*full)->trash_status)) {
          ++out.kept_runs;
          continue;
        }
      }
      candidates.push_back(OrphanRun{p.id, p.title, r.run_id, archiveName(r), r.archive_path, r.manifest_path,
                                     r.size_bytes, st == PathState::kMissing});
    }
    if (!candidates.empty()) {
      // A run with a verified copy on a storage is still an archive, only not here.
      std::vector<std::string> ids;
      for (const OrphanRun& c : candidates) ids.push_back(c.run_id);
      // Copies are asked for once for all the project's candidates, after the disk has narrowed
      // them down.
      auto copies = core.Store.CopiesForRuns(ctx, ids);
      if (!copies) return std::unexpected(copies.error());
      for (OrphanRun& c : candidates) {
        auto it = copies->find(c.run_id);
        const bool copied = it != copies->end() && std::any_of(it->second.begin(), it->second.end(),
                                                               [](const auto& cp) { return cp.status == "ok"; });
        if (copied) {
          ++out.kept_runs;
        } else {
          out.runs.push_back(std::move(c));
        }
      }
    }

    PathState ws = states.Of(workspace, Want::kDir);
    if (ws == PathState::kUndetermined) {
      ++out.kept_projects;
      continue;
    }
    if (ws == PathState::kMissing) {
      // Any run row holds the project, including runs listed just above. Such a project can become
      // an orphan in a later scan, once those rows are deleted.
      if (!runs->empty()) {
        ++out.kept_projects;
      } else {
        out.projects.push_back(OrphanProject{p.id, p.title, s.path});
      }
      continue;
    }

    auto folders = core.Store.Folders(ctx, p.id);
    if (!folders) return std::unexpected(folders.error());
    for (const domain::ProjectFolder& f : *folders) {
      // An empty rel_path would join to the workspace itself, which is known to be present at this
      // point.
      if (f.rel_path.empty()) continue;
      PathState fst = states.Of(joinUnder(workspace, f.rel_path), Want::kDir);
      if (fst == PathState::kUndetermined) {
        ++out.kept_folders;
      } else if (fst == PathState::kMissing) {
        // Asked for missing folders only. A folder with runs stays in the catalogue and is counted
        // as kept.
        auto has = core.Store.FolderHasRuns(ctx, f.id);
        if (!has) return std::unexpected(has.error());
        if (*has) {
          ++out.kept_folders;
        } else {
          out.folders.push_back(OrphanFolder{p.id, p.title, f.id, f.rel_path});
        }
      }
    }

    auto win = core.Store.WindowState(ctx, p.id, core.MachineID);
    if (!win) return std::unexpected(win.error());
    if (*win && (*win)->tabs) {
      std::vector<std::string> gone;
      for (const std::string& tab : *(*win)->tabs) {
        // The same tab may be stored twice. It is reported once, since cleanupWindowTabs drops all
        // equal entries.
        if (std::find(gone.begin(), gone.end(), tab) != gone.end()) continue;
        if (states.Of(joinUnder(workspace, tab), Want::kDir) == PathState::kMissing) {
          gone.push_back(tab);
        }
      }
      if (!gone.empty()) out.tabs.push_back(OrphanTab{p.id, p.title, std::move(gone)});
    }
  }
  return out;
}

Reported<OrphanReport> Maintenance::CleanupOrphans(const Context& ctx) const {
  OrphanReport done;
  auto scan = ScanOrphans(ctx);
  if (!scan) return {OrphanReport{}, std::unexpected(scan.error())};
  // The counts start from the scan's and grow with the rows that turn out to be kept during the
  // deletions.
  done.kept_projects = scan->kept_projects;
  done.kept_folders = scan->kept_folders;
  done.kept_runs = scan->kept_runs;
  if (cleanupHook()) cleanupHook()();

  statePaths states;  // afresh: a drive may have gone since the scan
  for (const OrphanRun& r : scan->runs) {
    // A run that was missing or failed in the scan is kept if its path has become undetermined
    // since.
    if (states.Of(r.path, Want::kFile) == PathState::kUndetermined) {
      ++done.kept_runs;
      continue;
    }
    auto kept = removeArchiveRunFiles(r);
    // Errors return what was done so far, so the caller can still report the rows that went before
    // the failure.
    if (!kept) return {done, std::unexpected(kept.error())};
    auto deleted = core.Store.DeleteArchiveRun(ctx, r.run_id);
    if (!deleted) return {done, std::unexpected(deleted.error())};
    // Left-behind files are reported together with a deleted row; a run whose row was not deleted
    // appears in neither list.
    if (*deleted) {
      done.runs.push_back(r);
      done.kept_files.insert(done.kept_files.end(), kept->begin(), kept->end());
    }
  }
  for (const OrphanProject& p : scan->projects) {
    // The store's answer decides here, not the scan's: a project that was not deleted moves to the
    // kept count.
    auto deleted = core.Store.DeleteProjectWithoutRuns(ctx, p.project_id);
    if (!deleted) return {done, std::unexpected(deleted.error())};
    if (*deleted) {
      done.projects.push_back(p);
    } else {
      ++done.kept_projects;
    }
  }
  // One folder per statement, so that the report names exactly the folders that went.
  for (const OrphanFolder& f : scan->folders) {
    auto [n, st] = core.Store.DeleteProjectFoldersWithoutRuns(ctx, {f.folder_id});
    if (!st) return {done, st};
    if (n > 0) {
      done.folders.push_back(f);
    } else {
      ++done.kept_folders;
    }
  }
  for (const OrphanTab& t : scan->tabs) {
    if (auto st = cleanupWindowTabs(core, ctx, t.project_id, t.project_title, t.paths); !st) {
      return {done, st};
    }
    done.tabs.push_back(t);
  }
  return {done, Ok()};
}

// Reads the window state again, not the scan's copy, and rewrites just the tabs and the active
// index, so the other fields are saved back as read.
Status cleanupWindowTabs(const Core& core, const Context& ctx, std::string_view project_id, std::string_view /*title*/,
                         const std::vector<std::string>& remove) {
  Z_ASSIGN_OR_RETURN(auto state, core.Store.WindowState(ctx, project_id, core.MachineID));
  if (!state) return Ok();
  const std::vector<std::string> old = state->tabs.value_or(std::vector<std::string>{});
  std::optional<std::string> active;
  // An index outside the list means no active tab. It must be checked before it is used to read
  // the entry.
  if (state->active_tab >= 0 && state->active_tab < static_cast<int64_t>(old.size())) {
    active = old[static_cast<size_t>(state->active_tab)];
  }
  const std::set<std::string> gone(remove.begin(), remove.end());
  std::vector<std::string> tabs;
  int64_t index = 0;
  for (const std::string& t : old) {
    if (gone.count(t) != 0) continue;
    // The index is the entry's place among the tabs kept so far. With one, two, three and "three"
    // active, dropping "two" moves it from 2 to 1. Of equal entries the last wins, and if the
    // active tab itself goes the index stays 0.
    if (active && t == *active) index = static_cast<int64_t>(tabs.size());
    tabs.push_back(t);
  }
  state->tabs = std::move(tabs);
  state->active_tab = index;
  return core.Store.SaveWindowState(ctx, *state);
}

}  // namespace zandoric::app
