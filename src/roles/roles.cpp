/*
 * Sorts the top-level folders of a workspace into project, backup, docs and other, and works out
 * each project's version, last archive and need for a new one. Resolve lists the workspace,
 * classifies the folders, picks one backup folder, lists its zip files once, then annotates the
 * projects and sorts the report. That order matters: matching archives needs the chosen backup
 * folder, and the selection needs both the archive's time and the scan. Unreadable folders become
 * warnings or are skipped, so a Report comes back either way.
 */
#include "roles/roles.h"

#include <algorithm>
#include <chrono>
#include <map>
#include <regex>

#include <fmt/format.h>

#include "base/json.h"
#include "base/unicode.h"
#include "fsops/mask.h"
#include "platform/fs.h"

namespace zandoric::roles {
namespace {

namespace fs = std::filesystem;
using platform::EntryType;

// A separator, v or V and one to three digits, then optionally r or R with one to three more:
// "Proj_v3r2" gives the groups 3 and 2. The separator is required, so a name that starts with "v3"
// does not match there. Three digits at most keep std::stoi in range. The pattern is compiled
// once, on first use.
const std::regex& versionRe() {
  static const std::regex re(R"([_\-. ][vV](\d{1,3})(?:[._-]?[rR](\d{1,3}))?)");
  return re;
}

// Archive folder contents, listed once per Resolve.
struct ArchiveFile {
  std::string lowerName;
  Time mtime;
};

Entry newEntry(const Options& opts, const platform::WalkEntry& de) {
  Entry e;
  e.name = de.name;
  e.path = (fs::path(opts.workspace) / de.name).string();
  e.rel_path = de.name;
  // An unknown time leaves modified empty, and scanProject may fill it later.
  if (!de.mtime.IsZero()) e.modified = FormatLocalRFC3339(de.mtime);
  return e;
}

// Looks one level down; an unreadable folder counts as having no project inside.
bool hasProjectChild(const std::string& dir, const fsops::MaskList& projects) {
  auto list = platform::ListDir(dir);
  if (!list) return false;
  for (const auto& c : *list) {
    if (c.type == EntryType::kDir && projects.MatchesAny(c.name)) return true;
  }
  return false;
}

// Depth-first in name order, folders deeper than `depth` below the start not entered,
// stops at three names.
void findMarkersIn(const fs::path& dir, int level, const fsops::MaskList& markers, int depth,
                   std::vector<std::string>& found) {
  auto list = platform::ListDir(dir);
  if (!list) return;
  for (const auto& c : *list) {
    // Tested before each entry, so it also stops the outer folders once a nested call has found
    // the third name.
    if (found.size() >= 3) return;
    if (c.type == EntryType::kDir) {
      // The start folder is level 0: depth 0 looks at its own files, depth 1 adds those of its
      // direct subfolders.
      if (level + 1 <= depth) findMarkersIn(c.path, level + 1, markers, depth, found);
    } else if (markers.MatchesAny(c.name)) {
      found.push_back(c.name);
    }
  }
}

std::vector<std::string> findMarkers(const std::string& dir, const fsops::MaskList& markers, int depth) {
  std::vector<std::string> found;
  if (markers.Empty()) return found;
  findMarkersIn(dir, 0, markers, depth, found);
  return found;
}

// The first rule that matches decides, so their order matters: backup beats the rest, and in the
// generic profile everything else is a project. The name masks come before the checks that read
// the disk. The branches that set "project" go on to the version and markers below; the others
// return.
void classifyEntry(const Options& opts, const fsops::MaskList& projects, const fsops::MaskList& backups,
                   const fsops::MaskList& docs, const fsops::MaskList& markers, int depth, Entry& e) {
  auto set = [&](const char* kind, const char* reason) {
    e.kind = kind;
    e.reason = reason;
  };
  if (backups.MatchesAny(e.name)) return set("backup", "backup");
  if (opts.profile == "generic") {
    set("project", "generic");
  } else if (projects.MatchesAny(e.name)) {
    set("project", "proj_prefix");
  } else if (!opts.docs_patterns.empty() && docs.MatchesAny(e.name)) {
    return set("docs", "docs");
  } else if (hasProjectChild(e.path, projects)) {
    // Tested before the version, so a folder "Old_V02" that holds project folders is a container
    // and not a project.
    return set("other", "container");
  } else if (ParseVersion(e.name).empty()) {
    return set("other", "no_version");
  } else {
    auto found = findMarkers(e.path, markers, depth);
    if (found.empty()) return set("other", "no_markers");
    set("project", "markers");
    e.markers = std::move(found);
  }
  e.version = ParseVersion(e.name);
  // A folder accepted by its markers already has them. One accepted by its name is searched here,
  // and finding none adds a warning but does not change its kind.
  if (opts.profile != "generic" && e.markers.empty()) {
    e.markers = findMarkers(e.path, markers, depth);
    if (e.markers.empty()) e.warnings.push_back("маркеры проекта не найдены");
  }
}

void resolveBackup(const Options& opts, std::vector<Entry>& candidates, Report& r) {
  if (candidates.empty()) {
    r.warnings.push_back("папка архивов не найдена ни по одному шаблону");
    return;
  }
  // Makes the choice repeatable: without the preferred name, the first in name order is taken,
  // whatever order the folders were listed in.
  std::sort(candidates.begin(), candidates.end(), [](const Entry& a, const Entry& b) { return a.name < b.name; });
  // "D/Work/" is still the folder Work.
  std::string_view ws = opts.workspace;
  while (ws.size() > 1 && ws.ends_with('/')) ws.remove_suffix(1);
  // "D/Work/" gives "0_bk_Work"; with the slash left on, filename() would be empty.
  const std::string preferred = "0_bk_" + fs::path(ws).filename().string();
  // Points into candidates, which must not change while chosen is in use.
  const Entry* chosen = &candidates.front();
  for (const auto& c : candidates) {
    if (EqualFold(c.name, preferred)) {
      chosen = &c;
      break;
    }
  }
  r.backup = *chosen;
  if (candidates.size() >= 2) {
    for (const auto& c : candidates) r.backup_candidates.push_back(c.name);
    r.warnings.push_back("найдено несколько папок архивов, выбрана " + chosen->name);
  }
}

// archives is sorted by lower-cased name, so the prefix matches form one range.
void attachArchive(const std::vector<ArchiveFile>& archives, Entry& e) {
  const std::string lower = ToLower(e.name);
  // The underscore marks the end of the name, so "proj_v1" does not take "proj_v10_a.zip" as a
  // prefix match.
  const std::string prefix = lower + "_";
  std::optional<Time> prefixTime, containsTime;
  auto it = std::lower_bound(archives.begin(), archives.end(), prefix,
                             [](const ArchiveFile& a, const std::string& p) { return a.lowerName < p; });
  for (; it != archives.end() && it->lowerName.starts_with(prefix); ++it) {
    // Among several matches the newest time wins.
    if (!prefixTime || it->mtime > *prefixTime) prefixTime = it->mtime;
  }
  // The looser search runs when no prefix matched. For "proj_v1" it accepts "proj_v1.zip" and
  // "old_proj_v1.zip", but "proj_v10_a.zip" as well, hence the warning below.
  if (!prefixTime) {
    for (const auto& a : archives) {
      if (a.lowerName.find(lower) == std::string::npos) continue;
      if (!containsTime || a.mtime > *containsTime) containsTime = a.mtime;
    }
  }
  std::optional<Time> chosen;
  if (prefixTime) {
    e.archive_evidence = "prefix";
    chosen = prefixTime;
  } else if (containsTime) {
    e.archive_evidence = "contains";
    chosen = containsTime;
    e.warnings.push_back("архив найден по частичному совпадению имени — проверьте");
  } else {
    e.archive_evidence = "none";
  }
  e.has_archive = chosen.has_value();
  if (chosen) e.last_archive = FormatLocalRFC3339(*chosen);
}

// Sizes, count and newest time of every non-folder below dir; an unreadable folder is
// skipped, not a failure of the scan.
void scanTree(const fs::path& dir, int64_t& size, int64_t& count, Time& newest) {
  auto list = platform::ListDir(dir);
  if (!list) return;
  for (const auto& c : *list) {
    if (c.type == EntryType::kDir) {
      scanTree(c.path, size, count, newest);
      continue;
    }
    size += static_cast<int64_t>(c.size);
    ++count;
    if (c.mtime > newest) newest = c.mtime;
  }
}

void scanProject(Entry& e) {
  int64_t size = 0, count = 0;
  Time newest;
  scanTree(e.path, size, count, newest);
  e.scanned = true;
  e.size_bytes = size;
  e.file_count = count;
  e.newest = newest;
  // Stands in for a folder time that was not known; with no file time either, modified stays
  // empty.
  if (e.modified.empty() && !newest.IsZero()) e.modified = FormatLocalRFC3339(newest);
}

// Without an archive the project is selected. With one, the scan decides: a newest file later than
// the archive selects it, an equal time does not.
void selectArchive(Entry& e) {
  if (!e.has_archive) {
    e.archive_selected = true;
    return;
  }
  // Left unset, because without a scan the newest file time is unknown; ToJson writes it as null.
  if (!e.scanned) return;
  // No readable time of the last archive: archive again rather than miss a change.
  auto last = ParseRFC3339(e.last_archive);
  e.archive_selected = e.last_archive.empty() || !last || e.newest > *last;
}

void annotateProjects(const Options& opts, const std::optional<std::vector<ArchiveFile>>& archives, Report& r) {
  if (r.project_folders.empty()) {
    r.warnings.push_back("папки проекта не найдены");
    return;
  }
  if (opts.profile != "generic") {
    std::map<std::string, std::string> seen;  // version -> first folder name
    for (auto& e : r.project_folders) {
      if (e.version.empty()) {
        e.warnings.push_back("версия не распознана в имени папки");
        r.warnings.push_back("версия не распознана: " + e.name);
        continue;
      }
      // emplace keeps the first folder of a version, so the warning goes to the later one. The
      // sort comes after this, so "first" means the order of the workspace listing.
      auto [it, fresh] = seen.emplace(e.version, e.name);
      if (!fresh) {
        e.warnings.push_back("версия " + e.version + " уже встречалась в " + it->second);
        r.warnings.push_back("дубликат версии " + e.version + ": " + it->second + " и " + e.name);
      }
    }
  }
  for (auto& e : r.project_folders) {
    if (archives) attachArchive(*archives, e);
    if (opts.scan) scanProject(e);
    // Runs last, as it reads what attachArchive and scanProject have just set.
    selectArchive(e);
  }
}

// Folders with a version come first, the highest on top, and equal ranks go by name: "P_V10",
// "P_V02R1", "P_V02", "Misc".
void sortReport(Report& r) {
  std::stable_sort(r.project_folders.begin(), r.project_folders.end(), [](const Entry& a, const Entry& b) {
    auto ra = VersionRank(a.name), rb = VersionRank(b.name);
    bool va = ra.first >= 0, vb = rb.first >= 0;
    if (va != vb) return va;
    if (ra != rb) return ra > rb;
    return a.name < b.name;
  });
  auto byName = [](const Entry& a, const Entry& b) { return a.name < b.name; };
  std::stable_sort(r.docs.begin(), r.docs.end(), byName);
  std::stable_sort(r.other.begin(), r.other.end(), byName);
}

// Unset means that no backup folder was chosen, and annotateProjects then leaves the archive
// fields alone. An empty list means a folder without zip files to match, and attachArchive records
// "none".
std::optional<std::vector<ArchiveFile>> listArchives(const std::optional<Entry>& backup) {
  if (!backup) return std::nullopt;
  std::vector<ArchiveFile> out;
  auto list = platform::ListDir(backup->path);
  if (!list) return out;  // unreadable: every project gets "none"
  for (const auto& c : *list) {
    if (c.type == EntryType::kDir) continue;
    std::string lower = ToLower(c.name);
    // The name is already lower-cased, so ".ZIP" counts too.
    if (lower.ends_with(".zip")) out.push_back({std::move(lower), c.mtime});
  }
  // attachArchive's binary search relies on this order.
  std::sort(out.begin(), out.end(),
            [](const ArchiveFile& a, const ArchiveFile& b) { return a.lowerName < b.lowerName; });
  return out;
}

}  // namespace

// The first match in the name counts. "Proj_v3r02" and "Proj-V03R2" both give "V03R2": the version
// is padded to two digits and the revision is not, so different spellings share one key in the
// duplicate check.
std::string ParseVersion(const std::string& name) {
  std::smatch m;
  if (!std::regex_search(name, m, versionRe())) return "";
  std::string v = fmt::format("V{:02d}", std::stoi(m[1].str()));
  if (m[2].matched) v += fmt::format("R{}", std::stoi(m[2].str()));
  return v;
}

// {-1, -1} ranks below any real version. A missing revision counts as 0, so "P_V02" and "P_V02R0"
// rank alike although ParseVersion gives them different texts.
std::pair<int, int> VersionRank(const std::string& name) {
  std::smatch m;
  if (!std::regex_search(name, m, versionRe())) return {-1, -1};
  return {std::stoi(m[1].str()), m[2].matched ? std::stoi(m[2].str()) : 0};
}

Report Resolve(const Options& opts) {
  const auto start = std::chrono::steady_clock::now();
  Report r;
  r.workspace = opts.workspace;
  // Called on the spot, so a failure can return early while the closing warnings and elapsed_ms
  // below are still filled in.
  [&] {
    // The workspace itself may be reached through a link.
    auto st = platform::StatFollow(opts.workspace);
    if (!st) {
      r.warnings.push_back("рабочая папка недоступна: " + st.error().Text());
      return;
    }
    if (st->type != EntryType::kDir) {
      r.warnings.push_back("рабочая папка недоступна: нет доступа");
      return;
    }
    auto list = platform::ListDir(opts.workspace);
    if (!list) {
      r.warnings.push_back("не удалось прочитать рабочую папку: " + list.error().Text());
      return;
    }
    // Set once the listing has succeeded, not merely when the path was found.
    r.exists = true;
    const fsops::MaskList projects(opts.project_patterns), backups(opts.backup_patterns), docs(opts.docs_patterns),
        markers(opts.markers);
    // A negative depth counts as 0, the project folder's own files.
    const int depth = std::max(opts.marker_depth, 0);
    std::vector<Entry> candidates;
    for (const auto& de : *list) {
      if (de.type != EntryType::kDir) continue;
      // Left out of the report altogether, not even listed under other.
      if (de.name.starts_with('.') || de.name.starts_with('~')) continue;
      Entry e = newEntry(opts, de);
      classifyEntry(opts, projects, backups, docs, markers, depth, e);
      if (e.kind == "backup") {
        // Held back until the loop ends, since one of them becomes r.backup and the choice needs
        // the whole list.
        candidates.push_back(std::move(e));
      } else if (e.kind == "project") {
        r.project_folders.push_back(std::move(e));
      } else if (e.kind == "docs") {
        r.docs.push_back(std::move(e));
      } else {
        r.other.push_back(std::move(e));
      }
    }
    resolveBackup(opts, candidates, r);
    annotateProjects(opts, listArchives(r.backup), r);
    sortReport(r);
  }();
  if (!opts.scan) r.warnings.push_back("изменения не проверялись: запустите с -scan");
  for (const auto& e : r.project_folders) {
    if (e.archive_evidence == "prefix" || e.archive_evidence == "contains") {
      r.notes.push_back(
          "наличие архива определено по имени файла (эвристика); источник истины в продукте — "
          "история в БД, имя архива — удобство для человека");
      // One note serves the whole report, however many projects matched by name.
      break;
    }
  }
  r.elapsed_ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
  return r;
}

// Empty texts, empty lists and zero numbers are left out, while scanned, has_archive,
// archive_evidence and archive_selected are written even then. A missing size_bytes can mean an
// empty folder or no scan; scanned tells which.
Json ToJson(const Entry& e) {
  Json j = Json::object();
  j["name"] = e.name;
  j["path"] = e.path;
  j["rel_path"] = e.rel_path;
  j["kind"] = e.kind;
  if (!e.reason.empty()) j["reason"] = e.reason;
  if (!e.version.empty()) j["version"] = e.version;
  if (!e.markers.empty()) j["markers"] = e.markers;
  if (!e.modified.empty()) j["modified"] = e.modified;
  if (e.size_bytes != 0) j["size_bytes"] = e.size_bytes;
  if (e.file_count != 0) j["file_count"] = e.file_count;
  j["scanned"] = e.scanned;
  j["has_archive"] = e.has_archive;
  j["archive_evidence"] = e.archive_evidence;
  if (!e.last_archive.empty()) j["last_archive"] = e.last_archive;
  j["archive_selected"] = e.archive_selected ? Json(*e.archive_selected) : Json(nullptr);
  if (!e.warnings.empty()) j["warnings"] = e.warnings;
  return j;
}

}  // namespace zandoric::roles
