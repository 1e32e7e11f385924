// The bridge's rows of the method table: board, project list and project details.

#include <algorithm>
#include <cerrno>
#include <map>

#include "app/probe.h"

#include "base/json.h"
#include "base/quote.h"
#include "base/unicode.h"
#include "cmd/zandoric-ui/bridge/board.h"
#include "cmd/zandoric-ui/bridge/frame.h"
#include "cmd/zandoric-ui/bridge/render.h"
#include "cmd/zandoric-ui/bridge/rows.h"
#include "cmd/zandoric-ui/shell/args.h"
#include "platform/fs.h"
#include "platform/sys.h"

namespace zandoric::ui::bridge {

namespace {

// Binder and pintable lists with their counts.
Result<Json> binders(Call& c) {
  // Counts in memory from two listings instead of querying per binder. With pintables in b1, b1
  // and b2 the map holds b1: 2 and b2: 1.
  Z_ASSIGN_OR_RETURN(auto bs, core(c).Board().ListBinders(c.ctx));
  Z_ASSIGN_OR_RETURN(auto ps, core(c).Board().ListPintables(c.ctx));
  std::map<std::string, int64_t, std::less<>> pages;
  for (const auto& p : ps) ++pages[p.binder_id];
  return RowList(bs, [&](const domain::Binder& b) {
    // A binder without pintables never entered the map, so a failed lookup means a count of 0.
    auto it = pages.find(b.id);
    return BinderView(b, it == pages.end() ? 0 : it->second);
  });
}

// Pintables and PintablesByBinder share this. The groups are listed once and tallied by
// pintable_id, so the cost stays at one more listing however many entries ps has.
Result<Json> pintablesWithCounts(Call& c, const std::vector<domain::Pintable>& ps) {
  Z_ASSIGN_OR_RETURN(auto gs, core(c).Board().ListPinboards(c.ctx, ""));
  std::map<std::string, int64_t, std::less<>> groups;
  for (const auto& g : gs) ++groups[g.pintable_id];
  return RowList(ps, [&](const domain::Pintable& p) {
    auto it = groups.find(p.id);
    return PintableView(p, it == groups.end() ? 0 : it->second);
  });
}

// Gives the groups with their project counts. The project list is not narrowed to the page; counts
// for groups outside gs are simply never looked up.
Result<Json> pinboards(Call& c, const std::string& page) {
  Z_ASSIGN_OR_RETURN(auto gs, core(c).Board().ListPinboards(c.ctx, page));
  Z_ASSIGN_OR_RETURN(auto projects, core(c).Projects().ListProjects(c.ctx));
  std::map<std::string, int64_t, std::less<>> count;
  // A project in no group has an empty pinboard_id and is left out of the tally.
  for (const auto& s : projects)
    if (!s.project.pinboard_id.empty()) ++count[s.project.pinboard_id];
  return RowList(gs, [&](const domain::Pinboard& g) {
    auto it = count.find(g.id);
    return PinboardView(g, it == count.end() ? 0 : it->second);
  });
}

// A group's rename and comment give the stored group without its page or count.
Json storedPinboard(domain::Pinboard g) {
  // The group came in by value, so clearing its page changes only this copy.
  g.pintable_id.clear();
  return PinboardView(g, 0);
}

// Asks for a new folder and stores it as the project's path. The project is looked up before the
// dialog opens, so an unknown id gives an error without bothering the user.
Result<Json> rebindProjectFolder(Call& c, const std::string& id) {
  Host* host = c.ui.host();
  if (!host) return std::unexpected(Error(kNotReady));
  Z_ASSIGN_OR_RETURN(auto found, c.core->Store().Project(c.ctx, id, core(c).Core().MachineID));
  if (!found) return std::unexpected(Error("проект " + Quote(id) + " не найден"));
  DialogRequest req;
  req.kind = DialogKind::kPickFolder;
  req.title = std::string(c.ui.dialogText().new_project_folder);
  req.folder = existingDialogDir(found->path);
  const std::string chosen = host->RunDialog(req);
  // A blank answer, as from a closed dialog, ends the call as a success before anything is stored.
  if (TrimSpace(chosen).empty()) return Json("");
  // The path goes to the service exactly as the dialog gave it, and the same text is the reply;
  // the trim above serves only the blank test.
  if (auto r = core(c).Projects().RebindProjectPath(c.ctx, id, chosen); !r) return std::unexpected(r.error());
  return Json(chosen);
}

Result<Json> pickFolder(Call& c, const std::string& start) {
  Host* host = c.ui.host();
  if (!host) return std::unexpected(Error(kNotReady));
  DialogRequest req;
  req.kind = DialogKind::kPickFolder;
  req.title = std::string(c.ui.dialogText().folder_picker);
  const std::string dir = TrimSpace(start);
  struct stat st {};
  // Only an existing directory becomes the dialog's starting folder. For a blank text, a missing
  // path or a path to a regular file, req.folder stays unset and the dialog opens all the same.
  if (!dir.empty() && platform::sys::Stat(dir, &st) == 0 && S_ISDIR(st.st_mode)) req.folder = dir;
  return Json(host->RunDialog(req));
}

// The page offers this when it could not see the archive, which an unplugged stick or a
// dead share also gives: the record goes only when the file is really gone. The core call
// removes the manifest and the row, never the archive itself.
Status deleteArchiveRecord(Call& c, const std::string& project, const std::string& run_id) {
  // A failed lookup ends the call here, but a run that is not found, or one with a blank path,
  // gives no file to check and goes straight to the core call.
  Z_ASSIGN_OR_RETURN(auto run, c.core->Store().ArchiveRunByID(c.ctx, run_id));
  const std::string path = run ? std::string(TrimSpace(run->archive_path)) : std::string();
  if (!path.empty()) {
    // The probe gets a limit taken from the call's context, since a stat on a dead share can block
    // for a long time.
    auto st = app::statBounded(path, probeBound(c.ctx));
    if (st) return std::unexpected(Error("файл архива есть на диске: " + path + "; запись не удалена"));
    const int err = platform::ErrnoOf(st.error());
    // ENOENT says the name is not there and ENOTDIR that a part of the path is no directory, so
    // neither leaves a file to lose. Other failures, EACCES or EIO for example, prove nothing
    // about the file, and the record stays.
    if (err != ENOENT && err != ENOTDIR) {
      return std::unexpected(
          WrapText("не удалось проверить файл архива: " + st.error().Text() + "; запись не удалена", st.error()));
    }
  }
  return core(c).History().DeleteArchiveRecord(c.ctx, project, run_id);
}

// Bind's view takes the stored object alone, so these fill in the second argument. The 0 in such a
// reply is no real count: the page gets counts from Binders, Pintables and Pinboards.
auto binderView0 = [](const domain::Binder& b) { return BinderView(b, 0); };
auto pintableView0 = [](const domain::Pintable& p) { return PintableView(p, 0); };
auto pinboardView0 = [](const domain::Pinboard& g) { return PinboardView(g, 0); };
auto folderViews = [](const std::vector<domain::ProjectFolder>& f) { return FolderViews(f); };

// Builds the rows in the page's order. The parameters after Call& set how many arguments a method
// takes and of which types, so changing a lambda's signature changes what the page must send. A
// second function given to Bind shapes the service's result for the page; without one, the
// lambda's own result is the answer.
std::vector<BoundMethod> buildRows() {
  // The common limit for catalogue calls, 30 s by the table test.
  const auto C = kCatalogueClass;
  std::vector<BoundMethod> m;
  m.push_back(row("ListProjects", kMarkTimed, C,
                  Bind([](Call& c) { return core(c).Projects().ListProjects(c.ctx); },
                       [](const auto& rows) { return ProjectListView(rows); })));
  m.push_back(row("Pinboards", kMarkTimed, C,
                  Bind([](Call& c, const std::string& page) -> Result<Json> { return pinboards(c, page); })));
  // The name comes first and the page second. Both are texts, so swapped arguments would decode
  // without an error.
  m.push_back(row("AddPinboard", 0, C,
                  Bind([](Call& c, const std::string& name,
                          const std::string& page) { return core(c).Board().AddPinboard(c.ctx, name, page); },
                       pinboardView0)));
  m.push_back(row("Binders", 0, C, Bind([](Call& c) -> Result<Json> { return binders(c); })));
  m.push_back(
      row("AddBinder", 0, C,
          Bind([](Call& c, const std::string& n) { return core(c).Board().AddBinder(c.ctx, n); }, binderView0)));
  m.push_back(row("RenameBinder", 0, C,
                  Bind([](Call& c, const std::string& id,
                          const std::string& n) { return core(c).Board().RenameBinder(c.ctx, id, n); },
                       binderView0)));
  m.push_back(row("SetBinderComment", 0, C,
                  Bind([](Call& c, const std::string& id,
                          const std::string& n) { return core(c).Board().SetBinderComment(c.ctx, id, n); },
                       binderView0)));
  // The offset must be a whole number: 1.5 is refused while the arguments are decoded, before the
  // service is called.
  m.push_back(row("MoveBinder", 0, C, Bind([](Call& c, const std::string& id, int64_t off) {
                    return core(c).Board().MoveBinder(c.ctx, id, off);
                  })));
  m.push_back(row("MovePintableOrder", 0, C, Bind([](Call& c, const std::string& id, int64_t off) {
                    return core(c).Board().MovePintableOrder(c.ctx, id, off);
                  })));
  m.push_back(row("MovePintableToBinder", 0, C,
                  Bind([](Call& c, const std::string& id,
                          const std::string& b) { return core(c).Board().MovePintableToBinder(c.ctx, id, b); },
                       pintableView0)));
  m.push_back(row("DeleteBinder", 0, C,
                  Bind([](Call& c, const std::string& id) { return core(c).Board().DeleteBinder(c.ctx, id); })));
  m.push_back(row("Pintables", 0, C, Bind([](Call& c) -> Result<Json> {
                    Z_ASSIGN_OR_RETURN(auto ps, core(c).Board().ListPintables(c.ctx));
                    return pintablesWithCounts(c, ps);
                  })));
  m.push_back(row("PintablesByBinder", 0, C, Bind([](Call& c, const std::string& b) -> Result<Json> {
                    Z_ASSIGN_OR_RETURN(auto ps, core(c).Board().ListPintablesByBinder(c.ctx, b));
                    return pintablesWithCounts(c, ps);
                  })));
  m.push_back(
      row("AddPintable", 0, C,
          Bind([](Call& c, const std::string& n) { return core(c).Board().AddPintable(c.ctx, n); }, pintableView0)));
  // Here the binder comes before the name, the reverse of AddPinboard, and the decoder cannot tell
  // the two texts apart.
  m.push_back(row("AddPintableInBinder", 0, C,
                  Bind([](Call& c, const std::string& b,
                          const std::string& n) { return core(c).Board().AddPintableInBinder(c.ctx, b, n); },
                       pintableView0)));
  m.push_back(row("RenamePintable", 0, C,
                  Bind([](Call& c, const std::string& id,
                          const std::string& n) { return core(c).Board().RenamePintable(c.ctx, id, n); },
                       pintableView0)));
  m.push_back(row("SetPintableComment", 0, C,
                  Bind([](Call& c, const std::string& id,
                          const std::string& n) { return core(c).Board().SetPintableComment(c.ctx, id, n); },
                       pintableView0)));
  m.push_back(row("DeletePintable", 0, C,
                  Bind([](Call& c, const std::string& id) { return core(c).Board().DeletePintable(c.ctx, id); })));
  // Uses storedPinboard and not pinboardView0, so the reply leaves out the page as well as the
  // count.
  m.push_back(row("RenamePinboard", 0, C,
                  Bind([](Call& c, const std::string& id,
                          const std::string& n) { return core(c).Board().RenamePinboard(c.ctx, id, n); },
                       storedPinboard)));
  m.push_back(row("SetPinboardComment", 0, C,
                  Bind([](Call& c, const std::string& id,
                          const std::string& n) { return core(c).Board().SetPinboardComment(c.ctx, id, n); },
                       storedPinboard)));
  m.push_back(row("DeletePinboard", 0, C,
                  Bind([](Call& c, const std::string& id) { return core(c).Board().DeletePinboard(c.ctx, id); })));
  m.push_back(row("ReorderPinboards", 0, C, Bind([](Call& c, const std::vector<std::string>& ids) -> Result<Json> {
                    // The macro returns a failure at once, so none() is reached only on success.
                    Z_RETURN_IF_ERROR(core(c).Board().ReorderPinboards(c.ctx, ids));
                    return none();
                  })));
  m.push_back(
      row("MoveProjectToPinboard", 0, C,
          Bind([](Call& c, const std::string& p, const std::string& g, const std::string& page) -> Result<Json> {
            // Project, group and page are all texts; only their order tells them apart.
            Z_RETURN_IF_ERROR(core(c).Board().MoveProjectToPinboard(c.ctx, p, g, page));
            return none();
          })));
  m.push_back(row("ReorderProjects", 0, C,
                  Bind([](Call& c, const std::string& g, const std::vector<std::string>& ids) -> Result<Json> {
                    Z_RETURN_IF_ERROR(core(c).Board().ReorderProjects(c.ctx, g, ids));
                    return none();
                  })));
  // The dialog stays open as long as the user likes, so the call has no deadline.
  m.push_back(row("PickFolder", kMarkShell, kNoTimeout,
                  Bind([](Call& c, const std::string& start) -> Result<Json> { return pickFolder(c, start); })));
  m.push_back(row("CopyText", kMarkShell, kNoTimeout, Bind([](Call& c, const std::string& text) -> Result<Json> {
                    Host* host = c.ui.host();
                    // The clipboard belongs to the host, which is null until start-up.
                    if (!host) return std::unexpected(Error(kNotReady));
                    Z_RETURN_IF_ERROR(host->SetClipboard(text));
                    return none();
                  })));
  m.push_back(row("AddWorkspace", 0, C,
                  Bind([](Call& c, const std::string& f) { return core(c).Projects().AddWorkspace(c.ctx, f); },
                       [](const app::Workspace& w) { return AddResultView(w); })));
  // The reply carries only the id and the status of the project the service returned, not the
  // status that was asked for.
  m.push_back(row("SetProjectStatus", 0, C,
                  Bind([](Call& c, const std::string& p,
                          const std::string& s) { return core(c).Projects().SetProjectStatus(c.ctx, p, s); },
                       [](const domain::Project& p) {
                         return Json{{"id", p.id}, {"status", p.status}};
                       })));
  m.push_back(row("OpenProject", kMarkTimed, C,
                  Bind([](Call& c, const std::string& p) { return core(c).Projects().OpenProject(c.ctx, p); },
                       [](const app::OpenResult& r) { return DetailView(r); })));
  // Makes the same OpenProject call as the row above and keeps only the folders, so it costs as
  // much and has the same effects as opening the project.
  m.push_back(row("Folders", 0, C,
                  Bind([](Call& c, const std::string& p) { return core(c).Projects().OpenProject(c.ctx, p); },
                       [](const app::OpenResult& r) { return FolderViews(r.folders); })));
  // Answers with the mode in the returned project, so the page shows what was stored and not what
  // it sent.
  m.push_back(row("SetArchiveNameMode", 0, C,
                  Bind([](Call& c, const std::string& p,
                          const std::string& mode) { return core(c).Projects().SetArchiveNameMode(c.ctx, p, mode); },
                       [](const domain::Project& p) { return Json(p.archive_name_mode); })));
  m.push_back(row("SetArchiveOptions", 0, C,
                  Bind([](Call& c, const std::string& p, const std::string& level, int64_t size) -> Result<Json> {
                    Z_RETURN_IF_ERROR(core(c).Projects().SetArchiveOptions(c.ctx, p, level, size));
                    return none();
                  })));
  m.push_back(
      row("ApplyArchiveOptionsToAll", 0, C, Bind([](Call& c, const std::string& level, int64_t size) -> Result<Json> {
            // The number the service returns becomes the reply, which is why the result is
            // unwrapped here instead of being passed on as a bare status.
            Z_ASSIGN_OR_RETURN(int64_t n, core(c).Projects().ApplyArchiveOptionsToAll(c.ctx, level, size));
            return Json(n);
          })));
  m.push_back(row("SetArchiveOutDir", 0, C,
                  Bind([](Call& c, const std::string& p,
                          const std::string& d) { return core(c).Projects().SetArchiveOutDir(c.ctx, p, d); },
                       [](const domain::Project& p) { return Json(p.archive_out_dir); })));
  m.push_back(row("SetFolderProfile", 0, C,
                  Bind([](Call& c, const std::string& p,
                          const std::string& prof) { return core(c).Projects().SetFolderProfile(c.ctx, p, prof); },
                       folderViews)));
  m.push_back(row("SetFolderArchiveSelected", 0, C,
                  Bind([](Call& c, const std::string& p, const std::string& f, bool sel) -> Result<Json> {
                    Z_ASSIGN_OR_RETURN(auto folders, core(c).Projects().SetFolderArchiveSelected(c.ctx, p, f, sel));
                    return FolderViews(folders);
                  })));
  m.push_back(row("DeleteProject", 0, C,
                  Bind([](Call& c, const std::string& p) { return core(c).Projects().DeleteProject(c.ctx, p); })));
  // kMarkShell has the call refused before start-up, since it needs the host for its dialog.
  m.push_back(row("RebindProjectFolder", kMarkShell, C,
                  Bind([](Call& c, const std::string& id) -> Result<Json> { return rebindProjectFolder(c, id); })));
  m.push_back(row("Attention", 0, C,
                  Bind([](Call& c) { return core(c).Maintenance().Attention(c.ctx); },
                       [](const app::AttentionReport& r) { return app::ToJson(r); })));
  // Counts as a running operation in busyOps and gets the longer orphan limit, 120 s by the table
  // test.
  m.push_back(row("ScanOrphans", kMarkBusy, kOrphanClass,
                  Bind([](Call& c) { return core(c).Maintenance().ScanOrphans(c.ctx); },
                       [](const app::OrphanReport& r) { return app::ToJson(r); })));
  m.push_back(row("CleanupOrphans", kMarkBusy, kOrphanClass, Bind([](Call& c) -> Result<Json> {
                    // The service gives a report and a status together. The status is tested
                    // first, so after a failure the page gets the error and the report is dropped.
                    auto [report, st] = core(c).Maintenance().CleanupOrphans(c.ctx);
                    Z_RETURN_IF_ERROR(st);
                    return app::ToJson(report);
                  })));
  m.push_back(
      row("DeleteArchiveRecord", 0, C, Bind([](Call& c, const std::string& p, const std::string& id) -> Result<Json> {
            Z_RETURN_IF_ERROR(deleteArchiveRecord(c, p, id));
            return none();
          })));
  // The other groups append their rows to the same vector. A name used twice would keep only its
  // first row in the table, so new names must be unique across all the groups.
  addArchiveRows(m);
  addStorageRows(m);
  addDeliveryRows(m);
  addCleanupRows(m);
  return m;
}

}  // namespace

const std::vector<BoundMethod>& BridgeMethods() {
  // Built at the first call, once even if threads race for it, and never changed afterwards, so
  // references and row addresses stay valid until the program ends.
  static const std::vector<BoundMethod> rows = buildRows();
  return rows;
}

}  // namespace zandoric::ui::bridge
