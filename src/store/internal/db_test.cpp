/*
 * Runs the connection frame against real SQLite files and checks what callers depend on: values
 * read back as bound, statements left reusable, transactions atomic, waits ended by the context.
 * Most tests share a fixture that opens one Db on a fresh table and reaches it through With, InTx
 * or Begin, all of which compete for the same single connection. A second, plain SQLite handle
 * plays the other process where locks, snapshots or schema changes matter. A test that holds a
 * transaction has to end it before it calls the row-counting helper, because that helper takes the
 * connection again under a context that never ends.
 */
#include "store/internal/db.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <stdexcept>
#include <thread>

#include "platform/locked_file.h"
#include "store/store.h"
#include "testing/testutil.h"

namespace zandoric::store {
namespace {

using namespace std::chrono_literals;

// A connection outside Db, with no busy handler installed, so a lock held elsewhere comes back as
// SQLITE_BUSY at once instead of after a wait.
struct RawConn {
  sqlite3* h = nullptr;
  // Without SQLITE_OPEN_CREATE a wrong path fails here instead of quietly making a second, empty
  // database.
  explicit RawConn(const std::filesystem::path& p) {
    EXPECT_EQ(sqlite3_open_v2(p.c_str(), &h, SQLITE_OPEN_READWRITE, nullptr), SQLITE_OK);
  }
  ~RawConn() { sqlite3_close(h); }
  int Exec(const char* sql) { return sqlite3_exec(h, sql, nullptr, nullptr, nullptr); }
};

class DbTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto db = Db::Open(dir_ / "t.db");
    ASSERT_TRUE(db) << db.error().Text();
    db_ = std::move(*db);
    // In WAL mode an open read snapshot does not block another connection's commit. A snapshot
    // left behind therefore shows up as a stale row count, which the tests below look for.
    ASSERT_TRUE(db_->With(ctx_, [](Conn& c) { return c.Exec("PRAGMA journal_mode = WAL"); }));
    ASSERT_TRUE(db_->With(
        ctx_, [](Conn& c) { return c.Exec("CREATE TABLE t (id INTEGER PRIMARY KEY, s TEXT, f INTEGER, r REAL)"); }));
  }
  int64_t Count() {
    // Starts at -1 so that a query that never delivered its row cannot pass for an empty table.
    int64_t n = -1;
    EXPECT_TRUE(db_->With(ctx_, [&](Conn& c) {
      return c.QueryRow("SELECT COUNT(*) FROM t", {}, [&](const Row& r) -> Status {
        n = r.Int(0);
        return Ok();
      });
    }));
    return n;
  }

  // Declared before db_, so that it is destroyed after it: the connection is closed while its
  // directory object still exists.
  testutil::TempDir dir_;
  Context ctx_ = Context::Background();
  std::unique_ptr<Db> db_;
};

