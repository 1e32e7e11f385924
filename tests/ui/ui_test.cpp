// zandoric-ui as a user meets it: the built program in a private X session, driven with
// xdotool, its page probed through the test hooks' injected script and checkpoints.

#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>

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

// The page side of the hooks: the bare call, a checkpoint, and the program's events reported
// back as the page's bridge hears them.
constexpr char kPrelude[] = R"JS(
const call = (m, ...a) => window.webkit.messageHandlers.zandoric.postMessage({method: m, args: a});
const cp = (n, t) => call("TestCheckpoint", n, String(t));
for (const n of ["menu", "close-busy", "files-dropped"]) bridge.on(n, (p) => cp("event-" + n, JSON.stringify(p)));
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
  Child Start(const std::string& script, std::vector<std::string> args = {}, std::vector<std::string> env = {}) {
    WriteFile(folder / "script.js", std::string(kPrelude) + script);
    std::vector<std::string> argv = {program, "-db", db().string()};
    argv.insert(argv.end(), args.begin(), args.end());
    env.push_back("ZANDORIC_UI_TEST_SCRIPT=" + (folder / "script.js").string());
    env.push_back("ZANDORIC_UI_TEST_OUT=" + out().string());
    return x->Spawn(argv, env, folder / "ui.out");
  }

  // Without a session bus, files and folders go to xdg-open, here a stand-in that notes each
  // in opened(); the PATH entry that puts it first.
  fs::path opened() const { return folder / "opened.txt"; }
  std::string FakeOpener() const {
    const fs::path bin = folder / "fakebin";
    WriteFile(bin / "xdg-open", "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" + opened().string() + "'\n");
    fs::permissions(bin / "xdg-open", fs::perms::owner_all);
    const char* path = std::getenv("PATH");
    return "PATH=" + bin.string() + ":" + (path ? path : "");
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

// A start that fails with a display says so in a message box, naming the error and the data
// folder, and ends with code 1 once the box is closed; flag errors stay on standard error.
TEST_F(UIProgramTest, FlagsAndAnUnopenableCatalogue) {
  struct Case {
    std::vector<std::string> args;
    int code;
    std::string output;
  };
  const std::string box_title = "Zandoric — ошибка запуска";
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
    if (c.code == 1) {
      auto box = x->WaitClient(box_title);
      ASSERT_TRUE(box) << ReadFile(folder / "ui.out");
      EXPECT_EQ(x->WindowClass(*box), "Zandoric/zandoric");
      EXPECT_EQ(child.Wait(std::chrono::milliseconds(0)), std::nullopt);  // waits for the user
      ASSERT_EQ(x->Xdotool({"windowactivate", "--sync", std::to_string(*box)}), 0);
      ASSERT_EQ(x->Xdotool({"key", "--clearmodifiers", "Escape"}), 0);
    }
    EXPECT_EQ(child.Wait(), c.code);
    EXPECT_NE(ReadFile(folder / "ui.out").find(c.output), std::string::npos) << ReadFile(folder / "ui.out");
  }
  EXPECT_EQ(ReadFile(folder / "plain.txt"), std::string(4096, 'z'));
  EXPECT_NE(ReadFile(folder / "zandoric.log").find("msg=\"init UI\""), std::string::npos);
  EXPECT_FALSE(x->windows().FindClient(kTitle));
}

// The program a user starts runs no page script, whatever its environment names: only the
// tests' own build has the hooks, and it says so as it starts.
TEST_F(UIProgramTest, OnlyTheTestsBuildHasTheHooks) {
  const char* plain = std::getenv("ZANDORIC_UI_PLAIN");
  ASSERT_NE(plain, nullptr) << "ZANDORIC_UI_PLAIN names the user's program";
  ASSERT_NE(fs::path(plain), fs::path(program));
  WriteFile(folder / "data" / "ui.json", R"({"debug_logs":true})");
  const std::string warning = "zandoric-ui: warning: this build has test hooks; it is for the tests only\n";
  const std::string script = R"JS(cp("ran", "1");)JS";

  program = plain;
  {
    Child ui = Start(script);
    ASSERT_TRUE(WaitForText(log(), "op=domReady")) << ReadFile(folder / "ui.out");
    ui.Signal(SIGTERM);
    EXPECT_EQ(ui.Wait(), 0);
  }
  EXPECT_FALSE(fs::exists(report())) << ReadFile(report());
  EXPECT_EQ(ReadFile(folder / "ui.out").find("test hooks"), std::string::npos) << ReadFile(folder / "ui.out");

  program = std::getenv("ZANDORIC_UI");
  Child ui = Start(script);
  ASSERT_TRUE(WaitForText(report(), "ran\t1")) << ReadFile(folder / "ui.out");
  ui.Signal(SIGTERM);
  EXPECT_EQ(ui.Wait(), 0);
  const std::string said = ReadFile(folder / "ui.out");
  EXPECT_TRUE(said.starts_with(warning) || said.find("\n" + warning) != std::string::npos) << said;
}

