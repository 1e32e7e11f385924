// zandoric-ui as a user meets it: the built program in a private X session, driven with
// xdotool, its page probed through the test hooks' injected script and checkpoints.

#include <signal.h>
#include <stdlib.h>

#include <gtest/gtest.h>

#include "base/json.h"
#include "singleinstance/singleinstance.h"
#include "testing/testutil.h"
#include "testing/wait_file.h"
#include "tests/ui/xsession.h"

namespace zandoric::uitest {
namespace {

namespace fs = std::filesystem;
using testutil::ReadFile;
using testutil::WaitForText;
using testutil::WriteFile;

constexpr char kTitle[] = "Zandoric 1.0.76";
constexpr char kRussianMenu[] = "menu\tФайл|Проект|Архив|Хранилища|Инструменты|Справка\n";
constexpr char kEnglishMenu[] = "menu\tFile|Project|Archive|Storages|Tools|Help\n";

// The page side of the hooks: call, checkpoint, and every event reported back.
constexpr char kPrelude[] = R"JS(
const call = (m, ...a) => window.webkit.messageHandlers.zandoric.postMessage({method: m, args: a});
const cp = (n, t) => call("TestCheckpoint", n, String(t));
const shown = window.__zandoricEmit;
window.__zandoricEmit = (n, p) => { if (shown) shown(n, p); cp("event-" + n, JSON.stringify(p)); };
)JS";

class UIProgramTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (!XSession::Available()) return;
    x = new XSession();
    std::string why;
    if (!x->Start(&why)) {
      start_error = new std::string(why);
      delete x;
      x = nullptr;
      return;
    }
    // The lock checks of the tests look where the program takes it.
    ::setenv("XDG_RUNTIME_DIR", x->runtime().c_str(), 1);
  }
  static void TearDownTestSuite() {
    delete x;
    x = nullptr;
  }
  void SetUp() override {
    if (!XSession::Available()) GTEST_SKIP() << "Xvfb or openbox is not installed";
    ASSERT_NE(x, nullptr) << (start_error ? *start_error : "no X session");
    const char* ui = std::getenv("ZANDORIC_UI");
    ASSERT_NE(ui, nullptr) << "ZANDORIC_UI names the program";
    program = ui;
    static int n = 0;
    folder = x->root() / ("case" + std::to_string(++n));
    fs::create_directories(folder / "out");
  }

  fs::path db() const { return folder / "data" / "zandoric.db"; }
  fs::path out() const { return folder / "out"; }
  fs::path report() const { return out() / "report.txt"; }
  fs::path log() const { return folder / "data" / "zandoric.log"; }

  // Starts the program on this case's catalogue with the page script given.
  Child Start(const std::string& script, std::vector<std::string> args = {}) {
    WriteFile(folder / "script.js", std::string(kPrelude) + script);
    std::vector<std::string> argv = {program, "-db", db().string()};
    argv.insert(argv.end(), args.begin(), args.end());
    return x->Spawn(argv,
                    {"ZANDORIC_UI_TEST_SCRIPT=" + (folder / "script.js").string(),
                     "ZANDORIC_UI_TEST_OUT=" + out().string()},
                    folder / "ui.out");
  }

  // Waits for the page to say "ready" and returns the window.
  platform::x11::WindowID Ready() {
    EXPECT_TRUE(WaitForText(report(), "ready\t")) << ReadFile(folder / "ui.out");
    auto w = x->WaitClient(kTitle);
    EXPECT_TRUE(w) << ReadFile(folder / "ui.out");
    return w.value_or(0);
  }

  void Key(platform::x11::WindowID w, const std::string& key) {
    ASSERT_EQ(x->Xdotool({"windowactivate", "--sync", std::to_string(w)}), 0);
    ASSERT_EQ(x->Xdotool({"key", "--clearmodifiers", key}), 0);
  }

  bool SizeIs(platform::x11::WindowID w, int width, int height) {
    return x->WaitX([&] { return x->ClientSize(w) == std::pair{width, height}; }, std::chrono::seconds(10));
  }

  static XSession* x;
  static std::string* start_error;
  std::string program;
  fs::path folder;
};

XSession* UIProgramTest::x = nullptr;
std::string* UIProgramTest::start_error = nullptr;

