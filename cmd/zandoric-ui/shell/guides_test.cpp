/*
 * Tests the guides code at three levels: the free functions on temporary folders, the Guides
 * service on a fake seam, and the shell's page methods called by name. Pages travel from an
 * embedded list into a versioned folder under the data folder and are then opened by URI, so the
 * tests check both the bytes on disk and the URIs the fake host recorded. The shell fixture opens
 * a shell without starting it; a test has to call Start before the host can be reached. Desktop
 * calls end in a recording opener, the fake host or a mock session bus.
 */
#include "cmd/zandoric-ui/shell/guides.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>

#include "app/environment.h"
#include "base/json.h"
#include "cmd/zandoric-ui/shell/fakes_test.h"
#include "cmd/zandoric-ui/shell/shell.h"
#include "platform/dbus/testutil/mock_bus.h"
#include "testing/testutil.h"

namespace zandoric::ui {
namespace {
namespace fs = std::filesystem;
using ::testing::ElementsAre;
using testutil::ReadFile;
using testutil::TempDir;
using testutil::WriteFile;

// The Cyrillic case shows that replacement goes by character: six letters and a space give seven
// underscores before the 2, where a replacement by byte would give thirteen. Two spaces trim to
// nothing and so become "dev", as the empty version does.
TEST(GuidesTest, SafeVersions) {
  const std::pair<const char*, const char*> cases[] = {
      {"1.0.76", "1.0.76"},     {"1 0/76", "1_0_76"},       {"", "dev"},         {"  ", "dev"},
      {"версия 2", "_______2"}, {" 2.0-rc_1 ", "2.0-rc_1"}, {"a\\b:c", "a_b_c"}, {"dev", "dev"},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(safeVersion(in), want) << in;
}

// Only surrounding space is forgiven. "User" finds nothing although "user" does, and "../x" finds
// nothing, so an id from the page cannot turn into a path of its own.
TEST(GuidesTest, GuideIdsAreTrimmedButKeepTheirCase) {
  EXPECT_EQ(guideFile(" user "), "Zandoric_USER_GUIDE.html");
  EXPECT_EQ(guideFile("index"), "index.html");
  EXPECT_EQ(guideFile("glossary"), "Zandoric_GLOSSARY.html");
  EXPECT_EQ(guideFile("User"), std::nullopt);
  EXPECT_EQ(guideFile("../x"), std::nullopt);
}

std::vector<EmbeddedFile> Pages() { return {{"index.html", "<p>index</p>"}, {"Zandoric_GLOSSARY.html", "<p>g</p>"}}; }

TEST(GuidesTest, PagesAreWrittenOncePerVersion) {
  testutil::TempDir tmp;
  auto dir = extractDocsTo(tmp.path(), "1.0.76", Pages());
  ASSERT_TRUE(dir) << dir.error().Text();
  EXPECT_EQ(*dir, tmp / "docs" / "1.0.76");
  EXPECT_EQ(testutil::ReadFile(*dir / "index.html"), "<p>index</p>");
  // The inode tells a skipped page from a rewritten one. A rewrite goes through a temporary
  // renamed over the name, which would leave a different inode there even with equal bytes.
  struct stat before {};
  ASSERT_EQ(::stat((*dir / "index.html").c_str(), &before), 0);

  ASSERT_TRUE(extractDocsTo(tmp.path(), "1.0.76", Pages()));
  struct stat after {};
  ASSERT_EQ(::stat((*dir / "index.html").c_str(), &after), 0);
  EXPECT_EQ(before.st_ino, after.st_ino);  // untouched, not rewritten

  // An empty version gets its own "dev" folder, and the folder of 1.0.76 stays beside it.
  auto next = extractDocsTo(tmp.path(), "", Pages());
  ASSERT_TRUE(next);
  EXPECT_EQ(*next, tmp / "docs" / "dev");
  std::vector<std::string> versions;
  for (const auto& e : fs::directory_iterator(tmp / "docs")) versions.push_back(e.path().filename().string());
  // A directory iterator gives names in no set order, so they are sorted before the comparison.
  std::sort(versions.begin(), versions.end());
  EXPECT_THAT(versions, ElementsAre("1.0.76", "dev"));
}

// Sets up both reasons to write a page again: a regular file with other bytes, and a symbolic link
// standing at a page's name.
TEST(GuidesTest, AChangedPageOrALinkAtItsNameIsReplaced) {
  testutil::TempDir tmp;
  const fs::path dir = tmp / "docs" / "1.0.76";
  testutil::WriteFile(dir / "index.html", "stale");
  testutil::WriteFile(tmp / "outside.html", "keep");
  // Writing through this link would change outside.html. The later checks want the link gone and
  // "keep" still in its target.
  fs::create_symlink(tmp / "outside.html", dir / "Zandoric_GLOSSARY.html");
  ASSERT_TRUE(extractDocsTo(tmp.path(), "1.0.76", Pages()));
  EXPECT_EQ(testutil::ReadFile(dir / "index.html"), "<p>index</p>");
  EXPECT_FALSE(fs::is_symlink(dir / "Zandoric_GLOSSARY.html"));
  EXPECT_EQ(testutil::ReadFile(tmp / "outside.html"), "keep");
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  EXPECT_THAT(names, ElementsAre("Zandoric_GLOSSARY.html", "index.html"));  // no temporary left
}

// An empty page list is an error of its own, not an empty folder reported as success.
TEST(GuidesTest, NoPagesOrNoFolder) {
  testutil::TempDir tmp;
  auto none = extractDocsTo(tmp.path(), "1", {});
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().Text(), "встроенные руководства не найдены");
  // A regular file in the place of the data folder makes it impossible to create docs/ below it,
  // which brings out the folder error rather than a page error.
  testutil::WriteFile(tmp / "file", "x");
  auto blocked = extractDocsTo(tmp / "file", "1", Pages());
  ASSERT_FALSE(blocked);
  EXPECT_TRUE(blocked.error().Text().starts_with("папка руководств: ")) << blocked.error().Text();
}

// Notes each request as "folder <path>" or "item <path>" and succeeds every time, so an error seen
// in the test below comes from openArchiveInExplorer itself.
class RecordingOpener : public FolderOpener {
 public:
  Status ShowFolder(const fs::path& folder) override {
    calls.push_back("folder " + folder.string());
    return Ok();
  }
  Status ShowItem(const fs::path& file) override {
    calls.push_back("item " + file.string());
    return Ok();
  }
  std::vector<std::string> calls;
};

// The missing archive separates the two modes: with select it must be examined and fails, without
// select its existing parent folder is shown. For a path below a.zip the parent exists but is a
// regular file, so the error carries the given path instead of a stat failure. Spaces around a
// path are trimmed, and a path of spaces alone counts as not set.
TEST(GuidesTest, ArchivePlaces) {
  testutil::TempDir tmp;
  testutil::WriteFile(tmp / "0_bk" / "a.zip", "z");
  const std::string zip = (tmp / "0_bk" / "a.zip").string();
  const std::string folder = (tmp / "0_bk").string();
  const std::string missing = (tmp / "0_bk" / "gone.zip").string();
  struct Case {
    std::string path;
    bool select;
    std::string call;   // empty when it fails
    std::string error;  // the start of the message
  } cases[] = {
      {zip, true, "item " + zip, ""},
      {" " + zip + " ", true, "item " + zip, ""},
      {folder, true, "folder " + folder, ""},
      {missing, true, "", "файл архива недоступен: stat "},
      {zip, false, "folder " + folder, ""},
      {folder, false, "folder " + folder, ""},
      {missing, false, "folder " + folder, ""},
      {(tmp / "nope" / "x.zip").string(), false, "", "папка архива недоступна: stat "},
      {zip + "/inner.zip", false, "", "папка архива недоступна: " + zip + "/inner.zip"},
      {"  ", true, "", "путь архива не задан"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    RecordingOpener o;
    auto st = openArchiveInExplorer(o, c.path, c.select);
    if (c.error.empty()) {
      ASSERT_TRUE(st) << st.error().Text();
      EXPECT_THAT(o.calls, ElementsAre(c.call));
    } else {
      ASSERT_FALSE(st);
      EXPECT_TRUE(st.error().Text().starts_with(c.error)) << st.error().Text();
      // A refused path must not reach the desktop at all.
      EXPECT_TRUE(o.calls.empty());
    }
  }
}

// The service on its own seam: nothing before the host is there, the pages and the About
// data from the places, the version and the names it was given.
TEST(GuidesSeam, HostPlacesAndNames) {
  TempDir dir;
  FakeSeam seam;
  MachineIdentity identity("env-1");
  // The data folder follows from the database path: with data/zandoric.db, the docs and journal
  // folders are expected under data/.
  Guides guides(seam, DataPaths{dir / "data" / "zandoric.db"}, "2.0", identity);
  EXPECT_EQ(guides.OpenDoc("index").error().Text(), kNotReady);
  EXPECT_EQ(guides.OpenDataFolder().error().Text(), kNotReady);
  EXPECT_EQ(guides.CheckOpenFiles("p", {}).error().Text(), kNotReady);

  FakeHost host;
  host.docs = {{"index.html", "<p>index</p>"}};
  // The service holds the seam by reference, so a host set after construction is seen by the next
  // call.
  seam.host_ = &host;
  ASSERT_TRUE(guides.OpenDoc(" index "));
  const fs::path page = dir / "data" / "docs" / "2.0" / "index.html";
  EXPECT_EQ(host.uris, std::vector<std::string>{FileURI(page)});
  EXPECT_EQ(ReadFile(page), "<p>index</p>");

  domain::Environment env;
  env.id = "env-2";
  env.hostname = " bench ";
  // The identity is held by reference too: AboutInfo reports env-2 although the service was built
  // while it was env-1. The host name comes out without its spaces.
  identity.Set(env);
  Json about = guides.AboutInfo();
  EXPECT_EQ(about["title"], MainWindowTitle("2.0"));
  EXPECT_EQ(about["machine"], "bench");
  EXPECT_EQ(about["environment_id"], "env-2");
  EXPECT_EQ(about["journal_dir"], (dir / "data" / "journal").string());
}

// Returns the envelope with "ok" and either "value" or "error". A braced list such as {"user"}
// becomes a JSON array of one argument; leaving it out passes an empty array.
Json call(Shell& ui, std::string_view method, nlohmann::json args = nlohmann::json::array()) {
  return CallMethod(ui, method, args);
}

// Runs a whole shell on a temporary data folder, with fakes for the host and the window system.
class DesktopMethodsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // No session bus: every folder goes to the host's default program.
    ::setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + (dir / "no-bus").string()).c_str(), 1);
    auto u = Shell::Open(Context::Background(), {data / "zandoric.db", "bench-7", "1.0.76"});
    ASSERT_TRUE(u) << u.error().Text();
    ui = std::move(*u);
    host.docs = {{"index.html", "<p>index</p>"}, {"Zandoric_USER_GUIDE.html", "<p>user</p>"}};
    // The notices file is looked for beside the executable, so the tests point that folder at
    // their own bin/.
    ui->guides().SetExecutableDirForTest(dir / "bin");
    fs::create_directories(dir / "bin");
  }
  // Kept apart from SetUp so that a test can first check what a method answers without a host.
  void Start() { ui->startup(Context::Background(), &host, &windows); }
  std::string lastURI() const { return host.uris.empty() ? "" : host.uris.back(); }

  // The order of the members matters: data is built from dir, and ui is declared last so that it
  // is destroyed before the fakes whose addresses startup received.
  TempDir dir;
  fs::path data = dir / "data";
  FakeHost host;
  FakeWindows windows;
  std::unique_ptr<Shell> ui;
};

