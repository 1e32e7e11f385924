#include "store/store.h"

#include <cerrno>
#include <cstring>
#include <system_error>

#include <fmt/format.h>

#include "platform/fs.h"
#include "platform/sys.h"
#include "store/internal/db.h"
#include "store/internal/migrations.h"

namespace zandoric::store {
namespace {

bool IsBlank(std::string_view s) {
  for (char c : s) {
    if (c != ' ' && c != '\t' && c != '\n' && c != '\r' && c != '\f' && c != '\v') return false;
  }
  return true;
}

// The error together with the failure of closing the handle, if any.
Error CloseWith(Db& db, Error err) {
  auto c = db.Close();
  if (!c) return *Join({err, c.error()});
  return err;
}

}  // namespace

Store::Store(std::unique_ptr<Db> db) : db_(std::move(db)) {}

Store::~Store() = default;

Result<std::unique_ptr<Store>> Store::Open(const Context& ctx, const std::filesystem::path& path) {
  // The catalogue holds every path, hub, machine and storage name: a new one is made readable
  // by its owner alone (SQLite gives its -wal and -shm the catalogue's own mode). An existing
  // file keeps its mode; a failure here is SQLite's to report.
  (void)platform::sys::Open(path, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  Z_ASSIGN_OR_RETURN(std::unique_ptr<Db> db, Db::Open(path));
  static constexpr const char* kPragmas[] = {
      "PRAGMA foreign_keys = ON",
      "PRAGMA journal_mode = WAL",
      "PRAGMA busy_timeout = 5000",
  };
  for (const char* pragma : kPragmas) {
    auto st = db->With(ctx, [&](Conn& c) { return c.Exec(pragma); });
    if (!st) {
      return std::unexpected(CloseWith(*db, Wrap(fmt::format("{}: ", pragma), st.error())));
    }
  }
  // Our own busy wait replaces the pragma's, so that a cancelled context ends it early.
  db->SetBusyTimeout(std::chrono::milliseconds(5000));
  if (auto st = migrate(ctx, *db); !st) {
    return std::unexpected(CloseWith(*db, st.error()));
  }
  return std::unique_ptr<Store>(new Store(std::move(db)));
}

Status Store::Close() { return db_->Close(); }

Result<int64_t> Store::SchemaVersion(const Context& ctx) {
  int64_t v = 0;
  auto st = db_->With(ctx, [&](Conn& c) {
    return c.QueryRow("SELECT COALESCE(MAX(version), 0) FROM schema_migrations", {}, [&](const Row& r) -> Status {
      v = r.Int(0);
      return Ok();
    });
  });
  if (!st) return std::unexpected(Wrap("schema version: ", st.error()));
  return v;
}

Status Store::Checkpoint(const Context& ctx) {
  int64_t busy = 0;
  auto st = db_->With(ctx, [&](Conn& c) {
    return c.QueryRow("PRAGMA wal_checkpoint(TRUNCATE)", {}, [&](const Row& r) -> Status {
      busy = r.Int(0);
      return Ok();
    });
  });
  if (!st) return std::unexpected(Wrap("wal checkpoint: ", st.error()));
  // The pragma succeeds even when readers or a writer kept it from finishing; it says so
  // only in its first column.
  if (busy != 0) {
    return std::unexpected(
        Wrap("wal checkpoint: ", Error("database is busy: the log is in use by another connection")));
  }
  return Ok();
}

Status Store::Integrity(const Context& ctx) {
  std::string first;
  auto st = db_->With(ctx, [&](Conn& c) {
    return c.QueryRow("PRAGMA integrity_check", {}, [&](const Row& r) -> Status {
      first = r.Text(0);
      return Ok();
    });
  });
  if (!st) return std::unexpected(Wrap("integrity check: ", st.error()));
  if (first != "ok") return std::unexpected(Errorf("integrity check: {}", first));
  return Ok();
}

Status Store::BackupTo(const Context& ctx, const std::string& dest) {
  if (IsBlank(dest)) return std::unexpected(Error("backup: пустой путь"));
  std::filesystem::path p(dest);
  if (p.has_parent_path()) {
    std::error_code ec;
    std::filesystem::create_directories(p.parent_path(), ec);
    if (ec) {
      return std::unexpected(Wrap("backup: ", Errorf("mkdir {}: {}", p.parent_path().string(), ec.message())));
    }
  }
  // lstat: a dangling link also counts, or the copy would be written where it points.
  struct stat sb;
  if (platform::sys::Lstat(dest, &sb) == 0) {
    return std::unexpected(Errorf("backup: файл уже существует: {}", dest));
  }
  // The copy is made readable by its owner alone, as the catalogue is: VACUUM INTO fills an
  // empty file that exists and keeps its mode.
  platform::Fd made = platform::sys::Open(dest, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (!made.valid()) {
    if (errno == EEXIST) return std::unexpected(Errorf("backup: файл уже существует: {}", dest));
    return std::unexpected(Wrap("backup: ", platform::ErrnoError("create", dest, errno)));
  }
  made.Reset();
  // A name that looks like a URI stays a file name.
  std::string target = dest.starts_with("file:") ? "./" + dest : dest;
  auto st = db_->With(ctx, [&](Conn& c) { return c.Exec("VACUUM INTO ?", {target}); });
  if (!st) {
    (void)platform::sys::Unlink(dest);
    return std::unexpected(Wrap("backup: VACUUM INTO: ", st.error()));
  }
  return Ok();
}

}  // namespace zandoric::store
