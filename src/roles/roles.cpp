#include "roles/roles.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <map>
#include <regex>

#include <fmt/format.h>

#include "base/unicode.h"
#include "fsops/mask.h"
#include "platform/fs.h"

namespace zandoric::roles {
namespace {

namespace fs = std::filesystem;
using platform::EntryType;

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
  e.Name = de.name;
  e.Path = (fs::path(opts.Workspace) / de.name).string();
  e.RelPath = de.name;
  if (!de.mtime.IsZero()) e.Modified = FormatLocalRFC3339(de.mtime);
  return e;
}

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
    if (found.size() >= 3) return;
    if (c.type == EntryType::kDir) {
      if (level + 1 <= depth) findMarkersIn(c.path, level + 1, markers, depth, found);
    } else if (markers.MatchesAny(c.name)) {
      found.push_back(c.name);
    }
  }
}

std::vector<std::string> findMarkers(const std::string& dir, const fsops::MaskList& markers,
                                     int depth) {
  std::vector<std::string> found;
  if (markers.Empty()) return found;
  findMarkersIn(dir, 0, markers, depth, found);
  return found;
}

void classifyEntry(const Options& opts, const fsops::MaskList& projects,
                   const fsops::MaskList& backups, const fsops::MaskList& docs,
                   const fsops::MaskList& markers, int depth, Entry& e) {
  auto set = [&](const char* kind, const char* reason) {
    e.Kind = kind;
    e.Reason = reason;
  };
  if (backups.MatchesAny(e.Name)) return set("backup", "backup");
  if (opts.Profile == "generic") {
    set("project", "generic");
  } else if (projects.MatchesAny(e.Name)) {
    set("project", "proj_prefix");
  } else if (!opts.DocsPatterns.empty() && docs.MatchesAny(e.Name)) {
    return set("docs", "docs");
  } else if (hasProjectChild(e.Path, projects)) {
    return set("other", "container");
  } else if (parseVersion(e.Name).empty()) {
    return set("other", "no_version");
  } else {
    auto found = findMarkers(e.Path, markers, depth);
    if (found.empty()) return set("other", "no_markers");
    set("project", "markers");
    e.Markers = std::move(found);
  }
  e.Version = parseVersion(e.Name);
  if (opts.Profile != "generic" && e.Markers.empty()) {
    e.Markers = findMarkers(e.Path, markers, depth);
    if (e.Markers.empty()) e.Warnings.push_back("маркеры проекта не найдены");
  }
}

void resolveBackup(const Options& opts, std::vector<Entry>& candidates, Report& r) {
  if (candidates.empty()) {
    r.Warnings.push_back("папка архивов не найдена ни по одному шаблону");
    return;
  }
  std::sort(candidates.begin(), candidates.end(),
            [](const Entry& a, const Entry& b) { return a.Name < b.Name; });
  // "D/Work/" is still the folder Work.
  std::string_view ws = opts.Workspace;
  while (ws.size() > 1 && ws.ends_with('/')) ws.remove_suffix(1);
  const std::string preferred = "0_bk_" + fs::path(ws).filename().string();
  const Entry* chosen = &candidates.front();
  for (const auto& c : candidates) {
    if (EqualFold(c.Name, preferred)) {
      chosen = &c;
      break;
    }
  }
  r.Backup = *chosen;
  if (candidates.size() >= 2) {
    for (const auto& c : candidates) r.BackupCandidates.push_back(c.Name);
    r.Warnings.push_back("найдено несколько папок архивов, выбрана " + chosen->Name);
  }
}

