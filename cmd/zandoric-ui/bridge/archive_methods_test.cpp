/*
 * Drives the archive, restore and history methods through the bridge as the page does, on real
 * files, and checks the JSON that comes back. The base fixture registers a workspace of three
 * folders and keeps the ids that requests need; the fixtures derived from it record runs straight
 * into the store, or redirect the log before the same set-up. Call serves where success is
 * expected, CallMethod where the envelope with ok, error or code matters. Further tests check the
 * path helpers and views without a bridge, and the last one cancels two operations held inside
 * their progress events.
 */
#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdlib>
#include <ctime>
#include <mutex>
#include <thread>

#include "cmd/zandoric-ui/bridge/archives.h"
#include "cmd/zandoric-ui/bridge/fixture_test.h"
#include "cmd/zandoric-ui/bridge/render.h"
#include "cmd/zandoric-ui/bridge/zones_test.h"

namespace zandoric::ui::bridge {
namespace {

// Bytes that do not compress, so that parts are cut between files.
std::string noise(size_t n, uint32_t seed) {
  std::string bytes(n, '\0');
  // The unsigned product wraps by definition, so a seed gives the same bytes on each run. The top
  // eight bits are used because the low bits of such a generator repeat after a short cycle. Seed
  // 1 becomes 0x41C67EA6 and yields 0x41 first.
  for (auto& b : bytes) b = static_cast<char>((seed = seed * 1103515245u + 12345u) >> 24);
  return bytes;
}

// Holds one project with a folder of one file, another of one file, and a third of three files
// that do not compress. Tests name folders by relative path, and ids turns that into the id the
// bridge expects.
class ArchiveMethodsTest : public BridgeTest {
 protected:
  void SetUp() override {
    BridgeTest::SetUp();
    // A fatal failure in the base SetUp returns only from that function, so it has to be asked for
    // before the workspace is used.
    if (HasFatalFailure()) return;
    const fs::path ws = Workspace();
    testutil::WriteFile(ws / "PROJ_A_V1/a.txt", "альфа <a&b>");
    testutil::WriteFile(ws / "PROJ_B_V2/b.txt", "бета");
    for (int i = 0; i < 3; ++i)
      testutil::WriteFile(ws / "PROJ_C_V3" / fmt::format("{}.bin", i), noise(80 << 10, i + 1));
    Json added = Call("AddWorkspace", {ws.string()});
    pid = added["project"]["id"];
    for (const auto& f : added["folders"]) ids[f["rel_path"]] = f["id"];
  }
  // The least a request needs. Tests add other keys to the result. A path missing from ids would
  // be sent as an empty id, so folders must be spelled as in SetUp.
  Json Request(std::vector<std::string> folders) {
    json ids_json = json::array();
    for (const auto& f : folders) ids_json.push_back(ids[f]);
    return Json{{"ref", pid}, {"folder_ids", ids_json}};
  }
  // Going through text turns the Json value into the json type that calls take. The outer array is
  // the argument list, with the record as its only argument.
  json Args1(const Json& j) { return json::array({json::parse(j.dump())}); }
  size_t Events(std::string_view name) {
    // Operations can emit from other threads, so the list is read under the host's mutex.
    std::lock_guard lock(host.mu);
    size_t n = 0;
    for (const auto& [e, payload] : host.events) n += e == name;
    return n;
  }

