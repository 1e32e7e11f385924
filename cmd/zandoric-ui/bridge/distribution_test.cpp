/*
 * Drives the storage, copy and hub methods through the bridge as a caller would, against a real
 * temporary workspace, and compares the view records with exact JSON. The fixture swaps in a
 * counting keep-awake object and watches emitted events, so a test can tell whether marks were
 * held while copies ran and released afterwards. Most tests follow one chain: add a storage,
 * archive the folder, send or pull, then look at the result through another method. A golden test
 * pins key order, escapes and time forms, and a threaded test runs the lists beside an archive.
 */
#include "cmd/zandoric-ui/bridge/distribution.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>

#include "cmd/zandoric-ui/bridge/fixture_test.h"
#include "cmd/zandoric-ui/bridge/keep_awake.h"

namespace zandoric::ui::bridge {
namespace {

using namespace std::chrono_literals;

// Counts the marks taken and held.
class CountingAwake : public KeepAwake {
 public:
  // taken only grows, while held goes down again when the returned function is called. That
  // function keeps a plain pointer to this object, so the object must outlive every mark.
  CancelFunc Acquire(std::string_view) override {
    ++taken;
    ++held;
    return [this] { --held; };
  }
  std::atomic<int> taken{0}, held{0};
};

// Opens a workspace with one folder, PROJ_A_V1, and keeps the project and folder ids for the
// tests.
class DistributionTest : public BridgeTest {
 protected:
  void SetUp() override {
    BridgeTest::SetUp();
    // A fatal failure in the base SetUp returns only from that function, so it has to be checked
    // here before host and ui are used.
    if (HasFatalFailure()) return;
    awake = std::make_shared<CountingAwake>();
    SetKeepAwake(awake);
    // Installed before the first call so that no event is missed.
    host.on_emit = [this](std::string_view name) {
      if (name == "copy-progress") {
        ++copy_events;
        // An event is unmarked if either the awake mark or the busy count is absent at that
        // moment. Checking inside the callback is what shows the marks during the work; after the
        // call both are back to zero.
        if (awake->held.load() == 0 || ui->busyOps() == 0) ++unmarked_events;
      }
    };
    const fs::path ws = Workspace();
    testutil::WriteFile(ws / "PROJ_A_V1/a.txt", "альфа");
    Json added = Call("AddWorkspace", {ws.string()});
    pid = added["project"]["id"];
    for (const auto& f : added["folders"])
      if (f["rel_path"] == "PROJ_A_V1") folder = f["id"];
  }
  // The callback captures this and the global holds the counting object, so both are dropped
  // before the base takes the bridge down.
  void TearDown() override {
    host.on_emit = nullptr;
    SetKeepAwake(nullptr);
    BridgeTest::TearDown();
  }
  // Archives the folder and returns the run id. It uses EXPECT because ASSERT cannot be used in a
  // function that returns a value; an empty reply gives "" instead of indexing a missing row.
  std::string Archive() {
    Json rows = Call("ArchiveProject", {Json{{"ref", pid}, {"folder_ids", {folder}}}});
    EXPECT_EQ(rows.size(), 1u);
    return rows.empty() ? "" : rows[0]["run_id"].get<std::string>();
  }

