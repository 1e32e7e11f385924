// Retention of this machine's hub inbox: received delivery folders removed by count and age,
// only once their run and its files are here.

#include <algorithm>
#include <cerrno>
#include <chrono>

#include "app/hub.h"
#include "app/internal/history.h"
#include "app/internal/hub.h"
#include "app/internal/journal_hooks.h"
#include "app/internal/probe.h"
#include "base/json.h"
#include "base/unicode.h"
#include "platform/dirfd.h"
#include "platform/fs.h"
#include "platform/sys.h"

namespace zandoric::app {

namespace {

// Picks the received delivery folders in this machine's hub inbox that the project's retention
// rule lets go, and removes them when asked. Inspection and cleanup resolve the project and then
// share cleanupHubInbox, where one flag decides whether the chosen folders are only reported. Each
// candidate passes readHubDelivered first, and the folders accepted there are sorted newest first
// and judged by position and age. The device and inode noted at examination are compared again
// right before removal, so both steps work from the same open inbox descriptor.
constexpr int64_t kMaxKeep = 1000;
constexpr int64_t kMaxDays = 3650;

// With both limits set a delivery must be past both. For keep 4 and days 30, index 3 aged 30 days
// stays and index 4 aged 40 goes. j counts from 0 at the newest, so j >= keep spares the first
// keep entries. With both at zero nothing is eligible.
bool eligible(int64_t j, int64_t age, int64_t keep, int64_t days) {
  if (keep > 0 && days > 0) return j >= keep && age >= days;
  if (keep > 0) return j >= keep;
  if (days > 0) return age >= days;
  return false;
}

}  // namespace

Status validateHubRetention(bool enabled, int64_t keep, int64_t days) {
  if (keep < 0 || keep > kMaxKeep) {
    return std::unexpected(Errorf("hub: «хранить последних» должно быть от 0 до {}", kMaxKeep));
  }
  if (days < 0 || days > kMaxDays) {
    return std::unexpected(Errorf("hub: срок хранения должен быть от 0 до {} дней", kMaxDays));
  }
  // Two zeros are accepted only while the rule is disabled, since eligible() would then never
  // choose a folder.
  if (enabled && keep == 0 && days == 0) {
    return std::unexpected(Error("hub: для включённой очистки задайте количество или срок"));
  }
  return Ok();
}

// Sums the sizes of regular files with an explicit stack of open folders instead of recursion.
// Subfolders that cannot be opened and files that cannot be examined are left out of the sum,
// while a folder that cannot be listed fails the whole call.
Result<int64_t> directorySize(int fd, const std::filesystem::path& folder) {
  struct Level {
    platform::Fd fd;
    std::filesystem::path shown;
  };
  std::vector<Level> todo;
  // The stack takes a duplicate, so the caller's descriptor is not handed over and remains usable
  // for the caller's own work.
  platform::Fd first = platform::sys::Dup(fd);
  if (!first.valid()) return std::unexpected(platform::ErrnoError("open", folder, errno));
  todo.push_back({std::move(first), folder});
  int64_t total = 0;
  while (!todo.empty()) {
    Level l = std::move(todo.back());
    todo.pop_back();
    Z_ASSIGN_OR_RETURN(auto entries, platform::ListDirAt(l.fd.get(), ".", l.shown, {}));
    for (const auto& e : entries) {
      if (e.type == platform::EntryType::kDir) {
        // O_NOFOLLOW makes the open fail when the listed folder has since become a link, which
        // keeps the walk inside the delivery.
        platform::Fd sub = platform::sys::OpenAt(l.fd.get(), e.name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (sub.valid()) todo.push_back({std::move(sub), l.shown / e.name});
        continue;
      }
      if (e.type != platform::EntryType::kFile) continue;
      auto st = platform::LstatAt(l.fd.get(), e.name, l.shown, e.name);
      if (!st || !S_ISREG(st->st_mode)) continue;
      // Sizes come from files others can write, so the sum is checked instead of being left to
      // signed overflow.
      if (__builtin_add_overflow(total, static_cast<int64_t>(st->st_size), &total)) {
        return std::unexpected(Errorf("{}: размер слишком велик", folder.string()));
      }
    }
  }
  return total;
}

Status requireRegularFile(const std::filesystem::path& path) {
  struct stat st {};
  if (platform::sys::Stat(path, &st) != 0) return std::unexpected(platform::ErrnoError("stat", path, errno));
  if (!S_ISREG(st.st_mode)) return std::unexpected(Error("файл не является обычным"));
  return Ok();
}

// Counts full 24-hour periods rounded down: 29 days and 23 hours are 719 hours, and 719 / 24 gives
// 29. A time in the future counts as age 0, so an age limit does not remove such a delivery.
int64_t wholeDaysSince(const Time& from, const Time& now) {
  const auto elapsed = now.Sub(from);
  if (elapsed.count() <= 0) return 0;
  return std::chrono::duration_cast<std::chrono::hours>(elapsed).count() / 24;
}

Result<domain::HubRetention> Hub::HubRetention(const Context& ctx, std::string_view ref) const {
  Z_ASSIGN_OR_RETURN(auto project, resolveHubProject(core, ctx, ref));
  return project.hub_retention;
}

Result<domain::Project> Hub::SetHubRetention(const Context& ctx, std::string_view ref,
                                             const domain::HubRetention& rule) const {
  // The rule is checked before the project is looked up or stored, so a refused rule leaves the
  // stored one as it was.
  Z_RETURN_IF_ERROR(validateHubRetention(rule.enabled, rule.keep, rule.days));
  Z_ASSIGN_OR_RETURN(auto project, resolveHubProject(core, ctx, ref));
  Z_RETURN_IF_ERROR(core.Store.SetProjectHubRetention(ctx, project.id, rule));
  project.hub_retention = rule;
  return project;
}

Result<HubCleanupReport> Hub::InspectHubInbox(const Context& ctx, std::string_view ref) const {
  Z_ASSIGN_OR_RETURN(auto project, resolveHubProject(core, ctx, ref));
  return cleanupHubInbox(core, ctx, false, project);
}

Result<HubCleanupReport> Hub::CleanupHubInbox(const Context& ctx, std::string_view ref) const {
  const auto started = std::chrono::steady_clock::now();
  // The work runs in a lambda so that an early return from the macros ends only the lambda, and
  // the journal event below is recorded for failures too.
  auto out = [&]() -> Result<HubCleanupReport> {
    Z_ASSIGN_OR_RETURN(auto project, resolveHubProject(core, ctx, ref));
    return cleanupHubInbox(core, ctx, true, project);
  }();
  journal::Event ev;
  ev.action = "hub_clean";
  // Without a resolved project the event still needs a name, so it carries the reference the
  // caller gave.
  ev.project = out && !out->project.title.empty() ? out->project.title : std::string(ref);
  if (out) ev.project_id = out->project.id;
  ev.result = journalResult(out);
  ev.error = journalError(out);
  ev.duration_ms = journalDuration(started);
  ev.numbers = {{"removed", out ? out->removed : 0},
                {"failed", out ? out->failed : 0},
                {"kept", out ? out->kept : 0},
                {"freed_bytes", out ? out->freed_bytes : 0}};
  core.Record(std::move(ev));
  return out;
}

// Returns an error only when the inbox itself cannot be opened or listed. Trouble with a single
// folder is counted in the report and the loop goes on.
Result<HubCleanupReport> cleanupHubInbox(const Core& core, const Context& ctx, bool remove,
                                         const domain::Project& project) {
  HubCleanupReport report;
  report.project = project;
  const auto inbox = hubInboxDir(project, core.DisplayName());
  // The inbox is opened once; each delivery folder is examined and removed relative to it.
  auto inboxDir = openHubInbox(project, core.DisplayName());
  if (!inboxDir) return std::unexpected(inboxDir.error());
  // Success without a descriptor means there is no inbox to look at, and the report stays at zero
  // counts.
  if (!*inboxDir) return report;
  const int inboxfd = (*inboxDir)->get();
  auto entries = readDirBoundedAt(inboxfd, inbox, kResourceProbeBound);
  if (!entries) return std::unexpected(entries.error());
  std::vector<hubDelivered> delivered;
  for (const auto& e : *entries) {
    // A link is no delivery folder: removing through it would reach outside the inbox.
    if (e.type != platform::EntryType::kDir) continue;
    // Folders with the marker are copies still being staged by a sender. They are counted apart
    // and stay out of scanned, so scanned equals pending plus skipped plus delivered.
    if (e.name.find(kHubPartMarker) != std::string::npos) {
      ++report.partial;
      continue;
    }
    ++report.scanned;
    auto d = readHubDelivered(core, ctx, inboxfd, inbox, e.name, project);
    if (!d) {
      // Pending is the ordinary state before a pull has finished, so it gives no warning. Other
      // refusals do, and the folder is left in place.
      if (IsError(d.error(), kErrHubDeliveryPending)) {
        ++report.pending;
      } else {
        ++report.skipped;
        report.warnings.push_back(e.name + ": " + d.error().Text());
      }
      continue;
    }
    delivered.push_back(std::move(*d));
    ++report.delivered;
  }
  // Newest first, because eligible() reads the index as a rank. Equal times fall back to the
  // smaller run id first, which gives an inspection and a later cleanup the same order.
  std::stable_sort(delivered.begin(), delivered.end(), [](const auto& a, const auto& b) {
    if (a.done_at != b.done_at) return b.done_at < a.done_at;
    return a.run_id < b.run_id;
  });
  const auto& rule = project.hub_retention;
  for (size_t j = 0; j < delivered.size(); ++j) {
    const auto& d = delivered[j];
    if (!rule.enabled || !eligible(static_cast<int64_t>(j), d.age_days, rule.keep, rule.days)) {
      ++report.kept;
      continue;
    }
    ++report.eligible;
    report.eligible_bytes += d.size_bytes;
    // The item starts as "remove" and keeps that status in an inspection. Only an actual removal
    // attempt turns it into "removed" or "failed".
    HubCleanupItem item{d.run_id, d.folder.string(), d.done_at, d.age_days, d.size_bytes, "remove", ""};
    if (remove) {
      hubStepForTest("clean-examined", d.folder);
      // Only the folder examined goes: another put under its name meanwhile is left alone,
      // and whatever the name holds is reached below the inbox only.
      struct stat now {};
      Status st = Ok();
      if (platform::sys::FstatAt(inboxfd, d.run_id, &now, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISDIR(now.st_mode) ||
          now.st_dev != d.dev || now.st_ino != d.ino) {
        st = std::unexpected(Errorf("hub: папка доставки подменена: {}", d.folder.string()));
      } else {
        st = platform::RemoveAllAt(inboxfd, d.run_id, d.folder);
      }
      if (st) {
        item.status = "removed";
        ++report.removed;
        report.freed_bytes += d.size_bytes;
      } else {
        item.status = "failed";
        item.error = st.error().Text();
        ++report.failed;
      }
    }
    report.items.push_back(std::move(item));
  }
  return report;
}

// Accepts a folder only after checks in a fixed order: the name, done.json, delivery.json, the run
// in the local catalogue, and the local archive and manifest. The hub's own documents are not
// enough, because the folder may go only when this machine holds the data itself.
Result<hubDelivered> readHubDelivered(const Core& core, const Context& ctx, int inboxfd,
                                      const std::filesystem::path& inbox, std::string_view name,
                                      const domain::Project& project) {
  auto fail = [](std::string text) { return std::unexpected(Error(std::move(text))); };
  if (!validRunID(name)) return fail("некорректный run id");
  const auto folder = inbox / std::string(name);
  auto opened = openHubDir(inboxfd, std::string(name), folder, false);
  if (!opened) {
    if (IsError(opened.error(), platform::kErrNotDir)) return fail("папка доставки не является каталогом");
    return std::unexpected(opened.error());
  }
  const int dirfd = opened->get();
  struct stat st {};
  // The identity is taken from the open descriptor, so it belongs to the folder whose documents
  // are read below, whatever its name leads to later.
  if (platform::sys::Fstat(dirfd, &st) != 0) return std::unexpected(platform::ErrnoError("stat", folder, errno));

  HubDeliveryDone done;
  if (auto r = readHubJSONAt(dirfd, std::string(kHubDoneFile), folder / kHubDoneFile, done, kHubDeliveryCap); !r) {
    // A missing done.json is reported as the distinct pending error, which the caller counts
    // without a warning. An unreadable one is a plain failure.
    if (IsError(r.error(), platform::kErrNotExist)) return std::unexpected(kErrHubDeliveryPending);
    return std::unexpected(Wrap("done.json: ", r.error()));
  }
  if (done.schema != kHubDeliverySchema || done.status != "done" || done.at.IsZero()) {
    return fail("done.json: некорректное состояние");
  }
  HubDelivery d;
  if (auto r = readHubJSONAt(dirfd, std::string(kHubDeliveryFile), folder / kHubDeliveryFile, d, kHubDeliveryCap); !r) {
    return std::unexpected(Wrap("delivery.json: ", r.error()));
  }
  // The run id inside must equal the folder name, since the catalogue is asked with the one and
  // the removal uses the other. The machine name is compared without regard to letter case.
  if (d.schema != kHubDeliverySchema || d.project_key != hubProjectKey(project) || d.run_id != name ||
      !EqualFold(d.target_machine, core.DisplayName())) {
    return fail("delivery.json: доставка не принадлежит этой машине или проекту");
  }
  if (!validDeliveryName(d.archive_name) || !validDeliveryName(d.manifest_name)) {
    return fail("delivery.json: некорректные имена файлов");
  }
  auto run = core.Store.ArchiveRunByID(ctx, d.run_id);
  if (!run) return std::unexpected(Wrap("история архива: ", run.error()));
  if (!*run || (*run)->project_id != project.id || (*run)->status != "ok") {
    return fail("локальный архив отсутствует в истории");
  }
  if (TrimSpace((*run)->archive_path).empty() || TrimSpace((*run)->manifest_path).empty()) {
    return fail("локальный архив не привязан к файлам");
  }
  // A catalogue row can outlive its files, so both are looked up on disk now; otherwise the hub
  // copy could go after the local one was lost.
  if (auto r = requireRegularFile((*run)->archive_path); !r)
    return std::unexpected(Wrap("локальный архив: ", r.error()));
  if (auto r = requireRegularFile((*run)->manifest_path); !r) {
    return std::unexpected(Wrap("локальный манифест: ", r.error()));
  }
  hubDelivered out;
  out.run_id = std::string(name);
  out.folder = folder;
  out.done_at = done.at;
  out.age_days = wholeDaysSince(done.at, core.Now());
  out.dev = st.st_dev;
  out.ino = st.st_ino;
  auto size = directorySize(dirfd, folder);
  // If the folder cannot be measured, the size declared in delivery.json stands in, so the byte
  // totals are then the sender's figure.
  out.size_bytes = size ? *size : d.size_bytes;
  return out;
}

}  // namespace zandoric::app
