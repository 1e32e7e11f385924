// Catalogue queries on large catalogues: the project list, the project lookups, the archive
// history and a relocation. Each catalogue is built once per benchmark with set-based inserts.

#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>

#include "base/context.h"
#include "base/json.h"
#include "store/store.h"
#include "store/testutil/store_test_helper.h"

namespace zandoric::store {
namespace {

// Owns a temporary folder and the store opened in it. Setup errors end the process, so a benchmark
// can't go on to time a partly filled catalogue.
class Catalogue {
 public:
  Catalogue() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "zandoric-bench-XXXXXX").string();
    // mkdtemp writes the final name over the XXXXXX in place, so it needs the string's own buffer,
    // and dir_ is set after the call.
    if (!mkdtemp(tmpl.data())) std::abort();
    dir_ = tmpl;
    auto s = Store::Open(ctx_, dir_ / "zandoric.db");
    if (!s) Fail(s.error());
    store_ = std::move(*s);
  }
  ~Catalogue() {
    // The store is closed first, so its database files are no longer open when the folder is
    // removed.
    store_.reset();
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }

  Store& store() { return *store_; }
  const Context& ctx() const { return ctx_; }

  // Statements in one transaction.
  void Fill(std::initializer_list<std::string_view> statements) {
    // One commit for the whole list; without the transaction SQLite would commit after every
    // statement.
    auto tx = StoreTestHelper::DbOf(*store_).Begin(ctx_);
    if (!tx) Fail(tx.error());
    for (std::string_view sql : statements) {
      if (auto s = tx->conn().Exec(sql); !s) Fail(s.error());
    }
    if (auto s = tx->Commit(); !s) Fail(s.error());
  }

  // Being noreturn, it lets callers use the result right after the check without an else branch.
  [[noreturn]] static void Fail(const Error& e) {
    std::fprintf(stderr, "bench setup: %s\n", e.Text().c_str());
    std::abort();
  }

 private:
  Context ctx_ = Context::Background();
  std::filesystem::path dir_;
  std::unique_ptr<Store> store_;
};

// n projects "p00000".., titled "Проект 00000".., bound on m1 at /w/ws/Project_00000..,
// each with one active folder "f" + id.
void AddProjects(Catalogue& c, int n) {
  // The recursion starts at 0 and adds a row while i is below this bound, so n = 1000 gives 0 to
  // 999. The first row is there whatever the bound, so n must be at least 1.
  const std::string count = std::to_string(n - 1);
  // Projects go in first because the other two statements select from that table. substr(id, 2)
  // drops the leading p, so p00042 is bound at /w/ws/Project_00042.
  c.Fill({
      "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < " + count +
          ") "
          "INSERT INTO projects (id, title, status, sort_order, created_at, updated_at) "
          "SELECT printf('p%05d', i), printf('Проект %05d', i), 'act', i % 3, "
          "'2024-01-01T00:00:00Z', '2024-01-01T00:00:00.5Z' FROM n",
      "INSERT INTO project_locations (project_id, machine_id, path, last_seen) "
      "SELECT id, 'm1', '/w/ws/Project_' || substr(id, 2), '2024-01-01T00:00:00Z' FROM projects",
      "INSERT INTO project_folders (id, project_id, rel_path, name, last_seen) "
      "SELECT 'f' || id, id, 'PROJ_A', 'PROJ_A', '' FROM projects",
  });
}

// per_project runs for every project, with copies_per_run copies each; paths lie under the
// project's workspace folder.
void AddRuns(Catalogue& c, int per_project, int copies_per_run) {
  const std::string runs = std::to_string(per_project - 1);
  // Every tenth run is failed and every seventh has a trash path. The dates are spread by integer
  // division and stay valid because days end at 28: run 2001 gets 2024-02-06T19:21:00Z, status ok
  // and an empty trash path. The cross join repeats the series for each project, so the table gets
  // projects × per_project rows.
  std::string sql = "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < " + runs +
                    ") "
                    "INSERT INTO archive_runs (id, project_id, project_folder_id, batch_id, status, level, "
                    "archive_path, manifest_path, size_bytes, created_at, trash_path) "
                    "SELECT p.id || printf('-r%05d', n.i), p.id, 'f' || p.id, 'b', "
                    "CASE WHEN n.i % 10 = 0 THEN 'failed' ELSE 'ok' END, 'normal', "
                    "l.path || printf('/0_bk/a%05d.zip', n.i), l.path || printf('/0_bk/a%05d.json', n.i), "
                    "1048576, printf('2024-%02d-%02dT%02d:%02d:00Z', 1 + n.i / 2000 % 12, 1 + n.i / 60 % 28, "
                    "n.i / 3 % 24, n.i % 60), "
                    "CASE WHEN n.i % 7 = 0 THEN l.path || '/PROJ_A/_Zandoric_quarantine/' || n.i ELSE '' END "
                    "FROM projects p JOIN project_locations l ON l.project_id = p.id CROSS JOIN n";
  c.Fill({sql});
  for (int k = 0; k < copies_per_run; ++k) {
    const std::string ks = std::to_string(k);
    // Copy 0 is ok and lies inside the workspace, the others are pending under /mnt/usb. Its
    // folder is the archive path cut before /0_bk: in /w/ws/Project_00000/0_bk/a00001.zip the
    // match is at 20, so the first 19 characters stay and /copies is added. The suffix -c with k
    // keeps the ids unique across passes.
    c.Fill(
        {"INSERT INTO archive_copies (id, run_id, storage_id, dest, status, created_at, "
         "updated_at) SELECT id || '-c" +
         ks +
         "', id, '', "
         "CASE WHEN " +
         ks +
         " = 0 THEN substr(archive_path, 1, instr(archive_path, '/0_bk') - 1) "
         "|| '/copies' ELSE '/mnt/usb/" +
         ks +
         "' END, "
         "CASE WHEN " +
         ks +
         " = 0 THEN 'ok' ELSE 'pending' END, created_at, created_at "
         "FROM archive_runs"});
  }
}

