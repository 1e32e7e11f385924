#include "cmd/zandoric-ui/shell/catalogue_swap.h"

#include <cerrno>

#include <fmt/format.h>

#include "platform/file_io.h"
#include "platform/fs.h"

namespace zandoric::ui {
namespace fs = std::filesystem;

namespace {

std::function<void(const char*)>& stepHook() {
  static std::function<void(const char*)> hook;
  return hook;
}

void step(const char* name) {
  if (const auto& hook = stepHook()) hook(name);
}

constexpr const char* kSideFiles[] = {"-wal", "-shm"};

bool present(const fs::path& p) {
  auto st = platform::LstatIfExists(p);
  return st && st->has_value();
}

bool sameFile(const fs::path& a, const fs::path& b) {
  auto x = platform::Lstat(a);
  auto y = platform::Lstat(b);
  return x && y && platform::SameFile(*x, *y);
}

}  // namespace

void SetSwapStepHookForTest(std::function<void(const char*)> hook) { stepHook() = std::move(hook); }

std::string asidePrefix(const fs::path& db, const Time& now) {
  const Time::Civil c = now.UTC();
  return fmt::format("{}.bak-{:04}{:02}{:02}_{:02}{:02}{:02}", db.string(), c.year, c.month, c.day, c.hour,
                     c.minute, c.second);
}

Result<std::vector<movedFile>> moveDBFiles(const fs::path& db, const std::string& prefix) {
  std::vector<movedFile> moves;
  auto fail = [&](const Error& e) -> Result<std::vector<movedFile>> {
    restoreDBFiles(moves);
    return std::unexpected(Wrap("перенос базы: ", e));
  };
  if (present(db)) {
    if (auto st = platform::HardLink(db, prefix); st) {
      moves.push_back({db.string(), prefix, true});
    } else if (const int err = platform::ErrnoOf(st.error()); err == EPERM || err == EOPNOTSUPP || err == EMLINK) {
      // A file system without hard links: the path is empty from here to the commit.
      if (auto mv = platform::RenameNoReplace(db, prefix); !mv) return fail(mv.error());
      moves.push_back({db.string(), prefix, false});
    } else {
      return fail(st.error());
    }
    step("link");
  }
  for (const char* side : kSideFiles) {
    const fs::path from = db.string() + side;
    if (!present(from)) continue;
    const std::string to = prefix + side;
    if (auto mv = platform::RenameNoReplace(from, to); !mv) return fail(mv.error());
    moves.push_back({from.string(), to, false});
    step(side + 1);
  }
  return moves;
}

Status commitDBFile(const fs::path& validated, const fs::path& db) {
  auto fail = [](const Error& e) -> Status { return std::unexpected(Wrap("копирование базы: ", e)); };
  if (auto st = platform::SyncPath(validated); !st) return fail(st.error());
  step("synced");
  if (auto st = platform::RenameOver(validated, db); !st) return fail(st.error());
  step("committed");
  if (auto st = platform::SyncDir(db.parent_path()); !st) return fail(st.error());
  return Ok();
}

void restoreDBFiles(const std::vector<movedFile>& moves) {
  for (auto it = moves.rbegin(); it != moves.rend(); ++it) {
    if (it->linked && sameFile(it->to, it->from)) {
      // Not committed yet: the path still names the old file, the aside name is a spare link.
      (void)platform::Unlink(it->to, true);
      continue;
    }
    (void)platform::RenameOver(it->to, it->from);
  }
}

void rollbackDBSwap(const fs::path& db, const std::vector<movedFile>& moves) {
  // moveDBFiles set every side file there was aside: what the path has now belongs to the new
  // catalogue, and would be read as the old one's journal.
  for (const char* side : kSideFiles) (void)platform::Unlink(db.string() + side, true);
  restoreDBFiles(moves);
}

}  // namespace zandoric::ui
