/*
 * Tests the presence matrix from stored runs and folders on disk through to the report and its
 * JSON. Each test records runs at fixed times, sets up storages or hub machine files, and then
 * asks for the report through the app. One test covers local storages in their three conditions,
 * one the columns published by other machines, and one the run limit together with empty lists and
 * an unknown project. Rows are checked by index, so the expected values depend on the newest-first
 * order of runs and on the order of columns.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "app/app.h"
#include "app/internal/hub.h"
#include "app/testutil/distribution_fixture.h"
#include "base/json.h"
#include "testing/testutil.h"

namespace zandoric::app {
namespace {

namespace fs = std::filesystem;

// The helpers prepare input in the store, through the app or as hub files, and reduce the report
// to short lists that are easy to compare. Nothing is shared between tests except what the base
// fixture sets up anew for its members.
class PresenceTest : public testlib::DistributionTest {
 protected:
  // A run of p1 in "f1" at a fixed time, so that the newest-first order is known.
  void Run(const std::string& id, int64_t sec, const std::string& status = "ok", const std::string& folder = "f1") {
    // A larger sec means a newer run. Only the record is stored here; the zip named in
    // archive_path is not created, and its last element becomes the row's archive name.
    domain::ArchiveRun r;
    r.id = id;
    r.project_id = "p1";
    r.project_folder_id = folder;
    r.batch_id = "b";
    r.status = status;
    r.level = "normal";
    r.created_at = Time::FromUnix(1'700'000'000 + sec);
    r.archive_path = (tmp / "arch" / (id + ".zip")).string();
    r.files = 2;
    r.parts = 1;
    r.size_bytes = 100;
    // A failed ASSERT returns from this helper only, so the calling test would go on.
    ASSERT_TRUE(store->RecordArchiveRun(ctx, r));
  }
  // The folder is made before the storage is added. ASSERT needs a void function, so a failure is
  // reported with EXPECT and an empty storage is returned.
  domain::Storage Storage(const std::string& label, const fs::path& dir) {
    fs::create_directories(dir);
    auto s = app.Distribution().AddStorage(ctx, "p1", label, dir.string());
    EXPECT_TRUE(s) << s.error().Text();
    return s.value_or(domain::Storage{});
  }
  ArchivePresenceReport Presence(int64_t limit = 0) {
    auto rep = app.Distribution().ArchivePresence(ctx, "p1", {.verify = false, .limit = limit});
    EXPECT_TRUE(rep) << rep.error().Text();
    return rep.value_or(ArchivePresenceReport{});
  }
  // Keys come in iteration order, so comparing the result with a vector checks the order of the
  // JSON members as well as their names.
  static std::vector<std::string> Keys(const Json& j) {
    std::vector<std::string> out;
    for (const auto& [k, v] : j.items()) out.push_back(k);
    return out;
  }
  // One state per column, in the order of the report's storages.
  static std::vector<std::string> States(const PresenceRun& r) {
    std::vector<std::string> out;
    for (const auto& l : r.locations) out.push_back(l.state);
    return out;
  }
  // A machine file in the project's hub folder.
  void Publish(const std::string& file, const HubMachineState& state) {
    // Needs hubbed to be set first, since the machines folder is derived from it.
    fs::create_directories(hubMachinesDir(hubbed));
    testutil::WriteFile(hubMachinesDir(hubbed) / file, ToJson(state).dump());
  }
  HubMachineState Machine(const std::string& name, std::vector<HubStorageSnapshot> storages) {
    HubMachineState m;
    m.schema = std::string(kHubMachineSchema);
    m.machine = name;
    m.project_key = "proj";
    m.project_id = "p1";
    m.project_title = "Proj";
    // A fixed time, apart from the run times, lets a test tell that a column's checked_at came
    // from the machine file.
    m.checked_at = Time::FromUnix(1'700'000'500);
    m.storages = std::move(storages);
    return m;
  }
  domain::Project hubbed;  // the project after its hub path was set
};

// r1 lies on A and C, r2 only on B, and r0 on none of them; r3 failed. The columns then differ in
// condition: A is scanned afresh, B is gone and C is disabled.
TEST_F(PresenceTest, LocalColumnsReachableUnreachableAndDisabled) {
  domain::ProjectFolder f2;
  f2.id = "f2";
  f2.project_id = "p1";
  f2.rel_path = f2.name = "f2";
  f2.state = "active";
  f2.last_seen = Time::Now();
  auto f1 = store->Folders(ctx, "p1").value().at(0);
  ASSERT_TRUE(store->UpsertProjectFolders(ctx, "p1", {f1, f2}));
  Run("r1", 30);
  Run("r2", 20);
  Run("r3", 10, "failed");
  Run("r0", 5, "ok", "f2");
  const auto a = Storage("A", tmp / "a");
  const auto b = Storage("B", tmp / "b");
  const auto c = Storage("C", tmp / "c");
  BuildSet(tmp / "a", "Proj_r1", "r1");
  BuildSet(tmp / "b" / "deep", "Proj_r2", "r2");
  BuildSet(tmp / "c", "Proj_r1", "r1");
  // This check must come before B is removed and C disabled: it stores the contents that the
  // matrix falls back on for both.
  ASSERT_TRUE(app.Distribution().CheckStorages(ctx, "p1", {}).second);
  // ArchivePresence lists the storages before checking them again, so B's column must show this
  // earlier time and not that of the new failed check.
  const Time b_checked = store->Storages(ctx, "p1").value().at(1).last_checked_at;

  // B unplugged, C switched off: both show what their last check stored.
  fs::remove_all(tmp / "b");
  ASSERT_TRUE(app.Distribution().SetStorageFlags(ctx, "p1", c.id, {.enabled = false, .copy_enabled = true}));
  const auto rep = Presence();

  ASSERT_EQ(rep.storages.size(), 3u);
  const auto& ca = rep.storages[0];
  EXPECT_EQ(ca.id, a.id);
  EXPECT_EQ(ca.machine, "PC-01");
  EXPECT_TRUE(ca.reachable);
  EXPECT_FALSE(ca.snapshot);
  EXPECT_FALSE(ca.remote);
  // A fresh scan carries the time of the report itself.
  EXPECT_EQ(ca.checked_at, rep.checked_at);

  const auto& cb = rep.storages[1];
  EXPECT_FALSE(cb.reachable);
  EXPECT_TRUE(cb.snapshot);
  EXPECT_EQ(cb.checked_at, b_checked);
  EXPECT_EQ(cb.error, "папка недоступна: " + (tmp / "b").string());

  const auto& cc = rep.storages[2];
  EXPECT_FALSE(cc.reachable);
  EXPECT_TRUE(cc.snapshot);
  EXPECT_EQ(cc.error, "");

  // Only the unreachable storage's error is a warning; the switched-off one adds none.
  EXPECT_EQ(rep.warnings, std::vector<std::string>{"B: папка недоступна: " + (tmp / "b").string()});

  ASSERT_EQ(rep.runs.size(), 3u);  // the failed run is no row
  EXPECT_EQ(rep.runs[2].run_id, "r0");
  EXPECT_EQ(rep.runs[2].folder, "f2");
  // r0 is the oldest of the three rows, yet it is the first one met for f2.
  EXPECT_TRUE(rep.runs[2].newest);  // the newest of its own folder
  EXPECT_EQ(rep.runs[0].run_id, "r1");
  EXPECT_EQ(rep.runs[0].archive, "r1.zip");
  EXPECT_EQ(rep.runs[0].folder, "f1");
  EXPECT_TRUE(rep.runs[0].newest);
  EXPECT_FALSE(rep.runs[1].newest);
  // B's stored contents hold only r2, and B cannot be scanned now, so r1 there is "unknown". C
  // still shows r1 from its stored contents although it is disabled.
  EXPECT_EQ(States(rep.runs[0]), (std::vector<std::string>{"present", "unknown", "present"}));
  EXPECT_EQ(rep.runs[0].locations[0].rel_path, "Proj_r1.manifest.json");
  EXPECT_EQ(rep.runs[0].locations[0].storage_id, a.id);
  EXPECT_EQ(rep.runs[0].locations[0].label, "A");
  // A was scanned and lacks r2, hence "missing"; C lacks it too, but without a fresh scan that is
  // only "unknown".
  EXPECT_EQ(States(rep.runs[1]), (std::vector<std::string>{"missing", "present", "unknown"}));
  // The path is relative to the storage and keeps the subfolder.
  EXPECT_EQ(rep.runs[1].locations[1].rel_path, "deep/Proj_r2.manifest.json");
  EXPECT_EQ(rep.runs[1].locations[2].rel_path, "");

  // The check behind the matrix is the full one: B's failure is recorded.
  EXPECT_EQ(store->Storages(ctx, "p1").value().at(1).last_error, rep.storages[1].error);

  const Json j = ToJson(rep);
  // r2 was not found on C, so its empty path is left out of the JSON.
  EXPECT_FALSE(j["runs"][1]["locations"][2].contains("rel_path"));
  EXPECT_FALSE(j["storages"][0].contains("error"));
  EXPECT_EQ(j["storages"][1]["error"], rep.storages[1].error);
  // B is used here because its error is not empty, which makes the full list of keys appear.
  EXPECT_EQ(Keys(j["storages"][1]), (std::vector<std::string>{"id", "label", "path", "machine", "remote", "reachable",
                                                              "snapshot", "checked_at", "error"}));
  EXPECT_EQ(Keys(j["runs"][0]), (std::vector<std::string>{"run_id", "archive", "folder", "created_at", "files", "parts",
                                                          "size_bytes", "newest", "locations"}));
  EXPECT_EQ(Keys(j["runs"][0]["locations"][0]),
            (std::vector<std::string>{"storage_id", "label", "machine", "state", "rel_path"}));
}

// No local storage is added, so every column comes from the hub and the indexes start with the
// published ones.
TEST_F(PresenceTest, RemoteColumnsFromTheHub) {
  Run("r1", 30);
  Run("r2", 20);
  const auto hub = tmp / "hub";
  fs::create_directories(hub);
  auto set = app.Hub().SetHub(ctx, "p1", hub.string());
  ASSERT_TRUE(set) << set.error().Text();
  // Publish below reads this project's hub path.
  hubbed = *set;

  HubStorageSnapshot usb;
  usb.id = "s9";
  usb.label = "USB";
  usb.path = "/media/usb";
  usb.enabled = true;
  usb.reachable = true;
  usb.snapshot = true;
  usb.archives = {
      {"r1", "Proj_r1.zip", "x/Proj_r1.zip", Time::FromUnix(1'700'000'030), 2, 1, 100, Time::FromUnix(1'700'000'400)}};
  // The copy also takes over the archive list, so this unreachable storage still publishes r1.
  HubStorageSnapshot nas = usb;
  nas.id = "s7";
  nas.label = "NAS";
  nas.reachable = false;
  nas.error = "папка недоступна: /mnt/nas";
  Publish("PC2.json", Machine("PC2", {usb, nas}));
  Publish("own.json", Machine("PC-01", {usb}));    // this machine: skipped
  Publish("lower.json", Machine("pc-01", {usb}));  // another machine by letter case

  const auto rep = Presence();
  EXPECT_EQ(rep.warnings, std::vector<std::string>{});
  // Two columns from PC2 and one from pc-01; the file of PC-01 adds none.
  ASSERT_EQ(rep.storages.size(), 3u);
  EXPECT_EQ(rep.storages[0].id, "hub:PC2:s9");
  EXPECT_EQ(rep.storages[1].id, "hub:PC2:s7");
  EXPECT_EQ(rep.storages[2].id, "hub:pc-01:s9");
  for (const auto& s : rep.storages) {
    EXPECT_TRUE(s.remote);
    EXPECT_TRUE(s.snapshot);
    EXPECT_EQ(s.checked_at, Time::FromUnix(1'700'000'500));
  }
  EXPECT_EQ(rep.storages[0].machine, "PC2");
  EXPECT_EQ(rep.storages[0].label, "USB");
  EXPECT_EQ(rep.storages[0].path, "/media/usb");
  EXPECT_TRUE(rep.storages[0].reachable);
  EXPECT_FALSE(rep.storages[1].reachable);
  EXPECT_EQ(rep.storages[1].error, "папка недоступна: /mnt/nas");

  ASSERT_EQ(rep.runs.size(), 2u);
  // The unreachable NAS counts as "present" too, because a published archive is found before
  // reachability is considered.
  EXPECT_EQ(States(rep.runs[0]), (std::vector<std::string>{"present", "present", "present"}));
  EXPECT_EQ(rep.runs[0].locations[0].rel_path, "x/Proj_r1.zip");
  EXPECT_EQ(rep.runs[0].locations[0].machine, "PC2");
  // A reachable remote storage without the run is never "missing".
  EXPECT_EQ(States(rep.runs[1]), (std::vector<std::string>{"unknown", "unknown", "unknown"}));

  // A hub that cannot be read leaves the local matrix with a warning.
  fs::remove_all(hubMachinesDir(hubbed));
  // A plain file in place of the folder makes reading the hub fail, instead of finding no
  // machines.
  testutil::WriteFile(hubMachinesDir(hubbed), "not a folder");
  const auto broken = Presence();
  EXPECT_TRUE(broken.storages.empty());
  ASSERT_EQ(broken.warnings.size(), 1u);
  EXPECT_TRUE(broken.warnings[0].starts_with("hub: ")) << broken.warnings[0];
  // The rows come from the store and do not depend on the hub.
  EXPECT_EQ(broken.runs.size(), 2u);
}

TEST_F(PresenceTest, LimitCountsRunsOfEveryStatus) {
  // Runs r00 to r59 with the number as the second, so r59 is the newest. Three of them fail: r59,
  // r55 and r51.
  for (int i = 0; i < 60; ++i) Run(fmt::format("r{:02}", i), i, i == 59 || i == 55 || i == 51 ? "failed" : "ok");
  const auto ten = Presence(10);
  // The limit takes r59 to r50 and the three failed ones are dropped afterwards: 10 - 3 = 7 rows,
  // from r58 to r50.
  ASSERT_EQ(ten.runs.size(), 7u);
  EXPECT_EQ(ten.runs[0].run_id, "r58");
  EXPECT_EQ(ten.runs.back().run_id, "r50");
  // Without storages a row has no locations, which is written as null and not as an empty list.
  for (const auto& r : ten.runs) EXPECT_EQ(ToJson(r)["locations"], Json(nullptr));

  const auto all = Presence(0);
  EXPECT_EQ(all.runs.size(), 47u);  // the newest 50, three of them failed
  // A negative limit falls back to 50 just as 0 does.
  EXPECT_EQ(Presence(-3).runs.size(), 47u);

  const Json j = ToJson(ten);
  EXPECT_EQ(j["storages"], Json(nullptr));
  EXPECT_FALSE(j.contains("warnings"));
  // An empty warnings list drops its key, while empty storages keep theirs with null.
  EXPECT_EQ(Keys(j), (std::vector<std::string>{"project", "checked_at", "storages", "runs"}));

  // An unknown project gives an error and no report, unlike storage or hub trouble.
  auto none = app.Distribution().ArchivePresence(ctx, "nope", {});
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().Text(), "проект \"nope\" не найден");
}

}  // namespace
}  // namespace zandoric::app
