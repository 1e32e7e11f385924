/*
 * Sets several child processes to work on one catalogue and measures how often their calls fail
 * and how long they take. RunStress, in the parent, hands role, database path, index and call
 * count to each child through environment variables; RunStressChild reads them, opens the
 * catalogue, waits at the barrier, runs RunStressRole and sends back text lines that begin with
 * stats, lat or err. The parent parses those lines, so writer and reader must change together.
 * SeedStressCatalogue belongs before the children start, because the roles address its rows by
 * numbered IDs.
 */
#include "store/testutil/catalogue_stress.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <sstream>

#include <fmt/format.h>

#include "store/testutil/store_test_helper.h"

namespace zandoric::testutil {

// Searches the error and then its causes, depth first, so a lock failure is found under any number
// of wrappers. The test is on message text, so a wrapper that rewords the message without keeping
// the cause would make it count as an ordinary failure.
bool IsLockedError(const Error& err) {
  const std::string& t = err.Text();
  if (t.find("database is locked") != std::string::npos || t.find("database table is locked") != std::string::npos ||
      t.find("database is busy") != std::string::npos)
    return true;
  for (const auto& c : err.Causes())
    if (IsLockedError(c)) return true;
  return false;
}

namespace stress_detail {

// A variable that is set but empty counts as unset and yields the fallback. The name is copied
// because getenv needs a terminated string, which a string_view does not promise.
inline std::string EnvOr(std::string_view name, std::string fallback) {
  const char* v = std::getenv(std::string(name).c_str());
  return v && *v ? std::string(v) : fallback;
}

// Seed and roles both build their IDs here from an index of 0 to kStressProjects - 1, which is
// what makes the roles hit seeded rows.
inline std::string ProjectID(int i) { return fmt::format("stress-project-{}", i); }
inline std::string StorageID(int i) { return fmt::format("stress-storage-{}", i); }
inline std::string PageID(int i) { return fmt::format("stress-page-{}", i); }

// Wraps one store call: times it and files the outcome in the StressStats it refers to, which must
// outlive it. It needs only a success test and error() from the returned value, so calls giving a
// Status and calls giving a Result both fit.
class Recorder {
 public:
  explicit Recorder(StressStats& s) : s_(s) {}
  template <class F>
  void operator()(F&& call) {
    auto t0 = std::chrono::steady_clock::now();
    auto r = call();
    auto us = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - t0);
    // Failed calls are counted and timed like the others, so latencies_us holds one entry per op
    // and a long wait that ends in a lock error still shows in the quantiles.
    s_.ops++;
    s_.latencies_us.push_back(us.count());
    if (r) return;
    if (IsLockedError(r.error())) {
      s_.locked++;
    } else {
      s_.failed++;
    }
    // Locked and other failures share these five places in order of arrival; the counters go on
    // after the places are full.
    if (s_.errors.size() < 5) s_.errors.push_back(r.error().Text());
  }

 private:
  StressStats& s_;
};

}  // namespace stress_detail

// Inserts everything in one transaction and returns at the first failing statement. The page
// precedes the project that names it in pintable_id, and the project precedes its folder and
// storage, an order that foreign keys demand where they are enforced.
Status SeedStressCatalogue(store::Store& st, const Context& ctx) {
  using stress_detail::PageID;
  using stress_detail::ProjectID;
  using stress_detail::StorageID;
  const Time now = Time::Now();
  return store::StoreTestHelper::DbOf(st).InTx(ctx, [&](store::Conn& c) -> Status {
    for (int i = 0; i < kStressProjects; ++i) {
      Z_RETURN_IF_ERROR(
          c.Exec("INSERT INTO pintables (id, binder_id, name, sort_order, created_at, updated_at) "
                 "VALUES (?, 'binder-default', ?, ?, ?, ?)",
                 {PageID(i), fmt::format("Нагрузка {}", i), i + 1, now, now}));
      Z_RETURN_IF_ERROR(
          c.Exec("INSERT INTO projects (id, title, created_at, updated_at, pintable_id) "
                 "VALUES (?, ?, ?, ?, ?)",
                 {ProjectID(i), fmt::format("Stress {}", i), now, now, PageID(i)}));
      Z_RETURN_IF_ERROR(
          c.Exec("INSERT INTO project_folders (id, project_id, rel_path, name, last_seen) "
                 "VALUES (?, ?, 'PROJ_A', 'PROJ_A', ?)",
                 {ProjectID(i) + "-folder", ProjectID(i), now}));
      Z_RETURN_IF_ERROR(
          c.Exec("INSERT INTO project_storages (id, project_id, label, path, created_at, updated_at) "
                 "VALUES (?, ?, ?, ?, ?, ?)",
                 {StorageID(i), ProjectID(i), fmt::format("USB {}", i), fmt::format("/media/usb{}", i), now, now}));
    }
    return Ok();
  });
}

