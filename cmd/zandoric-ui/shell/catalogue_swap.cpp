/*
 * Works on the files beside a live catalogue during a restore: it picks a name for the replaced
 * copy, prunes older copies and manages the temporary folder. Naming and pruning both take byte
 * order of the names for age, so a change to the format must keep that order. RestoreTemp and
 * sweepRestoreTemps meet only on disk, through the lock file: a folder whose lock can be taken has
 * no living owner and is deleted. The step hook is process-wide and has no lock of its own.
 */
#include "cmd/zandoric-ui/shell/catalogue_swap.h"

#include <algorithm>
#include <chrono>
#include <vector>

#include <fmt/format.h>

#include "platform/file_io.h"
#include "platform/locked_file.h"
#include "store/store.h"

namespace zandoric::ui {
namespace fs = std::filesystem;

namespace {

std::function<void(const char*)>& stepHook() {
  static std::function<void(const char*)> hook;
  return hook;
}

constexpr const char* kSideFiles[] = {"-wal", "-shm", "-journal"};
constexpr const char kLockName[] = ".lock";
// A folder without its lock file is left this long to the process that is creating it.
constexpr auto kUnlockedDirAge = std::chrono::seconds(30);

// Looks at the entry itself, so a dangling symlink counts as taken too.
bool present(const fs::path& p) {
  auto st = platform::LstatIfExists(p);
  return !st || st->has_value();  // an error counts as taken
}

bool digits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// "yyyymmdd_hhmmss" with an optional "-nnn".
bool asideStamp(std::string_view s) {
  // A side file's "20250305_110709-wal" also has 19 characters; the digit check below turns it
  // away.
  if (s.size() != 15 && s.size() != 19) return false;
  if (!digits(s.substr(0, 8)) || s[8] != '_' || !digits(s.substr(9, 6))) return false;
  return s.size() == 15 || (s[15] == '-' && digits(s.substr(16)));
}

}  // namespace

void SetRestoreStepHookForTest(std::function<void(const char*)> hook) { stepHook() = std::move(hook); }

void restoreStep(const char* name) {
  if (const auto& hook = stepHook()) hook(name);
}

// UTC and zero padding keep byte order equal to time order, even when local time steps back an
// hour.
std::string asidePrefix(const fs::path& db, const Time& now) {
  const Time::Civil c = now.UTC();
  return fmt::format("{}.bak-{:04}{:02}{:02}_{:02}{:02}{:02}", db.string(), c.year, c.month, c.day, c.hour, c.minute,
                     c.second);
}

Result<fs::path> uniqueAsideName(const fs::path& db, const Time& now) {
  const std::string base = asidePrefix(db, now);
  const std::string name = fs::path(base).filename().string();
  // After the highest number of that second there is, never in a gap the pruning left, so
  // that the new copy is the newest by its name.
  int last = 0;  // 1 for the plain name
  std::error_code ec;
  for (fs::directory_iterator it(db.parent_path(), ec), end; !ec && it != end; it.increment(ec)) {
    std::string n = it->path().filename().string();
    if (!n.starts_with(name)) continue;
    // Stripped before the counter is read: "-wal" is as long as "-002", and a side file without
    // its main file must still reserve the name.
    for (const char* side : kSideFiles) {
      if (n.ends_with(side)) n.resize(n.size() - std::string_view(side).size());
    }
    if (n == name) {
      last = std::max(last, 1);
    } else if (n.size() == name.size() + 4 && n[name.size()] == '-' &&
               digits(std::string_view(n).substr(name.size() + 1))) {
      last = std::max(last, std::atoi(n.c_str() + name.size() + 1));
    }
  }
  // A listing cut short may have missed the highest number, so no name is given.
  if (ec) return std::unexpected(Errorf("перенос базы: {}: {}", db.parent_path().string(), ec.message()));
  // The direct look must agree with the listing; if it finds an entry or fails, numbering starts
  // at -002.
  if (last == 0 && !present(base)) return fs::path(base);
  if (last >= 999) return std::unexpected(Errorf("перенос базы: нет свободного имени для {}", base));
  // With the plain name and "-004" there, last is 4 and the result ends in "-005".
  return fs::path(fmt::format("{}-{:03}", base, std::max(last, 1) + 1));
}

void pruneAsideCopies(const fs::path& db, int keep) {
  const std::string prefix = db.filename().string() + ".bak-";
  std::vector<std::string> names;
  std::error_code ec;
  for (fs::directory_iterator it(db.parent_path(), ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (!name.starts_with(prefix) || !asideStamp(std::string_view(name).substr(prefix.size()))) continue;
    std::error_code sec;
    if (!it->is_regular_file(sec) || it->is_symlink(sec)) continue;
    names.push_back(name);
  }
  // Newest first: a longer name sorts above its own prefix, so "-002" comes before the plain name
  // of that second.
  std::sort(names.begin(), names.end(), std::greater<>());
  // A negative keep counts as 0; cast directly it would become a huge index and nothing would be
  // removed.
  for (size_t i = static_cast<size_t>(std::max(keep, 0)); i < names.size(); ++i) {
    const fs::path p = db.parent_path() / names[i];
    // Side files go first: once the main file is gone, asideStamp would not match them in a later
    // run.
    for (const char* side : kSideFiles) (void)platform::Unlink(p.string() + side, true);
    (void)platform::Unlink(p, true);
  }
}

fs::path pendingRestorePath(const fs::path& db) { return store::PendingRestorePath(db); }

Result<RestoreTemp> RestoreTemp::Create(const fs::path& data_dir) {
  Z_ASSIGN_OR_RETURN(fs::path dir, platform::CreateTempDir(data_dir, ".restore-"));
  auto lock = platform::CreateLocked(dir / kLockName, 0600);
  // No RestoreTemp exists yet whose destructor could remove the folder.
  if (!lock) {
    std::error_code ec;
    fs::remove_all(dir, ec);
    return std::unexpected(lock.error());
  }
  return RestoreTemp(std::move(dir), std::move(*lock));
}

RestoreTemp::~RestoreTemp() {
  // Empty after a move, so only the last holder deletes. lock_ is destroyed after this body, which
  // keeps the folder locked during removal.
  if (dir_.empty()) return;
  std::error_code ec;
  fs::remove_all(dir_, ec);
}

void sweepRestoreTemps(const fs::path& data_dir) {
  std::error_code ec;
  for (fs::directory_iterator it(data_dir, ec), end; !ec && it != end; it.increment(ec)) {
    const fs::path dir = it->path();
    if (!dir.filename().string().starts_with(".restore-")) continue;
    // Does not follow links, so a symlink with a matching name is left alone.
    auto st = platform::Lstat(dir);
    if (!st || !S_ISDIR(st->st_mode)) continue;
    const fs::path lock = dir / kLockName;
    // held lives to the end of the pass, so a lock taken here lasts through the removal.
    auto held = platform::OpenUnlocked(lock);
    if (!held) continue;  // no lock can be taken here: no proof its restore is gone
    if (!held->has_value()) {
      auto lst = platform::LstatIfExists(lock);
      if (!lst || lst->has_value()) continue;  // locked by a live restore
      // No lock file: a folder its creator has not locked yet, or one of an older program.
      const auto age = std::chrono::system_clock::now() - std::chrono::system_clock::from_time_t(st->st_mtim.tv_sec);
      // A folder changed 10 seconds ago stays, one of 31 seconds goes; a time in the future gives
      // a negative age and stays too.
      if (age < kUnlockedDirAge) continue;
    }
    std::error_code rec;
    fs::remove_all(dir, rec);
  }
}

}  // namespace zandoric::ui
