#include "app/backup.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <optional>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "app/attention.h"
#include "app/internal/backup.h"
#include "app/internal/journal_hooks.h"
#include "app/internal/module_values.h"
#include "base/json.h"
#include "base/quote.h"
#include "base/unicode.h"
#include "fsops/build.h"
#include "fsops/bundle.h"
#include "platform/file_io.h"
#include "platform/fs.h"
#include "platform/sys.h"
#include "platform/tree_at.h"

#ifndef ZANDORIC_VERSION
#define ZANDORIC_VERSION "0.0.0"
#endif

namespace zandoric::app {
namespace fs = std::filesystem;

const std::string_view kAppVersion = ZANDORIC_VERSION;

Json ToJson(const BackupFile& v) {
  Json j = Json::object();
  j["name"] = v.name;
  j["path"] = v.path;
  return j;
}

Json ToJson(const BackupOptions& v) {
  Json j = Json::object();
  j["prefix"] = v.prefix;
  j["keep"] = v.keep;
  if (!v.files.empty()) {
    Json files = Json::array();
    for (const BackupFile& f : v.files) files.push_back(ToJson(f));
    j["files"] = std::move(files);
  }
  return j;
}

Json ToJson(const BackupResult& v) {
  Json j = Json::object();
  j["path"] = v.path;
  j["size_bytes"] = v.size_bytes;
  j["created_at"] = FormatRFC3339Nano(v.created_at);
  j["sha256"] = v.sha256;
  j["schema_version"] = v.schema_version;
  return j;
}

Json ToJson(const BackupManifest& v) {
  Json j = Json::object();
  j["app_version"] = v.app_version;
  j["schema_version"] = v.schema_version;
  j["machine_id"] = v.machine_id;
  j["created_at"] = v.created_at;
  j["db_file"] = v.db_file;
  if (!v.config_files.empty()) j["config_files"] = v.config_files;
  j["size_bytes"] = v.size_bytes;
  j["sha256"] = v.sha256;
  return j;
}

Result<std::string> fileSHA256(const Context& ctx, const fs::path& path) {
  auto d = fsops::FileSHA256(ctx, path);
  if (!d) return std::unexpected(Wrap("бэкап: ", d.error()));
  return d;
}

namespace {

constexpr std::string_view kDBEntry = "zandoric.db";
// The scratch folder and the unfinished zip of a backup being written.
constexpr std::string_view kTempPrefix = ".backup-";
constexpr std::string_view kManifestEntry = "manifest.json";
// The name search gives up here rather than walk a folder that is full of our names.
constexpr int kMaxBackupNumber = 1000;

std::function<Time()>& testClock() {
  static std::function<Time()> clock;
  return clock;
}

Time backupNow() { return testClock() ? testClock()() : Time::Now(); }

std::function<void(std::string_view)>& stepHook() {
  static std::function<void(std::string_view)> hook;
  return hook;
}

void backupStep(std::string_view step) {
  if (const auto& hook = stepHook()) hook(step);
}

Error backupError(const Error& cause) { return Wrap("backup: ", cause); }

std::string backupFilePrefix(std::string_view raw) {
  std::string p = TrimSpace(raw);
  if (p.empty()) return std::string(kBackupPrefix);
  for (char& c : p) {
    if (std::string_view("\\/:*?\"<>|").find(c) != std::string_view::npos) c = '_';
  }
  if (!p.ends_with('_')) p += '_';
  return p;
}

std::string localStamp(const Time& t) {
  const Time::Civil c = t.Local();
  return fmt::format("{:04}{:02}{:02}_{:02}{:02}{:02}", c.year, c.month, c.day, c.hour, c.minute, c.second);
}

std::string localDate(const Time& t) {
  const Time::Civil c = t.Local();
  return fmt::format("{:04}{:02}{:02}", c.year, c.month, c.day);
}

std::string candidateName(const std::string& prefix, const std::string& stamp, int n) {
  if (n == 1) return fmt::format("{}{}.zip", prefix, stamp);
  return fmt::format("{}{}_{}.zip", prefix, stamp, n);
}

std::optional<std::pair<std::string, int64_t>> backupKey(std::string_view name, std::string_view prefix);

// Where the numbering of the second starts: above every number of that stamp in the folder,
// so that a later backup always sorts after an earlier one, even when trimming has freed a
// lower name.
Result<int> firstNumber(const fs::path& dir, const std::string& prefix, const std::string& stamp) {
  auto entries = platform::ListDir(dir);
  if (!entries) return std::unexpected(backupError(entries.error()));
  int64_t top = 0;
  for (const platform::WalkEntry& e : *entries) {
    auto k = backupKey(e.name, prefix);
    if (k && k->first == stamp) top = std::max(top, k->second);
  }
  return static_cast<int>(std::min<int64_t>(top + 1, kMaxBackupNumber + 1));
}

// The first free number from n on: only "does not exist" makes a name free; a name whose
// test fails otherwise ends the search, so a folder that cannot be searched fails at once.
Result<int> freeNumber(const fs::path& dir, const std::string& prefix, const std::string& stamp, int n) {
  for (; n <= kMaxBackupNumber; ++n) {
    auto st = platform::LstatIfExists(dir / candidateName(prefix, stamp, n));
    if (!st) return std::unexpected(backupError(st.error()));
    if (!*st) return n;
  }
  return std::unexpected(Errorf("backup: нет свободного имени для {}{}", prefix, stamp));
}

// The accepted configuration files, by name.
Result<std::vector<BackupFile>> validBackupFiles(const std::vector<BackupFile>& files) {
  std::vector<BackupFile> out;
  for (const BackupFile& f : files) {
    BackupFile t{TrimSpace(f.name), TrimSpace(f.path)};
    if (t.name.empty() || t.path.empty()) continue;
    if (std::any_of(out.begin(), out.end(), [&](const BackupFile& a) { return a.name == t.name; })) {
      continue;
    }
    if (fs::path(t.name).filename().string() != t.name || t.name.find('/') != std::string::npos) {
      return std::unexpected(Errorf("backup: недопустимое имя файла {}", Quote(t.name)));
    }
    if (!backupConfigNames().contains(t.name)) {
      return std::unexpected(Errorf("backup: файл {} не поддерживается", Quote(t.name)));
    }
    struct stat st {};
    if (platform::sys::Stat(t.path, &st) != 0 || S_ISDIR(st.st_mode)) continue;
    out.push_back(std::move(t));
  }
  std::sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.name < b.name; });
  return out;
}