TEST_F(DbTest, ValuesRoundTrip) {
  Time t = Time::FromUnix(1714557600, 500'000'000);
  auto st = db_->With(ctx_, [&](Conn& c) -> Status {
    Z_RETURN_IF_ERROR(c.Exec("INSERT INTO t (s, f, r) VALUES (?, ?, ?)", {"héllo", true, 2.5}));
    EXPECT_EQ(c.LastInsertRowID(), 1);
    Z_RETURN_IF_ERROR(c.Exec("INSERT INTO t (s, f, r) VALUES (?, ?, ?)", {t, 7, nullptr}));
    // The column r is left out and s is bound from an absent optional, so both are NULL. In the
    // listing below they read as 0 and "", and only IsNull tells the latter from a real empty
    // string.
    Z_RETURN_IF_ERROR(c.Exec("INSERT INTO t (s, f) VALUES (?, ?)", {std::optional<std::string>(), size_t{0}}));
    std::vector<std::string> seen;
    Z_RETURN_IF_ERROR(c.Query("SELECT id, s, f, r FROM t ORDER BY id", {}, [&](const Row& r) -> Status {
      seen.push_back(fmt::format("{}|{}|{}|{}|{}", r.Int(0), r.Text(1), r.Bool(2), r.Real(3), r.IsNull(1)));
      return Ok();
    }));
    EXPECT_EQ(seen, (std::vector<std::string>{"1|héllo|true|2.5|false", "2|2024-05-01T10:00:00.5Z|true|0|false",
                                              "3||false|0|true"}));
    Z_ASSIGN_OR_RETURN(bool found, c.QueryRow("SELECT s FROM t WHERE id = ?", {2}, [&](const Row& r) -> Status {
      Z_ASSIGN_OR_RETURN(auto tt, r.Time(0));
      EXPECT_EQ(tt, t);
      return Ok();
    }));
    EXPECT_TRUE(found);
    Z_ASSIGN_OR_RETURN(bool none,
                       c.QueryRow("SELECT s FROM t WHERE id = 99", {}, [](const Row&) -> Status { return Ok(); }));
    EXPECT_FALSE(none);
    // Ids 1 and 2 match the condition, hence 2 changes; the row with id 3 already holds 0 and is
    // not touched.
    Z_ASSIGN_OR_RETURN(int64_t changed, c.ExecChanges("UPDATE t SET f = 0 WHERE id < 3"));
    EXPECT_EQ(changed, 2);
    return Ok();
  });
  ASSERT_TRUE(st) << st.error().Text();
}

TEST_F(DbTest, StatementErrors) {
  auto st = db_->With(ctx_, [&](Conn& c) -> Status {
    // SQLite itself treats an unbound parameter as NULL and would insert the row, so the refusal
    // has to come from the frame's own count of the arguments.
    auto wrong = c.Exec("INSERT INTO t (s) VALUES (?)", {});
    EXPECT_FALSE(wrong);
    auto syntax = c.Exec("SELEC 1");
    EXPECT_FALSE(syntax);
    if (!syntax) {
      EXPECT_NE(syntax.error().Text().find("syntax error"), std::string::npos);
    }
    // An error from the callback ends the loop and comes back unchanged.
    Error stop("stop");
    // The query offers five rows, so a count of 1 shows that the first error stopped the loop.
    int calls = 0;
    auto cb = c.Query(
        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n LIMIT 5) "
        "SELECT i FROM n",
        {}, [&](const Row&) -> Status {
          ++calls;
          return std::unexpected(stop);
        });
    EXPECT_EQ(calls, 1);
    EXPECT_TRUE(!cb && cb.error().SameAs(stop));
    return Ok();
  });
  ASSERT_TRUE(st);
}

// A statement is prepared once and kept: later calls of the same text reuse it with their
// own parameters, and the keeping is bounded.
TEST_F(DbTest, StatementsAreKeptAndReused) {
  auto st = db_->With(ctx_, [&](Conn& c) -> Status {
    Z_RETURN_IF_ERROR(c.ExecEach("INSERT INTO t (s) VALUES (?)", {{"a"}, {"b"}, {"c"}}));
    // Taken as a baseline, since SetUp and the insert above may have left statements of their own.
    const size_t kept = c.CachedStatements();
    std::vector<std::string> seen;
    // The ids are asked for out of order, so a binding or row left over from the previous call
    // would give a wrong letter. The three calls share one text and add one entry to the cache.
    for (int64_t id : {3, 1, 2}) {
      Z_ASSIGN_OR_RETURN(bool found, c.QueryRow("SELECT s FROM t WHERE id = ?", {id}, [&](const Row& r) -> Status {
        seen.push_back(r.Text(0));
        return Ok();
      }));
      EXPECT_TRUE(found);
    }
    EXPECT_EQ(seen, (std::vector<std::string>{"c", "a", "b"}));
    EXPECT_EQ(c.CachedStatements(), kept + 1);
    // The kept statement still checks its parameters, and texts that are not one statement
    // are refused every time.
    for (int i = 0; i < 2; ++i) {
      // This text is already kept from the loop above, so the argument count is checked on a
      // reused statement. The second pass also shows that a refused call spoils nothing for the
      // next one.
      auto wrong = c.QueryRow("SELECT s FROM t WHERE id = ?", {}, [](const Row&) { return Ok(); });
      EXPECT_TRUE(!wrong && wrong.error().Text() == "sql: expected 1 arguments, got 0");
      auto two = c.Exec("SELECT 1; SELECT 2");
      EXPECT_TRUE(!two && two.error().Text() == "sql: more than one statement in one call");
    }
    // Gives 74 different texts for 64 places, so older statements have to make room while each new
    // one still returns its own number.
    for (size_t i = 0; i < Conn::kStatementCache + 10; ++i) {
      Z_ASSIGN_OR_RETURN(bool found, c.QueryRow(fmt::format("SELECT {}", i), {}, [&](const Row& r) -> Status {
        EXPECT_EQ(r.Int(0), static_cast<int64_t>(i));
        return Ok();
      }));
      EXPECT_TRUE(found);
    }
    EXPECT_EQ(c.CachedStatements(), Conn::kStatementCache);
    return Ok();
  });
  ASSERT_TRUE(st) << st.error().Text();
}