StressStats RunStressRole(store::Store& st, const Context& ctx, std::string_view role, int index, int ops) {
  using namespace stress_detail;
  StressStats stats;
  Recorder rec(stats);
  const std::string me = fmt::format("{}{}", role, index);
  // Processes whose indexes differ by kStressProjects share their rows: with four projects,
  // indexes 1 and 5 both work on stress-project-1 and so compete for it.
  const std::string project = ProjectID(index % kStressProjects);
  const std::string storage = StorageID(index % kStressProjects);
  const std::string page = PageID(index % kStressProjects);

  // Makes the environment row that the later TouchEnvironment calls name by the same ID. It is
  // recorded too, so the loop below starts with one op already counted.
  rec([&] { return st.CreateEnvironment(ctx, domain::Environment{me, me, me, "hw-" + me, Time(), Time()}); });

  std::vector<std::string> groups;  // this process's groups, newest last
  std::vector<std::string> pages;   // this process's extra pages
  // The limit applies to recorded calls, not turns, and is tested only between turns, so a turn
  // with several calls can pass it: the four calls of ui case 6, begun at ops - 1, end at ops + 3.
  for (int n = 0; stats.ops < ops; ++n) {
    const Time now = Time::Now();
    // Turn 11 of the ui process with index 0 gets ui0-11. IDs built on the tag differ between
    // turns and processes, so inserts do not collide by name.
    const std::string tag = fmt::format("{}-{}", me, n);
    if (role == "ui") {
      switch (n % 8) {
        // Saves one window for each seeded project with the session. The session's last field
        // alternates, being true at turns 0 and 16 and false at turn 8.
        case 0: {
          std::vector<domain::SessionWindow> windows;
          for (int i = 0; i < kStressProjects; ++i)
            windows.push_back({tag, ProjectID(i), i, {120, 120, 1120, 780}, domain::StringList{"/w", "/w/a"}, 0});
          rec([&] { return st.SaveSession(ctx, domain::Session{tag, "Сессия " + tag, now, n % 16 == 0}, windows); });
          break;
        }
        case 1: rec([&] { return st.TrimSessions(ctx, 10, ""); }); break;
        // Two store calls timed as one op. Another process can write between them, so the ID
        // stored may no longer be that of the latest session.
        case 2:
          rec([&]() -> Status {
            Z_ASSIGN_OR_RETURN(auto latest, st.LatestSession(ctx));
            return st.SetLastStartupSession(ctx, latest ? latest->id : "");
          });
          break;
        case 3:
          rec([&] { return st.AddPinboard(ctx, domain::Pinboard{"g-" + tag, page, "g-" + tag, "", n, now, now}); });
          groups.push_back("g-" + tag);
          break;
        case 4:
          if (!groups.empty()) {
            rec([&] { return st.SetProjectPinboard(ctx, project, groups.back(), ""); });
            rec([&] { return st.RenamePinboard(ctx, groups.back(), "r-" + tag); });
          }
          break;
        case 5:
          // Passes the groups newest first. The list levels off at four: the fifth group is added
          // at turn 35, and turn 37 deletes the oldest.
          rec([&] { return st.ReorderPinboards(ctx, std::vector<std::string>(groups.rbegin(), groups.rend())); });
          if (groups.size() > 4) {
            rec([&] { return st.DeletePinboard(ctx, groups.front()); });
            groups.erase(groups.begin());
          }
          break;
        case 6: {
          // A binder of its own with one page, which then moves out before the binder goes.
          const std::string binder = "b-" + tag;
          rec([&] { return st.AddBinder(ctx, domain::Binder{binder, binder, "", 100 + n, now, now}); });
          rec([&] { return st.AddPintable(ctx, domain::Pintable{"p-" + tag, binder, "Страница", "", 0, now, now}); });
          rec([&] { return st.MovePintableToBinder(ctx, "p-" + tag, "binder-default"); });
          rec([&] { return st.DeleteBinder(ctx, binder); });
          pages.push_back("p-" + tag);
          break;
        }
        case 7:
          // Case 6 adds one page every eight turns. The third comes at turn 22 and turn 23 deletes
          // the oldest, so two remain after each such round.
          if (pages.size() > 2) {
            rec([&] { return st.DeletePintable(ctx, pages.front()); });
            pages.erase(pages.begin());
          }
          rec([&] { return st.Pintables(ctx); });
          break;
      }
    } else if (role == "worker") {
      switch (n % 8) {
        // These run IDs carry no turn number, so turn 8 sends the same five runs for this storage
        // again instead of adding new ones.
        case 0: {
          std::vector<domain::StorageArchive> list;
          for (int i = 0; i < 5; ++i)
            list.push_back({fmt::format("run-{}-{}", me, i), "a.zip", "PROJ_A/a.zip", now, 10, 1, 4096, now});
          rec([&] { return st.SaveStorageSnapshot(ctx, storage, now, "", 5, 0, list); });
          break;
        }
        case 1: rec([&] { return st.UpdateStorageCheck(ctx, storage, now, "", 5, 1); }); break;
        case 2:
          rec([&] {
            return st.EnqueuePendingReceive(ctx, domain::PendingReceive{"rcv-" + tag, project, "run-" + tag, "a.zip",
                                                                        "PROJ_A", "USB", "pending", 0, "", now, now});
          });
          break;
        // n - 1 is the turn that queued the receive, so turn 11 of worker1 updates rcv-worker1-10.
        // Turns 3 and 19 mark it failed, turn 11 done, so both statuses occur for the retry and
        // clear calls that follow.
        case 3:
          rec([&] {
            return st.UpdatePendingReceive(ctx, fmt::format("rcv-{}-{}", me, n - 1), n % 16 == 3 ? "failed" : "done",
                                           "", 1, now);
          });
          break;
        case 4: rec([&] { return st.RetryFailedReceives(ctx, project); }); break;
        case 5: rec([&] { return st.ClearFinishedReceives(ctx, project); }); break;
        case 6: rec([&] { return st.TouchEnvironment(ctx, me, me, "", now); }); break;
        case 7: rec([&] { return st.CountPendingReceives(ctx, project); }); break;
      }
    } else {  // "window"
      // Any role name other than ui and worker ends up here, an empty one included.
      switch (n % 6) {
        case 0:
          // The first bound changes with the turn, 10 at turn 0 and 16 at turn 6, so successive
          // writes carry different values.
          rec([&] { return st.UpdateLatestSessionWindowBounds(ctx, project, {10 + n % 50, 10, 900, 700}); });
          break;
        case 1:
          // Having no session yet counts as success, since a window process can get here before
          // any ui process has saved one.
          rec([&]() -> Status {
            Z_ASSIGN_OR_RETURN(auto latest, st.LatestSession(ctx));
            if (!latest) return Ok();
            Z_RETURN_IF_ERROR(st.SessionWindows(ctx, latest->id));
            return Ok();
          });
          break;
        case 2: rec([&] { return st.TouchEnvironment(ctx, me, "", "hw-" + me, now); }); break;
        // The last flag flips at each visit: false at turns 3 and 15, true at turns 9 and 21.
        case 3: rec([&] { return st.SetStorageFlags(ctx, project, storage, true, n % 12 != 3); }); break;
        case 4: rec([&] { return st.StorageArchives(ctx, storage); }); break;
        case 5: rec([&] { return st.SetProjectPinboard(ctx, project, "", page); }); break;
      }
    }
  }
  return stats;
}