TEST_F(DesktopMethodsTest, GuidesOpenFromTheDataFolder) {
  EXPECT_EQ(call(*ui, "OpenDoc", {"user"})["error"], kNotReady);
  Start();
  EXPECT_EQ(call(*ui, "OpenDoc", {" user "})["ok"], true);
  const fs::path page = data / "docs" / "1.0.76" / "Zandoric_USER_GUIDE.html";
  EXPECT_EQ(lastURI(), FileURI(page));
  EXPECT_EQ(ReadFile(page), "<p>user</p>");
  EXPECT_EQ(call(*ui, "OpenDoc", {"User"})["error"], "неизвестная страница руководства: \"User\"");
  // "glossary" is a known id, but the host carries no page for it, so the error differs from the
  // one for an unknown id.
  EXPECT_TRUE(
      call(*ui, "OpenDoc", {"glossary"})["error"].get<std::string>().starts_with("страница руководства не найдена: "));
  // index.html is still on disk from the earlier calls; the answer shows that an empty page list
  // fails before any old copy is opened.
  host.docs.clear();
  EXPECT_EQ(call(*ui, "OpenDoc", {"index"})["error"], "встроенные руководства не найдены");

  // The Help menu's first guide item opens the user guide.
  host.docs = {{"Zandoric_USER_GUIDE.html", "<p>user</p>"}};
  // Cleared so that the URI checked below can only come from the menu click.
  host.uris.clear();
  ui->SetMenuLanguage("ru");
  ASSERT_GE(host.menus.size(), 6u);
  host.menus[5].items[0].on_click();
  EXPECT_EQ(lastURI(), FileURI(page));
}