// A folder removed with everything in it when the call ends, whatever the way out. It holds
// its lock from before anything is written into it until it is gone, so the next backup's
// sweep can tell the folder of a backup that was killed from a live one's.
struct scratchDir {
  fs::path path;
  platform::Fd lock;
  scratchDir() = default;
  scratchDir(scratchDir&& o) noexcept : path(std::exchange(o.path, {})), lock(std::move(o.lock)) {}
  scratchDir& operator=(scratchDir&&) = delete;
  ~scratchDir() {
    std::error_code ec;
    if (!path.empty()) fs::remove_all(path, ec);
  }
};

Result<scratchDir> makeScratchDir(const fs::path& dir) {
  for (int attempt = 0;; ++attempt) {
    auto made = platform::CreateTempDir(dir, kTempPrefix);
    if (!made) return std::unexpected(backupError(made.error()));
    scratchDir s;
    s.path = *made;
    auto lock = platform::LockDir(s.path);
    if (lock) {
      // A sweep that found the folder before its lock may have taken it away meanwhile.
      struct stat held {
      }, named{};
      if (platform::sys::Fstat(lock->get(), &held) == 0 && platform::sys::Lstat(s.path, &named) == 0 &&
          held.st_dev == named.st_dev && held.st_ino == named.st_ino) {
        s.lock = std::move(*lock);
        return s;
      }
    } else if (platform::ErrnoOf(lock.error()) != EWOULDBLOCK && platform::ErrnoOf(lock.error()) != ENOENT) {
      return std::unexpected(backupError(lock.error()));
    }
    // The folder is a sweep's now, or gone: it goes with the sweep, not with this call.
    s.path.clear();
    if (attempt >= 8) return std::unexpected(backupError(platform::ErrnoError("lock", *made, EAGAIN)));
  }
}