// A callback running the statement it is called from gets a statement of its own.
TEST_F(DbTest, NestedQueryOfTheSameText) {
  // With f holding 1, 2 and 3, the outer row 1 yields "12" and "13", row 2 yields "23" and row 3
  // yields nothing. If the inner call rebound the outer statement, the outer loop would lose its
  // place and the pairs would differ.
  const char* kPairs = "SELECT f FROM t WHERE f > ? ORDER BY f";
  auto st = db_->With(ctx_, [&](Conn& c) -> Status {
    Z_RETURN_IF_ERROR(c.ExecEach("INSERT INTO t (f) VALUES (?)", {{1}, {2}, {3}}));
    std::vector<std::string> pairs;
    Z_RETURN_IF_ERROR(c.Query(kPairs, {0}, [&](const Row& outer) -> Status {
      const int64_t a = outer.Int(0);
      return c.Query(kPairs, {a}, [&](const Row& inner) -> Status {
        pairs.push_back(fmt::format("{}{}", a, inner.Int(0)));
        return Ok();
      });
    }));
    EXPECT_EQ(pairs, (std::vector<std::string>{"12", "13", "23"}));
    return Ok();
  });
  ASSERT_TRUE(st) << st.error().Text();
}

// However a call ends, its statement is left reset: the connection holds no read snapshot
// (it sees another connection's write at once) and the statement runs again.
TEST_F(DbTest, EveryWayOutLeavesTheStatementReset) {
  // The same text is run by several cases and again after each one, so it is the reused statement
  // itself that must start afresh.
  const char* kRows = "SELECT id FROM t WHERE id > ? ORDER BY id";
  ASSERT_TRUE(db_->With(ctx_, [](Conn& c) { return c.ExecEach("INSERT INTO t (f) VALUES (?)", {{1}, {2}, {3}}); }));
  // The status a call returns is ignored below; a case is judged by the state it leaves on the
  // connection.
  struct Case {
    const char* name;
    std::function<Status(Conn&)> call;
  };
  const std::vector<Case> cases = {
      {"callback error",
       [&](Conn& c) {
         return c.Query(kRows, {0}, [](const Row&) -> Status { return std::unexpected(Error("stop")); });
       }},
      {"callback exception",
       [&](Conn& c) -> Status {
         // The exception is caught inside the function given to With, so it unwinds through Query
         // but not through With.
         try {
           (void)c.Query(kRows, {0}, [](const Row&) -> Status { throw std::runtime_error("thrown"); });
         } catch (const std::runtime_error&) {
         }
         return Ok();
       }},
      {"first row only",
       [&](Conn& c) -> Status {
         // More rows match than the one that is read, so the statement is stopped before its end
         // and needs an explicit reset.
         Z_RETURN_IF_ERROR(c.QueryRow(kRows, {0}, [](const Row&) { return Ok(); }));
         return Ok();
       }},
      {"engine error mid-loop",
       [&](Conn& c) {
         // The argument is the smallest 64-bit integer, whose absolute value does not fit, so abs
         // raises an overflow error. The CASE confines it to id 2, after row 1 has been delivered.
         return c.Query("SELECT id, CASE WHEN id = 2 THEN abs(-9223372036854775807 - 1) END FROM t", {},
                        [](const Row&) { return Ok(); });
       }},
      {"error in a later row",
       [&](Conn& c) {
         // The row 100 goes in, 1 collides with an existing primary key, and 101 is never tried.
         // No transaction surrounds the runs, so 100 is already committed when the error comes.
         return c.ExecEach("INSERT INTO t (id) VALUES (?)", {{100}, {1}, {101}});
       }},
  };
  // Rows expected in the table: 3 at the start, one more from the other connection after each of
  // the five cases, and one from the case that fails in a later row, which makes 9 at the end.
  int64_t want = 3;
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    ASSERT_TRUE(db_->With(ctx_, [&](Conn& c) -> Status {
      (void)tc.call(c);
      // Nothing of this connection is still running.
      for (sqlite3_stmt* s = sqlite3_next_stmt(c.handle(), nullptr); s; s = sqlite3_next_stmt(c.handle(), s)) {
        EXPECT_FALSE(sqlite3_stmt_busy(s)) << sqlite3_sql(s);
      }
      // Autocommit is on only while no explicit transaction is open.
      EXPECT_TRUE(sqlite3_get_autocommit(c.handle()));
      return Ok();
    }));
    if (std::string_view(tc.name) == "error in a later row") ++want;  // the row before the failure stays
    RawConn other(dir_ / "t.db");
    // Fails with SQLITE_BUSY if the case left a write lock behind.
    ASSERT_EQ(other.Exec("INSERT INTO t (f) VALUES (9)"), SQLITE_OK);
    ++want;
    // A read snapshot still held from the case would hide the row just inserted.
    EXPECT_EQ(Count(), want);
    int64_t rows = 0;
    ASSERT_TRUE(db_->With(ctx_, [&](Conn& c) {
      return c.Query(kRows, {0}, [&](const Row&) -> Status {
        ++rows;
        return Ok();
      });
    }));
    EXPECT_EQ(rows, want);
  }
}