TEST_F(DesktopMethodsTest, ArchivePlacesWithoutAFileManager) {
  Start();
  const fs::path folder = dir / "archive folder";
  WriteFile(folder / "run 1.zip", "zip");
  EXPECT_EQ(call(*ui, "ShowArchiveInFolder", {(folder / "run 1.zip").string()})["ok"], true);
  EXPECT_EQ(lastURI(), FileURI(folder));
  // The folder's name holds a space, which has to be escaped in the URI.
  EXPECT_EQ(lastURI().find(' '), std::string::npos);
  EXPECT_EQ(call(*ui, "ShowArchiveInFolder", {folder.string()})["ok"], true);
  EXPECT_EQ(lastURI(), FileURI(folder));

  // The count is kept because lastURI alone could not show that the failed call opened nothing.
  const size_t opened = host.uris.size();
  Json missing = call(*ui, "ShowArchiveInFolder", {(folder / "gone.zip").string()});
  EXPECT_TRUE(missing["error"].get<std::string>().starts_with("файл архива недоступен: ")) << missing.dump();
  EXPECT_EQ(host.uris.size(), opened);
  EXPECT_EQ(call(*ui, "OpenArchiveFolder", {(folder / "gone.zip").string()})["ok"], true);
  EXPECT_EQ(lastURI(), FileURI(folder));
  EXPECT_EQ(call(*ui, "OpenArchiveFolder", {" "})["error"], "путь архива не задан");

  EXPECT_EQ(call(*ui, "OpenDataFolder")["ok"], true);
  EXPECT_EQ(lastURI(), FileURI(data));
}