// What backups killed in this folder left: scratch folders and unfinished zips, each of them
// unlocked once its process is gone. Only the entry looked at goes, never one that took its
// name since. Every failure joined.
Status sweepDeadBackups(const fs::path& dir) {
  Z_ASSIGN_OR_RETURN(auto listed, platform::ListDir(dir));
  const std::chrono::seconds age = fsops::StaleTempAgeFor(dir);
  const Time now = Time::Now();
  std::vector<Error> failures;
  for (const platform::WalkEntry& e : listed) {
    if (!e.name.starts_with(kTempPrefix) || now.Sub(e.mtime) < age) continue;
    const auto same = [&](const struct stat& held) { return held.st_dev == e.dev && held.st_ino == e.ino; };
    Result<bool> removed = false;
    if (e.type == platform::EntryType::kDir) {
      removed = platform::RemoveDirIfUnlocked(e.path, same);
    } else if (e.type == platform::EntryType::kFile && e.name.ends_with(".zip")) {
      removed = platform::RemoveIfUnlocked(e.path, same);
    }
    if (!removed) failures.push_back(removed.error());
  }
  if (auto joined = Join(failures)) return std::unexpected(*joined);
  return Ok();
}

// Our names: prefix, eight digits, "_", six digits, optionally "_" and a number, ".zip".
// The order key is the stamp, then the number (none counts as 1).
std::optional<std::pair<std::string, int64_t>> backupKey(std::string_view name, std::string_view prefix) {
  if (!name.starts_with(prefix) || !name.ends_with(".zip")) return std::nullopt;
  std::string_view rest = name.substr(prefix.size(), name.size() - prefix.size() - 4);
  auto digits = [](std::string_view s) {
    return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
  };
  if (rest.size() < 15 || !digits(rest.substr(0, 8)) || rest[8] != '_' || !digits(rest.substr(9, 6))) {
    return std::nullopt;
  }
  std::string stamp(rest.substr(0, 15));
  rest.remove_prefix(15);
  if (rest.empty()) return std::pair{stamp, int64_t{1}};
  if (rest[0] != '_' || !digits(rest.substr(1)) || rest.size() > 10) return std::nullopt;
  return std::pair{stamp, std::stoll(std::string(rest.substr(1)))};
}

}  // namespace

void SetBackupClockForTest(std::function<Time()> clock) { testClock() = std::move(clock); }

void SetBackupStepHookForTest(std::function<void(std::string_view)> hook) { stepHook() = std::move(hook); }

Status trimBackups(const fs::path& dir, std::string_view prefix, int keep) {
  Z_ASSIGN_OR_RETURN(auto entries, platform::ListDir(dir));
  struct candidate {
    std::pair<std::string, int64_t> key;
    fs::path path;
  };
  std::vector<candidate> found;
  for (const platform::WalkEntry& e : entries) {
    if (e.type == platform::EntryType::kDir) continue;
    if (auto k = backupKey(e.name, prefix)) found.push_back({*k, e.path});
  }
  std::sort(found.begin(), found.end(), [](const auto& a, const auto& b) { return a.key > b.key; });
  for (size_t i = static_cast<size_t>(std::max(keep, 0)); i < found.size(); ++i) {
    Z_RETURN_IF_ERROR(platform::Unlink(found[i].path, /*missing_ok=*/true));
  }
  return Ok();
}