// archives is sorted by lower-cased name, so the prefix matches form one range.
void attachArchive(const std::vector<ArchiveFile>& archives, Entry& e) {
  const std::string lower = ToLower(e.Name);
  const std::string prefix = lower + "_";
  std::optional<Time> prefixTime, containsTime;
  auto it = std::lower_bound(archives.begin(), archives.end(), prefix,
                             [](const ArchiveFile& a, const std::string& p) { return a.lowerName < p; });
  for (; it != archives.end() && it->lowerName.starts_with(prefix); ++it) {
    if (!prefixTime || it->mtime > *prefixTime) prefixTime = it->mtime;
  }
  if (!prefixTime) {
    for (const auto& a : archives) {
      if (a.lowerName.find(lower) == std::string::npos) continue;
      if (!containsTime || a.mtime > *containsTime) containsTime = a.mtime;
    }
  }
  std::optional<Time> chosen;
  if (prefixTime) {
    e.ArchiveEvidence = "prefix";
    chosen = prefixTime;
  } else if (containsTime) {
    e.ArchiveEvidence = "contains";
    chosen = containsTime;
    e.Warnings.push_back("архив найден по частичному совпадению имени — проверьте");
  } else {
    e.ArchiveEvidence = "none";
  }
  e.HasArchive = chosen.has_value();
  if (chosen) e.LastArchive = FormatLocalRFC3339(*chosen);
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
  scanTree(e.Path, size, count, newest);
  e.Scanned = true;
  e.SizeBytes = size;
  e.FileCount = count;
  e.newest = newest;
  if (e.Modified.empty() && !newest.IsZero()) e.Modified = FormatLocalRFC3339(newest);
}

void selectArchive(Entry& e) {
  if (!e.HasArchive) {
    e.ArchiveSelected = true;
    return;
  }
  if (!e.Scanned) return;
  auto last = e.LastArchive.empty() ? Result<Time>(std::unexpected(Error("empty")))
                                    : ParseRFC3339(e.LastArchive);
  e.ArchiveSelected = !last || e.newest > *last;
}

void annotateProjects(const Options& opts, const std::optional<std::vector<ArchiveFile>>& archives,
                      Report& r) {
  if (r.ProjectFolders.empty()) {
    r.Warnings.push_back("папки проекта не найдены");
    return;
  }
  if (opts.Profile != "generic") {
    std::map<std::string, std::string> seen;  // version -> first folder name
    for (auto& e : r.ProjectFolders) {
      if (e.Version.empty()) {
        e.Warnings.push_back("версия не распознана в имени папки");
        r.Warnings.push_back("версия не распознана: " + e.Name);
        continue;
      }
      auto [it, fresh] = seen.emplace(e.Version, e.Name);
      if (!fresh) {
        e.Warnings.push_back("версия " + e.Version + " уже встречалась в " + it->second);
        r.Warnings.push_back("дубликат версии " + e.Version + ": " + it->second + " и " + e.Name);
      }
    }
  }
  for (auto& e : r.ProjectFolders) {
    if (archives) attachArchive(*archives, e);
    if (opts.Scan) scanProject(e);
    selectArchive(e);
  }
}

void sortReport(Report& r) {
  std::stable_sort(r.ProjectFolders.begin(), r.ProjectFolders.end(),
                   [](const Entry& a, const Entry& b) {
                     auto ra = versionRank(a.Name), rb = versionRank(b.Name);
                     bool va = ra.first >= 0, vb = rb.first >= 0;
                     if (va != vb) return va;
                     if (ra != rb) return ra > rb;
                     return a.Name < b.Name;
                   });
  auto byName = [](const Entry& a, const Entry& b) { return a.Name < b.Name; };
  std::stable_sort(r.Docs.begin(), r.Docs.end(), byName);
  std::stable_sort(r.Other.begin(), r.Other.end(), byName);
}

std::optional<std::vector<ArchiveFile>> listArchives(const std::optional<Entry>& backup) {
  if (!backup) return std::nullopt;
  std::vector<ArchiveFile> out;
  auto list = platform::ListDir(backup->Path);
  if (!list) return out;  // unreadable: every project gets "none"
  for (const auto& c : *list) {
    if (c.type == EntryType::kDir) continue;
    std::string lower = ToLower(c.name);
    if (lower.ends_with(".zip")) out.push_back({std::move(lower), c.mtime});
  }
  std::sort(out.begin(), out.end(),
            [](const ArchiveFile& a, const ArchiveFile& b) { return a.lowerName < b.lowerName; });
  return out;
}

}  // namespace

