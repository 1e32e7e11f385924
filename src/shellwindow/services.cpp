/*
 * Opens the catalogue and project behind one project window, then turns the window's callbacks
 * into calls of the application core. OpenSession builds the Session; WindowOptions fills the
 * window's options from it and binds the callbacks to one shared Services object, which works
 * through the session's catalogue. Archive, preview and restore return a finished text or an
 * error, while the saves return nothing and log a failure. Services keeps a plain reference to the
 * Session, so the Session must outlive the options and their callbacks, and its catalogue must
 * stay open until the last callback has run.
 */
#include "shellwindow/services.h"

#include <chrono>
#include <utility>

#include <fmt/format.h>

#include "app/runtime.h"
#include "base/path.h"
#include "base/unicode.h"
#include "shellwindow/state.h"
#include "shellwindow/status_texts.h"

namespace zandoric::shellwindow {
namespace {

using namespace std::chrono_literals;

// Given afresh to each of the three steps of OpenSession, so their limits add up to 90 s unless
// the caller's context ends sooner.
constexpr auto kOpenTimeout = 30s;
constexpr auto kJobTimeout = 1800s;
constexpr auto kSaveTimeout = 10s;
// Rows are fetched before the unsuccessful ones are filtered out, so more are asked for than
// offered: with every sixth row failed, the 20 places are full at the 23rd row.
constexpr int64_t kRunListLimit = 50;
constexpr size_t kRunsOffered = 20;
// Wider than the offered list, so a run shown there can still be found once newer runs have pushed
// it further down.
constexpr int64_t kRestoreSearchLimit = 100;

std::string boundsText(const domain::Bounds& b) { return fmt::format("{},{},{},{}", b.left, b.top, b.right, b.bottom); }

std::string joined(const std::vector<std::string>& v) { return fmt::format("{}", fmt::join(v, ",")); }

// T appears in no parameter and cannot be deduced, so callers name it, as in
// fail<std::string>(...).
template <class T>
Result<T> fail(std::string_view text) {
  return std::unexpected(Error(std::string(text)));
}

}  // namespace

// A second call returns at once, because the first leaves catalogue null, even when closing
// failed. The Services methods dereference that pointer unchecked, so none may run after this.
void Session::Close(const Logger& log) {
  if (!catalogue) return;
  if (Status st = catalogue->Close(); !st) log.Error("close db", {Attr("error", st.error())});
  catalogue.reset();
}

Result<std::unique_ptr<Session>> OpenSession(const Context& ctx, const std::filesystem::path& db,
                                             std::string_view machine, std::string_view alias, std::string_view ref,
                                             const Logger& log) {
  auto s = std::make_unique<Session>();
  {
    auto [c, cancel] = WithTimeout(ctx, kOpenTimeout);
    auto opened = app::Runtime::OpenCatalogue(c, db);
    cancel();
    if (!opened) return std::unexpected(opened.error());
    s->catalogue = std::make_unique<app::Catalogue>(std::move(*opened), db);
  }
  // From here on the catalogue is open, so each later failure has to leave through this lambda,
  // which closes it and logs a close error before handing back the original one.
  auto failed = [&](Error err) -> Result<std::unique_ptr<Session>> {
    s->Close(log);
    return std::unexpected(std::move(err));
  };
  Result<domain::Environment> env = [&] {
    auto [c, cancel] = WithTimeout(ctx, kOpenTimeout);
    auto e = s->catalogue->Resolve(c, machine);
    cancel();
    return e;
  }();
  if (!env) return failed(env.error());
  app::App& a = s->catalogue->App();
  // A display name made of blanks counts as none, and the host name stands in. Name and logger are
  // set before OpenProject so that the core has both when the project is opened.
  if (TrimSpace(env->display_name).empty()) a.Core().MachineName = env->hostname;
  a.Core().Logger = log;
  s->alias = std::string(alias);
  {
    auto [c, cancel] = WithTimeout(ctx, kOpenTimeout);
    auto res = a.Projects().OpenProject(c, ref);
    cancel();
    if (!res) return failed(res.error());
    s->res = std::move(*res);
  }
  // A project can open successfully and still have no path here. It is refused because tabs,
  // archives and snapshots are all worked out relative to res.path.
  if (TrimSpace(s->res.path).empty()) return failed(Error(std::string(kNoProjectPath)));
  log.Info("window open", {Attr("project_id", s->res.project.id), Attr("title", s->res.project.title),
                           Attr("bounds", boundsText(s->res.window.bounds)), Attr("is_new", s->res.is_new),
                           Attr("tabs", joined(s->res.window.tabs.value_or(domain::StringList{})))});
  return s;
}

std::optional<domain::ProjectFolder> FolderForTab(const std::vector<domain::ProjectFolder>& folders,
                                                  std::string_view workspace, std::string_view tab) {
  const std::string t = CleanPath(tab);
  const std::string ws(workspace);
  const domain::ProjectFolder* best = nullptr;
  size_t best_len = 0;
  for (const domain::ProjectFolder& f : folders) {
    const std::string r = CleanPath(ws + "/" + f.rel_path);
    // The character after the prefix must be a slash, or "/ws/PROJ_AB" would count as inside
    // "/ws/PROJ_A". A root that itself ends in a slash has no such character to look for.
    const bool inside = t == r || (t.size() > r.size() && t.starts_with(r) && (r.ends_with('/') || t[r.size()] == '/'));
    if (!inside) continue;
    if (best == nullptr || r.size() > best_len) {
      best = &f;
      best_len = r.size();
    }
  }
  if (best == nullptr) return std::nullopt;
  return *best;
}

Result<std::string> Services::ArchiveTab(const Context& ctx, const std::string& tab, const ArchiveSettings& settings,
                                         const ArchiveProgressFunc& progress) const {
  std::optional<domain::ProjectFolder> folder = FolderForTab(s_.res.folders, s_.res.path, tab);
  if (!folder) return fail<std::string>(kTabOutsideProject);
  Result<std::string> rel = RelativePath(s_.res.path, tab);
  // A folder whose rel_path is "." matches the workspace itself, so a folder match alone is not
  // enough: the relative path "." is refused as well.
  if (!rel || *rel == "." || LeavesBase(*rel)) return fail<std::string>(kTabOutsideProject);

  auto [c, cancel] = WithTimeout(ctx, kJobTimeout);
  app::ArchiveOptions opts;
  opts.FolderIDs = {folder->id};
  // The run belongs to the folder but covers the tab alone: for "/ws/PROJ_A/sub" the id is that of
  // PROJ_A and the source is "PROJ_A/sub".
  opts.SourcePath = *rel;
  opts.Level = settings.Level;
  opts.PartSize = settings.PartSize;
  opts.MachineAlias = s_.alias;
  if (progress) {
    // The callback is captured by value, so the adapter does not depend on the caller's reference.
    // It is installed only for a non-empty function, since calling an empty std::function throws.
    opts.Progress = [progress](const fsops::Progress& p) {
      progress(ArchiveProgress{FormatArchiveProgress(p), ProgressPercent(p)});
    };
  }
  auto [batch, st] = s_.catalogue->App().Archives().ArchiveProject(c, s_.res.project.id, std::move(opts));
  cancel();
  if (!st) return std::unexpected(st.error());
  return ArchiveSummary(batch);
}

Result<std::string> Services::PreviewExclusions(const Context& ctx, const std::string& tab,
                                                const ArchiveSettings& settings) const {
  std::optional<domain::ProjectFolder> folder = FolderForTab(s_.res.folders, s_.res.path, tab);
  if (!folder) return fail<std::string>(kTabOutsideProject);
  app::ArchiveOptions opts;
  opts.FolderIDs = {folder->id};
  // Unlike ArchiveTab, the source is the folder's own path, so a tab deeper inside gets the
  // preview of the whole folder.
  opts.SourcePath = folder->rel_path;
  opts.Level = settings.Level;
  Z_ASSIGN_OR_RETURN(auto list, s_.catalogue->App().Archives().PreviewArchiveExclusions(ctx, s_.res.project.id, opts));
  return ExclusionText(list);
}

Result<std::vector<ArchiveRunInfo>> Services::ArchiveRuns(const Context& ctx, const std::string& /*tab*/) const {
  Z_ASSIGN_OR_RETURN(auto runs, s_.catalogue->App().History().ListArchives(ctx, s_.res.project.id, kRunListLimit));
  std::vector<ArchiveRunInfo> out;
  for (const store::ArchiveRunSummary& r : runs) {
    if (r.status != "ok") continue;
    out.push_back(ArchiveRunInfo{r.run_id, ArchiveRunLabel(r), ArchiveRunName(r), r.note});
    if (out.size() == kRunsOffered) break;
  }
  return out;
}

Result<std::string> Services::RestoreTab(const Context& ctx, const std::string& /*tab*/, const std::string& target,
                                         const RestoreProgressFunc& progress, bool allow_partial,
                                         const std::string& run_id) const {
  Z_ASSIGN_OR_RETURN(auto runs,
                     s_.catalogue->App().History().ListArchives(ctx, s_.res.project.id, kRestoreSearchLimit));
  // Points into runs, which therefore has to stay alive and unchanged until RestoreArchiveWith has
  // been given the run id.
  const store::ArchiveRunSummary* chosen = nullptr;
  for (const store::ArchiveRunSummary& r : runs) {
    // An empty run_id takes the first successful run of the list. A named run must be successful
    // too, so an unknown id and a failed run end in the same error.
    if (r.status == "ok" && (run_id.empty() || r.run_id == run_id)) {
      chosen = &r;
      break;
    }
  }
  if (chosen == nullptr) return fail<std::string>(kNoRestorableRun);
  auto [c, cancel] = WithTimeout(ctx, kJobTimeout);
  fsops::RestoreOptions opts;
  opts.allow_partial = allow_partial;
  if (progress) {
    opts.progress = [progress](const fsops::RestoreProgress& p) {
      progress(RestoreProgress{FormatRestoreProgress(p), ProgressPercent(p)});
    };
  }
  auto [report, st] = s_.catalogue->App().History().RestoreArchiveWith(c, chosen->run_id, target, opts);
  cancel();
  if (!st) return std::unexpected(WrapRestoreError(st.error(), allow_partial));
  return RestoreSummary(report.result);
}

void Services::save(const State& state, bool closed) const {
  // Both contexts matter: WithoutCancel detaches the save from an interrupt, and the new timeout
  // keeps a stuck save from holding up the window's closing forever.
  auto [c, cancel] = WithTimeout(WithoutCancel(root_), kSaveTimeout);
  app::WindowSnapshot snap = SnapshotOf(s_.res.path, state, log_);
  log_.Info(closed ? "window closed state" : "window live state",
            {Attr("project_id", s_.res.project.id), Attr("bounds", boundsText(snap.bounds))});
  Status st = closed ? s_.catalogue->App().Projects().SaveClosedWindow(c, s_.res.project.id, snap)
                     : s_.catalogue->App().Projects().SaveWindowSnapshot(c, s_.res.project.id, snap);
  cancel();
  if (!st) log_.Error(closed ? "save window" : "save window snapshot", {Attr("error", st.error())});
}

void Services::SaveLiveWindow(const State& state) const { save(state, false); }
void Services::SaveWindow(const State& state) const { save(state, true); }

Options WindowOptions(const Session& s, const Context& root, const Logger& log, std::string_view language) {
  // Each callback holds a share of svc, so the adapters live as long as any copy of the options
  // does. The Session behind them is not kept alive this way.
  auto svc = std::make_shared<Services>(s, log, root);
  Options o;
  o.Title = s.res.project.title + " — Zandoric";
  o.ProjectTitle = s.res.project.title;
  o.Language = std::string(language);
  o.Root = s.res.path;
  o.Tabs = AbsoluteTabs(s.res.path, s.res.window.tabs.value_or(domain::StringList{}), log);
  o.ActiveTab = s.res.window.active_tab;
  const domain::Bounds& b = s.res.window.bounds;
  o.Bounds = Rect{b.left, b.top, b.right, b.bottom};
  o.NewWindow = s.res.is_new;
  o.Views = ShellViews(s.res.window.views.value_or(std::vector<domain::WindowView>{}));
  o.PathViews = ShellPathViews(s.res.window.path_views);
  o.OnClose = [svc](const State& st) { svc->SaveWindow(st); };
  o.OnStateChange = [svc](const State& st) { svc->SaveLiveWindow(st); };
  o.OnArchive = [svc](const Context& c, const std::string& tab, const ArchiveSettings& set,
                      const ArchiveProgressFunc& p) { return svc->ArchiveTab(c, tab, set, p); };
  o.OnExcluded = [svc](const Context& c, const std::string& tab, const ArchiveSettings& set) {
    return svc->PreviewExclusions(c, tab, set);
  };
  o.OnRestore = [svc](const Context& c, const std::string& tab, const std::string& target, const RestoreProgressFunc& p,
                      bool partial,
                      const std::string& run) { return svc->RestoreTab(c, tab, target, p, partial, run); };
  o.OnArchiveRuns = [svc](const Context& c, const std::string& tab) { return svc->ArchiveRuns(c, tab); };
  o.Log = [log](const std::string& line) { log.Info("shellwindow", {Attr("message", line)}); };
  return o;
}

}  // namespace zandoric::shellwindow