// Exit code 2 means the catalogue did not open and 3 that the barrier failed. 0 means the role ran
// to its end, even if some of its calls failed; those appear only in the reported counts.
int RunStressChild() {
  using stress_detail::EnvOr;
  const std::string role = EnvOr(kStressRoleEnv, "");
  const std::string db = EnvOr(kStressDbEnv, "");
  // atoi turns text that is not a number into 0. With ops at 0 the role still makes its
  // CreateEnvironment call and then stops.
  const int index = std::atoi(EnvOr(kStressIndexEnv, "0").c_str());
  const int ops = std::atoi(EnvOr(kStressOpsEnv, "100").c_str());
  const Context ctx = Context::Background();
  auto st = store::Store::Open(ctx, db);
  if (!st) {
    Report("open " + st.error().Text());
    return 2;
  }
  // The catalogue is opened before the barrier, so opening is not among the timed calls and the
  // children begin their roles close together.
  if (!Barrier()) return 3;
  StressStats s = RunStressRole(**st, ctx, role, index, ops);
  (void)(*st)->Close();
  // RunStress reads the three numbers by position and takes this line as the sign that the child
  // reported.
  Report(fmt::format("stats {} {} {}", s.ops, s.locked, s.failed));
  std::string lat = "lat";
  for (int64_t us : s.latencies_us) lat += " " + std::to_string(us);
  Report(lat);
  for (const auto& e : s.errors) Report("err " + e);
  return 0;
}