namespace {

struct backupPlan {
  fs::path dir;
  std::string prefix;
  std::string stamp;
  fs::path snapshot;
  std::vector<BackupFile> files;
  BackupManifest manifest;
  Time at;
};

// The zip, written under a locked temporary and committed without replacing anything: a
// name taken meanwhile moves the backup on to the next number.
Result<fs::path> writeBackupZip(const Context& ctx, const backupPlan& plan) {
  auto created = platform::TempFile::Create(plan.dir, kTempPrefix, ".zip", 0600);
  if (!created) return std::unexpected(backupError(created.error()));
  platform::TempFile tmp = std::move(*created);
  {
    auto opened = fsops::BundleWriter::Open(tmp.fd(), tmp.path());
    if (!opened) return std::unexpected(backupError(opened.error()));
    fsops::BundleWriter& zip = **opened;
    std::vector<fsops::BundleWriter::Source> files{{std::string(kDBEntry), plan.snapshot}};
    for (const BackupFile& f : plan.files) files.push_back({f.name, f.path});
    if (auto st = zip.AddFiles(ctx, files); !st) return std::unexpected(backupError(st.error()));
    std::string doc;
    try {
      doc = JsonIndent(ToJson(plan.manifest));
    } catch (const std::exception& e) {
      return std::unexpected(Errorf("backup: manifest: {}", e.what()));
    }
    if (auto st = zip.AddBytes(kManifestEntry, doc, plan.at.UnixSec()); !st) {
      return std::unexpected(Wrap("backup: manifest: ", st.error()));
    }
    if (auto st = zip.Finish(); !st) return std::unexpected(backupError(st.error()));
  }
  if (auto st = tmp.Sync(); !st) return std::unexpected(backupError(st.error()));
  backupStep("zip-written");
  Z_ASSIGN_OR_RETURN(int n, firstNumber(plan.dir, plan.prefix, plan.stamp));
  for (;;) {
    Z_ASSIGN_OR_RETURN(n, freeNumber(plan.dir, plan.prefix, plan.stamp, n));
    const fs::path target = plan.dir / candidateName(plan.prefix, plan.stamp, n);
    auto st = tmp.CommitNoReplace(target);
    if (st) break;
    if (!IsError(st.error(), platform::kErrExist)) return std::unexpected(backupError(st.error()));
    ++n;
  }
  fs::path final_path = tmp.path();
  if (auto st = tmp.Close(); !st) return std::unexpected(backupError(st.error()));
  if (auto st = platform::SyncDir(plan.dir); !st) return std::unexpected(backupError(st.error()));
  return final_path;
}

}  // namespace

Result<BackupResult> Maintenance::CreateBackup(const Context& ctx, std::string_view dir) const {
  return CreateBackupWith(ctx, dir, BackupOptions{"", kBackupKeep, {}});
}

Result<BackupResult> Maintenance::CreateBackupWithFiles(const Context& ctx, std::string_view dir,
                                                        const std::vector<BackupFile>& files) const {
  return CreateBackupWith(ctx, dir, BackupOptions{"", kBackupKeep, files});
}

Result<BackupResult> Maintenance::CreateBackupWith(const Context& ctx, std::string_view dir,
                                                   const BackupOptions& opts) const {
  const auto start = std::chrono::steady_clock::now();
  auto result = createBackup(core, ctx, dir, opts);
  journal::Event ev;
  ev.action = opts.prefix == kAutoBackupPrefix ? "backup_auto" : "backup_create";
  ev.result = journalResult(result);
  ev.error = journalError(result);
  ev.duration_ms = journalDuration(start);
  ev.numbers["bytes"] = result ? result->size_bytes : 0;
  ev.numbers["schema"] = result ? result->schema_version : 0;
  core.Record(std::move(ev));
  return result;
}