  std::shared_ptr<CountingAwake> awake;
  std::atomic<int> copy_events{0}, unmarked_events{0};
  std::string pid, folder;
};

// Follows one storage from adding to removal, with markup characters in its label to show that
// they pass through unchanged.
TEST_F(DistributionTest, StoragesAreAddedInUseAndShowTheirLastCheck) {
  fs::create_directories(dir / "usb");
  Json s = Call("AddStorage", {pid, "Флешка <1>", (dir / "usb").string()});
  EXPECT_EQ(s["enabled"], true);
  EXPECT_EQ(s["copy_enabled"], true);
  // Empty until CheckStorages has run; the same field is read again from the list below.
  EXPECT_EQ(s["last_checked_at"], "");
  EXPECT_EQ(s["label"], "Флешка <1>");
  EXPECT_FALSE(s["filesystem"].get<std::string>().empty()) << s.dump();
  // The unknown key must be ignored, not refused, and copy_enabled must change while enabled
  // stays.
  Call("SetStorageFlags", {pid, s["id"], {{"enabled", true}, {"copy_enabled", false}, {"extra", 1}}});
  Json checks = Call("CheckStorages", {pid, {{"verify", false}}});
  ASSERT_EQ(checks["storages"].size(), 1u) << checks.dump();
  EXPECT_EQ(checks["storages"][0]["label"], "Флешка <1>");
  EXPECT_EQ(checks["storages"][0]["exists"], true);
  Json list = Call("Storages", {pid});
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0]["copy_enabled"], false);
  const std::string at = list[0]["last_checked_at"];
  // Whole seconds in UTC take 20 characters, as in 2024-05-01T10:00:00Z; a fraction would make it
  // longer.
  EXPECT_TRUE(at.ends_with("Z") && at.size() == 20) << at;
  EXPECT_EQ(Call("RemoveStorage", {pid, s["id"]}), 0);
  EXPECT_EQ(Call("Storages", {pid}), Json::array());
}

// The page has no working folder of the user's to resolve against: a relative path is refused
// and nothing is stored.
TEST_F(DistributionTest, RelativeStoragePathIsRefused) {
  // Each pair is the path given and the path in the message. Only outer spaces go: " usb " is
  // shown as "usb", while "./usb" keeps its dot.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"usb", "usb"}, {"./usb", "./usb"}, {"../x/usb", "../x/usb"}, {" usb ", "usb"}};
  for (const auto& [given, shown] : cases) {
    EXPECT_EQ(Fail("AddStorage", {pid, "USB", given}), "хранилище: путь должен быть абсолютным: " + shown) << given;
  }
  EXPECT_EQ(Call("Storages", {pid}), Json::array());
}

TEST_F(DistributionTest, SyncAllWithoutAHubSendsTheCopiesAwake) {
  fs::create_directories(dir / "usb");
  Call("AddStorage", {pid, "USB", (dir / "usb").string()});
  const std::string run = Archive();
  // Counting starts afresh here, so the 1 expected below belongs to SyncAll alone.
  awake->taken = 0;
  Json r = Call("SyncAll", {pid, {{"verify", false}}});
  EXPECT_EQ(r["pulled"], 0);
  EXPECT_EQ(r["pulled_cleaned"], 0);
  EXPECT_EQ(r["published"], false);
  // An empty warning list is null in the reply, not an empty array.
  EXPECT_EQ(r["warnings"], Json()) << r.dump();
  EXPECT_EQ(r["copies_synced"], 1) << r.dump();
  ASSERT_EQ(r["copies"].size(), 1u);
  EXPECT_EQ(r["copies"][0]["status"], "ok");
  EXPECT_FALSE(r["copies"][0].contains("run_id"));
  EXPECT_EQ(r["storages"], 1);
  EXPECT_EQ(r["storage_items"].size(), 1u);
  // Pins the number of keys, so a field added to or dropped from the report must be reflected
  // here.
  EXPECT_EQ(r.size(), 16u) << r.dump();
  EXPECT_EQ(awake->taken, 1);
  EXPECT_EQ(awake->held, 0);
  // Without at least one event the check for unmarked events would pass with nothing tested.
  EXPECT_GT(copy_events.load(), 0);
  EXPECT_EQ(unmarked_events.load(), 0);
  EXPECT_EQ(ui->busyOps(), 0);
  // The copy is in the overview with its record.
  Json d = Call("Delivery", {pid});
  ASSERT_EQ(d["archives"].size(), 1u);
  ASSERT_EQ(d["archives"][0]["copies"].size(), 1u);
  EXPECT_EQ(d["archives"][0]["copies"][0]["status"], "ok");
  // The overview leaves kind and filesystem blank, whereas a row from AddStorage carries a
  // file-system name.
  EXPECT_EQ(d["storages"][0]["kind"], "");
  EXPECT_EQ(d["storages"][0]["filesystem"], "");
  EXPECT_EQ(Call("Copies", {run}).size(), 1u);
}