// Kept statements follow the schema when it changes under them, here or in another
// connection, and are finalized when the connection closes.
TEST_F(DbTest, KeptStatementsFollowTheSchemaAndClose) {
  auto columns = [&](std::string_view sql) -> Result<int> {
    // Stays -1 when no row arrives, which is why the table is given a row before the first call.
    int n = -1;
    Z_RETURN_IF_ERROR(db_->With(ctx_, [&](Conn& c) {
      return c.Query(sql, {}, [&](const Row& r) -> Status {
        n = r.Columns();
        return Ok();
      });
    }));
    return n;
  };
  // SQLite expands the star when it prepares a statement, so a kept statement that was not
  // prepared again would go on reporting 4 columns.
  const char* kAll = "SELECT * FROM t";
  ASSERT_TRUE(db_->With(ctx_, [](Conn& c) { return c.Exec("INSERT INTO t (f) VALUES (1)"); }));
  EXPECT_EQ(columns(kAll), 4);
  ASSERT_TRUE(db_->With(ctx_, [](Conn& c) { return c.Exec("ALTER TABLE t ADD COLUMN g INTEGER"); }));
  EXPECT_EQ(columns(kAll), 5);
  {
    RawConn other(dir_ / "t.db");
    ASSERT_EQ(other.Exec("ALTER TABLE t ADD COLUMN h INTEGER"), SQLITE_OK);
  }
  EXPECT_EQ(columns(kAll), 6);
  // SQLite refuses to drop a table while a statement of the same connection is still reading it,
  // so this also needs the kept SELECT to be reset.
  ASSERT_TRUE(db_->With(ctx_, [](Conn& c) { return c.Exec("DROP TABLE t"); }));
  auto gone = columns(kAll);
  ASSERT_FALSE(gone);
  EXPECT_NE(gone.error().Text().find("no such table: t"), std::string::npos) << gone.error().Text();
  // sqlite3_close refuses a handle with statements left, which Close would report.
  EXPECT_TRUE(db_->Close());
}