Result<BackupResult> createBackup(const Core& core, const Context& ctx, std::string_view rawDir,
                                  const BackupOptions& opts) {
  const std::string dir = TrimSpace(rawDir);
  if (dir.empty()) return std::unexpected(Error("backup: не указана папка"));
  if (auto st = platform::MkdirAll(dir, 0700); !st) return std::unexpected(backupError(st.error()));
  if (auto st = sweepDeadBackups(dir); !st) {
    core.Log().Warn("sweep dead backups", {Attr("dir", dir), Attr("error", st.error())});
  }
  backupPlan plan;
  plan.dir = dir;
  plan.at = backupNow();
  plan.prefix = backupFilePrefix(opts.prefix);
  plan.stamp = localStamp(plan.at);
  // The search runs now as well, so that a folder where no name can be chosen fails before
  // the snapshot is taken; the commit takes the next free name if this one goes meanwhile.
  Z_ASSIGN_OR_RETURN(int first, firstNumber(plan.dir, plan.prefix, plan.stamp));
  Z_RETURN_IF_ERROR(freeNumber(plan.dir, plan.prefix, plan.stamp, first));

  Z_ASSIGN_OR_RETURN(scratchDir scratch, makeScratchDir(plan.dir));
  plan.snapshot = scratch.path / kDBEntry;
  Z_RETURN_IF_ERROR(core.Store.BackupTo(ctx, plan.snapshot.string()));
  struct stat st {};
  if (platform::sys::Stat(plan.snapshot, &st) != 0) {
    return std::unexpected(Wrap("backup: снимок: ", platform::ErrnoError("stat", plan.snapshot, errno)));
  }
  backupStep("snapshot-taken");
  Z_ASSIGN_OR_RETURN(std::string sha, fileSHA256(ctx, plan.snapshot));
  Z_ASSIGN_OR_RETURN(int64_t schema, core.Store.SchemaVersion(ctx));
  Z_ASSIGN_OR_RETURN(plan.files, validBackupFiles(opts.files));

  BackupManifest& m = plan.manifest;
  m.app_version = std::string(kAppVersion);
  m.schema_version = schema;
  m.machine_id = core.DisplayName();
  m.created_at = FormatRFC3339Nano(plan.at);
  m.db_file = std::string(kDBEntry);
  for (const BackupFile& f : plan.files) m.config_files.push_back(f.name);
  m.size_bytes = st.st_size;
  m.sha256 = sha;

  Z_ASSIGN_OR_RETURN(fs::path written, writeBackupZip(ctx, plan));
  if (opts.keep > 0) {
    if (auto t = trimBackups(plan.dir, plan.prefix, opts.keep); !t) {
      core.Log().Warn("trim backups", {Attr("dir", plan.dir), Attr("error", t.error())});
    }
  }
  return BackupResult{written.string(), m.size_bytes, plan.at, sha, schema};
}

Result<std::pair<BackupResult, bool>> Maintenance::AutoBackup(const Context& ctx, std::string_view dir,
                                                              int keep) const {
  return AutoBackupWithFiles(ctx, dir, keep, {});
}

Result<std::pair<BackupResult, bool>> Maintenance::AutoBackupWithFiles(const Context& ctx, std::string_view dir,
                                                                       int keep,
                                                                       const std::vector<BackupFile>& files) const {
  // The daily test looks at the folder as given.
  auto entries = platform::ListDir(std::string(dir));
  if (!entries && !IsError(entries.error(), platform::kErrNotExist)) {
    return std::unexpected(entries.error());
  }
  if (entries) {
    const std::string today = localDate(backupNow());
    for (const platform::WalkEntry& e : *entries) {
      if (e.type == platform::EntryType::kDir) continue;
      if (e.name.starts_with(kAutoBackupPrefix) && e.name.ends_with(".zip") &&
          e.name.find(today) != std::string::npos) {
        return std::pair{BackupResult{}, false};
      }
    }
  }
  Z_ASSIGN_OR_RETURN(BackupResult r, CreateBackupWith(ctx, dir,
                                                      BackupOptions{std::string(kAutoBackupPrefix),
                                                                    keep > 0 ? keep : kAutoBackupKeep, files}));
  return std::pair{std::move(r), true};
}

}  // namespace zandoric::app
