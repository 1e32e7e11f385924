/*
 * Fills a catalogue with made-up projects whose ids, names and statuses follow from their
 * counters. MakeCorpus works in two phases: it creates the projects through the store, then opens
 * a second connection to the same file and inserts runs, copies and storages with prepared
 * statements. The second phase builds its rows on the project ids gathered in the first, so the
 * order matters. Sql and Stmt own the SQLite handles and turn failures into error results.
 */
#include "catalogue_corpus.h"
#include "base/json.h"

#include <sqlite3.h>

#include <fstream>

#include <fmt/format.h>

namespace zandoric::bench {
namespace fs = std::filesystem;

namespace {

struct Sql {
  sqlite3* db = nullptr;
  ~Sql() { sqlite3_close(db); }
  Status Exec(const std::string& sql) {
    char* err = nullptr;
    if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &err) != SQLITE_OK) {
      Error e(fmt::format("sqlite: {}", err ? err : "?"));
      // SQLite allocates the message, so it is freed here, after its text has been formatted into
      // e.
      sqlite3_free(err);
      return std::unexpected(e);
    }
    return Ok();
  }
};

struct Stmt {
  sqlite3_stmt* st = nullptr;
  ~Stmt() { sqlite3_finalize(st); }
  // Parameters count from 1. SQLITE_TRANSIENT makes SQLite copy the text, so a temporary such as
  // rid + "-c" may be gone before Step runs.
  void Text(int i, const std::string& v) { sqlite3_bind_text(st, i, v.c_str(), -1, SQLITE_TRANSIENT); }
  // Runs an insert, which yields no rows, so SQLITE_DONE is the one good outcome. The reset
  // readies the statement for the next row but keeps its bindings, so callers bind every parameter
  // anew.
  Status Step(sqlite3* db) {
    int rc = sqlite3_step(st);
    sqlite3_reset(st);
    if (rc != SQLITE_DONE) return std::unexpected(Error(fmt::format("sqlite: {}", sqlite3_errmsg(db))));
    return Ok();
  }
};

}  // namespace

Result<std::vector<std::string>> MakeCorpus(store::Store& s, const fs::path& db, const CorpusSpec& spec) {
  const Context ctx = Context::Background();
  std::vector<std::string> ids;
  const Time now = Time::Now();
  for (int i = 0; i < spec.projects; ++i) {
    domain::Project p;
    p.id = fmt::format("p{:04}", i);
    p.title = fmt::format("Project {}", i);
    p.status = "dev";
    p.created_at = p.updated_at = now;
    const fs::path ws = spec.root / "ws" / std::to_string(i);
    fs::create_directories(ws / "PROJ_A");
    domain::ProjectLocation loc{p.id, "m1", ws.string(), true, now};
    domain::ProjectFolder f;
    f.id = p.id + "-f";
    f.project_id = p.id;
    f.rel_path = "PROJ_A";
    f.name = "PROJ_A";
    f.state = "active";
    Z_RETURN_IF_ERROR(s.CreateProject(ctx, p, loc, {f}, {}));
    ids.push_back(p.id);
  }

  Sql sql;
  // SQLite can hand back a handle even when opening fails; the destructor of sql closes it on this
  // return too.
  if (sqlite3_open(db.c_str(), &sql.db) != SQLITE_OK) return std::unexpected(Error("sqlite: open"));
  // Waits up to 10 seconds for a lock, since the store still has the same file open.
  sqlite3_busy_timeout(sql.db, 10000);
  Z_RETURN_IF_ERROR(sql.Exec("BEGIN IMMEDIATE"));
  // Declared after sql, so they are finalized before the connection closes; sqlite3_close refuses
  // while statements remain. After an early return, closing rolls the open transaction back.
  Stmt run, storage, copy;
  sqlite3_prepare_v2(sql.db,
                     "INSERT INTO archive_runs (id, project_id, project_folder_id, batch_id, status, "
                     "level, archive_path, manifest_path, size_bytes, created_at, note) "
                     "VALUES (?, ?, ?, '', ?, 'normal', ?, ?, 1000, ?, ?)",
                     -1, &run.st, nullptr);
  sqlite3_prepare_v2(sql.db,
                     "INSERT INTO project_storages (id, project_id, label, path, created_at, "
                     "updated_at, last_error) VALUES (?, ?, ?, ?, ?, ?, ?)",
                     -1, &storage.st, nullptr);
  sqlite3_prepare_v2(sql.db,
                     "INSERT INTO archive_copies (id, run_id, dest, status, created_at, updated_at) "
                     "VALUES (?, ?, ?, 'pending', ?, ?)",
                     -1, &copy.st, nullptr);
  const std::string note(spec.note_bytes, 'n');
  for (int i = 0; i < spec.projects; ++i) {
    const std::string& pid = ids[static_cast<size_t>(i)];
    const fs::path out = spec.root / "out" / std::to_string(i);
    if (spec.archive_files) fs::create_directories(out);
    for (int r = 0; r < spec.runs_per_project; ++r) {
      const std::string rid = fmt::format("{}-r{:06}", pid, r);
      const std::string archive = (out / (rid + ".zip")).string();
      if (spec.archive_files) std::ofstream(archive).put('z');
      const std::string at = EncodeTime(now.Add(std::chrono::seconds(r)));
      run.Text(1, rid);
      run.Text(2, pid);
      run.Text(3, pid + "-f");
      // Runs 9, 19, 29 and so on are failed. Copies go to runs 0, 10, 20, so a copy always belongs
      // to an "ok" run.
      run.Text(4, r % 10 == 9 ? "failed" : "ok");
      run.Text(5, archive);
      // Cuts the four characters of ".zip": p0000-r000000.zip gives p0000-r000000.manifest.json.
      // Just the path is recorded; no manifest file is written.
      run.Text(6, archive.substr(0, archive.size() - 4) + ".manifest.json");
      run.Text(7, at);
      run.Text(8, note);
      Z_RETURN_IF_ERROR(run.Step(sql.db));
      if (spec.with_copies && r % 10 == 0) {
        copy.Text(1, rid + "-c");
        copy.Text(2, rid);
        copy.Text(3, "/storage/" + pid);
        copy.Text(4, at);
        copy.Text(5, at);
        Z_RETURN_IF_ERROR(copy.Step(sql.db));
      }
    }
    for (int k = 0; k < spec.storages_per_project; ++k) {
      storage.Text(1, fmt::format("{}-s{}", pid, k));
      storage.Text(2, pid);
      storage.Text(3, fmt::format("Storage {}", k));
      storage.Text(4, fmt::format("/storage/{}/{}", pid, k));
      storage.Text(5, EncodeTime(now));
      storage.Text(6, EncodeTime(now));
      storage.Text(7, k == 0 ? "offline" : "");
      Z_RETURN_IF_ERROR(storage.Step(sql.db));
    }
  }
  Z_RETURN_IF_ERROR(sql.Exec("COMMIT"));
  return ids;
}

}  // namespace zandoric::bench
