/*
 * Turns a role report on a workspace's sub-folders into two things, the summary shown to the user
 * and the folder rows kept in the store, and later brings those rows back in line with the disk.
 * chooseWorkspaceProfile picks the profile and hands over the report that decided it, so the
 * workspace is not classified again. refreshProjectFolders stores a changed profile, upserts the
 * folders found, reads the rows back and corrects their states, in that order. SetFolderProfile
 * stores the requested profile and then runs the same refresh.
 */
#include "app/internal/folder_scan.h"

#include <set>
#include <utility>

#include "app/internal/normalize.h"
#include "app/internal/workspaces.h"
#include "app/workspaces.h"
#include "base/json.h"
#include "base/path.h"
#include "base/quote.h"
#include "base/unicode.h"
#include "domain/id.h"
#include "platform/sys.h"

namespace zandoric::app {
namespace {

Json ItemsJson(const std::vector<FolderScanItem>& items) {
  Json a = Json::array();
  for (const auto& item : items) a.push_back(ToJson(item));
  return a;
}

FolderScanItem ScanItem(const roles::Entry& e) { return FolderScanItem{e.name, e.reason, e.version, e.markers, false}; }

// Cleans the path first so that a trailing slash does not give an empty name: "/x/PROJ_Line/"
// yields "PROJ_Line".
std::string LastElement(std::string_view path) {
  std::string clean = CleanPath(path);
  auto slash = clean.rfind('/');
  return slash == std::string::npos ? clean : clean.substr(slash + 1);
}

}  // namespace

Json ToJson(const FolderScanItem& v) {
  Json j = Json::object();
  j["name"] = v.name;
  j["reason"] = v.reason;
  if (!v.version.empty()) j["version"] = v.version;
  if (!v.markers.empty()) j["markers"] = v.markers;
  if (v.addable) j["addable"] = true;
  return j;
}

Json ToJson(const FolderScan& v) {
  Json j = Json::object();
  j["profile"] = v.profile;
  j["profile_reason"] = v.profile_reason;
  if (!v.added.empty()) j["added"] = ItemsJson(v.added);
  if (!v.excluded.empty()) j["excluded"] = ItemsJson(v.excluded);
  // Written even when zero, unlike the lists around them, which are left out when empty.
  j["selected"] = v.selected;
  j["total"] = v.total;
  if (!v.hints.empty()) j["hints"] = v.hints;
  return j;
}

// Both profiles are resolved with the same patterns and markers, so two reports on one workspace
// differ only through the profile.
roles::Options folderScanOptions(const std::string& workspace, const std::string& profile) {
  roles::Options o;
  o.workspace = workspace;
  o.profile = profile;
  o.project_patterns = {"PROJ_*"};
  o.backup_patterns = {"0_bk_*"};
  o.markers = {"*.tsproj", "*.project", "*.sln", "*.ap[0-9]*", "*.gpd", "*.cmtp"};
  o.marker_depth = 1;
  o.scan = false;
  return o;
}

// Tries "auto" first and "generic" only when "auto" found no project folder but did list something
// under other or docs. A workspace with just Station_A and Station_B ends as "generic" with
// "generic_fallback"; an empty one stays "auto" with "auto_empty". A backup folder alone does not
// cause the second pass.
ProfileChoice chooseWorkspaceProfile(const std::string& workspace) {
  roles::Report first = roles::Resolve(folderScanOptions(workspace, "auto"));
  bool others = !first.other.empty() || !first.docs.empty();
  if (first.project_folders.empty() && others) {
    roles::Report second = roles::Resolve(folderScanOptions(workspace, "generic"));
    if (!second.project_folders.empty()) {
      return ProfileChoice{"generic", "generic_fallback", std::move(second)};
    }
  }
  // Also reached when "generic" found nothing either; the first report is then the one returned.
  // The reason is worked out before that report is moved from.
  std::string reason = first.project_folders.empty() ? "auto_empty" : "auto";
  return ProfileChoice{"auto", std::move(reason), std::move(first)};
}

// Builds a row for each entry, with a new id and state "active", even for folders the store
// already knows. The upsert has to reconcile them with existing rows.
std::vector<domain::ProjectFolder> newProjectFolders(const std::string& project_id,
                                                     const std::vector<roles::Entry>& entries, const Time& now) {
  std::vector<domain::ProjectFolder> out;
  out.reserve(entries.size());
  for (const auto& e : entries) {
    domain::ProjectFolder f;
    f.id = domain::NewID();
    f.project_id = project_id;
    f.rel_path = e.name;
    f.name = e.name;
    f.version = e.version;
    f.state = "active";
    if (!e.markers.empty()) f.markers = e.markers;
    // An entry without a choice counts as selected. newFolderScan uses the same default, so its
    // count agrees with these rows.
    f.archive_selected = e.archive_selected.value_or(true);
    f.last_seen = now;
    out.push_back(std::move(f));
  }
  return out;
}

FolderScan newFolderScan(const std::string& profile, const std::string& reason, const std::string& workspace,
                         const roles::Report& report) {
  FolderScan s;
  s.profile = profile;
  s.profile_reason = reason;
  for (const auto& e : report.project_folders) {
    s.added.push_back(ScanItem(e));
    if (e.archive_selected.value_or(true)) ++s.selected;
  }
  bool addable = false;
  // Both lists keep their own reasons in the summary, others before docs, and a single entry in
  // either is enough for the "profile_switch" hint.
  for (const auto* list : {&report.other, &report.docs}) {
    for (const auto& e : *list) {
      FolderScanItem item = ScanItem(e);
      item.addable = true;
      addable = true;
      s.excluded.push_back(std::move(item));
    }
  }
  // The backup entry gets a fixed reason and stays not addable, so it never raises the
  // "profile_switch" hint by itself.
  if (report.backup) {
    FolderScanItem item = ScanItem(*report.backup);
    item.reason = "backup";
    s.excluded.push_back(std::move(item));
  }
  // Counts only the added folders, so selected never exceeds total.
  s.total = static_cast<int64_t>(s.added.size());
  if (addable) s.hints.push_back("profile_switch");
  if (!s.added.empty()) s.hints.push_back("archive");
  std::string own = LastElement(workspace);
  std::string upper;
  upper.reserve(own.size());
  // Upper-cases ASCII letters only and leaves other bytes alone, so "proj_lower" also gets the
  // "workspace_level" hint.
  for (char c : own) upper.push_back(c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c);
  if (upper.starts_with("PROJ_")) s.hints.push_back("workspace_level");
  return s;
}

// Refresh compares found and stored folders through this key, so two spellings of one path, such
// as "a//b/" and "a/b", match.
std::string folderKey(std::string_view rel_path) { return CleanPath(rel_path); }

// True only for an existing directory at or below the workspace; a plain file or a failed stat
// gives false. The path "." names the workspace itself and counts as present.
bool projectFolderPresent(std::string_view workspace, std::string_view rel_path) {
  std::string rel = TrimSpace(rel_path);
  if (rel.empty() || rel.front() == '/' || workspace.empty()) return false;
  // Rows from older versions or restored backups may step out through "..", even where the
  // clean path would land inside again: such a path is never one of ours.
  for (size_t pos = 0; pos <= rel.size();) {
    // Takes one path element per turn. For "a/b" these are [0,1) and [2,3), after which pos is 4
    // and the loop ends.
    size_t end = rel.find('/', pos);
    if (end == std::string::npos) end = rel.size();
    if (std::string_view(rel).substr(pos, end - pos) == "..") return false;
    pos = end + 1;
  }
  std::string base = CleanPath(workspace);
  std::string joined = CleanPath(base + "/" + rel);
  if (!within(joined, base)) return false;
  struct stat st {};
  return platform::sys::Stat(joined, &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace zandoric::app

namespace zandoric::app {

// Returns the rows as they stand after the refresh and also updates folder_profile in the caller's
// project. With an empty path it only reads the store.
Result<std::vector<domain::ProjectFolder>> refreshProjectFolders(const Core& core, const Context& ctx,
                                                                 domain::Project& project, std::string_view path) {
  std::string ws = TrimSpace(path);
  bool listed = false;
  std::set<std::string> found_keys;
  if (!ws.empty()) {
    roles::Report report;
    // An empty profile is treated as "auto". Once a fallback has stored "generic", this branch is
    // no longer taken, so the project stays generic until SetFolderProfile changes it.
    if (project.folder_profile.empty() || project.folder_profile == "auto") {
      ProfileChoice choice = chooseWorkspaceProfile(std::string(path));
      if (choice.profile != project.folder_profile) {
        Z_RETURN_IF_ERROR(core.Store.SetProjectFolderProfile(ctx, project.id, choice.profile));
        project.folder_profile = choice.profile;
      }
      // The choice already classified the workspace under the profile now stored.
      report = std::move(choice.report);
    } else {
      report = roles::Resolve(folderScanOptions(std::string(path), project.folder_profile));
    }
    // Guards every state change below. Without it, a workspace that is away for a while would turn
    // its rows to "missing".
    listed = report.exists;
    auto folders = newProjectFolders(project.id, report.project_folders, Time::Now());
    if (listed && !folders.empty()) {
      Z_RETURN_IF_ERROR(core.Store.UpsertProjectFolders(ctx, project.id, folders));
    }
    for (const auto& f : folders) found_keys.insert(folderKey(f.rel_path));
  }
  // Read after the upsert so that new folders are among the rows judged and returned.
  Z_ASSIGN_OR_RETURN(auto stored, core.Store.Folders(ctx, project.id));
  if (ws.empty() || !listed) return stored;
  for (auto& f : stored) {
    bool present = projectFolderPresent(path, f.rel_path);
    // A foreign row keeps its state while its folder is not on disk; once the folder appears, it
    // is judged like the others.
    if (f.state == "foreign" && !present) continue;
    std::string state = "missing";
    if (present) {
      // "legacy" needs at least one found project folder to compare with. If PROJ_A was found, a
      // present "sub/deep" becomes "legacy"; if nothing was found, each present folder counts as
      // "active".
      state = !found_keys.empty() && !found_keys.contains(folderKey(f.rel_path)) ? "legacy" : "active";
    }
    if (state != f.state) {
      Z_RETURN_IF_ERROR(core.Store.SetProjectFolderState(ctx, project.id, f.id, state));
      f.state = std::move(state);
    }
  }
  return stored;
}

// The profile is checked before the project is looked up, so a bad profile is reported even for an
// unknown project. Asking for "auto" can still end with "generic" stored, since the refresh makes
// the choice anew.
Result<std::vector<domain::ProjectFolder>> Projects::SetFolderProfile(const Context& ctx, std::string_view ref,
                                                                      std::string_view profile) const {
  std::string p = ToLower(TrimSpace(profile));
  if (p != "auto" && p != "generic") {
    return std::unexpected(Errorf("неизвестный профиль папок {}", Quote(p)));
  }
  Z_ASSIGN_OR_RETURN(auto found, resolveExisting(core, ctx, ref));
  Z_RETURN_IF_ERROR(core.Store.SetProjectFolderProfile(ctx, found.project.id, p));
  // The refresh reads the profile from this object and not from the store, so it must carry the
  // new value.
  found.project.folder_profile = p;
  return refreshProjectFolders(core, ctx, found.project, found.path);
}

// Does not look at the disk: folder states stay as stored, and the list is read back after the
// write.
Result<std::vector<domain::ProjectFolder>> Projects::SetFolderArchiveSelected(const Context& ctx, std::string_view ref,
                                                                              std::string_view folder_id,
                                                                              bool selected) const {
  Z_ASSIGN_OR_RETURN(auto found, resolveExisting(core, ctx, ref));
  Z_RETURN_IF_ERROR(core.Store.SetProjectFolderArchiveSelected(ctx, found.project.id, folder_id, selected));
  return core.Store.Folders(ctx, found.project.id);
}

}  // namespace zandoric::app