// A string the page holds but JSON cannot (a lone UTF-16 surrogate) is answered as a request
// that does not parse; the bridge goes on answering.
TEST_F(UIProgramTest, ALoneSurrogateIsARequestThatDoesNotParse) {
  Child ui = Start(R"JS((async () => {
  const lone = await call("Trace", "a\ud800b");
  await cp("lone", lone.ok + "|" + lone.error.split(":")[0]);
  const after = await call("AppVersion");
  await cp("ready", after.ok + "|" + after.value);
})();)JS");
  ASSERT_TRUE(WaitForText(report(), "ready\t")) << ReadFile(folder / "ui.out");
  const std::string rep = ReadFile(report());
  EXPECT_NE(rep.find("lone\tfalse|неверный запрос\n"), std::string::npos) << rep;
  EXPECT_NE(rep.find("ready\ttrue|1.0.76\n"), std::string::npos) << rep;
  ui.Signal(SIGTERM);
  EXPECT_EQ(ui.Wait(), 0);
}

TEST_F(UIProgramTest, WindowPageBridgeAndCtrlQ) {
  WriteFile(folder / "data" / "ui.json", R"({"debug_logs":true})");
  WriteFile(folder / "dialogs.txt", "");  // the folder picker of Ctrl+O, cancelled
  Child ui = Start(R"JS(
(async () => {
  const v = await call("AppVersion");
  await cp("version", JSON.stringify(v));
  const all = await Promise.all(Array.from({length: 50}, () => call("Info")));
  await cp("concurrent", all.filter(r => r.ok && r.value.db.endsWith("zandoric.db")).length);
  await cp("error", (await call("Nope")).error);
  await call("Trace", "Info машина " + all[0].value.machine);
  await cp("open", window.open("https://example.com/") === null ? "refused" : "opened");
  localStorage.setItem("probe", "сохранено");
  location.href = "https://example.com/";
  await cp("ready", location.href);
})();
)JS",
                   {}, {"ZANDORIC_UI_TEST_DIALOGS=" + (folder / "dialogs.txt").string()});
  const auto w = Ready();
  const std::string rep = ReadFile(report());
  EXPECT_NE(rep.find("version\t{\"ok\":true,\"value\":\"1.0.76\"}\n"), std::string::npos) << rep;
  EXPECT_NE(rep.find("concurrent\t50\n"), std::string::npos) << rep;
  EXPECT_NE(rep.find("error\tнеизвестный метод \"Nope\"\n"), std::string::npos) << rep;
  EXPECT_NE(rep.find("open\trefused\n"), std::string::npos) << rep;
  EXPECT_NE(rep.find(kRussianMenu), std::string::npos) << rep;
  EXPECT_EQ(x->WindowClass(w), "Zandoric/zandoric");
  EXPECT_TRUE(SizeIs(w, 1180, 760)) << x->ClientSize(w).first << "x" << x->ClientSize(w).second;

  // A trace from the page, Cyrillic kept.
  auto logged = WaitForText(log(), "Info машина ");
  ASSERT_TRUE(logged);
  EXPECT_NE(logged->find(R"(msg="frontend trace" message="Info машина )"), std::string::npos) << *logged;
  EXPECT_TRUE(WaitForText(log(), R"(msg="navigation refused" uri=https://example.com/)"));

  // The page is still ours and hears the menu: adding a folder asks for it first.
  Key(w, "ctrl+o");
  EXPECT_TRUE(WaitForText(report(), "event-menu\t\"add-folder\"\n"));
  EXPECT_NE(ReadFile(out() / "events.txt").find("menu\t\"add-folder\"\n"), std::string::npos);
  EXPECT_TRUE(WaitForText(report(), "dialog\tВыберите папку\t"));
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

// The running instance is found by the lock holder's pid and the main window's class: another
// client's window of the same title and class, listed before it, is left alone.
TEST_F(UIProgramTest, ASecondStartActivatesTheFirst) {
  const char* fake = std::getenv("ZANDORIC_FAKE_PROJECT_WINDOW");
  ASSERT_NE(fake, nullptr) << "ZANDORIC_FAKE_PROJECT_WINDOW names the stand-in window program";
  // Mapped before the program's window: the manager must be at work to take it.
  ASSERT_TRUE(x->WaitForManager());
  Child impostor = x->Spawn({fake, "-project", "imp", "-class", "Zandoric", "-title", "Чужое окно"},
                            {"ZANDORIC_WINDOW_LOCK_DIR=" + folder.string()}, folder / "impostor.out");
  const auto foreign = x->WaitClient("Чужое окно");
  ASSERT_TRUE(foreign) << ReadFile(folder / "impostor.out");
  Child first = Start(R"JS(cp("ready", "");)JS");
  const auto w = Ready();
  // Renamed only now, so that it stands before the program's window in the client list.
  auto renamed = testutil::RunProcess({"xprop", "-id", std::to_string(*foreign), "-f", "_NET_WM_NAME", "8u", "-set",
                             "_NET_WM_NAME", kTitle},
                            std::nullopt, x->Env());
  ASSERT_EQ(renamed.exit_code, 0) << renamed.stderr;
  ASSERT_TRUE(x->WaitX([&] { return x->windows().FindClient(kTitle) == *foreign; }))
      << *foreign << " " << w << " " << x->windows().FindClient(kTitle).value_or(0) << " "
      << testutil::RunProcess({"xprop", "-root", "_NET_CLIENT_LIST"}, std::nullopt, x->Env()).stdout
      << testutil::RunProcess({"xprop", "-id", std::to_string(*foreign), "_NET_WM_NAME"}, std::nullopt, x->Env()).stdout;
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
  impostor.Signal(SIGTERM);
  impostor.Wait();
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
  Child ui = Start(R"JS(
(async () => {
  const said = r => r.ok ? "ok" : r.error;
  await cp("doc", said(await call("OpenDoc", " user ")));
  await cp("bad", said(await call("OpenDoc", "User")));
  await cp("notices", said(await call("OpenNotices")));
  const about = await call("AboutInfo");
  await cp("about", Object.keys(about.value).sort().join(","));
  await cp("ready", "");
})();
)JS",
                   {}, {FakeOpener()});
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
  EXPECT_TRUE(WaitForText(opened(), "file://" + guide.string() + "\n"));
  EXPECT_TRUE(WaitForText(opened(), "file://" + notices.string() + "\n"));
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

// The page of the program in its window: the frame booted against the program's own methods,
// the settings record, events of the window and the menu, local storage and the look.
namespace zandoric::uitest {
namespace {

// The page's test support, after the prelude: waits for the boot and records what the frame
// shows (the checkpoint's text) with a screenshot.
constexpr char kBooted[] = R"JS(
const booted = () => pageTest.booted();
const shot = (n) => pageTest.checkpoint(n);
)JS";

// Keeps the case's screenshots in $ZANDORIC_UI_SHOTS when that names a folder, to be looked at.
void KeepShots(const fs::path& out, const std::string& prefix) {
  const char* keep = std::getenv("ZANDORIC_UI_SHOTS");
  if (!keep || !fs::is_directory(keep)) return;
  for (const auto& e : fs::directory_iterator(out)) {
    if (e.path().extension() == ".png") {
      fs::copy_file(e.path(), fs::path(keep) / (prefix + "-" + e.path().filename().string()),
                    fs::copy_options::overwrite_existing);
    }
  }
}

TEST_F(UIProgramTest, PageBootsInItsLanguageAndLayout) {
  char host[256] = {};
  ASSERT_EQ(::gethostname(host, sizeof host - 1), 0);
  const std::string machine = host;  // the machine line names the host
  struct Case {
    std::string name, settings, lang, db_prefix, machine_prefix, started, panel;
  };
  for (const Case& c : std::vector<Case>{
           {"ru-bottom", R"({})", "ru", "БД: ", "машина: ", "система: Приложение запущено", "bottom"},
           {"ru-right", R"({"panel_position":"right","machine_alias":"стенд <b>"})", "ru", "БД: ", "машина: ",
            "система: Приложение запущено", "right"},
           {"zh-bottom", R"({"language":"zh-CN"})", "zh-CN", "数据库：", "计算机： ", "系统: 应用程序已启动", "bottom"},
           {"zh-right", R"({"language":"zh-CN","panel_position":"right"})", "zh-CN", "数据库：", "计算机： ",
            "系统: 应用程序已启动", "right"},
       }) {
    SCOPED_TRACE(c.name);
    WriteFile(folder / "data" / "ui.json", c.settings);
    fs::remove(report());
    Child ui = Start(std::string(kBooted) + R"JS(
(async () => {
  await booted();
  const policy = (await fetch("index.html")).headers.get("content-security-policy");
  const s = document.createElement("script");
  s.textContent = "window.__inline = 1;";
  document.head.append(s);
  await cp("page", [location.href, document.body.dataset.panel, policy, window.__inline === undefined].join("|"));
  await shot("board");
  await cp("ready", "");
})();
)JS",
                     {"-machine", "stand-1"});
    Ready();
    const std::string rep = ReadFile(report());
    EXPECT_NE(rep.find("page\tzandoric://app/index.html|" + c.panel +
                       "|default-src 'self'; img-src 'self' data:; object-src 'none'; base-uri 'none'|true\n"),
              std::string::npos)
        << rep;
    std::string who = machine;
    if (c.name == "ru-right") who += " (стенд <b>)";
    for (const std::string& line :
         {std::string("title: Zandoric 1.0.76\n"), "lang: " + c.lang + "\n", std::string("error: \n"),
          "db: " + c.db_prefix + db().string() + "\n", "machine: " + c.machine_prefix + who + "\n",
          "journal: " + c.started + "\n"}) {
      EXPECT_NE(rep.find(line), std::string::npos) << line << rep;
    }
    EXPECT_TRUE(fs::exists(out() / "board.png"));
    KeepShots(out(), c.name);
    ui.Signal(SIGTERM);
    EXPECT_EQ(ui.Wait(), 0);
  }
}

TEST_F(UIProgramTest, PageSettingsRecordAndErrorsInEnglish) {
  WriteFile(folder / "data" / "ui.json",
            R"({"language":"en","journal_days":0,"auto_backup_keep":0,)"
            R"("window_width":1000,"window_height":700,"check_updates":false})");
  Child ui = Start(std::string(kBooted) + R"JS(
(async () => {
  await booted();
  const s = pageSettings;
  await cp("normalised", [s.journal_days, s.auto_backup_keep, s.board_view].join(" "));
  // The service's Russian refusal, shown in the page's language and kept in the journal.
  await bridge.call("RenameBinder", "b-x", "x").catch(showError);
  await shot("error");
  // A method the program does not have fails like any call: its text, no code.
  const unbound = await bridge.call("NotBoundYet").catch((e) => e);
  await cp("unbound", [unbound instanceof Error, unbound.message, unbound.code].join("|"));
  // A change and a silent save right behind it: the later save carries the change.
  const changed = saveSettings({panel_position: "right", machine_alias: "bench"});
  const silent = saveSettings();
  await Promise.all([changed, silent]);
  await cp("ready", "");
})();
)JS");
  Ready();
  const std::string rep = ReadFile(report());
  for (const char* line : {"normalised\t30 7 tiles\n", "error: Section “b-x” was not found.\n",
                           "unbound\ttrue|неизвестный метод \"NotBoundYet\"|\n",
                           "journal: Error: Section “b-x” was not found.\n"}) {
    EXPECT_NE(rep.find(line), std::string::npos) << line << rep;
  }
  KeepShots(out(), "settings");
  ui.Signal(SIGTERM);
  EXPECT_EQ(ui.Wait(), 0);
  const std::string saved = ReadFile(folder / "data" / "ui.json");
  for (const char* member : {R"("panel_position": "right")", R"("machine_alias": "bench")", R"("language": "en")",
                             R"("journal_days": 30)", R"("window_height": 700)"}) {
    EXPECT_NE(saved.find(member), std::string::npos) << member << "\n" << saved;
  }
}

TEST_F(UIProgramTest, PageStorageKeysSurviveARestart) {
  Child first = Start(std::string(kBooted) + R"JS(
(async () => {
  await booted();
  storageSet("zandoric.archiveGroup", "month");
  storageSet("zandoric-details-size", "40");
  await cp("ready", "");
})();
)JS");
  Ready();
  first.Signal(SIGTERM);
  ASSERT_EQ(first.Wait(), 0);
  fs::remove(report());
  Child second = Start(std::string(kBooted) + R"JS(
(async () => {
  await booted();
  await cp("ready", storageGet("zandoric.archiveGroup") + " " + storageGet("zandoric-details-size"));
})();
)JS");
  Ready();
  EXPECT_NE(ReadFile(report()).find("ready\tmonth 40\n"), std::string::npos) << ReadFile(report());
  second.Signal(SIGTERM);
  EXPECT_EQ(second.Wait(), 0);
}

TEST_F(UIProgramTest, PageHearsTheMenuAndAsksBeforeABusyClose) {
  WriteFile(folder / "dialogs.txt", "");  // the folder picker of Ctrl+O, cancelled
  Child ui = Start(std::string(kBooted) + R"JS(
(async () => {
  await booted();
  // The dialog's answer comes from the test: the close-busy question is answered by a click.
  bridge.on("close-busy", () => setTimeout(async () => {
    await shot("close-busy");
    await cp("dialog", document.getElementById("appDialogText").textContent);
    document.getElementById("appDialogOk").click();
  }, 0));
  bridge.on("menu", (id) => setTimeout(() => cp("menu-" + id, !document.getElementById("journalBody").hidden), 0));
  document.getElementById("footerDocs").click();
  document.getElementById("footerLog").click();
  await call("TestHoldOperation");
  await cp("ready", "");
})();
)JS",
                   {}, {FakeOpener(), "ZANDORIC_UI_TEST_DIALOGS=" + (folder / "dialogs.txt").string()});
  const auto w = Ready();
  // "Руководство" in the footer writes the guides out and hands the index to xdg-open.
  const fs::path index = folder / "data" / "docs" / "1.0.76" / "index.html";
  EXPECT_TRUE(WaitForText(opened(), "file://" + index.string() + "\n"));
  EXPECT_NE(ReadFile(index).find("Zandoric, версия 1.0.76"), std::string::npos);
  // That folder, opened in chromium, passes the checks of the help pages.
  const char* node = std::getenv("ZANDORIC_NODE");
  const char* docs_test = std::getenv("ZANDORIC_DOCS_TEST");
  if (node && docs_test) {
    auto checked = testutil::RunProcess({node, "--test", docs_test}, std::nullopt,
                                        {"ZANDORIC_DOCS_DIR=" + index.parent_path().string()});
    EXPECT_EQ(checked.exit_code, 0) << checked.stdout << checked.stderr;
    EXPECT_NE(checked.stdout.find("# fail 0\n"), std::string::npos) << checked.stdout;
  }
  EXPECT_TRUE(WaitForText(opened(), "file://" + log().string() + "\n"));
  // Commands of the native menu reach the page: by their key, and through the menu bar
  // (Инструменты → Журнал opens the journal strip).
  Key(w, "ctrl+o");
  EXPECT_TRUE(WaitForText(report(), "event-menu\t\"add-folder\"\n"));
  EXPECT_TRUE(WaitForText(report(), "dialog\tВыберите папку\t"));
  ASSERT_EQ(x->Xdotool({"key", "--clearmodifiers", "F10", "Right", "Right", "Right", "Right", "Down", "Return"}), 0);
  EXPECT_TRUE(WaitForText(report(), "menu-journal\ttrue\n"));
  // A close while an operation runs is held and asked about; confirmed, the program ends.
  Key(w, "ctrl+q");
  auto asked = WaitForText(report(), "dialog\tЕсть незавершённые операции:");
  ASSERT_TRUE(asked);
  EXPECT_NE(asked->find("event-close-busy\t[\"Зандор: выполняется операция\"]\n"), std::string::npos) << *asked;
  EXPECT_NE(asked->find("dialog\tЕсть незавершённые операции:\n\n• Зандор: выполняется операция\n\n"
                        "Подождать завершения или отменить операции и закрыть зандор?"),
            std::string::npos)
      << *asked;
  EXPECT_EQ(ui.Wait(), 0);
  KeepShots(out(), "menu");
}