TEST_F(DistributionTest, SendSelectedCopiesNeedsRunsBeforeAnyMark) {
  // CallMethod is used because the test needs the whole envelope with ok and error, not just the
  // value.
  Json env = CallMethod(*ui, "SendSelectedCopies", {pid, json::array()});
  EXPECT_EQ(env, (Json{{"ok", false}, {"error", "не выбраны архивы для отправки"}}));
  // Proves the order: the precheck refuses before the row's marks are taken.
  EXPECT_EQ(awake->taken, 0);
  fs::create_directories(dir / "usb");
  Call("AddStorage", {pid, "USB", (dir / "usb").string()});
  const std::string run = Archive();
  // The storage was added before archiving, so the new run already has one copy waiting.
  Json pending = Call("PendingCopies", {pid});
  ASSERT_EQ(pending.size(), 1u) << pending.dump();
  EXPECT_EQ(pending[0]["run_id"], run);
  EXPECT_EQ(pending[0]["folder"], "PROJ_A_V1");
  Json sent = Call("SendSelectedCopies", {pid, {run}});
  EXPECT_EQ(sent["synced"], 1) << sent.dump();
  EXPECT_EQ(sent["failed"], 0);
  EXPECT_EQ(sent["project"], "Work");
  EXPECT_EQ(awake->taken, 1);
  EXPECT_EQ(awake->held, 0);
  EXPECT_EQ(unmarked_events.load(), 0);
  // Nothing left to send: no items.
  Json again = Call("SyncPendingCopies", {pid});
  EXPECT_EQ(again["items"], Json());
  EXPECT_EQ(again["synced"], 0);
  // A send with an empty queue still takes and releases its mark, which brings the total from 1 to
  // 2.
  EXPECT_EQ(awake->taken, 2);
  EXPECT_EQ(awake->held, 0);
  EXPECT_EQ(Call("CancelPendingCopies", {pid}), 0);
}

// The mark is taken before the project is looked up, so even an unknown project counts one; the
// error path must give it back.
TEST_F(DistributionTest, AFailedSendReleasesEveryMark) {
  Json env = CallMethod(*ui, "SyncPendingCopies", {"no-such-project"});
  EXPECT_EQ(env["ok"], false);
  EXPECT_EQ(env["error"], "проект \"no-such-project\" не найден");
  EXPECT_EQ(awake->taken, 1);
  EXPECT_EQ(awake->held, 0);
  EXPECT_EQ(ui->busyOps(), 0);
}

// Walks the hub methods with an empty hub and checks what each gives when there is nothing to do.
TEST_F(DistributionTest, HubPullWithNothingAddressedAndRetention) {
  fs::create_directories(dir / "hub");
  EXPECT_EQ(Call("SetHub", {pid, " " + (dir / "hub").string() + " "}), (dir / "hub").string());
  Json pull = Call("PullHub", {pid});
  // The whole reply is compared, so the null items and the absence of other keys are both fixed.
  EXPECT_EQ(pull, (Json{{"pulled", 0}, {"existing", 0}, {"failed", 0}, {"items", nullptr}}));
  Json kept = Call("SetHubRetention", {pid, {{"enabled", true}, {"keep", 2}, {"days", 7}}});
  EXPECT_EQ(kept, (Json{{"enabled", true}, {"keep", 2}, {"days", 7}}));
  Json inbox = Call("InspectHubInbox", {pid});
  EXPECT_EQ(inbox["scanned"], 0);
  EXPECT_EQ(inbox["items"], Json());
  Json pub = Call("PublishHub", {pid});
  EXPECT_EQ(pub["project_id"], pid);
  EXPECT_EQ(pub["storages"], Json());
  Json read = Call("ReadHub", {pid});
  // The only machine in the hub is the one that has just published, so its time must equal the one
  // PublishHub returned.
  ASSERT_EQ(read["machines"].size(), 1u) << read.dump();
  EXPECT_EQ(read["machines"][0]["checked_at"], pub["checked_at"]);
}

