#pragma once

// The connection frame every catalogue query runs in: one SQLite connection per Store,
// taken by one task at a time, with the caller's context bound to it while it is held so
// that cancellation interrupts a running statement and ends a busy wait early.

#include <sqlite3.h>

#include <chrono>
#include <concepts>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/time.h"

namespace zandoric::store {

// A bound statement parameter. Flags bind as 0 and 1, times through fmtTime, an absent
// optional as NULL.
class Value {
 public:
  using Storage = std::variant<std::monostate, int64_t, double, std::string>;

  Value(std::nullptr_t) {}
  Value(bool b) : v_(int64_t{b ? 1 : 0}) {}
  template <class T>
  requires(std::integral<T> && !std::same_as<T, bool>) Value(T i) : v_(static_cast<int64_t>(i)) {}
  Value(double d) : v_(d) {}
  Value(std::string s) : v_(std::move(s)) {}
  Value(std::string_view s) : v_(std::string(s)) {}
  Value(const char* s) : v_(std::string(s)) {}
  Value(const ::zandoric::Time& t);
  Value(const std::optional<std::string>& s) {
    if (s) v_ = *s;
  }
  Value(const std::optional<int64_t>& i) {
    if (i) v_ = *i;
  }

  const Storage& storage() const { return v_; }

 private:
  Storage v_;
};
using Params = std::vector<Value>;

// Most host parameters one statement may carry in an IN list; callers cut longer id lists
// into chunks of this size.
inline constexpr size_t kMaxInList = 500;
// "?,?,?" for n parameters ("" for none).
std::string Placeholders(size_t n);

// One result row, valid only inside the callback that receives it.
class Row {
 public:
  explicit Row(sqlite3_stmt* st) : st_(st) {}

  int Columns() const;
  bool IsNull(int col) const;
  // NULL reads as "", 0, false and 0.0.
  std::string Text(int col) const;
  int64_t Int(int col) const;
  bool Bool(int col) const;  // any non-zero value is true
  double Real(int col) const;
  // A time column through parseTime.
  Result<::zandoric::Time> Time(int col) const;
  // A list column through decodeStrings (absent for "", NULL and null).
  Result<std::optional<std::vector<std::string>>> Strings(int col) const;

 private:
  sqlite3_stmt* st_;
};

class Db;

// What a holder of the connection sees. Statements fail with the context's error when the
// context ends while they run or wait for another process's lock; other engine errors are
// returned with the engine's text.
class Conn {
 public:
  Conn(const Conn&) = delete;
  Conn& operator=(const Conn&) = delete;

  Status Exec(std::string_view sql, const Params& p = {});
  // The number of rows the statement changed.
  Result<int64_t> ExecChanges(std::string_view sql, const Params& p = {});
  // One statement run once for each row of parameters, prepared once; the first error ends
  // the runs and is returned, with the index of its row in failed (when given).
  Status ExecEach(std::string_view sql, const std::vector<Params>& rows, size_t* failed = nullptr);
  // fn for every row; the first error (of the engine or of fn) ends the loop and is
  // returned. The statement is finalized on every way out.
  Status Query(std::string_view sql, const Params& p, const std::function<Status(const Row&)>& fn);
  // fn for the first row only; false (fn not called) when there is none.
  Result<bool> QueryRow(std::string_view sql, const Params& p, const std::function<Status(const Row&)>& fn);
  int64_t LastInsertRowID();

  // The context of the current holder.
  const Context& ctx() const { return ctx_; }
  // The raw handle, for the few maintenance steps of the store itself.
  sqlite3* handle() const { return db_; }

  // How many prepared statements the connection keeps for reuse.
  static constexpr size_t kStatementCache = 64;
  // The statements kept now (for tests).
  size_t CachedStatements() const { return lru_.size(); }

 private:
  friend class Db;
  friend class Tx;
  class Stmt;
  // A prepared statement kept for reuse, keyed by its text; in_use while a call runs it.
  struct Cached {
    std::string sql;
    sqlite3_stmt* st = nullptr;
    bool in_use = false;
  };
  explicit Conn(sqlite3* db) : db_(db) {}
  ~Conn() { ClearCache(); }
  // The engine's error for rc, or the context's error when the context caused it.
  Error StepError(int rc);
  // The statement for sql with p bound: the kept one when it is free, else one prepared now
  // (and kept, unless a statement of the same text is running). Empty for only a comment or
  // white space.
  Result<Stmt> Prepare(std::string_view sql, const Params& p);
  Status Bind(sqlite3_stmt* st, const Params& p);
  // Finalizes every kept statement; none may be running.
  void ClearCache();