  // The project's id as AddWorkspace returned it, not a process id.
  std::string pid;
  std::map<std::string, std::string> ids;
};

TEST_F(ArchiveMethodsTest, ABatchOfThreeSharesItsFolderAndABlankOutDirIsTheDefault) {
  Json req = Request({"PROJ_A_V1", "PROJ_B_V2", "PROJ_C_V3"});
  // Three spaces are trimmed to an empty string, which selects the default folder; the unknown key
  // below must be ignored rather than refused.
  req["out_dir"] = "   ";
  req["unknown_key"] = 5;
  Json rows = Call("ArchiveProject", Args1(req));
  ASSERT_EQ(rows.size(), 3u) << rows.dump();
  // Asks the bridge for the default folder by itself, to compare each row's destination with it.
  const std::string dest = Call("EnsureProjectArchiveFolder", {pid});
  for (const auto& r : rows) {
    EXPECT_EQ(r["dest_dir"], dest);
    EXPECT_FALSE(r.contains("excluded")) << r.dump();
    EXPECT_FALSE(r.contains("warnings")) << r.dump();
    // An empty list of copies is sent as [], while the excluded and warnings keys are left out
    // altogether when there is nothing in them.
    EXPECT_EQ(r["copies"], Json::array());
    EXPECT_TRUE(fs::exists(fs::path(dest) / r["archive"].get<std::string>())) << r.dump();
    EXPECT_EQ(r["parts"], 1);
  }
  EXPECT_EQ(rows[0]["folder"], "PROJ_A_V1");
  EXPECT_GT(Events("archive-progress"), 0u);
  EXPECT_EQ(ui->busyOps(), 0);
  EXPECT_EQ(ui->cancelableOps(), 0u);

  // A single archive's manifest has no part list, and its files no part numbers.
  Json m = Call("ArchiveManifest", {rows[0]["run_id"]});
  EXPECT_FALSE(m.contains("part_list")) << m.dump();
  ASSERT_EQ(m["file_list"].size(), 1u) << m.dump();
  // The size is in UTF-8 bytes: five Cyrillic letters take 10, the space 1 and "<a&b>" 5, which
  // makes 16.
  EXPECT_EQ(m["file_list"][0], (Json{{"path", "PROJ_A_V1/a.txt"}, {"size_bytes", 16}}));
}

TEST_F(ArchiveMethodsTest, RequestFieldsOfTheWrongTypeCallNothing) {
  Json req = Request({"PROJ_A_V1"});
  req["part_size"] = "x";
  Json env = CallMethod(*ui, "ArchiveProject", Args1(req));
  EXPECT_EQ(env, (Json{{"ok", false},
                       {"error", "неверные аргументы ArchiveProject: поле part_size: ожидается целое число"}}));
  // The first bad field is removed so that the second error can only come from folder_ids.
  req.erase("part_size");
  req["folder_ids"] = "PROJ_A_V1";
  EXPECT_EQ(CallMethod(*ui, "ArchiveProject", Args1(req))["error"],
            "неверные аргументы ArchiveProject: поле folder_ids: ожидается список текстов");
  // An empty history shows that both requests were turned down before a run was recorded.
  EXPECT_EQ(Call("Archives", {pid}), Json::array());
  EXPECT_EQ(ui->busyOps(), 0);
}

TEST_F(ArchiveMethodsTest, PreviewIgnoresTheOutDirAndSendsNoEvents) {
  Json req = Request({"PROJ_A_V1"});
  // Neither "no" nor "such" exists. The preview must neither fail on this path nor create any of
  // it, which is why the last check looks at the upper folder.
  req["out_dir"] = (dir / "no" / "such").string();
  // The pattern matches the only file of the folder, so exactly one exclusion is expected.
  req["ignore_patterns"] = Json::array({"*.txt"});
  Json ex = Call("PreviewArchiveExclusions", Args1(req));
  ASSERT_EQ(ex.size(), 1u) << ex.dump();
  EXPECT_EQ(ex[0], (Json{{"folder", "PROJ_A_V1"}, {"path", "a.txt"}, {"reason", "ignore"}}));
  EXPECT_EQ(Events("archive-progress"), 0u);
  EXPECT_FALSE(fs::exists(dir / "no"));
}

TEST_F(ArchiveMethodsTest, PartialRestoreOnlyWhenAsked) {
  Json req = Request({"PROJ_C_V3"});
  // 64 KiB is less than each 80 KiB file, and the bytes do not compress, so no two files share a
  // part: three files give three parts.
  req["part_size"] = 64 << 10;
  Json rows = Call("ArchiveProject", Args1(req));
  ASSERT_EQ(rows.size(), 1u);
  ASSERT_EQ(rows[0]["parts"], 3) << rows.dump();
  const std::string run = rows[0]["run_id"];
  Json m = Call("ArchiveManifest", {run});
  ASSERT_EQ(m["part_list"].size(), 3u) << m.dump();
  for (const auto& f : m["file_list"]) EXPECT_TRUE(f.contains("part")) << f.dump();
  // Index 1 is the second entry of the list. Parts are numbered from 1, so the restore reports
  // part 2 as missing.
  fs::remove(fs::path(rows[0]["dest_dir"].get<std::string>()) / m["part_list"][1]["name"].get<std::string>());

  fs::create_directories(dir / "restore");
  // The same call is made twice and differs only in partial. The refusal carries a code that the
  // page can act on, and the partial restore after it carries none.
  Json refused = CallMethod(*ui, "RestoreArchiveRun", {run, (dir / "restore").string(), {{"partial", false}}});
  EXPECT_EQ(refused["ok"], false) << refused.dump();
  EXPECT_EQ(refused["code"], "missing_part") << refused.dump();
  Json done = CallMethod(*ui, "RestoreArchiveRun", {run, (dir / "restore").string(), {{"partial", true}}});
  ASSERT_EQ(done["ok"], true) << done.dump();
  EXPECT_FALSE(done.contains("code"));
  EXPECT_EQ(done["value"]["missing_parts"], Json::array({2}));
  // total_parts still counts the whole set, while parts counts the two that were there.
  EXPECT_EQ(done["value"]["total_parts"], 3);
  EXPECT_EQ(done["value"]["parts"], 2);
  EXPECT_FALSE(done["value"].contains("source"));
  EXPECT_TRUE(fs::exists(done["value"]["target"].get<std::string>()));
  EXPECT_GT(Events("restore-progress"), 0u);

  // The history names a part set by its part list, without the ending.
  Json hist = Call("Archives", {pid});
  ASSERT_EQ(hist.size(), 1u) << hist.dump();
  const std::string archive = hist[0]["archive"];
  EXPECT_FALSE(archive.ends_with(".parts.json")) << archive;
  EXPECT_FALSE(archive.ends_with(".zip")) << archive;
  // Only the first eight characters of the stem are compared, so the different endings of the two
  // names play no part.
  EXPECT_TRUE(archive.find(fs::path(rows[0]["archive"].get<std::string>()).stem().string().substr(0, 8)) !=
              std::string::npos)
      << archive;
}

TEST_F(ArchiveMethodsTest, HistoryShowsRunsAndForeignFilesOnce) {
  Json rows = Call("ArchiveProject", Args1(Request({"PROJ_A_V1", "PROJ_B_V2"})));
  ASSERT_EQ(rows.size(), 2u);
  const fs::path dest = rows[0]["dest_dir"].get<std::string>();
  testutil::WriteFile(dest / "sub" / "x.txt", "чужой");
  // The run stays in the catalogue after its file is gone. The history must therefore show three
  // rows: two runs, one of them without a file, and the foreign file.
  fs::remove(dest / rows[1]["archive"].get<std::string>());

  Json hist = Call("Archives", {pid});
  ASSERT_EQ(hist.size(), 3u) << hist.dump();
  std::map<std::string, Json> by;
  // Keyed by run id because the order of rows is not the subject here. A foreign file has no run,
  // so its id is "foreign:" and its path relative to the archive folder.
  for (const auto& h : hist) by[h["run_id"]] = h;
  const Json& foreign = by["foreign:sub/x.txt"];
  EXPECT_EQ(foreign["status"], "foreign");
  EXPECT_EQ(foreign["note"], "внешний файл");
  EXPECT_EQ(foreign["folder"], "x.txt");
  EXPECT_EQ(foreign["archive_path"], (dest / "sub" / "x.txt").string());
  EXPECT_EQ(foreign["foreign"], true);
  // Five Cyrillic letters of two bytes each.
  EXPECT_EQ(foreign["size_bytes"], 10);
  EXPECT_EQ(by[rows[0]["run_id"]]["file_exists"], true);
  EXPECT_EQ(by[rows[1]["run_id"]]["file_exists"], false);
  EXPECT_EQ(by[rows[0]["run_id"]]["archive"], rows[0]["archive"]);
  // Runs and foreign files share one shape, so the page can read the same 16 keys from either.
  for (const auto& h : hist) EXPECT_EQ(h.size(), 16u) << h.dump();

  // The overview of deliveries renders in UTC where the history is local.
  Json local, delivery;
  {
    // Both calls are made in the same zone, so a difference in the offsets comes from the views
    // and not from the environment. Moscow is three hours ahead of UTC.
    ScopedTZ tz("Europe/Moscow");
    local = Call("Archives", {pid});
    delivery = Call("Delivery", {pid});
  }
  EXPECT_TRUE(local[0]["file_checked_at"].get<std::string>().ends_with("+03:00")) << local[0].dump();
  EXPECT_TRUE(local[0]["created_at"].get<std::string>().ends_with("+03:00")) << local[0].dump();
  // Two and not three: the foreign file belongs to the history but not to the deliveries.
  ASSERT_EQ(delivery["archives"].size(), 2u) << delivery.dump();
  for (const auto& d : delivery["archives"]) {
    EXPECT_TRUE(d["file_checked_at"].get<std::string>().ends_with("Z")) << d.dump();
    EXPECT_TRUE(d["created_at"].get<std::string>().ends_with("Z")) << d.dump();
    EXPECT_EQ(d["copies"], Json::array());
    EXPECT_FALSE(d.contains("hub"));
  }
  EXPECT_EQ(delivery["storages"], Json::array());
  EXPECT_EQ(delivery["pending"], Json::array());
  EXPECT_EQ(delivery["hub_path"], "");
}

// Runs recorded straight into the catalogue, at set times and paths.
class HistoryOrderTest : public ArchiveMethodsTest {
 protected:
  // Writes a run without archiving anything, so the paths need not exist and the time is the
  // test's to choose. All runs go to the folder PROJ_A_V1.
  void Record(const std::string& id, Time at, const std::string& archive, const std::string& manifest = "",
              int64_t parts = 1) {
    domain::ArchiveRun r;
    r.id = id;
    r.project_id = pid;
    r.project_folder_id = ids["PROJ_A_V1"];
    r.status = "ok";
    r.archive_path = archive;
    r.manifest_path = manifest;
    r.parts = parts;
    r.created_at = at;
    // ASSERT in a helper leaves the helper only; the calling test goes on.
    ASSERT_TRUE(ui->core()->Store().RecordArchiveRun(Context::Background(), r));
  }
};

TEST_F(HistoryOrderTest, SameSecondTiesGoByRunIdAndSpellingsOfARunAreNotForeign) {
  const fs::path out = dir / "Work" / "0_bk_Work";
  testutil::WriteFile(out / "one.zip", "z");
  testutil::WriteFile(out / "set.parts.json", "{}");
  testutil::WriteFile(out / "ONE.zip", "z");  // another file: letter case counts
  const Time t = Time::FromUnix(1714557600);
  // The extra "." spells the same file differently. If the history compared raw text, one.zip
  // would appear a second time as a foreign file.
  Record("run-b", t.Add(std::chrono::milliseconds(100)), (out / "." / "one.zip").string());
  // For a set of parts the file to be matched is the list named by the manifest path, here spelled
  // with a double slash. Of the set, only that list lies on disk.
  Record("run-c", t.Add(std::chrono::milliseconds(900)), (out / "set.part1.zip").string(),
         (out.string() + "//set.parts.json"), 3);
  Record("run-a", t.Add(std::chrono::seconds(5)), "");
  Json hist = Call("Archives", {pid});
  std::vector<std::string> order;
  for (const auto& h : hist) order.push_back(h["run_id"]);
  // ONE.zip carries the newest time of all: it was written just now.
  EXPECT_EQ(order, (std::vector<std::string>{"foreign:ONE.zip", "run-a", "run-c", "run-b"})) << hist.dump();
  // A run of several parts is named after its list, "set.parts.json" giving "set"; a single
  // archive keeps its ending.
  EXPECT_EQ(hist[2]["archive"], "set");
  EXPECT_EQ(hist[3]["archive"], "one.zip");
  EXPECT_EQ(hist[1]["file_exists"], false);  // a blank path is never there
}

TEST_F(HistoryOrderTest, TheCatalogueGivesTwoHundredRuns) {
  const Time t = Time::FromUnix(1714557600);
  // One run per second, so the newest is run-204. With the newest 200 kept, run-000 to run-004
  // fall out and run-005 comes last.
  for (int i = 0; i < 205; ++i) Record(fmt::format("run-{:03}", i), t.Add(std::chrono::seconds(i)), "");
  Json hist = Call("Archives", {pid});
  ASSERT_EQ(hist.size(), 200u);
  EXPECT_EQ(hist[0]["run_id"], "run-204");
  EXPECT_EQ(hist[199]["run_id"], "run-005");
}

// The core logs into the file the test reads.
class HistoryLogTest : public HistoryOrderTest {
 protected:
  void SetUp() override {
    auto f = Logger::OpenFile(dir.path() / "t.log");
    ASSERT_TRUE(f);
    file = *f;
    before = DefaultLogger();
    // The default logger is replaced before the base SetUp, because the core made there is to log
    // into this file.
    SetDefaultLogger(file);
    HistoryOrderTest::SetUp();
  }
  void TearDown() override {
    // The order is the reverse of SetUp: the core goes first, while its log is still open, then
    // the old logger returns, and only then is the file closed.
    HistoryOrderTest::TearDown();
    SetDefaultLogger(before);
    ASSERT_TRUE(file.Close());
  }
  Logger file, before;
};

TEST_F(HistoryLogTest, AnUnreadableArchiveFolderLeavesTheRuns) {
  Record("run-a", Time::FromUnix(1714557600), "");
  // A plain file takes the place of the archive folder, so listing it fails even for a user whom
  // permissions would not stop.
  fs::remove_all(dir / "Work" / "0_bk_Work");
  testutil::WriteFile(dir / "Work" / "0_bk_Work", "not a folder");
  Json hist = Call("Archives", {pid});
  // The failure costs only the foreign files. The recorded run is still returned, and the log has
  // a line for each of the two steps that failed.
  ASSERT_EQ(hist.size(), 1u) << hist.dump();
  EXPECT_EQ(hist[0]["run_id"], "run-a");
  const std::string log = testutil::ReadFile(dir.path() / "t.log");
  EXPECT_NE(log.find("archive history sync"), std::string::npos) << log;
  EXPECT_NE(log.find("archive foreign files"), std::string::npos) << log;
}

TEST(ArchivePathKeyTest, CleanedAndCaseKept) {
  struct Case {
    const char* in;
    const char* want;
  } cases[] = {
      {"", ""},
      {"   ", ""},
      {"/a//b/./c.zip", "/a/b/c.zip"},
      {"/a/x/../b.zip", "/a/b.zip"},
      {" /a/B.zip ", "/a/B.zip"},
      {"/a/b/", "/a/b"},
  };
  // Blank input gives an empty key, spaces around a path are cut, and dots, double slashes and a
  // closing slash are resolved from the text; none of these files has to exist.
  for (const auto& c : cases) EXPECT_EQ(archivePathKey(c.in), c.want) << c.in;
  EXPECT_NE(archivePathKey("/a/B.zip"), archivePathKey("/a/b.zip"));
}

TEST(ArchiveFileExistsTest, OnlyEntriesThatAreNotFolders) {
  testutil::TempDir d;
  testutil::WriteFile(d.path() / "f.zip", "x");
  fs::create_directories(d.path() / "dir.zip");
  // A link is judged by its target: this one leads to a file and counts, the dangling one below
  // does not.
  fs::create_symlink(d.path() / "f.zip", d.path() / "link.zip");
  fs::create_symlink(d.path() / "none", d.path() / "dangling.zip");
  auto [ctx, cancel] = WithTimeout(Context::Background(), std::chrono::seconds(30));
  struct Case {
    std::string path;
    bool want;
  } cases[] = {
      {"", false},
      {"  ", false},
      {(d.path() / "f.zip").string(), true},
      {(d.path() / "dir.zip").string(), false},
      {(d.path() / "link.zip").string(), true},
      {(d.path() / "dangling.zip").string(), false},
      {(d.path() / "f.zip/x").string(), false},
  };
  // The last case goes through a file as though it were a folder; the system's error for that must
  // read as "not there", not as a failure.
  for (const auto& c : cases) EXPECT_EQ(archiveFileExists(ctx, c.path), c.want) << c.path;
  cancel();
}

}  // namespace
}  // namespace zandoric::ui::bridge