// A run staged for this machine and pulled back: the pull names its archive unless the
// catalogue cannot say.
TEST_F(DistributionTest, PullHubNamesGoBlankWhenTheLookUpFails) {
  fs::create_directories(dir / "hub");
  fs::create_directories(dir / "usb");
  Call("SetHub", {pid, (dir / "hub").string()});
  Call("AddStorage", {pid, "USB", (dir / "usb").string()});
  const std::string run = Archive();
  // Publishing comes first because its reply supplies this machine's name, which StageHub then
  // uses as the target.
  Json pub = Call("PublishHub", {pid});
  Json staged = Call("StageHub", {pid, run, pub["machine"], "USB"});
  EXPECT_EQ(staged["existing"], false) << staged.dump();
  EXPECT_EQ(staged["storage_label"], "USB");
  // Spoils the run's creation time directly in the database, so that reading its archive record
  // fails while the run itself can still be pulled. It is done after staging, which needs the
  // record intact.
  auto sql = testutil::RunProcess({"sqlite3", (dir / "data" / "zandoric.db").string(),
                                   "UPDATE archive_runs SET created_at='spoiled' WHERE id='" + run + "'"});
  ASSERT_EQ(sql.exit_code, 0) << sql.stderr;
  Json pull = Call("PullHub", {pid});
  ASSERT_EQ(pull["items"].size(), 1u) << pull.dump();
  EXPECT_EQ(pull["items"][0]["run_id"], run);
  // The pull succeeds and keeps the run id; only the name is blank.
  EXPECT_EQ(pull["items"][0]["archive"], "");
  EXPECT_FALSE(pull["items"][0].contains("source_machine"));
}

