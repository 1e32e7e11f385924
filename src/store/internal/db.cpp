#include "store/internal/db.h"

#include <chrono>

#include <fmt/format.h>

#include "base/log.h"
#include "platform/file_io.h"
#include "platform/locked_file.h"
#include "store/internal/codec.h"
#include "store/store.h"

namespace zandoric::store {
namespace {

using std::chrono::milliseconds;

struct StmtCloser {
  void operator()(sqlite3_stmt* st) const { sqlite3_finalize(st); }
};
using StmtPtr = std::unique_ptr<sqlite3_stmt, StmtCloser>;

// How many virtual-machine steps run between two looks at the context: small enough that
// a cancelled statement stops within milliseconds, large enough to cost nothing.
constexpr int kProgressSteps = 1000;

// Waits between two tries for a lock another process holds. They stay short: with long
// sleeps a waiting writer seldom finds the lock free when other processes write back to
// back, and under sustained load it starves past the busy timeout.
constexpr milliseconds kBusySteps[] = {milliseconds(1), milliseconds(1), milliseconds(2)};
// How often a wait looks whether a restore holds the lock, and its step while one does: the
// lock is then taken once, when the restore ends.
constexpr milliseconds kRestoreLook(50);
constexpr milliseconds kRestoreStep(10);

// Whether the process of a restore holds the lock on its record. A record no process holds
// was left by a restore that was killed.
bool restoreRunning(const std::filesystem::path& record) {
  if (record.empty()) return false;
  auto free = platform::OpenUnlocked(record);
  if (!free || free->has_value()) return false;
  auto st = platform::LstatIfExists(record);
  return st && st->has_value() && S_ISREG((*st)->st_mode);
}

bool IsBlank(std::string_view s) {
  for (char c : s) {
    if (c != ' ' && c != '\t' && c != '\n' && c != '\r' && c != '\f' && c != '\v') return false;
  }
  return true;
}

}  // namespace

Value::Value(const ::zandoric::Time& t) : v_(fmtTime(t)) {}

std::string Placeholders(size_t n) {
  std::string s;
  if (n == 0) return s;
  s.reserve(2 * n - 1);
  for (size_t i = 0; i < n; ++i) {
    if (i > 0) s.push_back(',');
    s.push_back('?');
  }
  return s;
}

// ---- Row ----

int Row::Columns() const { return sqlite3_column_count(st_); }
bool Row::IsNull(int col) const { return sqlite3_column_type(st_, col) == SQLITE_NULL; }

std::string Row::Text(int col) const {
  const unsigned char* p = sqlite3_column_text(st_, col);
  int n = sqlite3_column_bytes(st_, col);
  if (p == nullptr) return std::string();
  return std::string(reinterpret_cast<const char*>(p), static_cast<size_t>(n));
}

int64_t Row::Int(int col) const { return sqlite3_column_int64(st_, col); }
bool Row::Bool(int col) const { return sqlite3_column_int64(st_, col) != 0; }
double Row::Real(int col) const { return sqlite3_column_double(st_, col); }

Result<::zandoric::Time> Row::Time(int col) const { return parseTime(Text(col)); }

Result<std::optional<std::vector<std::string>>> Row::Strings(int col) const {
  if (IsNull(col)) return std::optional<std::vector<std::string>>();
  return decodeStrings(Text(col));
}

// ---- Conn ----

Error Conn::StepError(int rc) {
  int primary = rc & 0xff;
  if (primary == SQLITE_INTERRUPT || primary == SQLITE_BUSY || primary == SQLITE_LOCKED) {
    if (auto e = ctx_.Err()) return *e;
  }
  return Error(sqlite3_errmsg(db_));
}

// A statement held for one call. On every way out it gives the statement back reset, with
// its bindings cleared, so that it neither stays active (holding a read snapshot or a write
// lock) nor keeps pointers to the caller's parameters; one that is not kept is finalized.
class Conn::Stmt {
 public:
  Stmt() = default;
  Stmt(sqlite3_stmt* st, Cached* entry) : st_(st), entry_(entry) {}
  Stmt(Stmt&& o) noexcept : st_(std::exchange(o.st_, nullptr)), entry_(std::exchange(o.entry_, nullptr)) {}
  Stmt& operator=(Stmt&&) = delete;
  ~Stmt() {
    if (st_ == nullptr) return;
    if (entry_ == nullptr) {
      sqlite3_finalize(st_);
      return;
    }
    sqlite3_reset(st_);
    sqlite3_clear_bindings(st_);
    entry_->in_use = false;
  }
  sqlite3_stmt* get() const { return st_; }
  explicit operator bool() const { return st_ != nullptr; }