// With a file manager on the bus, selecting goes out as ShowItems with the file and opening as
// ShowFolders with its folder. The space and the apostrophe in the names check that the URIs
// arrive whole.
TEST_F(DesktopMethodsTest, TheFileManagerOnTheSessionBusGetsTheURIs) {
  if (!platform::dbus::testutil::MockUsable()) GTEST_SKIP() << "needs dbus-daemon and python3-dbus";
  const fs::path log = dir / "calls.log";
  const fs::path folder = dir / "a b";
  WriteFile(folder / "run'1.zip", "zip");
  {
    platform::dbus::testutil::MockBus bus(log, {"--services", "filemanager"});
    ASSERT_TRUE(bus.StandIn(platform::dbus::testutil::MockBus::Buses::kSession));
    Start();
    EXPECT_EQ(call(*ui, "ShowArchiveInFolder", {(folder / "run'1.zip").string()})["ok"], true);
    EXPECT_EQ(call(*ui, "OpenArchiveFolder", {(folder / "run'1.zip").string()})["ok"], true);
  }
  EXPECT_EQ(ReadFile(log), "ShowItems " + FileURI(folder / "run'1.zip") + "\nShowFolders " + FileURI(folder) + "\n");
  // The default program must stay unused when the file manager has answered.
  EXPECT_TRUE(host.uris.empty());
  {
    // A bus where nobody owns the file manager's name: the default program gets the folder.
    platform::dbus::testutil::MockBus bus(log, {"--services", ""});
    ASSERT_TRUE(bus.StandIn(platform::dbus::testutil::MockBus::Buses::kSession));
    EXPECT_EQ(call(*ui, "ShowArchiveInFolder", {(folder / "run'1.zip").string()})["ok"], true);
  }
  // The fallback opens the folder and not the archive, which the default program for zip files
  // would otherwise open.
  EXPECT_EQ(host.uris, std::vector<std::string>{FileURI(folder)});
}