TEST_F(DbTest, TransactionRollsBackUnlessCommitted) {
  {
    // Left uncommitted on purpose: the end of the block destroys the Tx, which rolls back and
    // frees the connection for the count that follows.
    auto tx = db_->Begin(ctx_);
    ASSERT_TRUE(tx) << tx.error().Text();
    ASSERT_TRUE(tx->conn().Exec("INSERT INTO t (s) VALUES ('a')"));
  }
  EXPECT_EQ(Count(), 0);
  {
    auto tx = db_->Begin(ctx_);
    ASSERT_TRUE(tx);
    ASSERT_TRUE(tx->conn().Exec("INSERT INTO t (s) VALUES ('b')"));
    ASSERT_TRUE(tx->Commit());
    EXPECT_TRUE(tx->Rollback());  // already ended: nothing to do
    // Commit and Rollback differ once the transaction has ended: there is nothing left to commit,
    // so this is an error, while a rollback has already got what it asks for.
    EXPECT_FALSE(tx->Commit());
  }
  EXPECT_EQ(Count(), 1);

  Error boom("boom");
  auto r = db_->InTx(ctx_, [&](Conn& c) -> Result<int> {
    Z_RETURN_IF_ERROR(c.Exec("INSERT INTO t (s) VALUES ('c')"));
    return std::unexpected(boom);
  });
  ASSERT_FALSE(r);
  // The rollback succeeded, so nothing is joined to the callback's error and it comes back as the
  // same one.
  EXPECT_TRUE(r.error().SameAs(boom));
  EXPECT_EQ(Count(), 1);
  auto ok = db_->InTx(ctx_, [&](Conn& c) -> Result<int> {
    Z_RETURN_IF_ERROR(c.Exec("INSERT INTO t (s) VALUES ('d')"));
    return 5;
  });
  ASSERT_TRUE(ok);
  EXPECT_EQ(*ok, 5);
  // The rows "b" and "d"; "a" and "c" were rolled back.
  EXPECT_EQ(Count(), 2);
}

TEST_F(DbTest, TransactionHoldsConnectionAndWriteLock) {
  auto tx = db_->Begin(ctx_);
  ASSERT_TRUE(tx);
  // The write lock is taken at the start: another connection cannot begin writing.
  RawConn other(dir_ / "t.db");
  EXPECT_EQ(other.Exec("BEGIN IMMEDIATE"), SQLITE_BUSY);
  // Nothing else of this process reaches the connection while the transaction lives: the
  // wait ends with the context's deadline instead of running beside it.
  auto [ctx, cancel] = WithTimeout(ctx_, 20ms);
  // This thread already holds the connection through tx, so without a deadline the call would wait
  // for itself forever.
  auto st = db_->With(ctx, [](Conn& c) { return c.Exec("SELECT 1"); });
  cancel();
  ASSERT_FALSE(st);
  EXPECT_TRUE(IsError(st.error(), kErrDeadlineExceeded));
  // tx stays in scope to the end of the test, so the call below gets the connection only because
  // Commit gives it up.
  ASSERT_TRUE(tx->Commit());
  EXPECT_TRUE(db_->With(ctx_, [](Conn& c) { return c.Exec("SELECT 1"); }));
}