void BM_ListProjects(benchmark::State& state) {
  Catalogue c;
  AddProjects(c, 1000);
  // 200 runs for each of 1,000 projects make 200,000 runs, and two copies of each make 400,000.
  AddRuns(c, 200, 2);
  for (auto _ : state) {
    auto l = c.store().ListProjects(c.ctx(), "m1");
    // A wrong row count aborts, so a query that returns early with too little can't pass as a fast
    // one.
    if (!l || l->size() != 1000) Catalogue::Fail(l ? Error("short list") : l.error());
    benchmark::DoNotOptimize(l);
  }
}
BENCHMARK(BM_ListProjects)->Unit(benchmark::kMillisecond);

void BM_ProjectByPath(benchmark::State& state) {
  Catalogue c;
  AddProjects(c, 10000);
  for (auto _ : state) {
    // The doubled and trailing slashes differ from the stored /w/ws/Project_09876, so the lookup
    // has to normalise the path to find it. An empty result counts as a failure here.
    auto p = c.store().ProjectByPath(c.ctx(), "m1", "/w/ws//Project_09876/");
    if (!p || !*p) Catalogue::Fail(p ? Error("not found") : p.error());
    benchmark::DoNotOptimize(p);
  }
}
BENCHMARK(BM_ProjectByPath)->Unit(benchmark::kMillisecond);

void BM_ProjectByTitle(benchmark::State& state) {
  Catalogue c;
  AddProjects(c, 10000);
  for (auto _ : state) {
    // Stored as "Проект 09876", so a match needs case folding of Cyrillic, which SQLite's built-in
    // lower() and LIKE do for ASCII only.
    auto p = c.store().ProjectByTitle(c.ctx(), "ПРОЕКТ 09876", "m1");
    if (!p || !*p) Catalogue::Fail(p ? Error("not found") : p.error());
    benchmark::DoNotOptimize(p);
  }
}
BENCHMARK(BM_ProjectByTitle)->Unit(benchmark::kMillisecond);

void BM_ArchiveRuns(benchmark::State& state) {
  Catalogue c;
  AddProjects(c, 1);
  AddRuns(c, 20000, 2);
  for (auto _ : state) {
    // The limit of 50 is far below the 20,000 runs of this project, so the time shows how the
    // query picks one page from a long history.
    auto l = c.store().ArchiveRuns(c.ctx(), "p00000", 50);
    if (!l || l->size() != 50) Catalogue::Fail(l ? Error("short list") : l.error());
    benchmark::DoNotOptimize(l);
  }
}
BENCHMARK(BM_ArchiveRuns)->Unit(benchmark::kMillisecond);

// Every iteration moves the project between two folders, rewriting all 5,000 runs and the
// 5,000 copies that lie inside the workspace (the other 5,000 lie on a storage elsewhere).
void BM_RebindProjectLocation(benchmark::State& state) {
  Catalogue c;
  AddProjects(c, 1);
  AddRuns(c, 5000, 2);
  std::string from = "/w/ws/Project_00000";
  std::string to = "/w/moved/Project_00000";
  for (auto _ : state) {
    auto s = c.store().RebindProjectLocation(c.ctx(), "p00000", "m1", from, to, "", "", Time::Now());
    if (!s) Catalogue::Fail(s.error());
    // The next pass has to start from where this one left the project, so the two paths trade
    // places; each pass then has a full set of paths to rewrite.
    std::swap(from, to);
  }
}
BENCHMARK(BM_RebindProjectLocation)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace zandoric::store

BENCHMARK_MAIN();