namespace zandoric::ui::bridge {
namespace {

TEST(ArchiveViewTest, GoldenInEachZone) {
  store::ArchiveRunSummary r;
  r.run_id = "r1";
  r.folder_name = "Папка <A&B>";
  // This state is what turns into "foreign":true in the expected text.
  r.folder_state = "foreign";
  r.status = "ok";
  r.parts = 3;
  r.archive_path = "/out/set.part1.zip";
  r.manifest_path = "/out/set.parts.json";
  // The last nanosecond of its second: a view that rounded up would show the next second.
  r.created_at = Time::FromUnix(1714557600, 999999999);
  for (const auto& c : kZones) {
    // The zone must be in force before LocalTime is called below, since the conversion depends on
    // it.
    ScopedTZ tz(c.tz);
    JsonWriter w;
    WriteArchiveRunView(w, r, LocalTime(r.created_at), false, LocalTime(r.created_at));
    EXPECT_EQ(w.Take(),
              std::string(R"({"run_id":"r1","folder":"Папка \u003cA\u0026B\u003e","foreign":true,"created_at":")") +
                  c.local +
                  R"(","status":"ok","level":"","parts":3,"files":0,"size_bytes":0,"archive":"set",)"
                  R"("archive_path":"/out/set.part1.zip","file_exists":false,"file_checked_at":")" +
                  c.local + R"(","note":"","copies":0,"pending_copies":0})")
        << c.tz;
  }

  fsops::RestoreResult res;
  res.target = "/r/Работа";
  // Set only to show that it is left out of the view.
  res.source = "/secret/source.zip";
  EXPECT_EQ(RestoreResultView(res).dump(),
            R"({"target":"/r/Работа","files":0,"size_bytes":0,"parts":0,"total_parts":0,"missing_parts":null,)"
            R"("warnings":null})");
  app::PartsPreviewBatch b;
  // These views send an empty list as null, unlike the copies of an archive row, which come as [].
  EXPECT_EQ(PartsPreviewView(b).dump(), R"({"folders":null,"total_parts":0,"warnings":null})");
  app::FolderPartsPreview f;
  f.folder.name = "A";
  // The part has no names, so names is null, and the last member does not appear in the view.
  f.preview.part_items.push_back({1, 10, 1, {}, 0});
  b.folders.push_back(f);
  EXPECT_EQ(PartsPreviewView(b)["folders"][0]["part_items"].dump(),
            R"([{"index":1,"size_bytes":10,"files":1,"names":null}])");
  app::CopyReport copy;
  copy.id = "c1";
  // Filled in so that the comparison fails if the label ever reaches the page.
  copy.storage_label = "не передаётся";
  EXPECT_EQ(CopyReportView(copy).dump(),
            R"({"id":"c1","storage_id":"","dest":"","status":"","files":0,"size_bytes":0})");
}

}  // namespace
}  // namespace zandoric::ui::bridge