TEST_F(UIProgramTest, PageAddsTheFoldersDroppedOnTheWindow) {
  const char* dropper = std::getenv("ZANDORIC_XDND_DROP");
  ASSERT_NE(dropper, nullptr) << "ZANDORIC_XDND_DROP names the drop program";
  // Ten folders, the third missing: the question lists eight and the rest's count; the
  // folders are added in the dropped order until the third fails.
  std::vector<std::string> argv = {dropper, kTitle};
  for (int i = 1; i <= 10; ++i) {
    const fs::path p = folder / "drop" / ("Объект " + std::to_string(i));
    if (i != 3) fs::create_directories(p / "A_V01");
    argv.push_back(p.string());
  }
  Child ui = Start(std::string(kBooted) + R"JS(
(async () => {
  await booted();
  // Each added project is selected, and its tabs' loads may show a failure of their own on
  // the line before the next folder is added (the archive-folder statistics do while the
  // program lacks their method); the drop is over when the third folder's failure shows.
  const line = document.getElementById("errorLine");
  const failed = new Promise((resolve) => new MutationObserver(() => { if (!line.hidden && line.textContent.includes("Объект 3")) resolve(); })
    .observe(line, {attributes: true, childList: true, subtree: true, characterData: true}));
  bridge.on("files-dropped", () => setTimeout(async () => {
    await shot("asked");
    await cp("asked", document.getElementById("appDialogText").textContent);
    document.getElementById("appDialogOk").click();
    await failed;
    const list = await bridge.call("ListProjects");
    await cp("added", list.map((p) => p.title).sort().join(", ") + " | " + line.textContent);
  }, 0));
  await cp("ready", "");
})();
)JS");
  Ready();
  // A folder dragged across the window and taken away again is not dropped: the only drop the
  // page hears is the one that follows.
  fs::create_directories(folder / "Мимо" / "A_V01");
  Child pass = x->Spawn({dropper, "-pass", kTitle, (folder / "Мимо").string()}, {}, folder / "pass.out");
  EXPECT_EQ(pass.Wait(), 0) << ReadFile(folder / "pass.out");
  Child drop = x->Spawn(argv, {}, folder / "drop.out");
  EXPECT_EQ(drop.Wait(), 0) << ReadFile(folder / "drop.out");
  auto added = WaitForText(report(), "added\t");
  ASSERT_TRUE(added) << ReadFile(folder / "ui.out");
  std::string list;
  for (int i = 1; i <= 8; ++i) list += "• " + (folder / "drop" / ("Объект " + std::to_string(i))).string() + "\n";
  EXPECT_NE(added->find("asked\tДобавить папки как проекты?\n\n" + list + "… ещё 2\n"), std::string::npos) << *added;
  // Two added, then the missing third shown on the error line; none after it.
  const size_t at = added->rfind("added\t");
  const std::string line = added->substr(at, added->find('\n', at) - at);
  EXPECT_TRUE(line.starts_with("added\tОбъект 1, Объект 2 | ")) << line;
  EXPECT_NE(line.find("Объект 3"), std::string::npos) << line;
  const size_t heard = added->find("event-files-dropped\t");
  ASSERT_NE(heard, std::string::npos) << *added;
  EXPECT_EQ(added->find("event-files-dropped\t", heard + 1), std::string::npos) << *added;
  EXPECT_EQ(added->find("Мимо"), std::string::npos) << *added;
  KeepShots(out(), "drop");
  ui.Signal(SIGTERM);
  EXPECT_EQ(ui.Wait(), 0);
  // The web view did not try to open a dropped folder in place of the page.
  EXPECT_EQ(ReadFile(log()).find("navigation refused"), std::string::npos) << ReadFile(log());
}

