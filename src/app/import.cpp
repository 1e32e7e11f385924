
/*
 * Reads the archive sets found in a project's archive folder and records those the catalogue lacks
 * as archive runs. The inventory is taken first, then known run ids are looked up in bulk, then
 * each set passes identity, folder and manifest checks before a row is written. A set that fails a
 * check is counted and explained in a warning, while a failed inventory, a failed lookup or
 * cancellation ends the whole import. The two public entry points share one routine and differ in
 * whether the outcome goes to the journal.
 */
#include <chrono>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "app/archive_fields.h"
#include "app/history.h"
#include "app/internal/archive.h"
#include "app/internal/history.h"
#include "app/internal/journal_hooks.h"
#include "base/json.h"
#include "base/quote.h"
#include "base/unicode.h"
#include "domain/id.h"
#include "platform/file_io.h"
#include "platform/regular_file.h"
#include "platform/sys.h"

namespace zandoric::app {
namespace {

namespace fs = std::filesystem;

// Catalogue folder for sets whose manifest gives no usable folder name and matches no existing
// folder.
constexpr std::string_view kImportedFolderName = "Импортированные архивы";
constexpr std::string_view kImportBatch = "import";

// How one set ended; count() maps each value to its counter in the report.
enum class Outcome { kImported, kExisting, kSkipped };

}  // namespace

// Wrapped into both size refusals of readRegularCapped, so an oversized file stays distinguishable
// from a read failure.
const Error kErrTooLarge("файл слишком большой");

Json ToJson(const ImportReport& r) { return FieldsJson(r, Front::kCli); }

// Matches a manifest's folder name against the name or relative path, ignoring case; the first hit
// wins. A blank name is resolved only when there is no ambiguity: with one folder it gives that
// folder, with none or two it gives nothing.
std::optional<domain::ProjectFolder> folderForManifest(const std::vector<domain::ProjectFolder>& folders,
                                                       std::string_view name) {
  if (TrimSpace(name).empty()) {
    if (folders.size() == 1) return folders.front();
    return std::nullopt;
  }
  for (const auto& f : folders) {
    if (EqualFold(f.name, name) || EqualFold(f.rel_path, name)) return f;
  }
  return std::nullopt;
}

// Accepts a single path element, judged after trimming. Both slash kinds and the colon are refused
// on every platform, so "a/b", "a\b" and "C:x" fail while "note.txt" passes.
bool validDeliveryName(std::string_view name) {
  const std::string n = TrimSpace(name);
  if (n.empty() || n == "." || n == "..") return false;
  return n.find_first_of("/\\:") == std::string::npos;
}

// Accepts 8 to 64 hex digits or dashes after trimming, so a 36-character UUID passes. The dash
// positions are not checked, and surrounding blanks are tolerated; a caller that stores the id
// must compare it with its trimmed form itself.
bool validRunID(std::string_view id) {
  const std::string t = TrimSpace(id);
  if (t.size() < 8 || t.size() > 64) return false;
  for (char c : t) {
    const bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    if (!hex && c != '-') return false;
  }
  return true;
}

Result<std::string> readRegularCapped(const fs::path& path, int64_t cap) {
  Z_ASSIGN_OR_RETURN(platform::RegularFile f, platform::OpenRegular(path));
  // Refuses before reading anything; a file of exactly cap bytes is still accepted.
  if (f.st.st_size > cap) {
    return std::unexpected(WrapText(fmt::format("файл больше {} байт: {}", cap, path.string()), kErrTooLarge));
  }
  std::string out;
  char buf[64 * 1024];
  for (;;) {
    const ssize_t n = platform::sys::Read(f.fd.get(), buf, sizeof buf);
    if (n < 0) return std::unexpected(platform::ErrnoError("read", path, errno));
    if (n == 0) break;
    // The size at the open is no promise: the file may grow while it is read.
    if (static_cast<int64_t>(out.size()) + n > cap) {
      return std::unexpected(WrapText(fmt::format("файл больше {} байт: {}", cap, path.string()), kErrTooLarge));
    }
    out.append(buf, static_cast<size_t>(n));
  }
  return out;
}

// Returns the note and a warning, at most one of them non-empty; both are empty when the set names
// no note. An unreadable or oversized note yields a warning rather than an error, so it does not
// stop the set's import.
std::pair<std::string, std::string> importNote(const fs::path& archive_dir, const fsops::ArchiveFile& set) {
  if (set.note_file.empty()) return {};
  const std::string unread = set.name + ": примечание не прочитано";
  fs::path p = set.note_path;
  if (p.empty()) {
    // The name comes from a manifest written elsewhere: only a bare name beside it is read.
    if (!validDeliveryName(set.note_file)) return {"", unread};
    p = archive_dir / set.note_file;
  }
  auto text = readRegularCapped(p, kMaxImportNoteBytes);
  if (!text) return {"", unread};
  return {TrimSpace(*text), ""};
}

// Creation time by preference: the manifest's, then the modification time of the first archive
// file, then the current time. Lstat does not follow links, so a symlink gives its own time.
Time importTime(const fsops::ArchiveFile& set) {
  if (!set.created_at.IsZero()) return set.created_at;
  if (!set.archive_paths.empty()) {
    struct stat st {};
    if (platform::sys::Lstat(set.archive_paths.front(), &st) == 0) {
      return Time::FromUnix(st.st_mtim.tv_sec, st.st_mtim.tv_nsec);
    }
  }
  return Time::Now();
}

namespace {

// The row a set is attached to; created is true when this import added it, which makes the caller
// warn.
struct FolderChoice {
  domain::ProjectFolder folder;
  bool created = false;
};

}  // namespace

// The folder an own set is attached to; a folder the set names that does not exist is
// recorded as "missing" so that the run has a row to belong to.
static Result<FolderChoice> folderForImport(const Core& core, const Context& ctx, std::string_view project_id,
                                            std::vector<domain::ProjectFolder>& folders,
                                            const fsops::ArchiveFile& set) {
  if (auto f = folderForManifest(folders, set.project_folder)) return FolderChoice{*f, false};
  std::string name = TrimSpace(set.project_folder);
  if (!validDeliveryName(name)) name = kImportedFolderName;
  // Looks again because the name may now be the fallback, whose row an earlier set or import may
  // have made.
  if (auto f = folderForManifest(folders, name)) return FolderChoice{*f, false};

  domain::ProjectFolder nf;
  nf.id = core.NewID();
  nf.project_id = std::string(project_id);
  nf.rel_path = name;
  nf.name = name;
  nf.state = "missing";
  nf.markers = std::vector<std::string>{};
  nf.archive_selected = false;
  nf.last_seen = Time::Now();
  Z_RETURN_IF_ERROR(core.Store.UpsertProjectFolders(ctx, project_id, {nf}));
  // The row is read back so that the run refers to the folder as the catalogue holds it, including
  // its id.
  Z_ASSIGN_OR_RETURN(auto reread, core.Store.Folders(ctx, project_id));
  if (auto f = folderForManifest(reread, name)) {
    // The caller's list is refreshed, so a later set naming the same folder finds it instead of
    // adding another row.
    folders = std::move(reread);
    return FolderChoice{*f, true};
  }
  folders.push_back(nf);
  return FolderChoice{nf, true};
}

Reported<ImportReport> importArchives(const Core& core, const Context& ctx, std::string_view ref, bool verify,
                                      bool journal, fsops::DigestMemo* memo) {
  const auto started = std::chrono::steady_clock::now();
  ImportReport rep;
  // Every exit goes through here. The event is built before the report and status are moved out,
  // so this must be the last use of both. Without a resolved project title the event carries the
  // caller's ref.
  auto finish = [&](Status st) {
    if (journal) {
      journal::Event ev;
      ev.action = "import";
      ev.project = rep.project.title.empty() ? std::string(ref) : rep.project.title;
      ev.project_id = rep.project.id;
      ev.result = st ? "ok" : "error";
      if (!st) ev.error = st.error().Text();
      ev.duration_ms = journalDuration(started);
      ev.numbers = {{"imported", rep.imported},
                    {"existing", rep.existing},
                    {"skipped", rep.skipped},
                    {"warnings", static_cast<int64_t>(rep.warnings.size())}};
      ev.warnings = rep.warnings;
      core.Record(std::move(ev));
    }
    return std::pair{std::move(rep), std::move(st)};
  };
  auto fail = [&](Error e) { return finish(std::unexpected(std::move(e))); };

  auto folder = archiveFolderReport(core, ctx, ref, {.verify = verify}, memo);
  if (!folder) return fail(folder.error());
  rep.project = folder->project;
  rep.path = folder->path;
  rep.inventory = std::move(folder->inventory);
  rep.warnings = rep.inventory.warnings;
  // Checked after project, path and warnings are filled in, so the failed report still says which
  // folder was meant.
  if (!rep.inventory.exists) return fail(Errorf("папка архивов недоступна: {}", rep.path));

  auto folders = core.Store.Folders(ctx, rep.project.id);
  if (!folders) return fail(folders.error());

  // One query for every id the folder's sets carry: a listing of a folder that the
  // catalogue already knows costs no more than its inventory.
  std::vector<std::string> ids;
  for (const auto& set : rep.inventory.ours) {
    if (set.valid && validRunID(set.run_id)) ids.push_back(set.run_id);
  }
  auto known = core.Store.ArchiveInfoByIDs(ctx, ids);
  if (!known) return fail(known.error());
  // Feeds projectIdentityMatch: a set whose run id is already the project's counts as its own
  // whatever workspace its manifest names.
  auto own = core.Store.ProjectRunIDsAmong(ctx, rep.project.id, ids);
  if (!own) return fail(own.error());
  // The known ids are fetched once, before the loop. Two sets sharing a new run id therefore need
  // this: the first is imported, the second counted as existing.
  std::set<std::string> recorded;  // ids this import inserted

  auto count = [&](Outcome o, std::string warning) {
    switch (o) {
      case Outcome::kImported: ++rep.imported; break;
      case Outcome::kExisting: ++rep.existing; break;
      case Outcome::kSkipped: ++rep.skipped; break;
    }
    if (!warning.empty()) rep.warnings.push_back(std::move(warning));
  };

  for (const fsops::ArchiveFile& set : rep.inventory.ours) {
    if (TrimSpace(set.project_id).empty() && TrimSpace(set.workspace).empty()) {
      count(Outcome::kSkipped, set.name + ": нет project_id/workspace, пропущен");
      continue;
    }
    // Foreign and look-alike names skip the set; a name differing only in separators adds a
    // warning and goes on.
    const int cls = projectIdentityMatch(set, rep.project, *own);
    if (cls == kIdentityForeign) {
      count(Outcome::kSkipped, set.name + ": архив другого проекта (workspace " + set.workspace + ")");
      continue;
    }
    if (cls == kIdentityConfusable) {
      count(Outcome::kSkipped, set.name + ": workspace «" + set.workspace + "» и имя проекта «" + rep.project.title +
                                   "» отличаются похожими по начертанию буквами (кириллица/латиница); приведите имена "
                                   "к одному виду и перепривяжите проект (кнопка «Папка…»)");
      continue;
    }
    if (cls == kIdentitySeparator) {
      rep.warnings.push_back(set.name + ": workspace «" + set.workspace + "» отличается от имени проекта «" +
                             rep.project.title +
                             "» разделителями; приведите имена к одному виду и перепривяжите проект "
                             "(кнопка «Папка…»)");
    }
    // Settled before the manifest checks below, so a folder row and its warning can appear for a
    // set that is not imported.
    auto choice = folderForImport(core, ctx, rep.project.id, *folders, set);
    if (!choice) return fail(choice.error());
    if (choice->created) {
      rep.warnings.push_back(set.name + ": папка проекта отсутствует, создана запись «" + choice->folder.name + "»");
    }

    // importOne: the first rule that applies.
    if (!set.valid) {
      count(Outcome::kSkipped, set.name + ": архив не прошёл проверку, пропущен");
      continue;
    }
    if (TrimSpace(set.run_id).empty()) {
      count(Outcome::kSkipped, set.name + ": в манифесте нет run_id");
      continue;
    }
    // The id becomes the row's key, which later names folders (a hub inbox): it must be one
    // that this system could have made, exactly as written.
    if (!validRunID(set.run_id) || TrimSpace(set.run_id) != set.run_id) {
      count(Outcome::kSkipped, set.name + ": недопустимый run_id в манифесте, пропущен");
      continue;
    }
    // Cancellation is tested per set before its row is written; rows recorded earlier in the loop
    // stay, and the report keeps their counts.
    if (auto e = ctx.Err()) return fail(*e);
    if (known->contains(set.run_id) || recorded.contains(set.run_id)) {
      count(Outcome::kExisting, "");
      continue;
    }
    auto [note, noteWarning] = importNote(rep.path, set);
    domain::ArchiveRun run;
    run.id = set.run_id;
    run.project_id = rep.project.id;
    run.project_folder_id = choice->folder.id;
    run.batch_id = kImportBatch;
    run.status = "ok";
    // Only the first file's path is stored for a multi-part set; parts carries the number, with
    // zero or less recorded as 1.
    run.archive_path = set.archive_paths.empty() ? std::string() : set.archive_paths.front();
    run.manifest_path = set.manifest_path;
    run.size_bytes = set.size_bytes;
    run.sha256 = set.sha256;
    run.files = set.files;
    run.parts = set.parts <= 0 ? 1 : set.parts;
    run.created_at = importTime(set);
    run.note = std::move(note);
    // A failed write costs this set alone. Its id is not added to recorded, so another set with
    // the same id is still tried.
    if (auto st = core.Store.RecordArchiveRun(ctx, run); !st) {
      count(Outcome::kSkipped, set.name + ": импорт не удался: " + st.error().Text());
      continue;
    }
    recorded.insert(set.run_id);
    // A set with an unread note still counts as imported, with the warning beside it.
    count(Outcome::kImported, std::move(noteWarning));
  }
  return finish(Ok());
}

Reported<ImportReport> History::ImportArchives(const Context& ctx, std::string_view ref,
                                               const ArchiveFolderOptions& opts) const {
  return importArchives(core, ctx, ref, opts.verify, true);
}

// The same import without a journal event; the outcome is visible only in the returned report and
// status.
Reported<ImportReport> History::SyncArchiveHistory(const Context& ctx, std::string_view ref,
                                                   const ArchiveFolderOptions& opts) const {
  return importArchives(core, ctx, ref, opts.verify, false);
}

}  // namespace zandoric::app