TEST_F(UIProgramTest, FlagsAndAnUnopenableCatalogue) {
  struct Case {
    std::vector<std::string> args;
    int code;
    std::string output;
  };
  WriteFile(folder / "plain.txt", std::string(4096, 'z'));
  for (const Case& c : std::vector<Case>{
           {{"-bogus"}, 2, "flag provided but not defined: -bogus"},
           {{"-h"}, 0, "-machine"},
           {{"-db", (folder / "plain.txt").string()}, 1, "init UI"},
           {{"-db", (folder / "plain.txt" / "zandoric.db").string()}, 1, "init UI: create db dir"},
       }) {
    SCOPED_TRACE(c.args[0]);
    std::vector<std::string> argv = {program};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    fs::remove(folder / "ui.out");
    Child child = x->Spawn(argv, {}, folder / "ui.out");
    EXPECT_EQ(child.Wait(), c.code);
    EXPECT_NE(ReadFile(folder / "ui.out").find(c.output), std::string::npos) << ReadFile(folder / "ui.out");
  }
  EXPECT_EQ(ReadFile(folder / "plain.txt"), std::string(4096, 'z'));
  EXPECT_NE(ReadFile(folder / "zandoric.log").find("msg=\"init UI\""), std::string::npos);
  EXPECT_FALSE(x->windows().FindClient(kTitle));
}

TEST_F(UIProgramTest, WindowPageBridgeAndCtrlQ) {
  WriteFile(folder / "data" / "ui.json", R"({"debug_logs":true})");
  Child ui = Start(R"JS(
(async () => {
  const v = await call("AppVersion");
  await cp("version", JSON.stringify(v));
  const all = await Promise.all(Array.from({length: 50}, () => call("Info")));
  await cp("concurrent", all.filter(r => r.ok && r.value.db.endsWith("zandoric.db")).length);
  await cp("error", (await call("Nope")).error);
  await cp("open", window.open("https://example.com/") === null ? "refused" : "opened");
  localStorage.setItem("probe", "сохранено");
  location.href = "https://example.com/";
  await cp("ready", location.href);
})();
)JS");
  const auto w = Ready();
  const std::string rep = ReadFile(report());
  EXPECT_NE(rep.find("version\t{\"ok\":true,\"value\":\"1.0.76\"}\n"), std::string::npos) << rep;
  EXPECT_NE(rep.find("concurrent\t50\n"), std::string::npos) << rep;
  EXPECT_NE(rep.find("error\tнеизвестный метод \"Nope\"\n"), std::string::npos) << rep;
  EXPECT_NE(rep.find("open\trefused\n"), std::string::npos) << rep;
  EXPECT_NE(rep.find(kRussianMenu), std::string::npos) << rep;
  EXPECT_EQ(x->WindowClass(w), "Zandoric/zandoric");
  EXPECT_TRUE(SizeIs(w, 1180, 760)) << x->ClientSize(w).first << "x" << x->ClientSize(w).second;

  // The start page's own traces, Cyrillic kept.
  auto logged = WaitForText(log(), "Info машина ");
  ASSERT_TRUE(logged);
  EXPECT_NE(logged->find(R"(msg="frontend trace" message="AppVersion 1.0.76")"), std::string::npos) << *logged;
  EXPECT_TRUE(WaitForText(log(), R"(msg="navigation refused" uri=https://example.com/)"));

  // The page is still ours and hears the menu.
  Key(w, "ctrl+o");
  EXPECT_TRUE(WaitForText(report(), "event-menu\t\"add-folder\"\n"));
  EXPECT_NE(ReadFile(out() / "events.txt").find("menu\t\"add-folder\"\n"), std::string::npos);
  EXPECT_TRUE(fs::exists(out() / "ready.png"));

  Key(w, "ctrl+q");
  EXPECT_EQ(ui.Wait(), 0);
  auto settings = ReadFile(folder / "data" / "ui.json");
  EXPECT_NE(settings.find("\"window_width\": 1180"), std::string::npos) << settings;
  EXPECT_NE(settings.find("\"window_height\": 760"), std::string::npos) << settings;
  auto lock = singleinstance::Acquire("ZandoricUI");
  EXPECT_TRUE(lock) << lock.error().Text();
  size_t sessions = 0;
  for (const auto& e : fs::directory_iterator(folder / "data" / "journal")) {
    if (e.path().extension() != ".jsonl") continue;
    ++sessions;
    EXPECT_NE(ReadFile(e.path()).find("\"process\":\"ui\""), std::string::npos);
  }
  EXPECT_EQ(sessions, 1u);
}

