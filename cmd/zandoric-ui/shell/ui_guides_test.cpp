/*
 * Calls the desktop methods by name, as the page does, and checks both the JSON answer and the
 * URIs that reach the fake host. The fixture points the session bus at a socket that does not
 * exist, so folders take the fallback to the host's default program; one test puts a mock bus in
 * its place to follow the other route. Methods that need the shell answer with an error until
 * Start() has run, which is why tests call it themselves.
 */
#include <gtest/gtest.h>

#include <cstdlib>

#include "base/json.h"
#include "cmd/zandoric-ui/shell/fakes_test.h"
#include "cmd/zandoric-ui/shell/ui.h"
#include "platform/dbus/testutil/mock_bus.h"
#include "testing/testutil.h"

namespace zandoric::ui {
namespace {

namespace fs = std::filesystem;
using testutil::ReadFile;
using testutil::TempDir;
using testutil::WriteFile;

// A braced list becomes a JSON array, so {"user"} arrives as one positional argument; leaving it
// out sends an empty array.
Json call(UI& ui, std::string_view method, nlohmann::json args = nlohmann::json::array()) {
  return CallMethod(ui, method, args);
}

class DesktopMethodsTest : public ::testing::Test {
 protected:
  // Builds the UI but does not start it, so a test can still look at the state before startup.
  void SetUp() override {
    // No session bus: every folder goes to the host's default program.
    ::setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + (dir / "no-bus").string()).c_str(), 1);
    auto u = UI::NewUI(Context::Background(), {data / "zandoric.db", "bench-7", "1.0.76"});
    ASSERT_TRUE(u) << u.error().Text();
    ui = std::move(*u);
    host.docs = {{"index.html", "<p>index</p>"}, {"Zandoric_USER_GUIDE.html", "<p>user</p>"}};
    // Keeps the notices lookup inside the temporary folder; otherwise it would search next to the
    // test binary.
    ui->SetExecutableDirForTest(dir / "bin");
    fs::create_directories(dir / "bin");
  }
  void Start() { ui->startup(Context::Background(), &host, &windows); }
  // Empty when nothing has been opened, so a comparison fails cleanly instead of reading back() of
  // an empty list.
  std::string lastURI() const { return host.uris.empty() ? "" : host.uris.back(); }

  TempDir dir;
  fs::path data = dir / "data";
  FakeHost host;
  FakeWindows windows;
  // Declared last and so destroyed first, while the host and windows it was given pointers to, and
  // the temporary folder, still exist.
  std::unique_ptr<UI> ui;
};

TEST_F(DesktopMethodsTest, GuidesOpenFromTheDataFolder) {
  EXPECT_EQ(call(*ui, "OpenDoc", {"user"})["error"], kNotReady);
  Start();
  // Spaces around the id are ignored, but its case matters: "User" is refused below.
  EXPECT_EQ(call(*ui, "OpenDoc", {" user "})["ok"], true);
  const fs::path page = data / "docs" / "1.0.76" / "Zandoric_USER_GUIDE.html";
  EXPECT_EQ(lastURI(), FileURI(page));
  EXPECT_EQ(ReadFile(page), "<p>user</p>");
  EXPECT_EQ(call(*ui, "OpenDoc", {"User"})["error"], "неизвестная страница руководства: \"User\"");
  // "glossary" is a known id without a page in the fake documents, so it passes the lookup and
  // fails at the stat after extraction.
  EXPECT_TRUE(call(*ui, "OpenDoc", {"glossary"})["error"].get<std::string>().starts_with(
      "страница руководства не найдена: "));
  // With no documents at all the extraction itself fails, before the page is looked for on disk.
  host.docs.clear();
  EXPECT_EQ(call(*ui, "OpenDoc", {"index"})["error"], "встроенные руководства не найдены");

  // The Help menu's first guide item opens the user guide.
  host.docs = {{"Zandoric_USER_GUIDE.html", "<p>user</p>"}};
  // The user guide was also the last page opened above, so without clearing the list the final
  // check would pass even if the click did nothing.
  host.uris.clear();
  ui->SetMenuLanguage("ru");
  // An assertion and not an expectation, because index 5 is read next.
  ASSERT_GE(host.menus.size(), 6u);
  host.menus[5].items[0].on_click();
  EXPECT_EQ(lastURI(), FileURI(page));
}

TEST_F(DesktopMethodsTest, ArchivePlacesWithoutAFileManager) {
  Start();
  const fs::path folder = dir / "archive folder";
  WriteFile(folder / "run 1.zip", "zip");
  // With no file manager an item can't be selected, so its parent folder is opened.
  EXPECT_EQ(call(*ui, "ShowArchiveInFolder", {(folder / "run 1.zip").string()})["ok"], true);
  EXPECT_EQ(lastURI(), FileURI(folder));
  // The folder's name contains a space, which must be escaped in the URI.
  EXPECT_EQ(lastURI().find(' '), std::string::npos);
  // Given a directory, the method opens that directory and not its parent.
  EXPECT_EQ(call(*ui, "ShowArchiveInFolder", {folder.string()})["ok"], true);
  EXPECT_EQ(lastURI(), FileURI(folder));

  // Remembered to show that the refused call opened nothing.
  const size_t opened = host.uris.size();
  Json missing = call(*ui, "ShowArchiveInFolder", {(folder / "gone.zip").string()});
  EXPECT_TRUE(missing["error"].get<std::string>().starts_with("файл архива недоступен: ")) << missing.dump();
  EXPECT_EQ(host.uris.size(), opened);
  // The same missing archive is accepted here, since only its folder is needed.
  EXPECT_EQ(call(*ui, "OpenArchiveFolder", {(folder / "gone.zip").string()})["ok"], true);
  EXPECT_EQ(lastURI(), FileURI(folder));
  EXPECT_EQ(call(*ui, "OpenArchiveFolder", {" "})["error"], "путь архива не задан");

  EXPECT_EQ(call(*ui, "OpenDataFolder")["ok"], true);
  EXPECT_EQ(lastURI(), FileURI(data));
}