TEST_F(DesktopMethodsTest, AboutAndNotices) {
  Start();
  Json about = call(*ui, "AboutInfo")["value"];
  std::vector<std::string> keys;
  for (const auto& [k, v] : about.items()) keys.push_back(k);
  // The vectors compare in order, so this fixes the order of the fields as well as their names.
  // There is no notices_path yet because bin/ is still empty.
  EXPECT_EQ(keys, (std::vector<std::string>{"title", "version", "developer", "developer_latin", "email", "rights",
                                            "machine", "environment_id", "os", "data_dir", "log_path", "journal_dir"}));
  EXPECT_EQ(about["version"], "1.0.76");
  EXPECT_EQ(about["environment_id"], ui->machine());
  EXPECT_EQ(about["log_path"], (data / "zandoric.log").string());
  EXPECT_TRUE(about["rights"].get<std::string>().starts_with("© 20")) << about.dump();
  EXPECT_EQ(call(*ui, "OpenNotices")["error"], "файл THIRD_PARTY_NOTICES.md не найден рядом с программой");

  // A folder with the right name does not count as the notices file. It is removed again so that a
  // regular file can take the name.
  fs::create_directories(dir / "bin" / "THIRD_PARTY_NOTICES.md");
  EXPECT_FALSE(call(*ui, "AboutInfo")["value"].contains("notices_path"));
  fs::remove(dir / "bin" / "THIRD_PARTY_NOTICES.md");
  WriteFile(dir / "bin" / "THIRD_PARTY_NOTICES.md", "# notices\n");
  EXPECT_EQ(call(*ui, "AboutInfo")["value"]["notices_path"], (dir / "bin" / "THIRD_PARTY_NOTICES.md").string());
  EXPECT_EQ(call(*ui, "OpenNotices")["ok"], true);
  EXPECT_EQ(lastURI(), FileURI(dir / "bin" / "THIRD_PARTY_NOTICES.md"));
}

TEST_F(DesktopMethodsTest, CheckOpenFilesArguments) {
  Start();
  // The list holds a number where a text is expected; the message counts arguments from one, so
  // the list is argument 2.
  EXPECT_EQ(call(*ui, "CheckOpenFiles", {"p", {1}})["error"],
            "неверные аргументы CheckOpenFiles: аргумент 2: ожидается список текстов");
  Json unknown = call(*ui, "CheckOpenFiles", {"no such project", nullptr});
  EXPECT_EQ(unknown["ok"], false) << unknown.dump();
}

}  // namespace
}  // namespace zandoric::ui
