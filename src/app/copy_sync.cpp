
/*
 * Queues copies of a project's successful archives for its storages, sends them and reports where
 * they stand. Enqueueing writes a pending row for each pair of run and storage that needs one.
 * Sending reads those rows back, drops the ones whose archive is gone, and passes the rest one by
 * one to retryCopyWithProgress, which checks the target, copies and stores the outcome. The rows
 * in the store are the state these steps share; a lock file keeps two processes off the same copy.
 * Enqueueing and sending also record a journal event on success and on failure.
 */
#include <chrono>
#include <cstdint>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "app/distribution.h"
#include "app/internal/archive.h"
#include "app/internal/distribution.h"
#include "app/internal/journal_hooks.h"
#include "app/internal/probe.h"
#include "app/internal/workspaces.h"
#include "base/quote.h"
#include "base/unicode.h"
#include "platform/fs.h"
#include "platform/sys.h"
#include "singleinstance/singleinstance.h"

namespace zandoric::app {
namespace {

namespace fs = std::filesystem;

// Also roughly how long a cancelled wait for the lock can go unnoticed.
constexpr auto kCopyLockPoll = std::chrono::milliseconds(100);

// A byte of copies.lock per copy id (FNV-1a), so that two processes sending the same copy
// take turns while different copies go on side by side. Collisions only serialise.
off_t copyLockOffset(std::string_view id) {
  uint64_t h = 1469598103934665603ULL;
  for (unsigned char c : id) {
    h ^= c;
    h *= 1099511628211ULL;
  }
  // The remainder stays below 2^40, so the offset is not negative in a 64-bit off_t. A range lock
  // may lie past the end of the file, so nothing has to be written there.
  return static_cast<off_t>(h % (uint64_t{1} << 40));
}

// Held from the target check to the status write of one copy. A folder or file that cannot
// be opened leaves the copy unguarded (logged): the copier itself never overwrites, so the
// worst case is the doubled work this lock saves.
class CopyLock {
 public:
  // Gives a held lock, an object without a descriptor when locking is not possible, or an error
  // when the context ends during the wait. Callers therefore treat an error as a stop and go on in
  // the other two cases.
  static Result<CopyLock> Take(const Context& ctx, std::string_view copy_id, const zandoric::Logger& log) {
    CopyLock l;
    auto dir = singleinstance::LockDir();
    if (!dir) {
      log.Warn("copy lock", {Attr("copy", std::string(copy_id)), Attr("error", dir.error())});
      return l;
    }
    const fs::path p = *dir / "copies.lock";
    // O_CLOEXEC keeps a program started meanwhile from inheriting the descriptor and holding the
    // lock on. O_NOFOLLOW refuses a symbolic link in place of the file.
    platform::Fd fd = platform::sys::Open(p, O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0600);
    if (!fd.valid()) {
      log.Warn("copy lock",
               {Attr("copy", std::string(copy_id)), Attr("error", platform::ErrnoError("open", p, errno))});
      return l;
    }
    l.fd_ = std::move(fd);
    const off_t at = copyLockOffset(copy_id);
    for (;;) {
      auto got = platform::TryLockRange(l.fd_.get(), at, 1);
      if (!got) {
        log.Warn("copy lock", {Attr("copy", std::string(copy_id)), Attr("error", got.error())});
        l.fd_ = platform::Fd();
        return l;
      }
      if (*got) return l;
      // Looked at after a failed attempt, so a free lock is taken at once even if the context has
      // already ended.
      if (auto e = ctx.Err()) return std::unexpected(*e);
      std::this_thread::sleep_for(kCopyLockPoll);
    }
  }