TEST_F(UIProgramTest, PageJournalStripSavesThroughTheProgram) {
  const fs::path saved = folder / "journal saved.zip";
  WriteFile(folder / "dialogs.txt", saved.string() + "\n");
  Child ui = Start(std::string(kBooted) + R"JS(
(async () => {
  await booted();
  // An entry that looks like markup is shown and saved as text, and runs nothing.
  journalLog("warn", '<img src=x onerror="window.__ran = 1">', "тест");
  const last = document.getElementById("journalLast");
  const said = new Promise((resolve) => new MutationObserver(() => {
    if (last.textContent.includes("journal saved.zip")) resolve();
  }).observe(last, {childList: true, subtree: true, characterData: true}));
  document.getElementById("journalMenu").click();
  const items = [...document.querySelectorAll(".popup .popup-item")];
  await cp("items", items.map((b) => b.textContent).join("|"));
  items[0].click();
  await said;
  await shot("journal");
  await cp("ready", [last.textContent, document.querySelectorAll("#journalList img").length, window.__ran === undefined].join("|"));
})();
)JS",
                   {}, {"ZANDORIC_UI_TEST_DIALOGS=" + (folder / "dialogs.txt").string()});
  Ready();
  const std::string rep = ReadFile(report());
  EXPECT_NE(rep.find("items\tСохранить журнал…|Очистить\n"), std::string::npos) << rep;
  EXPECT_NE(rep.find("journal saved.zip|0|true\n"), std::string::npos) << rep;
  // The zip as unzip reads it: the page's entries as text, the markup among them unchanged.
  EXPECT_EQ(testutil::RunProcess({"unzip", "-tq", saved.string()}).exit_code, 0);
  const std::string text = testutil::RunProcess({"unzip", "-p", saved.string(), "ui-journal.txt"}).stdout;
  EXPECT_NE(text.find("<img src=x onerror=\"window.__ran = 1\">"), std::string::npos) << text;
  EXPECT_NE(text.find("Приложение запущено"), std::string::npos) << text;
  KeepShots(out(), "journal");
  ui.Signal(SIGTERM);
  EXPECT_EQ(ui.Wait(), 0);
}

}  // namespace
}  // namespace zandoric::uitest

