#include "cmd/zandoric-ui/bridge/archives.h"

#include "platform/stat.h"

#include <algorithm>
#include <filesystem>
#include <map>
#include <unordered_set>

#include "app/archive_fields.h"
#include "app/preview_fields.h"
#include "app/probe.h"
#include "base/json_out.h"
#include "base/log.h"
#include "base/path.h"
#include "base/unicode.h"
#include "cmd/zandoric-ui/bridge/render.h"
#include "cmd/zandoric-ui/bridge/rows.h"
#include "fsops/record_fields.h"
#include "store/summary_fields.h"

namespace zandoric::ui::bridge {

namespace {

// The file name as std::filesystem::path gives it here: the text after the last slash, empty
// after a trailing one.
std::string_view fileNameIn(std::string_view path) {
  const size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

constexpr int64_t kHistoryRuns = 200;

// A folder of many paths is looked at in two pieces on two slots, which halves the wait for
// a long list; a piece is never shorter than this.
constexpr size_t kLookPiece = 16;

constexpr std::string_view kPartListEnding = ".parts.json";

}  // namespace

Json CopyReportView(const app::CopyReport& c) { return app::FieldsJson(c, Front::kPage); }

Json ArchiveExcludedView(const app::ArchiveExclusion& e) { return app::FieldsJson(e, Front::kPage); }

Json ArchiveResultViews(const app::ArchiveBatch& b) { return app::ArchiveRowsJson(b); }

Json ArchiveManifestView(const fsops::ManifestDetails& m) { return FieldsJson(m, Front::kPage); }

Json PartsPreviewView(const app::PartsPreviewBatch& b) { return app::FieldsJson(b, Front::kPage); }

Json ArchiveFolderView(const app::ArchiveFolderReport& r) { return app::FieldsJson(r, Front::kPage); }

Json ImportReportView(const app::ImportReport& r) { return app::FieldsJson(r, Front::kPage); }

Json RestoreResultView(const fsops::RestoreResult& r) { return FieldsJson(r, Front::kPage); }

Json ArchiveTargetCheckView(const app::ArchiveTargetCheck& c) { return app::ToJson(c); }

std::string archivePathKey(std::string_view path) {
  const std::string p = TrimSpace(path);
  if (p.empty()) return "";
  return CleanPath(p);
}

ArchiveLooks::ArchiveLooks(const Context& ctx, const std::vector<std::string>& paths) : ctx_(ctx), size_(paths.size()) {
  // The paths of each folder (the text before the last slash), in the order given: one
  // bounded look per folder, or per piece of a long one.
  std::map<std::string, size_t, std::less<>> index;
  std::vector<Folder> folders;
  for (size_t i = 0; i < paths.size(); ++i) {
    std::string p = TrimSpace(paths[i]);
    if (p.empty()) continue;
    const size_t slash = p.rfind('/');
    const std::string_view folder = std::string_view(p).substr(0, slash == std::string::npos ? 0 : slash);
    auto it = index.find(folder);
    if (it == index.end()) {
      it = index.emplace(std::string(folder), folders.size()).first;
      folders.emplace_back();
      folders.back().group = folders.size() - 1;
    }
    folders[it->second].rows.push_back(i);
    folders[it->second].paths.push_back(std::move(p));
  }
  for (Folder& f : folders) {
    const size_t n = f.paths.size();
    if (n < 2 * kLookPiece) {
      folders_.push_back(std::move(f));
      continue;
    }
    const size_t half = n / 2;
    Folder second;
    second.group = f.group;
    second.rows.assign(f.rows.begin() + half, f.rows.end());
    second.paths.assign(std::make_move_iterator(f.paths.begin() + half), std::make_move_iterator(f.paths.end()));
    f.rows.resize(half);
    f.paths.resize(half);
    folders_.push_back(std::move(f));
    folders_.push_back(std::move(second));
  }
  for (Folder& f : folders_) {
    app::StatAllStarted looks(f.paths);
    if (looks.Started()) f.started.emplace(std::move(looks));
  }
}

std::vector<bool> ArchiveLooks::Finish() {
  std::vector<bool> out(size_, false);
  // The pieces of one folder share one bound: a dead mount costs it once.
  size_t group = SIZE_MAX;
  auto giveUp = std::chrono::steady_clock::now();
  for (Folder& f : folders_) {
    if (f.group != group) {
      group = f.group;
      giveUp = std::chrono::steady_clock::now() + probeBound(ctx_);
    }
    const auto left =
        std::max<std::chrono::nanoseconds>(giveUp - std::chrono::steady_clock::now(), std::chrono::nanoseconds::zero());
    auto st = f.started ? f.started->Wait(left) : app::statAllWaitingForSlot(ctx_, f.paths, giveUp);
    if (!st) continue;
    for (size_t k = 0; k < f.rows.size(); ++k) out[f.rows[k]] = (*st)[k] && !S_ISDIR((*st)[k]->st_mode);
  }
  return out;
}

std::vector<bool> archiveFilesExist(const Context& ctx, const std::vector<std::string>& paths) {
  return ArchiveLooks(ctx, paths).Finish();
}

bool archiveFileExists(const Context& ctx, std::string_view path) {
  return archiveFilesExist(ctx, {std::string(path)}).front();
}

namespace {

// The display name within the run's own texts.
std::string_view displayNameIn(const store::ArchiveRunSummary& r) {
  if (r.parts < 2) return fileNameIn(r.archive_path);
  std::string_view name = fileNameIn(r.manifest_path);
  if (name.ends_with(kPartListEnding)) name.remove_suffix(kPartListEnding.size());
  return name;
}

}  // namespace

std::string ArchiveDisplayName(const store::ArchiveRunSummary& r) { return std::string(displayNameIn(r)); }

void WriteArchiveRun(JsonWriter& w, const store::ArchiveRunSummary& r, const std::string& created_at, bool file_exists,
                     const std::string& checked_at) {
  TextOut o{w};
  store::Fields(o, r, Front::kPage, store::RunLook{created_at, displayNameIn(r), file_exists, checked_at});
}

void WriteArchiveRunView(JsonWriter& w, const store::ArchiveRunSummary& r, const std::string& created_at,
                         bool file_exists, const std::string& checked_at) {
  w.BeginObject();
  WriteArchiveRun(w, r, created_at, file_exists, checked_at);
  w.Key("copies").Int(r.copies);
  w.Key("pending_copies").Int(r.pending_copies);
  w.EndObject();
}

Result<Reply> Archives(const Context& ctx, const app::App& a, std::string_view project) {
  const Logger log = a.Core().Log();
  // The quiet import records what the folder holds that the catalogue lacks.
  std::string folder;
  std::vector<fsops::InventoryFile> foreign;
  // The files the scan just found there: a run's archive among them needs no look of its own.
  std::set<std::string, std::less<>> scanned;
  bool listed = false;
  {
    auto [report, st] = a.History().SyncArchiveHistory(ctx, project, app::ArchiveFolderOptions{});
    if (!st) {
      log.Warn("archive history sync", {Attr("error", st.error())});
    } else if (!report.path.empty()) {
      folder = report.path;
      foreign = std::move(report.inventory.foreign);
      listed = true;
      for (const auto& set : report.inventory.ours)
        for (const auto& p : set.archive_paths) scanned.insert(archivePathKey(p));
    }
  }
  Z_ASSIGN_OR_RETURN(auto runs, a.History().ListArchives(ctx, project, kHistoryRuns));
  const std::string checked = LocalTime(a.Core().Now());

  // A row is a run or a foreign file; the rows are ordered, then written.
  struct Row {
    Time at;
    size_t index;  // into runs, or into foreign
    bool foreign;
    std::string id;    // a foreign file's: "foreign:" and its path in the folder
    std::string path;  // a foreign file's
  };
  std::vector<Row> rows;
  rows.reserve(runs.size() + foreign.size());
  std::unordered_set<std::string> keys;
  keys.reserve(2 * runs.size());
  // Looks only for the archives the scan did not just find, started before the rows are
  // gathered.
  std::vector<std::string> runKeys;
  runKeys.reserve(runs.size());
  std::vector<std::string> unseen;
  std::vector<size_t> unseenRow;
  for (size_t i = 0; i < runs.size(); ++i) {
    runKeys.push_back(archivePathKey(runs[i].archive_path));
    if (runKeys.back().empty() || !scanned.contains(runKeys.back())) {
      unseen.push_back(runs[i].archive_path);
      unseenRow.push_back(i);
    }
  }
  ArchiveLooks looks(ctx, unseen);
  std::vector<bool> exists(runs.size());
  for (size_t i = 0; i < runs.size(); ++i) {
    const auto& r = runs[i];
    std::string& key = runKeys[i];
    if (std::string k = archivePathKey(r.manifest_path); !k.empty()) keys.insert(std::move(k));
    rows.push_back({r.created_at, i, false, {}, {}});
    exists[i] = !key.empty();
    if (!key.empty()) keys.insert(std::move(key));
  }
  // Taken before the folder's own scan, which needs the probe pool's slots.
  const auto found = looks.Finish();
  for (size_t k = 0; k < unseenRow.size(); ++k) exists[unseenRow[k]] = found[k];
  if (!listed) {
    auto scan = a.Archives().ArchiveFolder(ctx, project, app::ArchiveFolderOptions{});
    if (!scan) {
      log.Warn("archive foreign files", {Attr("error", scan.error())});
    } else {
      folder = scan->path;
      foreign = std::move(scan->inventory.foreign);
    }
  }
  for (size_t i = 0; i < foreign.size(); ++i) {
    auto& f = foreign[i];
    std::string path = folder.ends_with('/') ? folder + f.rel_path : folder + "/" + f.rel_path;
    if (keys.contains(archivePathKey(path))) continue;
    std::string rel = std::move(f.rel_path);
    std::replace(rel.begin(), rel.end(), '\\', '/');
    rows.push_back({f.modified, i, true, "foreign:" + rel, std::move(path)});
  }
  // Ordered by the instants the rendered times name (whole seconds), then by run id.
  auto idOf = [&](const Row& r) -> const std::string& { return r.foreign ? r.id : runs[r.index].run_id; };
  std::vector<size_t> order(rows.size());
  for (size_t i = 0; i < rows.size(); ++i) {
    order[i] = i;
    rows[i].at = rows[i].at.Truncate(std::chrono::seconds(1));
  }
  std::stable_sort(order.begin(), order.end(), [&](size_t i, size_t j) {
    const Row& x = rows[i];
    const Row& y = rows[j];
    if (x.at != y.at) return x.at > y.at;
    return idOf(x) > idOf(y);
  });
  // About a row's length, with room for the envelope around the list.
  JsonWriter w(rows.size() * 640 + 64);
  TextOut o{w};
  w.BeginArray();
  for (size_t i : order) {
    const Row& row = rows[i];
    if (!row.foreign) {
      const auto& r = runs[row.index];
      WriteArchiveRunView(w, r, LocalTime(r.created_at), exists[row.index], checked);
      continue;
    }
    const auto& f = foreign[row.index];
    w.BeginObject();
    o.put("run_id", row.id);
    o.put("folder", f.name);
    o.put("foreign", true);
    o.put("created_at", LocalTime(f.modified));
    o.put("status", "foreign");
    o.put("level", "");
    o.put("parts", 0);
    o.put("files", 0);
    o.put("size_bytes", f.size_bytes);
    o.put("archive", f.name);
    o.put("archive_path", row.path);
    o.put("file_exists", true);
    o.put("file_checked_at", checked);
    o.put("note", "внешний файл");
    o.put("copies", 0);
    o.put("pending_copies", 0);
    w.EndObject();
  }
  w.EndArray();
  return Reply::Text(w.Take());
}

}  // namespace zandoric::ui::bridge