TEST_F(UIProgramTest, LocalStorageAcrossARestartAndSigterm) {
  // The page's storage lies in the session's data folder, which every case shares.
  Child ui = Start(R"JS(cp("ready", localStorage.getItem("probe"));)JS");
  Ready();
  EXPECT_NE(ReadFile(report()).find("ready\tсохранено\n"), std::string::npos) << ReadFile(report());
  ui.Signal(SIGTERM);
  EXPECT_EQ(ui.Wait(), 0);
  EXPECT_NE(ReadFile(folder / "data" / "ui.json").find("\"window_width\": 1180"), std::string::npos);
  EXPECT_TRUE(singleinstance::Acquire("ZandoricUI"));
}

TEST_F(UIProgramTest, SettingsDecideSizeAndMenuLanguage) {
  struct Case {
    std::string settings;
    int width, height;
    const char* menu;
  };
  for (const Case& c : std::vector<Case>{
           {R"({"window_width":500,"window_height":400})", 900, 520, kRussianMenu},
           {R"({"window_width":1300})", 1180, 760, kRussianMenu},
           {R"({"language":"en"})", 1180, 760, kEnglishMenu},
       }) {
    SCOPED_TRACE(c.settings);
    WriteFile(folder / "data" / "ui.json", c.settings);
    fs::remove(report());
    Child ui = Start(R"JS(cp("ready", "");)JS");
    const auto w = Ready();
    EXPECT_NE(ReadFile(report()).find(c.menu), std::string::npos) << ReadFile(report());
    EXPECT_TRUE(SizeIs(w, c.width, c.height)) << x->ClientSize(w).first << "x" << x->ClientSize(w).second;
    ui.Signal(SIGTERM);
    EXPECT_EQ(ui.Wait(), 0);
  }
}

TEST_F(UIProgramTest, ASecondStartActivatesTheFirst) {
  Child first = Start(R"JS(cp("ready", "");)JS");
  const auto w = Ready();
  ASSERT_EQ(x->Xdotool({"windowminimize", "--sync", std::to_string(w)}), 0);
  ASSERT_TRUE(x->WaitX([&] { return x->windows().IsIconic(w); }));

  const fs::path other = folder / "other" / "zandoric.db";
  Child second = x->Spawn({program, "-db", other.string()}, {}, folder / "second.out");
  EXPECT_EQ(second.Wait(), 0);
  EXPECT_FALSE(fs::exists(other));
  EXPECT_TRUE(x->WaitX([&] { return x->windows().ActiveWindow() == w && !x->windows().IsIconic(w); }))
      << "active " << x->windows().ActiveWindow().value_or(0) << " iconic " << x->windows().IsIconic(w);
  first.Signal(SIGTERM);
  EXPECT_EQ(first.Wait(), 0);
}

TEST_F(UIProgramTest, ASecondStartWithoutAWindowGivesUp) {
  auto lock = singleinstance::Acquire("ZandoricUI");
  ASSERT_TRUE(lock) << lock.error().Text();
  Child ui = x->Spawn({program, "-db", db().string()}, {}, folder / "ui.out");
  EXPECT_EQ(ui.Wait(), 0);
  EXPECT_NE(ReadFile(log()).find("msg=\"Zandoric is already running\""), std::string::npos);
  EXPECT_FALSE(fs::exists(db()));
}