namespace zandoric::uitest {
namespace {

// The program's project windows as the page drives them: a copy of zandoric-ui with a
// stand-in zandoric-window beside it, whose windows the program finds, arranges, minimises,
// closes, records as a session and reopens; the quit closes them.
TEST_F(UIProgramTest, ProjectWindowsAndSessionsThroughThePage) {
  const char* fake = std::getenv("ZANDORIC_FAKE_PROJECT_WINDOW");
  ASSERT_NE(fake, nullptr) << "ZANDORIC_FAKE_PROJECT_WINDOW names the stand-in window program";
  const fs::path bin = folder / "bin";
  fs::create_directories(bin);
  fs::copy_file(program, bin / "zandoric-ui");
  fs::copy_file(fake, bin / "zandoric-window");
  program = (bin / "zandoric-ui").string();
  std::string folders;
  for (const char* name : {"One", "Two", "Three"}) {
    fs::create_directories(folder / "ws" / name);
    folders += (folders.empty() ? "\"" : ", \"") + (folder / "ws" / name).string() + "\"";
  }
  auto locks = singleinstance::LockDir();
  ASSERT_TRUE(locks);
  WriteFile(folder / "script.js", std::string(kPrelude) + "const WS = [" + folders + "];\n" + R"JS(
// The next event of a name, heard through the page's own bus (its entry point is fixed).
const next = n => new Promise(r => { const off = bridge.on(n, p => { off(); r(p); }); });
next("windows-changed").then(() => cp("event-windows-changed", ""));
// Asks again every 50 ms until the answer holds (the windows map on their own time).
const until = async f => {
  for (let i = 0; i < 600; i++) {
    const r = await f();
    if (r) return r;
    await new Promise(d => setTimeout(d, 50));
  }
  return null;
};
(async () => {
  const ids = [];
  for (const p of WS) ids.push((await call("AddWorkspace", p)).value.project.id);
  const captured = next("sessions-changed");
  for (const id of ids) await cp("open", (await call("OpenWindow", id)).ok);
  await captured;
  await cp("listed", (await call("OpenWindows")).value.map(w => w.title).join(","));
  const grid = await until(async () => {
    const r = await call("ArrangeWindows", "grid");
    return r.ok && r.value.count === 3 ? r.value : null;
  });
  await cp("grid", grid && grid.count);
  await cp("again", (await call("OpenWindow", ids[0])).ok);
  const s = (await call("Sessions")).value;
  await cp("sessions", s.sessions.length + " " + s.sessions[0].window_count + " " + s.sessions[0].project_titles.join(","));
  await cp("minimise", (await call("MinimizeAllWindows")).value.count);
  await cp("close", (await call("CloseAllWindows")).value.count);
  await cp("gone", await until(async () => (await call("OpenWindows")).value === null));
  await cp("none", (await call("ArrangeWindows", "grid")).error);
  const r = (await call("OpenSession", s.sessions[0].id)).value;
  await cp("restore", [r.mode, r.opened, r.already_open, r.missing, r.failed].join(" "));
  await cp("back", await until(async () => {
    const a = await call("ArrangeWindows", "cascade");
    return a.ok && a.value.count === 3 ? a.value.count : null;
  }));
  await cp("ready", "");
})();
)JS");
  Child ui = x->Spawn({program, "-db", db().string()},
                      {"ZANDORIC_UI_TEST_SCRIPT=" + (folder / "script.js").string(),
                       "ZANDORIC_UI_TEST_OUT=" + out().string(), "ZANDORIC_WINDOW_LOCK_DIR=" + locks->string()},
                      folder / "ui.out");
  const auto w = Ready();
  const std::string rep = ReadFile(report());
  size_t opens = 0;
  for (size_t at = rep.find("open\ttrue\n"); at != std::string::npos; at = rep.find("open\ttrue\n", at + 1)) ++opens;
  EXPECT_EQ(opens, 3u) << rep;
  EXPECT_NE(rep.find("listed\tOne,Three,Two\n"), std::string::npos) << rep;
  EXPECT_NE(rep.find("grid\t3\n"), std::string::npos) << rep;
  EXPECT_NE(rep.find("again\ttrue\n"), std::string::npos) << rep;
  EXPECT_NE(rep.find("sessions\t1 3 "), std::string::npos) << rep;
  EXPECT_NE(rep.find("minimise\t3\n"), std::string::npos) << rep;
  EXPECT_NE(rep.find("close\t3\n"), std::string::npos) << rep;
  EXPECT_NE(rep.find("gone\ttrue\n"), std::string::npos) << rep;
  EXPECT_NE(rep.find("none\tнет открытых окон проектов\n"), std::string::npos) << rep;
  EXPECT_NE(rep.find("restore\talongside 3 0 0 0\n"), std::string::npos) << rep;
  EXPECT_NE(rep.find("back\t3\n"), std::string::npos) << rep;
  EXPECT_NE(rep.find("event-windows-changed\t"), std::string::npos) << rep;

  // The quit closes the windows and keeps them as the newest session.
  Key(w, "ctrl+q");
  EXPECT_EQ(ui.Wait(), 0);
  auto newest = testutil::RunProcess({"sqlite3", db().string(),
                                      "select count(*) from session_windows where session_id = "
                                      "(select id from sessions order by rowid desc limit 1);"});
  EXPECT_EQ(newest.stdout, "3\n") << newest.stderr;
  // One start line per start: three opens and three reopened.
  const std::string starts = ReadFile(folder / "data" / "window.stderr.log");
  size_t n = 0;
  for (size_t at = starts.find("window start ==="); at != std::string::npos; at = starts.find("window start ===", at + 1)) ++n;
  EXPECT_EQ(n, 6u) << starts;
}

}  // namespace
}  // namespace zandoric::uitest