std::string parseVersion(const std::string& name) {
  std::smatch m;
  if (!std::regex_search(name, m, versionRe())) return "";
  std::string v = fmt::format("V{:02d}", std::stoi(m[1].str()));
  if (m[2].matched) v += fmt::format("R{}", std::stoi(m[2].str()));
  return v;
}

std::pair<int, int> versionRank(const std::string& name) {
  std::smatch m;
  if (!std::regex_search(name, m, versionRe())) return {-1, -1};
  return {std::stoi(m[1].str()), m[2].matched ? std::stoi(m[2].str()) : 0};
}

Report Resolve(const Options& opts) {
  const auto start = std::chrono::steady_clock::now();
  Report r;
  r.Workspace = opts.Workspace;
  [&] {
    // The workspace itself may be reached through a link.
    struct stat st {};
    if (::stat(opts.Workspace.c_str(), &st) != 0) {
      r.Warnings.push_back("рабочая папка недоступна: " +
                           platform::ErrnoError("stat", opts.Workspace, errno).Text());
      return;
    }
    if (!S_ISDIR(st.st_mode)) {
      r.Warnings.push_back("рабочая папка недоступна: нет доступа");
      return;
    }
    auto list = platform::ListDir(opts.Workspace);
    if (!list) {
      r.Warnings.push_back("не удалось прочитать рабочую папку: " + list.error().Text());
      return;
    }
    r.Exists = true;
    const fsops::MaskList projects(opts.ProjectPatterns), backups(opts.BackupPatterns),
        docs(opts.DocsPatterns), markers(opts.Markers);
    const int depth = std::max(opts.MarkerDepth, 0);
    std::vector<Entry> candidates;
    for (const auto& de : *list) {
      if (de.type != EntryType::kDir) continue;
      if (de.name.starts_with('.') || de.name.starts_with('~')) continue;
      Entry e = newEntry(opts, de);
      classifyEntry(opts, projects, backups, docs, markers, depth, e);
      if (e.Kind == "backup") {
        candidates.push_back(std::move(e));
      } else if (e.Kind == "project") {
        r.ProjectFolders.push_back(std::move(e));
      } else if (e.Kind == "docs") {
        r.Docs.push_back(std::move(e));
      } else {
        r.Other.push_back(std::move(e));
      }
    }
    resolveBackup(opts, candidates, r);
    annotateProjects(opts, listArchives(r.Backup), r);
    sortReport(r);
  }();
  if (!opts.Scan) r.Warnings.push_back("изменения не проверялись: запустите с -scan");
  for (const auto& e : r.ProjectFolders) {
    if (e.ArchiveEvidence == "prefix" || e.ArchiveEvidence == "contains") {
      r.Notes.push_back(
          "наличие архива определено по имени файла (эвристика); источник истины в продукте — "
          "история в БД, имя архива — удобство для человека");
      break;
    }
  }
  r.ElapsedMS = std::chrono::duration_cast<std::chrono::milliseconds>(
                    std::chrono::steady_clock::now() - start)
                    .count();
  return r;
}

Json ToJson(const Entry& e) {
  Json j = Json::object();
  j["name"] = e.Name;
  j["path"] = e.Path;
  j["rel_path"] = e.RelPath;
  j["kind"] = e.Kind;
  if (!e.Reason.empty()) j["reason"] = e.Reason;
  if (!e.Version.empty()) j["version"] = e.Version;
  if (!e.Markers.empty()) j["markers"] = e.Markers;
  if (!e.Modified.empty()) j["modified"] = e.Modified;
  if (e.SizeBytes != 0) j["size_bytes"] = e.SizeBytes;
  if (e.FileCount != 0) j["file_count"] = e.FileCount;
  j["scanned"] = e.Scanned;
  j["has_archive"] = e.HasArchive;
  j["archive_evidence"] = e.ArchiveEvidence;
  if (!e.LastArchive.empty()) j["last_archive"] = e.LastArchive;
  j["archive_selected"] = e.ArchiveSelected ? Json(*e.ArchiveSelected) : Json(nullptr);
  if (!e.Warnings.empty()) j["warnings"] = e.Warnings;
  return j;
}

}  // namespace zandoric::roles