 private:
  platform::Fd fd_;  // closing the description drops its lock
};

// Other values mean that the kind of volume is not known, which the caller does not take as a sign
// of a changed disk.
bool isKind(std::string_view k) { return k == "local" || k == "removable" || k == "network"; }

// Keeps the order of first mention: b, a, b gives b, a. Warnings then follow the caller's order
// and appear once per id.
std::vector<std::string> distinct(const std::vector<std::string>& ids) {
  std::vector<std::string> out;
  std::set<std::string> seen;
  for (const std::string& id : ids) {
    if (seen.insert(id).second) out.push_back(id);
  }
  return out;
}

}  // namespace

// A parent that turns out to be a file proves as surely as a missing entry that the path does not
// exist. Refused access and a timeout prove nothing and are not counted.
bool isNotExist(const Error& err) { return IsError(err, platform::kErrNotExist) || IsError(err, platform::kErrNotDir); }

std::vector<store::PendingCopySummary> filterPendingCopies(std::vector<store::PendingCopySummary> queue,
                                                           const std::vector<std::string>& run_ids,
                                                           const std::vector<std::string>& storage_ids) {
  // An empty list sets no limit, and two filled lists must both match. Runs {r1} with no storages
  // keeps r1's copies for every storage; adding storage s1 keeps just that pair.
  if (run_ids.empty() && storage_ids.empty()) return queue;
  const std::set<std::string> runs(run_ids.begin(), run_ids.end());
  const std::set<std::string> storages(storage_ids.begin(), storage_ids.end());
  std::vector<store::PendingCopySummary> out;
  for (auto& e : queue) {
    if (!runs.empty() && !runs.contains(e.run_id)) continue;
    if (!storages.empty() && !storages.contains(e.storage_id)) continue;
    out.push_back(std::move(e));
  }
  return out;
}

std::string storageDisconnectedText(std::string_view path) { return fmt::format("хранилище не подключено: {}", path); }

// ---- Backfill ----

Reported<EnqueueCopiesReport> Distribution::EnqueueCopiesForRuns(const Context& ctx, std::string_view ref,
                                                                 const EnqueueCopiesOptions& opts) const {
  const auto started = std::chrono::steady_clock::now();
  EnqueueCopiesReport rep;
  // The exits go through here, so a failed call is journalled too, with the counts reached so far.
  auto finish = [&](Status st) -> std::pair<EnqueueCopiesReport, Status> {
    journal::Event ev;
    ev.action = "copies_enqueue";
    ev.project = std::string(ref);
    ev.result = st ? "ok" : "error";
    if (!st) ev.error = st.error().Text();
    ev.duration_ms = journalDuration(started);
    ev.numbers = {{"runs", rep.runs},       {"storages", rep.storages},
                  {"queued", rep.queued},   {"existing", rep.existing},
                  {"skipped", rep.skipped}, {"warnings", static_cast<int64_t>(rep.warnings.size())}};
    core.Record(std::move(ev));
    return {rep, std::move(st)};
  };
  // For failures before the first row is written: the report is emptied because nothing was
  // queued. Once rows are being written, errors go to finish directly and keep their counts.
  auto fail = [&](Error e) {
    rep = {};
    return finish(std::unexpected(std::move(e)));
  };

  auto found = resolveExisting(core, ctx, ref);
  if (!found) return fail(found.error());
  const std::string& pid = found->project.id;

  // The runs.
  std::vector<domain::ArchiveRun> runs;
  std::vector<std::string> warnings;
  // Without ids all successful runs are taken. Named runs are checked one by one, and an unfit one
  // becomes a warning so that the others still go through; a store error ends the call.
  if (opts.RunIDs.empty()) {
    auto all = core.Store.SuccessfulRunsForProject(ctx, pid);
    if (!all) return fail(all.error());
    runs = std::move(*all);
  } else {
    for (const std::string& id : distinct(opts.RunIDs)) {
      auto r = core.Store.ArchiveRunByID(ctx, id);
      if (!r) return fail(r.error());
      if (!*r) {
        warnings.push_back("запуск не найден: " + id);
      } else if ((*r)->project_id != pid) {
        warnings.push_back("чужой запуск: " + id);
      } else if ((*r)->status != "ok") {
        warnings.push_back("запуск не успешен: " + id);
      } else {
        runs.push_back(std::move(**r));
      }
    }
  }

  // The storages: copying follows copy_enabled alone, as in the archive job.
  auto all = core.Store.Storages(ctx, pid);
  if (!all) return fail(all.error());
  std::vector<domain::Storage> storages;
  // Without ids unsuitable storages are passed over silently, since nobody asked for them. A
  // storage named by the caller gets a warning with the reason.
  if (opts.StorageIDs.empty()) {
    for (auto& s : *all) {
      if (s.copy_enabled && !TrimSpace(s.path).empty()) storages.push_back(std::move(s));
    }
  } else {
    for (const std::string& id : distinct(opts.StorageIDs)) {
      const domain::Storage* hit = nullptr;
      for (const auto& s : *all) {
        if (s.id == id) hit = &s;
      }
      if (!hit) {
        warnings.push_back("хранилище не найдено: " + id);
      } else if (!hit->copy_enabled) {
        warnings.push_back("хранилище не копируется: " + hit->label);
      } else if (TrimSpace(hit->path).empty()) {
        warnings.push_back("у хранилища не задан путь: " + hit->label);
      } else {
        storages.push_back(*hit);
      }
    }
  }

  // Only a path known not to exist drops a run; a denied or silent volume keeps it.
  std::vector<domain::ArchiveRun> kept;
  int64_t missing = 0;
  for (auto& r : runs) {
    const std::string p = TrimSpace(r.archive_path);
    // A run without a stored path has nothing to copy and counts as missing.
    bool gone = p.empty();
    if (!gone) {
      auto st = statBounded(p, kResourceProbeBound);
      gone = !st && isNotExist(st.error());
    }
    if (gone) {
      ++missing;
    } else {
      kept.push_back(std::move(r));
    }
  }
  rep.runs = static_cast<int64_t>(kept.size());
  rep.storages = static_cast<int64_t>(storages.size());
  // The counter mixes two units: a missing archive adds one however many storages there are, and
  // below each pair already in place adds one. One missing archive and two such pairs give 3.
  rep.skipped = missing;
  rep.warnings = std::move(warnings);
  if (missing > 0) rep.warnings.push_back(fmt::format("пропущено архивов с отсутствующим файлом: {}", missing));

  // One time for the whole batch, used as both the created and the updated time of its rows.
  const Time at = core.Now();
  for (const auto& r : kept) {
    for (const auto& s : storages) {
      if (storageHoldsArchive(s.path, r)) {
        ++rep.skipped;
        continue;
      }
      // The storage's path goes into the row, and sending uses this saved destination rather than
      // looking up the storage's path again.
      domain::ArchiveCopy c{core.NewID(), r.id, s.id, s.path, "pending", 0, 0, "", 0, at, at};
      auto inserted = core.Store.RecordCopyIfMissing(ctx, c);
      if (!inserted) {
        // Rows written before the error stay queued, and the report returns with their counts.
        return finish(std::unexpected(
            WrapText(fmt::format("хранилище {}: {}", s.label, inserted.error().Text()), inserted.error())));
      }
      // False means the row was there before, so repeating a call counts such pairs as existing
      // and does not queue them twice.
      if (*inserted) {
        ++rep.queued;
      } else {
        ++rep.existing;
      }
    }
  }
  return finish(Ok());
}

// ---- One copy ----

Result<std::vector<domain::ArchiveCopy>> Distribution::ListCopies(const Context& ctx, std::string_view run_id) const {
  return core.Store.CopiesForRun(ctx, run_id);
}

Reported<CopyReport> Distribution::RetryCopy(const Context& ctx, std::string_view copy_id) const {
  return retryCopyWithProgress(core, ctx, copy_id, nullptr);
}

// Sends one copy and has three ways out. Early exits return an empty report because the copy or
// its run cannot be used. Stopped ones leave the stored row untouched, so the copy can be tried
// again once the storage answers. Decided ones write "ok" or "failed" to the row. A new check
// should choose between the last two by whether the obstacle is a passing one.
Reported<CopyReport> retryCopyWithProgress(const Core& core, const Context& ctx, std::string_view copy_id,
                                           const fsops::CopyProgressFunc& progress) {
  using Out = std::pair<CopyReport, Status>;
  auto early = [](Error e) -> Out { return {CopyReport{}, std::unexpected(std::move(e))}; };

  auto copy = core.Store.CopyByID(ctx, copy_id);
  if (!copy) return early(copy.error());
  if (!*copy) return early(Errorf("копия {} не найдена", Quote(copy_id)));
  const domain::ArchiveCopy& c = **copy;
  auto run = core.Store.ArchiveRunByID(ctx, c.run_id);
  if (!run) return early(run.error());
  if (!*run) return early(Errorf("запуск {} не найден", Quote(c.run_id)));
  const domain::ArchiveRun& r = **run;
  if (r.status != "ok") return early(Errorf("запуск {} не завершён успешно: {}", Quote(r.id), r.status));
  // The manifest is preferred as the source; the archive path stands in when none was saved.
  std::string source = TrimSpace(r.manifest_path);
  if (source.empty()) source = TrimSpace(r.archive_path);
  if (source.empty()) return early(Errorf("для запуска {} не сохранён путь архива", Quote(r.id)));

  CopyReport rep;
  rep.id = c.id;
  rep.storage_id = c.storage_id;
  rep.dest = c.dest;
  // Stays "pending" in the report of a stopped attempt, since no result is written for it.
  rep.status = "pending";
  // The outcome is stored through this context, so a cancellation during the copying does not also
  // prevent the status write.
  const Context record = WithoutCancel(ctx);
  auto stopped = [&](Error e) -> Out { return {rep, std::unexpected(std::move(e))}; };
  // A failed copy is stored with zero files and bytes whatever was passed in. The cause and an
  // error of the status write are joined, so a copy that succeeded still returns an error when its
  // status could not be saved.
  auto decide = [&](std::string status, std::string text, int64_t files, int64_t bytes,
                    std::optional<Error> cause) -> Out {
    rep.status = status;
    rep.error = status == "failed" ? text : std::string();
    rep.files = status == "failed" ? 0 : files;
    rep.size_bytes = status == "failed" ? 0 : bytes;
    auto w = core.Store.SetCopyStatus(record, c.id, rep.status, rep.error, rep.files, rep.size_bytes);
    if (auto e = Join({cause, ErrorOf(w)})) return {rep, std::unexpected(*e)};
    return {rep, Ok()};
  };

  auto located = core.Store.Project(ctx, r.project_id, core.MachineID);
  if (!located) return stopped(located.error());

  // A removable or network storage that is not mounted is an empty folder of the system
  // disk, or nothing: copying there would fill the wrong disk. A folder that holds the
  // project's sets is the storage itself, moved by the user to another volume.
  if (*located && !c.storage_id.empty()) {
    auto storages = core.Store.Storages(ctx, r.project_id);
    if (!storages) return stopped(storages.error());
    for (const auto& s : *storages) {
      // The label is taken before the filter below, so a local storage gets one in the report too.
      if (s.id == c.storage_id) rep.storage_label = s.label;
      const std::string stored = storageKind(s.kind);
      if (s.id != c.storage_id || (stored != "removable" && stored != "network")) continue;
      const std::string kind = core.VolumeKindOf(c.dest);
      // An unknown kind gives no evidence, and an unchanged one needs no further check.
      if (!isKind(kind) || kind == stored) continue;
      auto there = checkTargetForProject(core, ctx, c.dest, (*located)->project);
      // A storage saved as "network" whose path now reads "local" and holds none of the project's
      // sets is taken for an unmounted folder. With at least one matching set it is accepted, and
      // the saved kind becomes "local".
      if (!there || !there->exists || there->matched == 0) return stopped(Error(storageDisconnectedText(c.dest)));
      if (auto up = core.Store.UpdateStorageKind(ctx, s.id, kind); !up) {
        // The kind is saved for later checks, so failing to save it does not hold up this copy.
        core.Log().Warn("update storage kind", {Attr("storage", s.id), Attr("error", up.error())});
      }
    }
  }
  // A dead hard mount blocks every plain call forever; only a bounded probe may touch it.
  if (auto st = statBounded(c.dest, kResourceProbeBound); !st && IsError(st.error(), kErrResourceTimeout)) {
    return stopped(Wrap(c.dest + ": ", st.error()));
  }

  // Taken before the target check and held until the function returns, so the check, the copying
  // and the status write form one turn. A process that waited then sees what the earlier one left
  // at the target.
  auto lock = CopyLock::Take(ctx, c.id, core.Log());
  if (!lock) return stopped(lock.error());

  if (*located) {
    auto check = checkTargetForProject(core, ctx, c.dest, (*located)->project);
    if (!check) return stopped(check.error());
    rep.warnings = check->warnings;
    // Another project's archives are a lasting obstacle, so this is stored as a failure, unlike a
    // disconnected storage.
    if (check->blocked) {
      const std::string text = "папка назначения содержит архивы другого проекта";
      return decide("failed", text, 0, 0, Error(text));
    }
  }
  // Asked before copying, so a set the target's file system cannot take is refused before any data
  // is written.
  if (auto fat = checkFat32Target(core, source, c.dest)) return decide("failed", fat->Text(), 0, 0, *fat);

  auto copied = fsops::CopyArchiveSetWithProgress(ctx, source, c.dest, progress);
  // The target check's warnings stand beside the copy's own.
  auto warn = [&](const std::vector<std::string>& more) {
    rep.warnings.insert(rep.warnings.end(), more.begin(), more.end());
  };
  if (copied) {
    // Success with nothing newly written means that the whole set was there already.
    rep.already_present = copied->committed == 0;
    warn(copied->warnings);
    return decide("ok", "", copied->files, copied->size_bytes, std::nullopt);
  }
  // A copy error alone does not decide the outcome: if the destination verifies as a complete set,
  // the copy is stored as ok and the error is dropped.
  auto verified = fsops::VerifyCopySet(ctx, source, c.dest);
  if (verified) {
    rep.already_present = true;
    warn(verified->warnings);
    return decide("ok", "", verified->files, verified->size_bytes, std::nullopt);
  }
  // The copier's error is reported, not the verification's, because it names the original cause.
  return decide("failed", copied.error().Text(), 0, 0, copied.error());
}

// ---- The queue ----

Result<std::vector<store::PendingCopySummary>> pruneMissingCopies(const Core& core, const Context& ctx,
                                                                  std::vector<store::PendingCopySummary> queue) {
  // Drops the queue rows whose archive no longer exists, from the store as well as from the
  // result. An archive that cannot be reached for another reason stays queued, so an unplugged
  // disk that reports such an error does not empty the queue.
  std::vector<store::PendingCopySummary> kept;
  for (auto& e : queue) {
    bool gone = TrimSpace(e.archive_path).empty();
    if (!gone) {
      auto st = statBounded(e.archive_path, kResourceProbeBound);
      gone = !st && isNotExist(st.error());
    }
    if (gone) {
      // An error ends the pass, but rows deleted before it stay deleted.
      Z_RETURN_IF_ERROR(core.Store.DeleteCopy(ctx, e.copy_id));
      continue;
    }
    kept.push_back(std::move(e));
  }
  return kept;
}

Result<std::vector<store::PendingCopySummary>> Distribution::ListPendingCopies(const Context& ctx,
                                                                               std::string_view ref) const {
  Z_ASSIGN_OR_RETURN(auto found, resolveExisting(core, ctx, ref));
  Z_ASSIGN_OR_RETURN(auto queue, core.Store.PendingCopiesForProject(ctx, found.project.id));
  // Listing can therefore change the store: entries without an archive are removed on the way.
  return pruneMissingCopies(core, ctx, std::move(queue));
}

Result<CancelCopiesReport> Distribution::CancelPendingCopies(const Context& ctx, std::string_view ref) const {
  Z_ASSIGN_OR_RETURN(auto found, resolveExisting(core, ctx, ref));
  Z_ASSIGN_OR_RETURN(int64_t n, core.Store.DeletePendingCopiesForProject(ctx, found.project.id));
  return CancelCopiesReport{n};
}

Reported<SyncCopiesReport> Distribution::SyncPendingCopies(const Context& ctx, std::string_view ref) const {
  return SyncPendingCopiesWith(ctx, ref, {});
}

// Sends the queue in order and goes on past copies that fail. The returned status covers resolving
// the project, reading the queue and cancellation; single failures appear in the failed count and
// in their items, so callers must look at both.
Reported<SyncCopiesReport> Distribution::SyncPendingCopiesWith(const Context& ctx, std::string_view ref,
                                                               const SyncCopiesOptions& opts) const {
  const auto started = std::chrono::steady_clock::now();
  SyncCopiesReport rep;
  auto finish = [&](Status st) -> std::pair<SyncCopiesReport, Status> {
    journal::Event ev;
    ev.action = "copies_send";
    // Before the project is resolved, or after fail has emptied the report, the caller's reference
    // stands in for the title.
    ev.project = rep.project.title.empty() ? std::string(ref) : rep.project.title;
    ev.project_id = rep.project.id;
    auto fields = copyEventFields(rep.items);
    ev.runs = std::move(fields.runs);
    ev.destinations = std::move(fields.destinations);
    ev.result = st ? "ok" : "error";
    if (!st) ev.error = st.error().Text();
    ev.duration_ms = journalDuration(started);
    ev.numbers = {{"items", static_cast<int64_t>(rep.items.size())}, {"synced", rep.synced}, {"failed", rep.failed}};
    core.Record(std::move(ev));
    return {rep, std::move(st)};
  };
  auto fail = [&](Error e) {
    rep = {};
    return finish(std::unexpected(std::move(e)));
  };
  auto send = [&](SyncProgress p) {
    if (opts.OnProgress) opts.OnProgress(p);
  };

  auto found = resolveExisting(core, ctx, ref);
  if (!found) return fail(found.error());
  auto queue = core.Store.PendingCopiesForProject(ctx, found->project.id);
  if (!queue) return fail(queue.error());
  auto pruned = pruneMissingCopies(core, ctx, std::move(*queue));
  if (!pruned) return fail(pruned.error());
  // Filtering comes after pruning, so dead entries leave the store even when the caller asked for
  // other runs or storages.
  const auto entries = filterPendingCopies(std::move(*pruned), opts.RunIDs, opts.StorageIDs);
  const int64_t n = static_cast<int64_t>(entries.size());
  rep.project = found->project;

  int64_t done = 0;
  for (const auto& e : entries) {
    // Looked at between copies. The report keeps the items already sent, which is why this exit
    // uses finish and not fail.
    if (auto err = ctx.Err()) return finish(std::unexpected(*err));
    auto event = [&](std::string phase, int64_t at) {
      SyncProgress p;
      p.total = n;
      p.done = at;
      p.phase = std::move(phase);
      p.copy_id = e.copy_id;
      p.folder = e.folder_name;
      p.dest = e.dest;
      return p;
    };
    // Here done counts finished copies, not the current one. Two successful copies report start 0,
    // ok 1, start 1, ok 2 and then done 2, with any copy events in between.
    send(event("start", done));
    fsops::CopyProgressFunc adapter;
    // Without a listener the copier gets an empty function. The adapter refers to this round's
    // event and to done, so it must not be kept beyond the call below.
    if (opts.OnProgress) {
      adapter = [&](const fsops::CopyProgress& cp) {
        SyncProgress p = event("copy", done);
        p.bytes_done = cp.bytes_done;
        p.bytes_total = cp.bytes_total;
        send(std::move(p));
      };
    }
    auto [one, st] = retryCopyWithProgress(core, ctx, e.copy_id, adapter);
    SyncCopyItem item{e.copy_id,           e.run_id,  e.storage_id, e.folder_name,  e.dest,      one.status,
                      one.already_present, one.error, one.files,    one.size_bytes, one.warnings};
    if (!st) {
      // A stopped attempt comes back as "pending" with an error. It is shown as failed in this
      // report, though its stored row was not changed.
      item.status = "failed";
      item.error = st.error().Text();
      ++rep.failed;
    } else {
      ++rep.synced;
    }
    ++done;
    SyncProgress end = event(st ? "ok" : "failed", done);
    end.error = item.error;
    send(std::move(end));
    rep.items.push_back(std::move(item));
  }
  // Sent once after the loop, also for an empty queue, so a listener can rely on it after a normal
  // end. A cancelled or failed call returns without it.
  SyncProgress last;
  last.total = n;
  last.done = n;
  last.phase = "done";
  send(std::move(last));
  return finish(Ok());
}

// ---- The delivery overview ----

Result<DeliveryReport> Distribution::Delivery(
    const Context& ctx, std::string_view ref,
    const std::function<void(const std::vector<store::ArchiveRunSummary>&)>& runs_read) const {
  Z_ASSIGN_OR_RETURN(auto found, resolveExisting(core, ctx, ref));
  const std::string& pid = found.project.id;
  Z_ASSIGN_OR_RETURN(auto runs, core.Store.ArchiveRuns(ctx, pid, kDeliveryRuns));
  // Hands over the runs before the remaining queries and the probing of archive paths, so a caller
  // can use them early. They are moved into the report later, so the reference is good just for
  // the call.
  if (runs_read) runs_read(runs);
  std::vector<std::string> ids;
  ids.reserve(runs.size());
  for (const auto& r : runs) ids.push_back(r.run_id);
  // Copies and hub stages are read for all the runs together and matched by run id below, which
  // avoids a query per archive.
  Z_ASSIGN_OR_RETURN(auto copies, core.Store.CopiesForRuns(ctx, ids));
  Z_ASSIGN_OR_RETURN(auto stages, core.Store.HubStagesForRuns(ctx, ids));
  Z_ASSIGN_OR_RETURN(auto storages, core.Store.Storages(ctx, pid));
  Z_ASSIGN_OR_RETURN(auto queue, core.Store.PendingCopiesForProject(ctx, pid));
  Z_ASSIGN_OR_RETURN(auto pending, pruneMissingCopies(core, ctx, std::move(queue)));

  DeliveryReport rep;
  rep.project = found.project;
  for (auto& r : runs) {
    DeliveryArchive a;
    if (auto it = copies.find(r.run_id); it != copies.end()) a.copies = std::move(it->second);
    if (auto it = stages.find(r.run_id); it != stages.end()) a.hub = it->second;
    // Moved last, because both lookups above still need r.run_id. Runs without copies or a stage
    // keep the empty defaults.
    a.run = std::move(r);
    rep.archives.push_back(std::move(a));
  }
  rep.storages = std::move(storages);
  rep.pending = std::move(pending);
  return rep;
}

}  // namespace zandoric::app