StressRun RunStress(const std::vector<std::string>& argv_prefix, const std::filesystem::path& db,
                    const std::vector<std::string>& roles, int ops) {
  std::vector<ChildSpec> specs;
  for (size_t i = 0; i < roles.size(); ++i) {
    // The index runs over the whole list, not per role: ui, worker, worker become ui0, worker1 and
    // worker2.
    specs.push_back({argv_prefix,
                     {fmt::format("{}={}", kStressRoleEnv, roles[i]), fmt::format("{}={}", kStressDbEnv, db.string()),
                      fmt::format("{}={}", kStressIndexEnv, i), fmt::format("{}={}", kStressOpsEnv, ops)}});
  }
  StressRun run;
  run.children = static_cast<int>(specs.size());
  auto t0 = std::chrono::steady_clock::now();
  auto outcomes = RunTogether(specs);
  run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  // Relies on RunTogether giving its outcomes in the order of specs, since roles[i] labels
  // outcomes[i].
  for (size_t i = 0; i < outcomes.size(); ++i) {
    const auto& o = outcomes[i];
    bool reported = false;
    for (const auto& line : o.reports) {
      std::istringstream in(line);
      std::string kind;
      in >> kind;
      if (kind == "stats") {
        int64_t ops_done = 0, locked = 0, failed = 0;
        in >> ops_done >> locked >> failed;
        run.total.ops += ops_done;
        run.total.locked += locked;
        run.total.failed += failed;
        reported = true;
      } else if (kind == "lat") {
        for (int64_t us; in >> us;) run.total.latencies_us.push_back(us);
      } else if (kind == "err") {
        // Cut from the line itself because reading with >> would split the message at its spaces.
        run.total.errors.push_back(roles[i] + ": " + line.substr(4));
      } else {
        run.problems.push_back(roles[i] + ": " + line);
      }
    }
    if (o.exit_code == 0 && reported) {
      run.exited_ok++;
    } else {
      // Reached also on exit code 0 without a stats line. A child that could not open the
      // catalogue leaves two problems: its own "open" line and this one with code 2.
      run.problems.push_back(fmt::format("{} exited with {} {}", roles[i], o.exit_code, o.start_error));
    }
  }
  return run;
}

// Takes the nearest rank, with halves rounded up: for four values and q = 0.5, 0.5 * 3 + 0.5 gives
// index 2, the third smallest. No values give 0. The vector is a copy, so sorting leaves the
// caller's order alone.
int64_t LatencyQuantile(std::vector<int64_t> us, double q) {
  if (us.empty()) return 0;
  std::sort(us.begin(), us.end());
  size_t k = static_cast<size_t>(q * static_cast<double>(us.size() - 1) + 0.5);
  return us[std::min(k, us.size() - 1)];
}
}  // namespace zandoric::testutil