// Needs no bridge: views are built from hand-filled records, so the expected text depends on
// nothing on disk.
TEST(DistributionViewTest, Golden) {
  domain::Storage s;
  s.id = "s1";
  s.label = "Диск <&>";
  s.path = "/mnt/usb";
  s.kind = "removable";
  s.enabled = true;
  EXPECT_EQ(StorageView(s, s.kind, "").dump(),
            R"({"id":"s1","label":"Диск <&>","path":"/mnt/usb","kind":"removable","filesystem":"","enabled":true,)"
            R"("copy_enabled":false,"copy_locked":false,"last_checked_at":"","last_error":"","last_our_archives":0,)"
            R"("last_mismatched":0})");
  // The 5 nanoseconds must vanish, since this time is shown in whole seconds.
  s.last_checked_at = Time::FromUnix(1714557600, 5);
  EXPECT_EQ(StorageView(s, "", "")["last_checked_at"], "2024-05-01T10:00:00Z");

  // The delivery overview is written as text: the same escapes and key order as the
  // documents of its parts.
  app::DeliveryReport d;
  d.project.hub_path = "/hub/<x>";
  d.storages.push_back(s);
  app::DeliveryArchive da;
  da.run.run_id = "r1";
  da.run.folder_name = "Папка \"A\"";
  da.run.status = "ok";
  da.run.parts = 1;
  da.run.archive_path = "/out/a.zip";
  da.run.copies = 7;  // not shown: the records take its place
  da.run.pending_copies = 1;
  da.run.created_at = Time::FromUnix(1714557600);
  domain::ArchiveCopy cp;
  cp.id = "c1";
  cp.storage_id = "s1";
  cp.status = "failed";
  cp.error = "нет места\n";
  cp.attempts = 2;
  // 2 to the power 40 does not fit in 32 bits, so a narrowed size would show up in the comparison.
  cp.size_bytes = int64_t{1} << 40;
  cp.created_at = Time::FromUnix(1714557601);
  // Two copies, so that the separator between list elements is written as well.
  da.copies = {cp, cp};
  da.hub = domain::HubStage{"r1", "ПК-2", "s1", Time::FromUnix(1714557602)};
  d.archives.push_back(da);
  // The second archive reuses the first without copies or hub stage, to cover the empty array and
  // the omitted key.
  da.copies.clear();
  da.hub.reset();
  da.run.run_id = "r2";
  d.archives.push_back(da);
  store::PendingCopySummary pc;
  pc.copy_id = "c1";
  pc.folder_name = "A&B";
  d.pending.push_back(pc);
  // One flag for two archives: the second has no entry and must read as false instead of reaching
  // past the end.
  const std::string text = DeliveryView(d, "2024-05-01T10:00:05Z", {true}).TakeTextBetween("", "");
  EXPECT_TRUE(text.starts_with(std::string(
      R"({"archives":[{"run_id":"r1","folder":"Папка \"A\"","foreign":false,"created_at":"2024-05-01T10:00:00Z",)"
      R"("status":"ok","level":"","parts":1,"files":0,"size_bytes":0,"archive":"a.zip","archive_path":"/out/a.zip",)"
      R"("file_exists":true,"file_checked_at":"2024-05-01T10:00:05Z","note":"","pending_copies":1,"copies":[{"id":"c1",)")))
      << text;
  Json parsed = JsonParse(text).value();
  EXPECT_EQ(parsed["archives"][0]["copies"], (Json{ArchiveCopyView(cp), ArchiveCopyView(cp)}));
  EXPECT_EQ(parsed["archives"][0]["hub"],
            (Json{{"target_machine", "ПК-2"}, {"storage_id", "s1"}, {"created_at", "2024-05-01T10:00:02Z"}}));
  EXPECT_FALSE(parsed["archives"][1].contains("hub"));
  EXPECT_EQ(parsed["archives"][1]["copies"], Json::array());
  EXPECT_EQ(parsed["archives"][1]["file_exists"], false);  // no look given for it
  EXPECT_EQ(parsed["storages"], Json::array({StorageView(s, "", "")}));
  EXPECT_EQ(parsed["pending"], Json::array({PendingCopyView(pc)}));
  EXPECT_EQ(parsed["hub_path"], "/hub/<x>");
  // Parsing the text and writing it again must give the same bytes, which ties the hand-written
  // overview to the ordinary JSON writer in key order and escapes.
  EXPECT_EQ(JsonCompact(parsed), text);
  EXPECT_NE(text.find(R"("hub_path":"/hub/\u003cx\u003e")"), std::string::npos);

  app::HubMachineState m;
  m.machine = "ПК-1";
  m.project_id = "p1";
  app::HubStorageSnapshot snap;
  snap.id = "s1";
  snap.archives.resize(3);
  m.storages.push_back(snap);
  // The archives of a snapshot appear as their count, 3. The machine's unset time is written as
  // year 1, while the storage's unset time is an empty string.
  EXPECT_EQ(hubMachineView(m).dump(),
            R"({"machine":"ПК-1","project_id":"p1","checked_at":"0001-01-01T00:00:00Z","storages":[{"id":"s1",)"
            R"("label":"","path":"","enabled":false,"reachable":false,"snapshot":false,"checked_at":"","error":"",)"
            R"("archives":3}]})");

  app::HubCleanupReport c;
  c.scanned = 2;
  // Filled by position: 3 is the age in days and 10 the size in bytes. The last, empty field does
  // not appear in the expected text.
  c.items.push_back({"r1", "F", Time(), 3, 10, "remove", ""});
  EXPECT_EQ(hubCleanupView(c).dump(),
            R"({"scanned":2,"pending":0,"partial":0,"delivered":0,"kept":0,"skipped":0,"eligible":0,)"
            R"("eligible_bytes":0,"removed":0,"failed":0,"freed_bytes":0,"items":[{"run_id":"r1","folder":"F",)"
            R"("done_at":"0001-01-01T00:00:00Z","age_days":3,"size_bytes":10,"status":"remove"}],"warnings":null})");

  app::SyncProgress done;
  done.total = done.done = 3;
  done.phase = "done";
  EXPECT_EQ(app::ToJson(done).dump(), R"({"total":3,"done":3,"phase":"done"})");

  domain::PendingReceive p;
  p.id = "q1";
  // 120000000 nanoseconds are 0.12 s; here the fraction is kept without trailing zeros, unlike a
  // storage's last check.
  p.created_at = Time::FromUnix(1714557600, 120000000);
  EXPECT_EQ(PendingReceiveView(p)["created_at"], "2024-05-01T10:00:00.12Z");

  app::SyncAllReport empty;
  Json all = SyncAllView(empty);
  EXPECT_EQ(all["copies"], Json());
  EXPECT_EQ(all["storage_items"], Json());
  EXPECT_EQ(all["storages"], 0);
}

}  // namespace
}  // namespace zandoric::ui::bridge