 private:
  sqlite3_stmt* st_ = nullptr;
  Cached* entry_ = nullptr;
};

Result<Conn::Stmt> Conn::Prepare(std::string_view sql, const Params& p) {
  if (auto e = ctx_.Err()) return std::unexpected(*e);
  if (db_ == nullptr) return std::unexpected(Error("sql: database is closed"));
  auto found = index_.find(sql);
  if (found != index_.end() && !found->second->in_use) {
    lru_.splice(lru_.begin(), lru_, found->second);
    Cached& c = *found->second;
    c.in_use = true;
    Stmt st(c.st, &c);
    Z_RETURN_IF_ERROR(Bind(st.get(), p));
    return st;
  }
  // A statement of this text already running (a callback querying again) gets one of its own.
  const bool keep = found == index_.end();
  sqlite3_stmt* raw = nullptr;
  const char* tail = nullptr;
  int rc = sqlite3_prepare_v3(db_, sql.data(), static_cast<int>(sql.size()), keep ? SQLITE_PREPARE_PERSISTENT : 0, &raw,
                              &tail);
  StmtPtr owned(raw);
  if (rc != SQLITE_OK) return std::unexpected(StepError(rc));
  if (tail != nullptr && !IsBlank(std::string_view(tail, sql.data() + sql.size() - tail))) {
    return std::unexpected(Error("sql: more than one statement in one call"));
  }
  if (!owned) {
    if (!p.empty()) return std::unexpected(Errorf("sql: expected 0 arguments, got {}", p.size()));
    return Stmt();  // only a comment or white space
  }
  Cached* entry = nullptr;
  if (keep) {
    // The least recently used statement that is not running makes room.
    if (lru_.size() >= kStatementCache) {
      for (auto it = lru_.end(); it != lru_.begin();) {
        --it;
        if (it->in_use) continue;
        index_.erase(it->sql);
        sqlite3_finalize(it->st);
        lru_.erase(it);
        break;
      }
    }
    lru_.push_front(Cached{std::string(sql), owned.release(), true});
    entry = &lru_.front();
    index_.emplace(entry->sql, lru_.begin());
  }
  Stmt st(entry != nullptr ? entry->st : owned.release(), entry);
  Z_RETURN_IF_ERROR(Bind(st.get(), p));
  return st;
}

void Conn::ClearCache() {
  index_.clear();
  for (auto& c : lru_) sqlite3_finalize(c.st);
  lru_.clear();
}

Status Conn::Bind(sqlite3_stmt* st, const Params& p) {
  int want = sqlite3_bind_parameter_count(st);
  if (want != static_cast<int>(p.size())) {
    return std::unexpected(Errorf("sql: expected {} arguments, got {}", want, p.size()));
  }
  for (size_t i = 0; i < p.size(); ++i) {
    int idx = static_cast<int>(i) + 1;
    const auto& v = p[i].storage();
    int rc;
    if (std::holds_alternative<std::monostate>(v)) {
      rc = sqlite3_bind_null(st, idx);
    } else if (auto* n = std::get_if<int64_t>(&v)) {
      rc = sqlite3_bind_int64(st, idx, *n);
    } else if (auto* d = std::get_if<double>(&v)) {
      rc = sqlite3_bind_double(st, idx, *d);
    } else {
      const auto& s = std::get<std::string>(v);
      // The parameters outlive the statement's use: its bindings are cleared (or it is
      // finalized) before the call returns.
      rc = sqlite3_bind_text64(st, idx, s.data(), s.size(), SQLITE_STATIC, SQLITE_UTF8);
    }
    if (rc != SQLITE_OK) return std::unexpected(StepError(rc));
  }
  return Ok();
}

Status Conn::ExecEach(std::string_view sql, const std::vector<Params>& rows, size_t* failed) {
  if (rows.empty()) return Ok();
  size_t i = 0;
  auto run = [&]() -> Status {
    Z_ASSIGN_OR_RETURN(Stmt st, Prepare(sql, rows.front()));
    if (!st) return Ok();
    for (; i < rows.size(); ++i) {
      if (i > 0) {
        if (auto e = ctx_.Err()) return std::unexpected(*e);
        sqlite3_reset(st.get());
        sqlite3_clear_bindings(st.get());
        Z_RETURN_IF_ERROR(Bind(st.get(), rows[i]));
      }
      for (;;) {
        int rc = sqlite3_step(st.get());
        if (rc == SQLITE_DONE) break;
        if (rc != SQLITE_ROW) return std::unexpected(StepError(rc));
      }
    }
    return Ok();
  };
  Status st = run();
  if (!st && failed != nullptr) *failed = i;
  return st;
}

Status Conn::Exec(std::string_view sql, const Params& p) {
  Z_ASSIGN_OR_RETURN(Stmt st, Prepare(sql, p));
  if (!st) return Ok();
  for (;;) {
    int rc = sqlite3_step(st.get());
    if (rc == SQLITE_DONE) return Ok();
    if (rc != SQLITE_ROW) return std::unexpected(StepError(rc));
  }
}

Result<int64_t> Conn::ExecChanges(std::string_view sql, const Params& p) {
  Z_RETURN_IF_ERROR(Exec(sql, p));
  return static_cast<int64_t>(sqlite3_changes64(db_));
}

Status Conn::Query(std::string_view sql, const Params& p, const std::function<Status(const Row&)>& fn) {
  Z_ASSIGN_OR_RETURN(Stmt st, Prepare(sql, p));
  if (!st) return Ok();
  Row row(st.get());
  for (;;) {
    int rc = sqlite3_step(st.get());
    if (rc == SQLITE_DONE) return Ok();
    if (rc != SQLITE_ROW) return std::unexpected(StepError(rc));
    Z_RETURN_IF_ERROR(fn(row));
  }
}

Result<bool> Conn::QueryRow(std::string_view sql, const Params& p, const std::function<Status(const Row&)>& fn) {
  Z_ASSIGN_OR_RETURN(Stmt st, Prepare(sql, p));
  if (!st) return false;
  int rc = sqlite3_step(st.get());
  if (rc == SQLITE_DONE) return false;
  if (rc != SQLITE_ROW) return std::unexpected(StepError(rc));
  Z_RETURN_IF_ERROR(fn(Row(st.get())));
  return true;
}

int64_t Conn::LastInsertRowID() { return sqlite3_last_insert_rowid(db_); }

// ---- Lease ----

Lease& Lease::operator=(Lease&& o) noexcept {
  if (this != &o) {
    Release();
    db_ = std::exchange(o.db_, nullptr);
  }
  return *this;
}

void Lease::Release() {
  if (db_ != nullptr) std::exchange(db_, nullptr)->Release();
}

// ---- Tx ----

Tx& Tx::operator=(Tx&& o) noexcept {
  if (this != &o) {
    (void)Rollback();
    lease_ = std::move(o.lease_);
  }
  return *this;
}

Tx::~Tx() { (void)Rollback(); }

Conn& Tx::conn() { return lease_.db()->conn_; }

Status Tx::Commit() {
  Db* db = lease_.db();
  if (db == nullptr) {
    return std::unexpected(Error("sql: transaction has already been committed or rolled back"));
  }
  if (sqlite3_get_autocommit(db->handle_)) {
    // A failed statement already ended the transaction inside the engine.
    lease_.Release();
    return std::unexpected(Error("sql: transaction has already been committed or rolled back"));
  }
  auto st = db->conn_.Exec("COMMIT");
  if (!st) {
    Error err = st.error();
    auto rb = Rollback();
    if (!rb) return std::unexpected(*Join({err, rb.error()}));
    return std::unexpected(err);
  }
  lease_.Release();
  return Ok();
}

Status Tx::Rollback() {
  Db* db = lease_.db();
  if (db == nullptr) return Ok();
  Status st = Ok();
  if (!sqlite3_get_autocommit(db->handle_)) {
    // The rollback must run even when the caller's context has ended.
    db->conn_.ctx_ = Context::Background();
    st = db->conn_.Exec("ROLLBACK");
  }
  lease_.Release();
  return st;
}

Error Tx::Abort(Error err) {
  auto rb = Rollback();
  if (!rb) return *Join({err, rb.error()});
  return err;
}

// ---- Db ----

Result<std::unique_ptr<Db>> Db::Open(const std::filesystem::path& path) {
  std::string name = path.string();
  // SQLite may be built to read names beginning with "file:" as URIs whatever the open
  // flags say; a relative name is kept a plain file name by its "./" prefix.
  if (name.starts_with("file:")) name = "./" + name;
  sqlite3* h = nullptr;
  int rc = sqlite3_open_v2(name.c_str(), &h, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
  if (rc != SQLITE_OK) {
    Error err(h != nullptr ? sqlite3_errmsg(h) : sqlite3_errstr(rc));
    sqlite3_close(h);
    return std::unexpected(Wrap("open sqlite: ", err));
  }
  // SQLite falls back to read-only when the file cannot be written; the first write would
  // then fail far from here with "attempt to write a readonly database".
  if (sqlite3_db_readonly(h, "main") == 1) {
    sqlite3_close(h);
    return std::unexpected(Errorf("open sqlite: {}: файл каталога доступен только для чтения", path.string()));
  }
  // Catalogues restored from a backup come from outside: their schema may not run
  // functions with side effects, and the schema tables cannot be written directly.
  sqlite3_db_config(h, SQLITE_DBCONFIG_DEFENSIVE, 1, nullptr);
  sqlite3_db_config(h, SQLITE_DBCONFIG_TRUSTED_SCHEMA, 0, nullptr);
  sqlite3_extended_result_codes(h, 1);
  return std::unique_ptr<Db>(new Db(h, path));
}

Db::Db(sqlite3* h, const std::filesystem::path& path) : handle_(h), conn_(h) {
  if (!path.empty() && path != ":memory:") restore_record_ = PendingRestorePath(path);
  sqlite3_progress_handler(handle_, kProgressSteps, &Db::OnProgress, this);
  sqlite3_busy_handler(handle_, &Db::OnBusy, this);
}

Db::~Db() { (void)Close(); }

Status Db::Close() {
  std::unique_lock lock(mu_);
  if (closed_) return Ok();
  // A task still inside a statement keeps the handle until it ends: closing under it would
  // free what it is using.
  while (held_) cv_.wait_for(lock, milliseconds(10));
  held_ = true;
  closed_ = true;
  if (handle_ == nullptr) return Ok();
  conn_.ClearCache();
  int rc = sqlite3_close(handle_);
  if (rc != SQLITE_OK) {
    Error err(sqlite3_errmsg(handle_));
    sqlite3_close_v2(handle_);  // releases the handle once its last statement ends
    handle_ = nullptr;
    conn_.db_ = nullptr;
    return std::unexpected(err);
  }
  handle_ = nullptr;
  conn_.db_ = nullptr;
  return Ok();
}

void Db::SetBusyTimeout(std::chrono::milliseconds d) {
  busy_timeout_ = d;
  // A busy_timeout pragma replaces the handler; this puts ours back.
  sqlite3_busy_handler(handle_, &Db::OnBusy, this);
}

Result<Lease> Db::Acquire(const Context& ctx) {
  std::unique_lock lock(mu_);
  while (held_) {
    if (closed_) return std::unexpected(Error("sql: database is closed"));
    if (auto e = ctx.Err()) return std::unexpected(*e);
    // Wake now and then to notice a cancellation, which has no way to signal us.
    auto until = Context::Clock::now() + milliseconds(10);
    if (auto dl = ctx.Deadline(); dl && *dl < until) until = *dl;
    cv_.wait_until(lock, until);
  }
  if (auto e = ctx.Err()) return std::unexpected(*e);
  held_ = true;
  conn_.ctx_ = ctx;
  return Lease(this);
}

void Db::Release() {
  {
    std::lock_guard lock(mu_);
    conn_.ctx_ = Context::Background();
    held_ = false;
  }
  cv_.notify_one();
}

Result<Tx> Db::BeginWith(const Context& ctx, std::string_view begin) {
  Z_ASSIGN_OR_RETURN(Lease lease, Acquire(ctx));
  Z_RETURN_IF_ERROR(conn_.Exec(begin));
  return Tx(std::move(lease));
}

Result<Tx> Db::Begin(const Context& ctx) { return BeginWith(ctx, "BEGIN IMMEDIATE"); }

Result<Tx> Db::BeginRead(const Context& ctx) { return BeginWith(ctx, "BEGIN"); }

int Db::OnProgress(void* self) {
  auto* db = static_cast<Db*>(self);
  return db->conn_.ctx_.Done() ? 1 : 0;
}

int Db::OnBusy(void* self, int count) {
  auto* db = static_cast<Db*>(self);
  auto now = Context::Clock::now();
  if (count == 0) {
    db->busy_since_ = now;
    db->restore_looked_at_ = now - kRestoreLook;
    db->restore_seen_ = false;
  }
  // A restore holds the lock for as long as its copies of the whole catalogue take, far
  // longer than any other writer: while it runs the wait does not count, so that this
  // statement goes in after it instead of failing busy, with the whole wait left for other
  // writers once it has ended. A wait about to end looks once more.
  if (now - db->restore_looked_at_ >= kRestoreLook || now - db->busy_since_ >= db->busy_timeout_) {
    db->restore_looked_at_ = now;
    const bool running = restoreRunning(db->restore_record_);
    if (running) {
      if (!db->restore_seen_) {
        DefaultLogger().Info("waiting for a catalogue restore", {Attr("record", db->restore_record_)});
      }
      db->busy_since_ = now;
    }
    db->restore_seen_ = running;
  }
  auto waited = now - db->busy_since_;
  if (waited >= db->busy_timeout_) return 0;
  constexpr int kSteps = sizeof(kBusySteps) / sizeof(kBusySteps[0]);
  Context::Clock::duration step =
      db->restore_seen_ ? Context::Clock::duration(kRestoreStep) : kBusySteps[count < kSteps ? count : kSteps - 1];
  if (auto left = db->busy_timeout_ - waited; step > left) step = left;
  return db->conn_.ctx_.SleepFor(step) ? 1 : 0;
}

}  // namespace zandoric::store