TEST_F(UIProgramTest, GuidesAndNoticesOpenThroughTheDesktop) {
  // Without a session bus, files and folders go to xdg-open, here a stand-in that notes them.
  const fs::path bin = folder / "fakebin";
  const fs::path opened = folder / "opened.txt";
  WriteFile(bin / "xdg-open", "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" + opened.string() + "'\n");
  fs::permissions(bin / "xdg-open", fs::perms::owner_all);
  const char* path = std::getenv("PATH");
  WriteFile(folder / "script.js", std::string(kPrelude) + R"JS(
(async () => {
  const said = r => r.ok ? "ok" : r.error;
  await cp("doc", said(await call("OpenDoc", " user ")));
  await cp("bad", said(await call("OpenDoc", "User")));
  await cp("notices", said(await call("OpenNotices")));
  const about = await call("AboutInfo");
  await cp("about", Object.keys(about.value).sort().join(","));
  await cp("ready", "");
})();
)JS");
  Child ui = x->Spawn({program, "-db", db().string()},
                      {"ZANDORIC_UI_TEST_SCRIPT=" + (folder / "script.js").string(),
                       "ZANDORIC_UI_TEST_OUT=" + out().string(), "PATH=" + bin.string() + ":" + (path ? path : "")},
                      folder / "ui.out");
  const auto w = Ready();
  const std::string rep = ReadFile(report());
  EXPECT_NE(rep.find("doc\tok\n"), std::string::npos) << rep;
  EXPECT_NE(rep.find("bad\tнеизвестная страница руководства: \"User\"\n"), std::string::npos) << rep;
  EXPECT_NE(rep.find("notices\tok\n"), std::string::npos) << rep;
  // The bridge hands objects over without their key order; the page reads them by name.
  EXPECT_NE(rep.find("about\tdata_dir,developer,developer_latin,email,environment_id,journal_dir,log_path,machine,"
                     "notices_path,os,rights,title,version\n"),
            std::string::npos)
      << rep;
  const fs::path guide = folder / "data" / "docs" / "1.0.76" / "Zandoric_USER_GUIDE.html";
  const fs::path notices = fs::path(program).parent_path() / "THIRD_PARTY_NOTICES.md";
  EXPECT_TRUE(WaitForText(opened, "file://" + guide.string() + "\n"));
  EXPECT_TRUE(WaitForText(opened, "file://" + notices.string() + "\n"));
  EXPECT_NE(ReadFile(guide).find("<html"), std::string::npos);
  Key(w, "ctrl+q");
  EXPECT_EQ(ui.Wait(), 0);
}

}  // namespace
}  // namespace zandoric::uitest

namespace zandoric::uitest {
namespace {

TEST_F(UIProgramTest, BoardAndProjectMethodsThroughThePage) {
  WriteFile(folder / "data" / "ui.json", R"({"debug_logs":true})");
  for (const char* d : {"Work/PROJ_A_V1", "Work/PROJ_B_V2", "Work/0_bk_Work"}) fs::create_directories(folder / d);
  const std::string ws = (folder / "Work").string();
  Child ui = Start(R"JS(
(async () => {
  const b = await call("AddBinder", "Раздел <&>");
  await cp("binder", [b.value.name, b.value.comment, b.value.page_count, Object.keys(b.value).sort()].join("|"));
  const added = await call("AddWorkspace", )JS" + std::string("\"") + ws + R"JS(");
  await cp("added", added.ok + " " + added.value.project.folder_count + " " + JSON.stringify(added.value.warnings));
  const id = added.value.project.id;
  const d = await call("OpenProject", id);
  await cp("open", d.value.project.folder_count + " " + d.value.folders.length + " " + d.value.is_new);
  const list = await call("ListProjects");
  await cp("list", list.value.length + " " + list.value[0].title);
  await cp("bad", (await call("AddBinder", "a", "b")).error);
  await cp("ready", "1");
})();
)JS");
  Ready();
  const std::string rep = ReadFile(report());
  EXPECT_NE(rep.find("binder\tРаздел <&>||0|comment,id,name,page_count,sort_order\n"), std::string::npos) << rep;
  EXPECT_NE(rep.find("added\ttrue 2 null\n"), std::string::npos) << rep;
  EXPECT_NE(rep.find("open\t2 2 true\n"), std::string::npos) << rep;
  EXPECT_NE(rep.find("list\t1 Work\n"), std::string::npos) << rep;
  EXPECT_NE(rep.find("bad\tневерные аргументы AddBinder: ожидается аргументов: 1, получено: 2\n"), std::string::npos) << rep;
  EXPECT_TRUE(WaitForText(log(), R"(msg="ui timing" op=ListProjects duration_ms=)"));
  ui.Signal(SIGTERM);
  EXPECT_EQ(ui.Wait(), 0);
}

}  // namespace
}  // namespace zandoric::uitest