TEST_F(DbTest, TasksTakeTurns) {
  constexpr int kThreads = 8, kEach = 50;
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([&] {
      for (int j = 0; j < kEach; ++j) {
        // The count and the insert that stores it must run as one unit. If two threads could
        // interleave here, both would read the same count and store a duplicate.
        auto st = db_->InTx(ctx_, [](Conn& c) -> Status {
          int64_t n = 0;
          Z_RETURN_IF_ERROR(c.QueryRow("SELECT COUNT(*) FROM t", {}, [&](const Row& r) -> Status {
            n = r.Int(0);
            return Ok();
          }));
          return c.Exec("INSERT INTO t (f) VALUES (?)", {n});
        });
        EXPECT_TRUE(st) << st.error().Text();
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(Count(), kThreads * kEach);
  // Each transaction saw all the ones before it: the counts are 0..n-1 once each.
  int64_t distinct = 0;
  ASSERT_TRUE(db_->With(ctx_, [&](Conn& c) {
    return c.QueryRow("SELECT COUNT(DISTINCT f) FROM t", {}, [&](const Row& r) -> Status {
      distinct = r.Int(0);
      return Ok();
    });
  }));
  // 8 threads of 50 transactions give 400 rows, so 400 distinct values mean that no two
  // transactions saw the same state.
  EXPECT_EQ(distinct, kThreads * kEach);
}

TEST_F(DbTest, CloseWaitsForTheRunningStatement) {
  // The two flags order the threads: Close is not called until the user task is inside With, and
  // that task starts its inserts only once the closer is about to call Close.
  std::atomic<bool> inside{false}, closing{false};
  std::thread user([&] {
    auto st = db_->With(ctx_, [&](Conn& c) -> Status {
      inside = true;
      while (!closing.load()) std::this_thread::yield();
      // Close has been called: the connection is still this task's until it returns.
      for (int i = 0; i < 200; ++i) Z_RETURN_IF_ERROR(c.Exec("INSERT INTO t (f) VALUES (?)", {int64_t{i}}));
      return Ok();
    });
    EXPECT_TRUE(st) << st.error().Text();
  });
  while (!inside.load()) std::this_thread::yield();
  std::thread closer([&] {
    closing = true;
    EXPECT_TRUE(db_->Close());
  });
  user.join();
  closer.join();
  // Using a closed Db is an ordinary error with a fixed text, and a second Close still succeeds.
  auto after = db_->With(ctx_, [](Conn& c) { return c.Exec("SELECT 1"); });
  ASSERT_FALSE(after);
  EXPECT_EQ(after.error().Text(), "sql: database is closed");
  EXPECT_TRUE(db_->Close());
}

TEST_F(DbTest, CancellationInterruptsRunningStatement) {
  // The recursion below has no limit, so COUNT never finishes by itself and only the interrupt at
  // the deadline can end the statement.
  auto [ctx, cancel] = WithTimeout(ctx_, 30ms);
  auto st = db_->With(ctx, [](Conn& c) {
    return c.Exec(
        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n) "
        "SELECT COUNT(*) FROM n");
  });
  cancel();
  ASSERT_FALSE(st);
  EXPECT_TRUE(IsError(st.error(), kErrDeadlineExceeded)) << st.error().Text();

  // A context already ended runs nothing.
  auto [done, stop] = WithCancel(ctx_);
  stop();
  auto none = db_->With(done, [](Conn& c) { return c.Exec("INSERT INTO t (s) VALUES ('x')"); });
  ASSERT_FALSE(none);
  EXPECT_TRUE(IsError(none.error(), kErrCanceled));
  // Counts under the fixture's own context, which is still live; the ended one could not run the
  // query.
  EXPECT_EQ(Count(), 0);
}

TEST_F(DbTest, RollbackRunsAfterCancellation) {
  auto [ctx, cancel] = WithCancel(ctx_);
  {
    auto tx = db_->Begin(ctx);
    ASSERT_TRUE(tx);
    ASSERT_TRUE(tx->conn().Exec("INSERT INTO t (s) VALUES ('a')"));
    // Cancelled between the insert and the commit, so the transaction is open when its context
    // ends. The rollback has to run in spite of that, or the write lock and the connection would
    // stay taken.
    cancel();
    auto c = tx->Commit();
    ASSERT_FALSE(c);
    EXPECT_TRUE(IsError(c.error(), kErrCanceled));
  }
  EXPECT_EQ(Count(), 0);
  RawConn other(dir_ / "t.db");
  // Begins and rolls back in one call: it succeeds only if the write lock is free, and leaves it
  // free.
  EXPECT_EQ(other.Exec("BEGIN IMMEDIATE; ROLLBACK"), SQLITE_OK);
}

TEST_F(DbTest, BusyWaitEndsWithContext) {
  RawConn other(dir_ / "t.db");
  ASSERT_EQ(other.Exec("BEGIN IMMEDIATE"), SQLITE_OK);
  auto [ctx, cancel] = WithTimeout(ctx_, 40ms);
  auto start = std::chrono::steady_clock::now();
  // The connection itself is free here, so the wait happens inside BEGIN IMMEDIATE, on the file
  // lock that the other connection holds.
  auto tx = db_->Begin(ctx);
  auto took = std::chrono::steady_clock::now() - start;
  cancel();
  ASSERT_FALSE(tx);
  EXPECT_TRUE(IsError(tx.error(), kErrDeadlineExceeded)) << tx.error().Text();
  // Far below the five-second busy wait, whatever the machine.
  EXPECT_LT(took, 2s);
  ASSERT_EQ(other.Exec("ROLLBACK"), SQLITE_OK);
  // The Tx is a temporary that is rolled back at the end of the statement, so it holds nothing
  // afterwards.
  EXPECT_TRUE(db_->Begin(ctx_));
}

// A restore of the catalogue holds its lock for as long as its copies take: a write that
// finds the catalogue locked waits for it, while its record's lock shows the restore running.
TEST_F(DbTest, AWaitForARunningRestoreDoesNotCountTowardsTheBusyTime) {
  constexpr auto kBusy = 30ms;
  // Replaces the default of 5000 ms, so that the cases that must fail as busy do so quickly.
  db_->SetBusyTimeout(kBusy);
  const std::filesystem::path record = PendingRestorePath(dir_ / "t.db");
  RawConn other(dir_ / "t.db");
  ASSERT_EQ(other.Exec("BEGIN IMMEDIATE"), SQLITE_OK);
  // The record of a killed restore, which no process holds: busy as without one.
  testutil::WriteFile(record, "{}");
  auto stale = db_->Begin(ctx_);
  ASSERT_FALSE(stale);
  EXPECT_EQ(stale.error().Text(), "database is locked");
  std::filesystem::remove(record);

  // Each pass begins with the write lock held by the other connection; the first pass gives it up
  // and has to take it again before it ends.
  for (bool restore_commits : {true, false}) {
    SCOPED_TRACE(restore_commits);
    auto held = platform::CreateLocked(record, 0600);
    ASSERT_TRUE(held) << held.error().Text();
    std::atomic<bool> ended{false};
    // Not atomic, so it may be read only after the writer has been joined; ended is the flag to
    // look at while the thread runs.
    Status began = Ok();
    std::thread writer([&] {
      // The Tx dies with the thread's function, so after the join its write lock is free again.
      auto tx = db_->Begin(ctx_);
      began = tx ? Ok() : Status(std::unexpected(tx.error()));
      ended = true;
    });
    // Time passes, not work: ten busy times later the write still waits.
    std::this_thread::sleep_for(10 * kBusy);
    EXPECT_FALSE(ended.load());
    if (restore_commits) {
      // The restore's commit frees the lock: the write goes in.
      ASSERT_EQ(other.Exec("ROLLBACK"), SQLITE_OK);
      writer.join();
      EXPECT_TRUE(began) << began.error().Text();
      ASSERT_EQ(other.Exec("BEGIN IMMEDIATE"), SQLITE_OK);
    } else {
      // Once the restore has ended, the lock held by another writer fails the write busy again.
      std::filesystem::remove(record);
      held->Reset();
      writer.join();
      ASSERT_FALSE(began);
      EXPECT_EQ(began.error().Text(), "database is locked");
    }
    // Needed after the first pass, where the record is still there; after the second it is already
    // gone, which remove does not treat as an error.
    std::filesystem::remove(record);
  }
  ASSERT_EQ(other.Exec("ROLLBACK"), SQLITE_OK);
}

TEST(StoreDb, Placeholders) {
  EXPECT_EQ(Placeholders(0), "");
  EXPECT_EQ(Placeholders(1), "?");
  EXPECT_EQ(Placeholders(3), "?,?,?");
}

TEST(StoreDb, HardenedConnection) {
  testutil::TempDir dir;
  auto db = Db::Open(dir / "h.db");
  ASSERT_TRUE(db);
  auto ctx = Context::Background();
  auto st = (*db)->With(ctx, [](Conn& c) -> Status {
    Z_RETURN_IF_ERROR(c.Exec("CREATE TABLE x (a)"));
    int64_t trusted = -1;
    Z_RETURN_IF_ERROR(c.QueryRow("PRAGMA trusted_schema", {}, [&](const Row& r) -> Status {
      trusted = r.Int(0);
      return Ok();
    }));
    EXPECT_EQ(trusted, 0);
    // Defensive mode: the schema cannot be edited as a table.
    Z_RETURN_IF_ERROR(c.Exec("PRAGMA writable_schema = ON"));
    EXPECT_FALSE(c.Exec("UPDATE sqlite_schema SET sql = 'CREATE TABLE x (b)' WHERE name = 'x'"));
    return Ok();
  });
  ASSERT_TRUE(st) << st.error().Text();
}

TEST(StoreDb, NamesAreNeverURIs) {
  testutil::TempDir dir;
  {
    // The name is relative, so the file lands in the temporary directory only while that is the
    // current one.
    testutil::ScopedCurrentPath in_dir(dir.path());
    // Read as a URI, this would open a database in memory and leave no file. The check below finds
    // a file that bears the whole text, question mark included, as its name.
    auto db = Db::Open("file:cat.db?mode=memory");
    ASSERT_TRUE(db) << db.error().Text();
    ASSERT_TRUE((*db)->With(Context::Background(), [](Conn& c) { return c.Exec("CREATE TABLE x (a)"); }));
  }
  EXPECT_TRUE(std::filesystem::exists(dir / "file:cat.db?mode=memory"));
}

// A catalogue SQLite can only open read-only is refused at the door, naming the file.
TEST(StoreDb, ReadOnlyFileIsRefused) {
  testutil::TempDir dir;
  auto path = dir / "ro.db";
  {
    // Creates a real database first, so that the second Open meets an existing file and fails for
    // its lack of write access alone.
    auto db = Db::Open(path);
    ASSERT_TRUE(db) << db.error().Text();
    ASSERT_TRUE((*db)->With(Context::Background(), [](Conn& c) { return c.Exec("CREATE TABLE t (a)"); }));
  }
  // Root writes through a 0444 mode; the immutable flag holds for root too.
  bool immutable = false;
  if (geteuid() == 0) {
    int fd = open(path.c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    int flags = 0;
    // Reads the current flags before adding one, because the set call replaces them all. If either
    // call fails, immutable stays false and the test is skipped.
    if (ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0) {
      flags |= FS_IMMUTABLE_FL;
      immutable = ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
    }
    close(fd);
    if (!immutable) GTEST_SKIP() << "root, and the file system keeps no immutable flag";
  } else {
    ASSERT_EQ(chmod(path.c_str(), 0444), 0);
  }
  // SQLite falls back to a read-only handle when a file cannot be written, even if read-write was
  // asked for, so the refusal has to come from Open's own check.
  auto db = Db::Open(path);
  // Lifts the flag before the assertions, since a failing ASSERT leaves the test at once and an
  // immutable file cannot be deleted, not even by root.
  if (immutable) {
    int fd = open(path.c_str(), O_RDONLY);
    int flags = 0;
    ioctl(fd, FS_IOC_GETFLAGS, &flags);
    flags &= ~FS_IMMUTABLE_FL;
    ioctl(fd, FS_IOC_SETFLAGS, &flags);
    close(fd);
  }
  ASSERT_FALSE(db);
  EXPECT_EQ(db.error().Text(), "open sqlite: " + path.string() + ": файл каталога доступен только для чтения");
}

}  // namespace
}  // namespace zandoric::store