namespace zandoric::uitest {
namespace {

// One project window beside a copy of the program; the page reports its pid once the
// window is up.
class UIProjectWindowTest : public UIProgramTest {
 protected:
  Child StartWithWindow(const std::vector<std::string>& env, const std::string& after) {
    const char* fake = std::getenv("ZANDORIC_FAKE_PROJECT_WINDOW");
    EXPECT_NE(fake, nullptr);
    const fs::path bin = folder / "bin";
    fs::create_directories(bin);
    fs::copy_file(program, bin / "zandoric-ui");
    fs::copy_file(fake ? fake : "/nonexistent", bin / "zandoric-window");
    fs::create_directories(folder / "ws" / "Held");
    auto locks = singleinstance::LockDir();
    EXPECT_TRUE(locks);
    WriteFile(folder / "script.js", std::string(kPrelude) + "const WS = \"" + (folder / "ws" / "Held").string() +
                                        "\";\n" + R"JS(
(async () => {
  const id = (await call("AddWorkspace", WS)).value.project.id;
  await call("OpenWindow", id);
  for (let i = 0; i < 600; i++) {
    const a = await call("MinimizeAllWindows");
    if (a.ok) break;
    await new Promise(d => setTimeout(d, 50));
  }
  await cp("pid", (await call("OpenWindows")).value[0].pid);
)JS" + after + R"JS(
  await cp("ready", "");
})();
)JS");
    std::vector<std::string> e = {"ZANDORIC_UI_TEST_SCRIPT=" + (folder / "script.js").string(),
                                  "ZANDORIC_UI_TEST_OUT=" + out().string(),
                                  "ZANDORIC_WINDOW_LOCK_DIR=" + locks.value_or(fs::path()).string()};
    e.insert(e.end(), env.begin(), env.end());
    return x->Spawn({(bin / "zandoric-ui").string(), "-db", db().string()}, e, folder / "ui.out");
  }
  pid_t WindowPID() {
    auto rep = ReadFile(report());
    auto at = rep.find("pid\t");
    return at == std::string::npos ? 0 : static_cast<pid_t>(std::stol(rep.substr(at + 4)));
  }
  // Whether the process ends within the guard.
  static bool Ends(pid_t pid) {
    int fd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    if (fd < 0) return errno == ESRCH;
    pollfd p{fd, POLLIN, 0};
    bool ended = ::poll(&p, 1, 30000) == 1;
    ::close(fd);
    return ended;
  }
};

// A busy window holds the quit under its title; once the user approves, the close waits 5 s
// for a window that takes 10 s to go, says so, and the shutdown ends it.
TEST_F(UIProjectWindowTest, ABusyWindowHoldsTheQuitAndASlowOneIsEndedAtShutdown) {
  Child ui = StartWithWindow({"ZANDORIC_FAKE_BUSY=1", "ZANDORIC_FAKE_CLOSE_DELAY_MS=10000"}, R"JS(
  bridge.on("close-busy", () => call("ApproveCloseBusy"));
)JS");
  const auto w = Ready();
  const pid_t child = WindowPID();
  ASSERT_GT(child, 0) << ReadFile(report());
  Key(w, "ctrl+q");
  EXPECT_TRUE(WaitForText(report(), "event-close-busy\t[\"Held\"]\n")) << ReadFile(report());
  EXPECT_EQ(ui.Wait(), 0);
  EXPECT_NE(ReadFile(log()).find("msg=\"project windows did not close in time\""), std::string::npos)
      << ReadFile(log());
  EXPECT_TRUE(Ends(child));
}

TEST_F(UIProjectWindowTest, AKilledProgramTakesItsWindowsAlong) {
  Child ui = StartWithWindow({}, "");
  Ready();
  const pid_t child = WindowPID();
  ASSERT_GT(child, 0) << ReadFile(report());
  ui.Signal(SIGKILL);
  EXPECT_EQ(ui.Wait(), 128 + SIGKILL);
  EXPECT_TRUE(Ends(child));
}

}  // namespace
}  // namespace zandoric::uitest