TEST_F(DesktopMethodsTest, TheFileManagerOnTheSessionBusGetsTheURIs) {
  if (!platform::dbus::testutil::MockUsable()) GTEST_SKIP() << "needs dbus-daemon and python3-dbus";
  const fs::path log = dir / "calls.log";
  const fs::path folder = dir / "a b";
  // The space and the apostrophe check that such names reach the bus intact as URIs.
  WriteFile(folder / "run'1.zip", "zip");
  {
    // Lives in its own block, so the mock is gone before its log is read.
    platform::dbus::testutil::MockBus bus(log, {"--services", "filemanager"});
    ASSERT_TRUE(bus.StandIn(platform::dbus::testutil::MockBus::Buses::kSession));
    Start();
    EXPECT_EQ(call(*ui, "ShowArchiveInFolder", {(folder / "run'1.zip").string()})["ok"], true);
    EXPECT_EQ(call(*ui, "OpenArchiveFolder", {(folder / "run'1.zip").string()})["ok"], true);
  }
  // One call names the file and the other its folder, in the order they were made.
  EXPECT_EQ(ReadFile(log), "ShowItems " + FileURI(folder / "run'1.zip") + "\nShowFolders " + FileURI(folder) + "\n");
  // Once the bus has accepted a call, the host must not open the folder a second time.
  EXPECT_TRUE(host.uris.empty());
  {
    // A bus where nobody owns the file manager's name: the default program gets the folder.
    platform::dbus::testutil::MockBus bus(log, {"--services", ""});
    ASSERT_TRUE(bus.StandIn(platform::dbus::testutil::MockBus::Buses::kSession));
    EXPECT_EQ(call(*ui, "ShowArchiveInFolder", {(folder / "run'1.zip").string()})["ok"], true);
  }
  EXPECT_EQ(host.uris, std::vector<std::string>{FileURI(folder)});
}

TEST_F(DesktopMethodsTest, AboutAndNotices) {
  Start();
  Json about = call(*ui, "AboutInfo")["value"];
  std::vector<std::string> keys;
  for (const auto& [k, v] : about.items()) keys.push_back(k);
  // Comparing vectors fixes the order of the keys as well as the set. notices_path is absent
  // because the executable's folder is still empty.
  EXPECT_EQ(keys, (std::vector<std::string>{"title", "version", "developer", "developer_latin", "email", "rights",
                                            "machine", "environment_id", "os", "data_dir", "log_path",
                                            "journal_dir"}));
  EXPECT_EQ(about["version"], "1.0.76");
  EXPECT_EQ(about["environment_id"], ui->machine());
  EXPECT_EQ(about["log_path"], (data / "zandoric.log").string());
  // Only the century is checked, since the year comes from the clock.
  EXPECT_TRUE(about["rights"].get<std::string>().starts_with("© 20")) << about.dump();
  EXPECT_EQ(call(*ui, "OpenNotices")["error"], "файл THIRD_PARTY_NOTICES.md не найден рядом с программой");

  // A directory with the right name must not be taken for the notices file.
  fs::create_directories(dir / "bin" / "THIRD_PARTY_NOTICES.md");
  EXPECT_FALSE(call(*ui, "AboutInfo")["value"].contains("notices_path"));
  fs::remove(dir / "bin" / "THIRD_PARTY_NOTICES.md");
  // The file is picked up without a restart, as the path is worked out on each call.
  WriteFile(dir / "bin" / "THIRD_PARTY_NOTICES.md", "# notices\n");
  EXPECT_EQ(call(*ui, "AboutInfo")["value"]["notices_path"], (dir / "bin" / "THIRD_PARTY_NOTICES.md").string());
  EXPECT_EQ(call(*ui, "OpenNotices")["ok"], true);
  EXPECT_EQ(lastURI(), FileURI(dir / "bin" / "THIRD_PARTY_NOTICES.md"));
}

TEST_F(DesktopMethodsTest, CheckOpenFilesArguments) {
  Start();
  // The list holds a number instead of a text, so the call stops at argument parsing.
  EXPECT_EQ(call(*ui, "CheckOpenFiles", {"p", {1}})["error"],
            "неверные аргументы CheckOpenFiles: аргумент 2 должен быть списком текстов");
  // Only the failure is checked here, not its wording.
  Json unknown = call(*ui, "CheckOpenFiles", {"no such project", nullptr});
  EXPECT_EQ(unknown["ok"], false) << unknown.dump();
}

}  // namespace
}  // namespace zandoric::ui
