// A catalogue from elsewhere: its shape checked against the migrations, and its content put
// into the live catalogue through SQLite's own locking.

#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <future>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "platform/file_io.h"
#include "platform/fs.h"
#include "platform/locked_file.h"
#include "platform/sys.h"
#include "store/internal/db.h"
#include "store/internal/migrations.h"
#include "store/store.h"

namespace zandoric::store {
namespace fs = std::filesystem;

const Error kErrShapeDiffers("the file is not shaped as a catalogue");

namespace {

// A difference of shape: the text names it, the sentinel tells it from the engine's errors.
template <class... Args>
Error differs(fmt::format_string<Args...> f, Args&&... args) {
  return Error(fmt::format(f, std::forward<Args>(args)...), {kErrShapeDiffers});
}

std::function<Status(const char*)>& replaceHook() {
  static std::function<Status(const char*)> hook;
  return hook;
}

Status step(const char* name) {
  if (const auto& hook = replaceHook()) return hook(name);
  return Ok();
}

// One raw connection, closed on every way out.
class Handle {
 public:
  Handle() = default;
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  ~Handle() {
    if (h_ != nullptr) sqlite3_close_v2(h_);
  }
  // Opens an existing file without creating it; defensive, the schema untrusted, no
  // extensions, so that nothing a foreign file holds runs while it is read.
  Status Open(const fs::path& path, int flags) {
    std::string name = path.string();
    if (name.starts_with("file:")) name = "./" + name;
    int rc = sqlite3_open_v2(name.c_str(), &h_, flags | SQLITE_OPEN_NOMUTEX, nullptr);
    if (rc != SQLITE_OK) return std::unexpected(Error(h_ != nullptr ? sqlite3_errmsg(h_) : sqlite3_errstr(rc)));
    sqlite3_db_config(h_, SQLITE_DBCONFIG_DEFENSIVE, 1, nullptr);
    sqlite3_db_config(h_, SQLITE_DBCONFIG_TRUSTED_SCHEMA, 0, nullptr);
    sqlite3_db_config(h_, SQLITE_DBCONFIG_ENABLE_LOAD_EXTENSION, 0, nullptr);
    sqlite3_db_config(h_, SQLITE_DBCONFIG_ENABLE_TRIGGER, 0, nullptr);
    sqlite3_db_config(h_, SQLITE_DBCONFIG_ENABLE_VIEW, 0, nullptr);
    sqlite3_extended_result_codes(h_, 1);
    return Ok();
  }
  sqlite3* get() const { return h_; }
  Error LastError() const { return Error(sqlite3_errmsg(h_)); }

  Status Exec(const std::string& sql) {
    char* msg = nullptr;
    if (sqlite3_exec(h_, sql.c_str(), nullptr, nullptr, &msg) != SQLITE_OK) {
      Error e(msg != nullptr ? msg : sqlite3_errmsg(h_));
      sqlite3_free(msg);
      return std::unexpected(e);
    }
    return Ok();
  }
  // Every row of a query as texts (NULL as "").
  Result<std::vector<std::vector<std::string>>> Rows(const std::string& sql) {
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(h_, sql.c_str(), -1, &st, nullptr) != SQLITE_OK) return std::unexpected(LastError());
    std::vector<std::vector<std::string>> out;
    int rc;
    while ((rc = sqlite3_step(st)) == SQLITE_ROW) {
      std::vector<std::string> row;
      for (int i = 0; i < sqlite3_column_count(st); ++i) {
        const auto* t = sqlite3_column_text(st, i);
        row.emplace_back(t != nullptr ? reinterpret_cast<const char*>(t) : "");
      }
      out.push_back(std::move(row));
    }
    sqlite3_finalize(st);
    if (rc != SQLITE_DONE) return std::unexpected(LastError());
    return out;
  }