  sqlite3* db_;
  Context ctx_ = Context::Background();
  // Most recently used first; index_ keys view the texts in lru_'s nodes.
  std::list<Cached> lru_;
  std::unordered_map<std::string_view, std::list<Cached>::iterator> index_;
};

// Exclusive use of the connection; released on destruction. Internal to Db and Tx.
class Lease {
 public:
  Lease() = default;
  explicit Lease(Db* db) : db_(db) {}
  Lease(Lease&& o) noexcept : db_(std::exchange(o.db_, nullptr)) {}
  Lease& operator=(Lease&& o) noexcept;
  ~Lease() { Release(); }
  void Release();
  Db* db() const { return db_; }

 private:
  Db* db_ = nullptr;
};

// A write transaction begun with BEGIN IMMEDIATE. It holds the connection for its whole
// life, so no other statement of the process can run (or reach the handle) until it ends;
// it rolls back unless committed.
class Tx {
 public:
  Tx(Tx&&) noexcept = default;
  Tx& operator=(Tx&& o) noexcept;
  ~Tx();

  Conn& conn();
  // Commits; on failure the transaction is rolled back and the commit error returned.
  Status Commit();
  // Rolls back; success when the transaction already ended (committed, rolled back, or
  // ended by the engine after a failed statement).
  Status Rollback();
  // err together with the failure of rolling back, if any (the operation's error first).
  Error Abort(Error err);

 private:
  friend class Db;
  explicit Tx(Lease lease) : lease_(std::move(lease)) {}
  Lease lease_;
};

// The open connection of one Store.
class Db {
 public:
  // Opens (creating) the file read-write without URI parsing, with defensive mode on and
  // schema triggers and views untrusted. Failure: "open sqlite: %w".
  static Result<std::unique_ptr<Db>> Open(const std::filesystem::path& path);
  ~Db();
  Db(const Db&) = delete;
  Db& operator=(const Db&) = delete;

  // Takes the connection (waiting for the statement or transaction that holds it), then
  // closes the handle. Later calls of Close succeed without doing anything; every later use
  // fails with "sql: database is closed".
  Status Close();

  // Runs fn(Conn&) with exclusive use of the connection. Waiting for it ends with the
  // context's error when the context ends first. fn returns Status or Result<T>.
  template <class F>
  auto With(const Context& ctx, F&& fn) -> std::invoke_result_t<F, Conn&> {
    auto lease = Acquire(ctx);
    if (!lease) return std::unexpected(std::move(lease).error());
    return std::forward<F>(fn)(conn_);
  }

  // How long a statement waits for another process's lock before it fails as busy (the
  // context ending stops the wait earlier); time in which a restore of the catalogue is
  // running (PendingRestorePath) does not count. Also restores the wait after a busy_timeout
  // pragma, which would replace it.
  void SetBusyTimeout(std::chrono::milliseconds d);

  // Takes the connection and begins a write transaction (BEGIN IMMEDIATE).
  Result<Tx> Begin(const Context& ctx);

  // Takes the connection and begins a read transaction (plain BEGIN): every statement in it
  // sees one snapshot of the catalogue. It must not write.
  Result<Tx> BeginRead(const Context& ctx);

  // Begin, fn(Conn&), Commit; on any failure the transaction is rolled back and the error
  // returned together with a rollback failure. fn returns Status or Result<T>.
  template <class F>
  auto InTx(const Context& ctx, F&& fn) -> std::invoke_result_t<F, Conn&> {
    return Run(Begin(ctx), std::forward<F>(fn));
  }
  // The same for reads that must see one snapshot (BeginRead).
  template <class F>
  auto InReadTx(const Context& ctx, F&& fn) -> std::invoke_result_t<F, Conn&> {
    return Run(BeginRead(ctx), std::forward<F>(fn));
  }

 private:
  friend class Lease;
  friend class Tx;
  Db(sqlite3* h, const std::filesystem::path& path);
  Result<Lease> Acquire(const Context& ctx);
  Result<Tx> BeginWith(const Context& ctx, std::string_view begin);
  template <class F>
  static auto Run(Result<Tx> tx, F&& fn) -> std::invoke_result_t<F, Conn&> {
    if (!tx) return std::unexpected(std::move(tx).error());
    auto r = std::forward<F>(fn)(tx->conn());
    if (!r) return std::unexpected(tx->Abort(std::move(r).error()));
    if (auto c = tx->Commit(); !c) return std::unexpected(std::move(c).error());
    return r;
  }
  void Release();
  static int OnProgress(void* self);
  static int OnBusy(void* self, int count);

  sqlite3* handle_;
  Conn conn_;
  std::mutex mu_;
  std::condition_variable cv_;
  bool held_ = false;
  bool closed_ = false;  // guarded by mu_; the connection stays taken for good
  std::chrono::milliseconds busy_timeout_{5000};
  Context::Clock::time_point busy_since_;
  // The record of a restore of this catalogue (empty for one in memory), when the current
  // wait last looked at it and whether it found the restore running.
  std::filesystem::path restore_record_;
  Context::Clock::time_point restore_looked_at_;
  bool restore_seen_ = false;
};

}  // namespace zandoric::store