namespace zandoric::uitest {
namespace {

TEST_F(UIProgramTest, ArchiveStorageAndCleanupMethodsThroughThePage) {
  for (const char* d : {"Work/PROJ_A_V1", "Work/0_bk_Work", "usb"}) fs::create_directories(folder / d);
  WriteFile(folder / "Work/PROJ_A_V1/a.txt", "альфа");
  const std::string ws = (folder / "Work").string();
  const std::string usb = (folder / "usb").string();
  Child ui = Start(R"JS(
(async () => {
  const added = await call("AddWorkspace", )JS" + std::string("\"") + ws + R"JS(");
  const id = added.value.project.id;
  const folders = added.value.folders.filter((f) => f.rel_path === "PROJ_A_V1").map((f) => f.id);
  const a = await call("ArchiveProject", {ref: id, folder_ids: folders, out_dir: "  "});
  await cp("archive", a.ok + " " + a.value.length + " " + ("excluded" in a.value[0]) + " " + a.value[0].copies.length);
  const h = await call("Archives", id);
  await cp("history", h.value.length + " " + h.value[0].file_exists + " " + (h.value[0].run_id === a.value[0].run_id));
  const s = await call("AddStorage", id, "USB", )JS" + std::string("\"") + usb + R"JS(");
  await cp("storage", s.value.enabled + " " + s.value.copy_enabled + " [" + s.value.last_checked_at + "]");
  const sent = await call("SendSelectedCopies", id, [a.value[0].run_id]);
  await cp("sent", sent.value.synced + " " + sent.value.failed);
  await cp("empty", (await call("SendSelectedCopies", id, [])).error);
  const d = await call("Delivery", id);
  await cp("delivery", d.value.archives[0].file_checked_at.endsWith("Z") + " " + d.value.archives[0].copies[0].status);
  const r = await call("RestoreArchiveRun", "no-such-run", "/tmp", {partial: false});
  await cp("restore", r.error + " " + ("code" in r));
  await cp("eject", (await call("EjectStorage", "  ")).error);
  const t = await call("TrashTemplates", id);
  await cp("templates", t.ok + " " + (t.value.length > 0));
  await cp("ready", "1");
})();
)JS");
  Ready();
  const std::string rep = ReadFile(report());
  EXPECT_NE(rep.find("archive\ttrue 1 false 0\n"), std::string::npos) << rep;
  EXPECT_NE(rep.find("history\t1 true true\n"), std::string::npos) << rep;
  EXPECT_NE(rep.find("storage\ttrue true []\n"), std::string::npos) << rep;
  EXPECT_NE(rep.find("sent\t1 0\n"), std::string::npos) << rep;
  EXPECT_NE(rep.find("empty\tне выбраны архивы для отправки\n"), std::string::npos) << rep;
  EXPECT_NE(rep.find("delivery\ttrue ok\n"), std::string::npos) << rep;
  EXPECT_NE(rep.find("restore\tзапуск архивации \"no-such-run\" не найден false\n"), std::string::npos) << rep;
  EXPECT_NE(rep.find("eject\tне задан путь хранилища\n"), std::string::npos) << rep;
  EXPECT_NE(rep.find("templates\ttrue true\n"), std::string::npos) << rep;
  ui.Signal(SIGTERM);
  EXPECT_EQ(ui.Wait(), 0);
}

}  // namespace
}  // namespace zandoric::uitest