 private:
  sqlite3* h_ = nullptr;
};

struct SchemaObject {
  std::string type;
  std::string sql;
};

// The objects of sqlite_schema by name, and the versions the file records.
struct Shape {
  std::map<std::string, SchemaObject> objects;
  std::vector<std::string> order;  // names as the file lists them
  std::vector<std::string> versions;
};

Result<Shape> readShape(Handle& h) {
  Shape s;
  Z_ASSIGN_OR_RETURN(auto rows, h.Rows("SELECT type, name, sql FROM sqlite_schema ORDER BY rowid"));
  for (auto& r : rows) {
    s.order.push_back(r[1]);
    s.objects[r[1]] = {r[0], r[2]};
  }
  auto it = s.objects.find("schema_migrations");
  if (it != s.objects.end() && it->second.type == "table") {
    Z_ASSIGN_OR_RETURN(auto vs, h.Rows("SELECT CAST(version AS TEXT) FROM schema_migrations ORDER BY version"));
    for (auto& v : vs) s.versions.push_back(v[0]);
  }
  return s;
}

// The kind of object in the genitive, for "определение таблицы X отличается".
const char* kindOf(const std::string& type) {
  if (type == "table") return "таблицы";
  if (type == "index") return "индекса";
  return "объекта";
}

// The statistics ANALYZE and PRAGMA optimize keep: plain tables of a fixed shape that only
// guide the query planner.
bool planStatistics(const std::string& name, const SchemaObject& o) {
  return o.type == "table" &&
         ((name == "sqlite_stat1" && o.sql == "CREATE TABLE sqlite_stat1(tbl,idx,stat)") ||
          (name == "sqlite_stat4" && o.sql == "CREATE TABLE sqlite_stat4(tbl,idx,neq,nlt,ndlt,sample)"));
}

// Retries a step that met another connection's lock until the context ends.
template <class F>
int whileBusy(const Context& ctx, F&& f) {
  for (;;) {
    int rc = f();
    if ((rc & 0xff) != SQLITE_BUSY && (rc & 0xff) != SQLITE_LOCKED) return rc;
    if (ctx.Done()) return rc;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

Error backupError(const Context& ctx, sqlite3* dest, int rc) {
  if (auto e = ctx.Err(); e && ((rc & 0xff) == SQLITE_BUSY || (rc & 0xff) == SQLITE_LOCKED)) return *e;
  const char* msg = sqlite3_errmsg(dest);
  return Error(msg != nullptr && rc == sqlite3_errcode(dest) ? msg : sqlite3_errstr(rc));
}

// Copies all of from's main database into to's in one backup; the lock on to's side is taken
// first and held until the copy commits. between runs with that lock held before any page is
// copied, before_commit once every page but the last is (the copy is still uncommitted).
Status copyDatabase(const Context& ctx, Handle& from, Handle& to, const std::function<Status()>& between,
                    const std::function<Status()>& before_commit = nullptr) {
  sqlite3_backup* b = sqlite3_backup_init(to.get(), "main", from.get(), "main");
  if (b == nullptr) return std::unexpected(to.LastError());
  // A step of no pages only locks the destination: nothing another connection commits can
  // come between this moment and the copy's commit.
  int rc = whileBusy(ctx, [&] { return sqlite3_backup_step(b, 0); });
  if (rc == SQLITE_OK && between) {
    if (auto st = between(); !st) {
      sqlite3_backup_finish(b);
      return st;
    }
  }
  // All pages but the last, then before_commit, then the last one with the commit.
  const int pages = sqlite3_backup_pagecount(b);
  if (rc == SQLITE_OK && before_commit) {
    if (pages > 1) rc = whileBusy(ctx, [&] { return sqlite3_backup_step(b, pages - 1); });
    if (rc == SQLITE_OK) {
      if (auto st = before_commit(); !st) {
        sqlite3_backup_finish(b);
        return st;
      }
    }
  }
  if (rc == SQLITE_OK) rc = whileBusy(ctx, [&] { return sqlite3_backup_step(b, -1); });
  Error err = backupError(ctx, to.get(), rc);
  const int fin = sqlite3_backup_finish(b);
  if (rc != SQLITE_DONE) return std::unexpected(err);
  if (fin != SQLITE_OK) return std::unexpected(to.LastError());
  return Ok();
}

// With no writer able to commit, a passive checkpoint that writes back the whole log leaves
// the main file holding the catalogue as it stands: its pages are then copied into aside
// (which exists, empty) as plain bytes. They are read through the engine's own file handle:
// a descriptor of ours on the live file would drop, when closed, every lock this process's
// connections hold on it. False when the log could not all be written back.
Result<bool> copyCheckpointed(Handle& reader, const fs::path& aside) {
  Z_ASSIGN_OR_RETURN(auto ck, reader.Rows("PRAGMA wal_checkpoint(PASSIVE)"));
  if (ck.size() != 1 || ck[0].size() != 3 || ck[0][0] != "0" || ck[0][1] != ck[0][2]) return false;
  Z_ASSIGN_OR_RETURN(auto pages, reader.Rows("PRAGMA page_count"));
  Z_ASSIGN_OR_RETURN(auto size, reader.Rows("PRAGMA page_size"));
  const int64_t want =
      std::strtoll(pages.at(0).at(0).c_str(), nullptr, 10) * std::strtoll(size.at(0).at(0).c_str(), nullptr, 10);
  sqlite3_file* file = nullptr;
  if (sqlite3_file_control(reader.get(), "main", SQLITE_FCNTL_FILE_POINTER, &file) != SQLITE_OK || file == nullptr ||
      file->pMethods == nullptr) {
    return false;
  }
  platform::Fd out = platform::sys::Open(aside, O_WRONLY | O_NOFOLLOW | O_CLOEXEC);
  if (!out.valid()) return std::unexpected(platform::ErrnoError("open", aside, errno));
  std::vector<char> buf(1 << 20);
  for (int64_t off = 0; off < want;) {
    const int n = static_cast<int>(std::min<int64_t>(static_cast<int64_t>(buf.size()), want - off));
    if (file->pMethods->xRead(file, buf.data(), n, off) != SQLITE_OK) {
      return std::unexpected(Errorf("read {}: the catalogue ends early", aside.string()));
    }
    Z_RETURN_IF_ERROR(platform::WriteAll(out.get(), buf.data(), static_cast<size_t>(n), aside));
    if (off == 0) Z_RETURN_IF_ERROR(step("aside part"));
    off += n;
  }
  Z_RETURN_IF_ERROR(out.Close(aside));
  return true;
}

// What the scripts make at a version, built in memory.
Result<Shape> buildReference(int64_t version) {
  const Context& ctx = Context::Background();  // in memory: nothing to wait for
  Z_ASSIGN_OR_RETURN(std::unique_ptr<Db> ref, Db::Open(":memory:"));
  Z_RETURN_IF_ERROR(migrateTo(ctx, *ref, version));
  return ref->With(ctx, [&](Conn& c) -> Result<Shape> {
    Shape s;
    Z_RETURN_IF_ERROR(c.Query("SELECT type, name, sql FROM sqlite_schema ORDER BY rowid", {}, [&](const Row& r) {
      s.order.push_back(r.Text(1));
      s.objects[r.Text(1)] = {r.Text(0), r.Text(2)};
      return Ok();
    }));
    Z_RETURN_IF_ERROR(
        c.Query("SELECT CAST(version AS TEXT) FROM schema_migrations ORDER BY version", {}, [&](const Row& r) {
          s.versions.push_back(r.Text(0));
          return Ok();
        }));
    return s;
  });
}

// The reference of a version, built once in the process: on a thread of its own when asked
// ahead of need, otherwise by the first caller that waits for it. A build that failed is
// tried again by the next one to ask.
std::shared_future<Result<Shape>> reference(int64_t version, std::launch how) {
  static std::mutex mu;
  static std::map<int64_t, std::shared_future<Result<Shape>>> built;
  std::lock_guard lock(mu);
  auto it = built.find(version);
  const bool failed = it != built.end() && it->second.wait_for(std::chrono::seconds(0)) == std::future_status::ready &&
                      !it->second.get();
  if (it == built.end() || failed) {
    built.insert_or_assign(version, std::async(how, buildReference, version).share());
    it = built.find(version);
  }
  return it->second;
}

}  // namespace

void PrepareCatalogueShape(int64_t version) {
  auto latest = LatestSchemaVersion();
  if (latest && version >= 0 && version <= *latest) (void)reference(version, std::launch::async);
}

void SetReplaceStepHookForTest(std::function<Status(const char*)> hook) { replaceHook() = std::move(hook); }

fs::path PendingRestorePath(const fs::path& db) { return db.string() + ".restore-pending"; }

Result<int64_t> CheckCatalogueShape(const Context&, const fs::path& path) {
  Handle cand;
  Z_RETURN_IF_ERROR(cand.Open(path, SQLITE_OPEN_READWRITE));
  Z_ASSIGN_OR_RETURN(Shape have, readShape(cand));
  auto sm = have.objects.find("schema_migrations");
  if (sm == have.objects.end() || sm->second.type != "table")
    return std::unexpected(differs("нет таблицы schema_migrations"));
  Z_ASSIGN_OR_RETURN(int64_t latest, LatestSchemaVersion());
  int64_t version = 0;
  for (const std::string& v : have.versions) version = std::max<int64_t>(version, std::strtoll(v.c_str(), nullptr, 10));
  if (version > latest) return version;  // the caller refuses it by its own rule

  // What the scripts make at that version.
  Z_ASSIGN_OR_RETURN(Shape want, reference(version, std::launch::deferred).get());

  for (const std::string& name : have.order) {
    const SchemaObject& o = have.objects[name];
    auto w = want.objects.find(name);
    if (w == want.objects.end()) {
      if (planStatistics(name, o)) continue;
      return std::unexpected(differs("лишний объект: {} {}", o.type, name));
    }
    if (w->second.type != o.type) {
      return std::unexpected(differs("{} вместо {}: {}", o.type, w->second.type, name));
    }
    if (w->second.sql != o.sql) return std::unexpected(differs("определение {} {} отличается", kindOf(o.type), name));
  }
  for (const std::string& name : want.order) {
    if (!have.objects.contains(name)) {
      return std::unexpected(differs("нет объекта: {} {}", want.objects[name].type, name));
    }
  }
  if (have.versions != want.versions) {
    return std::unexpected(differs("schema_migrations: версии не те, что даёт схема {}", version));
  }
  return version;
}

Status UseLogWithoutSync(const fs::path& path) {
  Handle h;
  Z_RETURN_IF_ERROR(h.Open(path, SQLITE_OPEN_READWRITE));
  Z_RETURN_IF_ERROR(h.Exec("PRAGMA synchronous = OFF"));
  Z_ASSIGN_OR_RETURN(auto mode, h.Rows("PRAGMA journal_mode = WAL"));
  if (mode.size() != 1 || mode[0].size() != 1 || mode[0][0] != "wal") {
    return std::unexpected(Errorf("journal mode: {}", mode.empty() || mode[0].empty() ? "" : mode[0][0]));
  }
  return Ok();
}

Status ReplaceCatalogue(const Context& ctx, const fs::path& live, const fs::path& source, const fs::path& aside,
                        const fs::path& work_dir, int32_t stamp) {
  Handle src;
  Z_RETURN_IF_ERROR(src.Open(source, SQLITE_OPEN_READWRITE));
  Handle dest;
  Z_RETURN_IF_ERROR(dest.Open(live, SQLITE_OPEN_READWRITE));
  // A scratch file: its own durability does not matter.
  Z_RETURN_IF_ERROR(src.Exec("PRAGMA synchronous = OFF"));
  // The live catalogue is in WAL mode, where a copy cannot change the page size: the source
  // takes the live one's first.
  Z_ASSIGN_OR_RETURN(auto dest_page, dest.Rows("PRAGMA page_size"));
  Z_ASSIGN_OR_RETURN(auto src_page, src.Rows("PRAGMA page_size"));
  if (dest_page.at(0).at(0) != src_page.at(0).at(0)) {
    Z_RETURN_IF_ERROR(src.Exec("PRAGMA journal_mode = DELETE"));
    Z_RETURN_IF_ERROR(src.Exec("PRAGMA page_size = " + dest_page.at(0).at(0)));
    Z_RETURN_IF_ERROR(src.Exec("VACUUM"));
  }
  Z_RETURN_IF_ERROR(src.Exec(fmt::format("PRAGMA user_version = {}", stamp)));
  // Read through a mapping, which saves a system call and a copy for every page: nothing but
  // this copy changes the scratch file.
  Z_RETURN_IF_ERROR(src.Exec("PRAGMA mmap_size = 1073741824"));

  // The aside copy is taken while the copy in holds the write lock: it is the catalogue as
  // the last writer before the restore left it. It is written in the work folder and takes
  // its own name only once complete and synced, so that a restore killed on the way leaves
  // no file under a copy's name that is not a catalogue; what it leaves goes with the work
  // folder.
  const fs::path partial = work_dir / (aside.filename().string() + ".part");
  bool partial_made = false;
  bool aside_named = false;
  platform::Fd aside_fd;
  auto save_aside = [&]() -> Status {
    Z_RETURN_IF_ERROR(step("locked"));
    {
      platform::Fd fd = platform::sys::Open(partial, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
      if (!fd.valid()) return std::unexpected(platform::ErrnoError("create", partial, errno));
      partial_made = true;
      Z_RETURN_IF_ERROR(fd.Close(partial));
    }
    {
      Handle reader;
      Z_RETURN_IF_ERROR(reader.Open(live, SQLITE_OPEN_READWRITE));
      Z_ASSIGN_OR_RETURN(bool copied, copyCheckpointed(reader, partial));
      if (!copied) {
        // Readers of other programs kept the log from being written back: page by page.
        Handle copy;
        Z_RETURN_IF_ERROR(copy.Open(partial, SQLITE_OPEN_READWRITE));
        Z_RETURN_IF_ERROR(copy.Exec("PRAGMA synchronous = OFF"));  // synced below, once
        Z_RETURN_IF_ERROR(copyDatabase(ctx, reader, copy, nullptr));
        Z_RETURN_IF_ERROR(copy.Exec("PRAGMA journal_mode = DELETE"));
      }
    }
    // Its write-back starts now and runs while the pages are copied in; it is complete before
    // the copy commits.
    platform::Fd fd = platform::sys::Open(partial, O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (!fd.valid()) return std::unexpected(platform::ErrnoError("open", partial, errno));
    platform::StartWriteback(fd.get());
    aside_fd = std::move(fd);
    return step("aside");
  };
  // Named before the copy commits: once the live catalogue holds the new content, the old one
  // is nowhere but under this name.
  auto name_aside = [&]() -> Status {
    Z_RETURN_IF_ERROR(platform::SyncFile(aside_fd.get()));
    Z_RETURN_IF_ERROR(platform::CommitLockedNoReplace(aside_fd.get(), partial, aside));
    aside_named = true;
    return platform::SyncDir(aside.parent_path());
  };
  auto done = copyDatabase(ctx, src, dest, save_aside, name_aside);
  if (!done) {
    if (aside_named) (void)platform::Unlink(aside, true);
    if (partial_made) {
      (void)platform::Unlink(partial, true);
      (void)platform::Unlink(partial.string() + "-journal", true);
    }
    return done;
  }
  return step("copied");
}

Result<int32_t> Store::RestoreStamp(const Context& ctx) {
  int32_t v = 0;
  auto st = db_->With(ctx, [&](Conn& c) {
    return c.QueryRow("PRAGMA user_version", {}, [&](const Row& r) -> Status {
      v = static_cast<int32_t>(r.Int(0));
      return Ok();
    });
  });
  if (!st) return std::unexpected(Wrap("user version: ", st.error()));
  return v;
}

}  // namespace zandoric::store