namespace zandoric::ui::bridge {
namespace {

// Lists beside each other and beside an archive whose set the lists' quiet import may record
// first: every look finds the files, whichever call holds the probe slots, and the archive
// keeps its own record.
TEST_F(DistributionTest, ListsAtOnceAllSeeTheArchive) {
  const std::string run = Archive();
  // Written after SetUp opened the workspace, so the project is opened again to get the new
  // folder's id.
  testutil::WriteFile(dir / "Work/PROJ_B_V2/b.txt", "бета");
  const Json opened = Call("OpenProject", {pid});
  std::string second;
  for (const auto& f : opened["folders"])
    if (f["rel_path"] == "PROJ_B_V2") second = f["id"];
  std::vector<std::thread> threads;
  std::atomic<int> seen{0};
  std::mutex missMu;
  std::vector<std::string> misses;  // what a call gave that did not show the archive's file
  for (int i = 0; i < 12; ++i) {
    // i is captured by value because the loop changes it; the rest is shared by reference, which
    // is sound only because the threads are joined before those locals go.
    threads.emplace_back([&, i] {
      for (int k = 0; k < 4; ++k) {
        // Odd threads ask for the overview and even ones for the plain list, whose rows sit
        // directly in value.
        Json env = CallMethod(*ui, i % 2 ? "Delivery" : "Archives", {pid});
        int found = 0;
        if (env["ok"] == true) {
          const Json& rows = i % 2 ? env["value"]["archives"] : env["value"];
          for (const auto& r : rows) found += r["run_id"] == run && r["file_exists"] == true;
        }
        seen += found;
        // Exactly one row must match; a missing row, a file not found or a duplicate all count as
        // a miss.
        if (found != 1) {
          std::lock_guard lock(missMu);
          misses.push_back(env.dump());
        }
      }
    });
  }
  // Runs on the main thread while the lists are being read, which is the overlap under test.
  Json other = Call("ArchiveProject", {Json{{"ref", pid}, {"folder_ids", {second}}, {"note", "второй"}}});
  for (auto& t : threads) t.join();
  // 12 threads with 4 calls each give 48 sightings.
  EXPECT_EQ(seen.load(), 48);
  for (const auto& m : misses) ADD_FAILURE() << m;
  ASSERT_EQ(other.size(), 1u);
  // The note shows that the archive's own record was kept and not replaced by one the lists
  // imported.
  for (const auto& h : Call("Archives", {pid})) {
    if (h["run_id"] == other[0]["run_id"]) {
      EXPECT_EQ(h["note"], "второй") << h.dump();
    }
  }
  EXPECT_EQ(ui->busyOps(), 0);
}

}  // namespace
}  // namespace zandoric::ui::bridge