namespace zandoric::ui::bridge {
namespace {

// A real archive and a real restore, both under way when the window closes: the close path
// cancels both, and neither leaves a mark behind. Each waits in its first progress report
// until the close path has run.
TEST_F(ArchiveMethodsTest, TheClosePathCancelsARunningArchiveAndRestore) {
  for (int i = 0; i < 8; ++i)
    testutil::WriteFile(dir / "Work/PROJ_B_V2" / fmt::format("{}.bin", i), noise(1 << 20, i + 7));
  // This archive is made before on_emit is set, so it runs to its end and gives the restore
  // something to read.
  Json rows = Call("ArchiveProject", Args1(Request({"PROJ_B_V2"})));
  ASSERT_EQ(rows.size(), 1u);
  std::mutex mu;
  std::condition_variable cv;
  bool archiving = false, restoring = false, closed = false;
  // Runs on the thread of the operation that emits and holds it there. Once closed is true the
  // wait returns at once, so later events pass freely.
  host.on_emit = [&](std::string_view name) {
    std::unique_lock lock(mu);
    archiving |= name == "archive-progress";
    restoring |= name == "restore-progress";
    cv.notify_all();
    cv.wait(lock, [&] { return closed; });
  };
  Json archive, restore;
  // Each thread writes its own result variable, which is read only after the join.
  std::thread a([&] { archive = CallMethod(*ui, "ArchiveProject", Args1(Request({"PROJ_C_V3"}))); });
  fs::create_directories(dir / "restore");
  std::thread r([&] {
    restore =
        CallMethod(*ui, "RestoreArchiveRun", {rows[0]["run_id"], (dir / "restore").string(), {{"partial", false}}});
  });
  {
    std::unique_lock lock(mu);
    // Both flags are needed: canceling earlier could reach just one of the two operations.
    cv.wait(lock, [&] { return archiving && restoring; });
  }
  EXPECT_EQ(ui->cancelableOps(), 2u);
  // Called without the mutex and before closed is set, so neither operation can move past its
  // report until the cancel has been made.
  ui->cancelActiveOperation();
  {
    std::lock_guard lock(mu);
    // Changed under the mutex, so a waiter cannot miss it between testing the condition and going
    // to sleep.
    closed = true;
  }
  cv.notify_all();
  a.join();
  r.join();
  // The callback refers to locals of this test while host belongs to the fixture, so it is removed
  // once no thread can call it.
  host.on_emit = nullptr;
  EXPECT_EQ(archive["ok"], false) << archive.dump();
  EXPECT_NE(archive.value("error", "").find("context canceled"), std::string::npos) << archive.dump();
  EXPECT_EQ(restore["ok"], false) << restore.dump();
  EXPECT_NE(restore.value("error", "").find("context canceled"), std::string::npos) << restore.dump();
  // Both counters must return to zero after a canceled operation just as after a finished one.
  EXPECT_EQ(ui->busyOps(), 0);
  EXPECT_EQ(ui->cancelableOps(), 0u);
}

}  // namespace
}  // namespace zandoric::ui::bridge
