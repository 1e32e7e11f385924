/*
 * Exercises the cleanup rows through the bridge, two view records on their own, and the storage
 * eject. CleanupTest sends calls by method name against a workspace added in SetUp, with
 * host.answer standing for the user's choice in a dialog. EjectTest swaps the volume kind, the
 * mount table and the device eject for callbacks, so its cases need no real removable drive. Its
 * last test leaves the eject callback out and talks to a mock UDisks2 on a private system bus.
 */
#include "cmd/zandoric-ui/bridge/cleanup.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <cstdlib>
#include <filesystem>

#include "cmd/zandoric-ui/bridge/eject.h"
#include "cmd/zandoric-ui/bridge/fixture_test.h"
#include "platform/dbus/testutil/mock_bus.h"

namespace zandoric::ui::bridge {
namespace {

// Holds the id of the added project, which most calls below pass as their first argument.
class CleanupTest : public BridgeTest {
 protected:
  void SetUp() override {
    BridgeTest::SetUp();
    // A fatal assertion in the base SetUp returns from that function alone, so without this check
    // the call below would run on a half-built fixture.
    if (HasFatalFailure()) return;
    Json added = Call("AddWorkspace", {Workspace().string()});
    pid = added["project"]["id"];
  }
  std::string pid;
};

TEST_F(CleanupTest, CancelledExportAndImportTouchNothing) {
  // An empty answer is how the fake host reports a cancelled dialog. Both calls below use it, and
  // the requests are then read back from host.dialogs in call order.
  host.answer = "";
  EXPECT_EQ(Call("ExportTrashTemplates", {pid}), "");
  EXPECT_EQ(Call("ImportTrashTemplates", {pid}), (Json{{"canceled", true}, {"imported", nullptr}}));
  ASSERT_EQ(host.dialogs.size(), 2u);
  EXPECT_EQ(host.dialogs[0].kind, DialogKind::kSaveFile);
  EXPECT_EQ(host.dialogs[0].default_name, "zandoric-trash-templates.json");
  ASSERT_EQ(host.dialogs[0].filters.size(), 1u);
  EXPECT_EQ(host.dialogs[0].filters[0].name, "JSON");
  EXPECT_EQ(host.dialogs[0].filters[0].pattern, "*.json");
  EXPECT_EQ(host.dialogs[1].kind, DialogKind::kOpenFile);
  EXPECT_TRUE(host.dialogs[1].default_name.empty());
  EXPECT_FALSE(fs::exists(dir / "zandoric-trash-templates.json"));
}

// The name mixes Cyrillic with angle brackets, so escaping or loss on the way through the
// catalogue or the file would show in the comparisons.
TEST_F(CleanupTest, TemplatesGoOutAndComeBackSkipped) {
  Json t = Call("SaveTrashTemplate", {pid, "Мой <шаблон>", {"*.tmp"}, json::array()});
  EXPECT_EQ(t["name"], "Мой <шаблон>");
  EXPECT_EQ(t["patterns"], Json::array({"*.tmp"}));
  EXPECT_EQ(t["builtin"], false);
  const std::string file = (dir / "t.json").string();
  // The same path answers the save dialog and then the open dialog, so the import reads what the
  // export has just written.
  host.answer = file;
  EXPECT_EQ(Call("ExportTrashTemplates", {pid}), file);
  EXPECT_TRUE(fs::exists(file));
  Json imported = Call("ImportTrashTemplates", {pid});
  EXPECT_FALSE(imported.contains("canceled"));
  // Json() is null, not an empty array. The one template in the file already exists in the
  // project, so nothing is imported and its name is listed under "skipped".
  EXPECT_EQ(imported["imported"], Json()) << imported.dump();
  EXPECT_EQ(imported["skipped"], Json::array({"Мой <шаблон>"})) << imported.dump();
  Call("DeleteTrashTemplate", {pid, t["id"]});
  for (const auto& x : Call("TrashTemplates", {pid})) EXPECT_NE(x["id"], t["id"]);
}

// The sent rule leaves out "id" and "neighbor" and adds an unknown key. The answer still has eight
// keys, the ones TrashRuleFromView reads, so missing keys were filled in and the extra one was
// dropped.
TEST_F(CleanupTest, RulesAndPolicyRoundTrip) {
  Json rule = Call("SaveTrashRule", {pid,
                                     {{"action", "delete"},
                                      {"target", "file"},
                                      {"pattern", "*.bak"},
                                      {"scope", "tree"},
                                      {"priority", 5},
                                      {"enabled", true},
                                      {"unknown", 1}}});
  EXPECT_FALSE(rule["id"].get<std::string>().empty()) << rule.dump();
  EXPECT_EQ(rule.size(), 8u) << rule.dump();
  EXPECT_EQ(rule["pattern"], "*.bak");
  ASSERT_EQ(Call("TrashRules", {pid}).size(), 1u);
  // Uses CallMethod to see the error text. The bad priority fails while the arguments are being
  // read, so no second rule is saved and the list is empty after the single delete below.
  EXPECT_EQ(CallMethod(*ui, "SaveTrashRule", {pid, {{"priority", "x"}}})["error"],
            "неверные аргументы SaveTrashRule: поле priority: ожидается целое число");
  Call("DeleteTrashRule", {pid, rule["id"]});
  EXPECT_EQ(Call("TrashRules", {pid}), Json::array());

  // Covers two of the list states: "trash_exclude" is absent and so unset, while "ignore_patterns"
  // is present and empty.
  Json pol = Call("SetProjectPolicy", {pid, {{"trash_patterns", {"*.tmp"}}, {"ignore_patterns", json::array()}}});
  EXPECT_EQ(pol["trash_patterns"], Json::array({"*.tmp"})) << pol.dump();
  EXPECT_FALSE(pol["updated_at"].get<std::string>().empty());
  // Compares the whole record, so updated_at has to read back exactly as the save returned it.
  EXPECT_EQ(Call("ProjectPolicy", {pid}), pol);
}

// The 25 files of one byte each give 25 files and 25 bytes; 20 are named and the remaining 5 are
// counted in "more".
TEST_F(CleanupTest, PreviewNamesTwentyEntriesAndCountsTheRest) {
  const fs::path f = dir / "Work" / "PROJ_A_V1";
  for (int i = 0; i < 25; ++i) testutil::WriteFile(f / fmt::format("{:02}.tmp", i), "x");
  Json added = Call("OpenProject", {pid});
  std::string id;
  for (const auto& x : added["folders"])
    if (x["rel_path"] == "PROJ_A_V1") id = x["id"];
  Json p = Call("PreviewTrash", {pid, {id}, {"*.tmp"}, json::array()});
  ASSERT_EQ(p.size(), 1u) << p.dump();
  EXPECT_EQ(p[0]["files"], 25);
  EXPECT_EQ(p[0]["items"].size(), 20u);
  EXPECT_EQ(p[0]["more"], 5);
  EXPECT_EQ(p[0]["bytes"], 25);
  EXPECT_FALSE(p[0].contains("error"));
  // Removing 20.tmp to 24.tmp leaves exactly 20 files, the boundary where all are named and "more"
  // falls to 0.
  for (int i = 20; i < 25; ++i) fs::remove(f / fmt::format("{:02}.tmp", i));
  p = Call("PreviewTrash", {pid, {id}, {"*.tmp"}, json::array()});
  EXPECT_EQ(p[0]["items"].size(), 20u);
  EXPECT_EQ(p[0]["more"], 0);
  // Previewing must leave nothing waiting in the trash list.
  EXPECT_EQ(Call("PendingTrash", {pid}), Json::array());
}

// Comparing the dumped text pins key order as well as values. It also fixes how empty lists look:
// "items" is [] while a template's unset "patterns" and "exclude" are null. "error" shows up once
// it is set.
TEST(TrashViewTest, Golden) {
  app::TrashPreviewItem f;
  f.folder.name = "Папка";
  f.policy.supported = true;
  f.policy.drive_type = "fixed";
  f.policy.filesystem = "ext4";
  EXPECT_EQ(TrashPreviewView(f).dump(),
            R"({"folder":"Папка","files":0,"bytes":0,"supported":true,"drive_type":"fixed","filesystem":"ext4",)"
            R"("reason":"","items":[],"more":0})");
  f.error = "нет <доступа>";
  EXPECT_EQ(TrashPreviewView(f)["error"], "нет <доступа>");
  domain::TrashTemplate t;
  t.id = "b1";
  t.name = "Встроенный";
  t.builtin = true;
  EXPECT_EQ(TrashTemplateView(t).dump(),
            R"({"id":"b1","name":"Встроенный","patterns":null,"exclude":null,"builtin":true})");
}

// Ejects a path whose volume the seams describe, noting the device asked for.
class EjectTest : public ::testing::Test {
 protected:
  // Aborts instead of asserting: gtest's fatal assertions need a function returning void, and this
  // one runs as a member initializer, before SetUp.
  static std::unique_ptr<store::Store> OpenStore(const fs::path& db) {
    auto s = store::Store::Open(Context::Background(), db);
    if (!s) {
      std::fprintf(stderr, "open test catalogue %s: %s\n", db.c_str(), s.error().Text().c_str());
      std::abort();
    }
    return std::move(*s);
  }
  void SetUp() override {
    // Notes the path it was asked about and answers with the current kind, which a test may change
    // between calls.
    app.Core().VolumeKind = [this](std::string_view p) {
      asked.emplace_back(p);
      return kind;
    };
    struct stat st {};
    ASSERT_EQ(::stat(dir.path().c_str(), &st), 0);
    // A line in the mountinfo format with the temporary directory's own device number, so a lookup
    // by that number leads to the made-up /dev/sdz1.
    table = fmt::format("36 25 {}:{} / /media/usb rw - vfat /dev/sdz1 rw\n", major(st.st_dev), minor(st.st_dev));
    // Reads the member when called, so a test can replace the table after SetUp.
    seams.mount_table = [this] { return table; };
    seams.eject = [this](const std::string& d) -> Status {
      devices.push_back(d);
      return result;
    };
  }
  // The order of these members matters: the store opens a file inside dir and the app refers to
  // the store, and destruction runs the other way round.
  testutil::TempDir dir;
  std::unique_ptr<store::Store> store = OpenStore(dir.path() / "eject.db");
  app::App app{*store};
  std::string kind = "removable";
  std::string table;
  std::vector<std::string> asked, devices;
  Status result = Ok();
  EjectSeams seams;
};

TEST_F(EjectTest, RefusalsBeforeTheDevice) {
  // The last number is how often the volume kind was queried: 0 for a blank path, refused at once,
  // and 1 for the rest. The final row's table has a device number that does not belong to the
  // directory.
  struct Case {
    std::string path, kind, table, error;
    size_t asked;
  } cases[] = {
      {"", "removable", "", "не задан путь хранилища", 0},
      {"   ", "removable", "", "не задан путь хранилища", 0},
      {dir.path().string(), "local", "", "безопасное извлечение доступно только для съёмного носителя", 1},
      {dir.path().string(), "network", "", "безопасное извлечение доступно только для съёмного носителя", 1},
      {(dir.path() / "gone").string(), "removable", "", "носитель недоступен: ", 1},
      {dir.path().string(), "removable", "36 25 250:250 / /media/usb rw - vfat /dev/sdz1 rw\n",
       "не удалось определить букву носителя", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path + " " + c.kind);
    asked.clear();
    kind = c.kind;
    // A replaced table stays in place for later rows, so a row that relies on the one from SetUp
    // has to come earlier.
    if (!c.table.empty()) table = c.table;
    auto st = EjectStorage(app, c.path, seams);
    ASSERT_FALSE(st);
    // Compares the start alone, because some messages continue with a detail of the failure.
    EXPECT_TRUE(st.error().Text().starts_with(c.error)) << st.error().Text();
    EXPECT_EQ(asked.size(), c.asked);
  }
  EXPECT_TRUE(devices.empty());
}

TEST_F(EjectTest, TheVolumesDeviceIsEjectedAndItsRefusalPassesThrough) {
  // The spaces around the path are trimmed before the volume is queried, as the asked list shows.
  ASSERT_TRUE(EjectStorage(app, " " + dir.path().string() + " ", seams));
  EXPECT_EQ(devices, (std::vector<std::string>{"/dev/sdz1"}));
  EXPECT_EQ(asked, (std::vector<std::string>{dir.path().string()}));
  // The seam's error must come back word for word, with no prefix added.
  result = std::unexpected(Error("заблокировать носитель (закройте файлы и повторите): busy"));
  auto st = EjectStorage(app, dir.path().string(), seams);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().Text(), "заблокировать носитель (закройте файлы и повторите): busy");
}

// UDisks2 as python3-dbusmock serves it on a private system bus: the calls the eject makes,
// in order, and what the page is told.
TEST_F(EjectTest, ThroughUDisksOnAPrivateSystemBus) {
  if (!platform::dbus::testutil::DbusmockUsable()) GTEST_SKIP() << "needs dbus-daemon and python3-dbusmock";
  struct Case {
    std::string mode;
    std::string error;  // the start of the message, empty for success
    std::string calls;
  } cases[] = {
      {"ok", "", "Unmount\nEject\n"},
      {"stick", "", "Unmount\nPowerOff\n"},
      // Refused while busy and left mounted: no Mount follows.
      {"busy", "заблокировать носитель (закройте файлы и повторите): ", "Unmount\n"},
      // A failing eject mounts the file system again.
      {"eject-fails", "извлечь носитель: ", "Unmount\nEject\nMount\n"},
  };
  // Keeps the fake mount table but leaves eject null, which sends the eject over the bus.
  const EjectSeams real{seams.mount_table, nullptr};
  const std::filesystem::path log = dir.path() / "udisks.log";
  // No log file means that no call was made, so it reads as an empty string.
  auto calls = [&] { return std::filesystem::exists(log) ? testutil::ReadFile(log) : std::string(); };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mode);
    // Starts each mode with no log, so that the calls of the previous mode are not counted.
    std::filesystem::remove(log);
    platform::dbus::testutil::MockBus bus(ZANDORIC_UDISKS_MOCK, log, {c.mode});
    ASSERT_TRUE(bus.StandIn(platform::dbus::testutil::MockBus::Buses::kSystem));
    auto st = EjectStorage(app, dir.path().string(), real);
    if (c.error.empty()) {
      EXPECT_TRUE(st) << st.error().Text();
    } else {
      ASSERT_FALSE(st);
      EXPECT_TRUE(st.error().Text().starts_with(c.error)) << st.error().Text();
    }
    EXPECT_EQ(calls(), c.calls);
    // The refusals need checking once, while a working mock is listening; the kind is set back
    // afterwards for the modes that follow.
    if (c.mode != "ok") continue;
    // A blank path and a volume that is not removable make no call.
    std::filesystem::remove(log);
    EXPECT_FALSE(EjectStorage(app, "  ", real));
    kind = "local";
    EXPECT_FALSE(EjectStorage(app, dir.path().string(), real));
    kind = "removable";
    EXPECT_EQ(calls(), "");
  }
}

}  // namespace
}  // namespace zandoric::ui::bridge
