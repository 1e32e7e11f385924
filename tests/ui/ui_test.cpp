// zandoric-ui as a user meets it: the built program in a private X session, driven with
// xdotool, its page probed through the test hooks' injected script and checkpoints.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>

#include <gtest/gtest.h>

#include "base/json.h"
#include "singleinstance/singleinstance.h"
#include "testing/testutil.h"
#include "testing/wait_file.h"
#include "tests/ui/xsession.h"
#include "tests/window/atspi_client.h"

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
const call = (m, ...a) => window.webkit.messageHandlers.zandoric.postMessage({method: m, args: a})
  .then((r) => typeof r === "string" ? JSON.parse(r) : r);
const cp = (n, t) => call("TestCheckpoint", n, String(t));
for (const n of ["menu", "close-busy", "files-dropped"]) bridge.on(n, (p) => cp("event-" + n, JSON.stringify(p)));
// Asks again every 50 ms until the answer holds (windows map on their own time), for 30 s.
const retry = async f => {
  for (let i = 0; i < 600; i++) {
    const r = await f();
    if (r) return r;
    await new Promise(d => setTimeout(d, 50));
  }
  return null;
};
)JS";

// The program started in session x on catalogue db with the page script given (after the
// prelude) in dir/script.js, its checkpoints reported in out, its output in dir/ui.out.
Child StartWithScript(XSession& x, const std::string& program, const fs::path& dir, const fs::path& db,
                      const fs::path& out, const std::string& script, const std::vector<std::string>& args = {},
                      std::vector<std::string> env = {}) {
  WriteFile(dir / "script.js", std::string(kPrelude) + script);
  std::vector<std::string> argv = {program, "-db", db.string()};
  argv.insert(argv.end(), args.begin(), args.end());
  env.push_back("ZANDORIC_UI_TEST_SCRIPT=" + (dir / "script.js").string());
  env.push_back("ZANDORIC_UI_TEST_OUT=" + out.string());
  return x.Spawn(argv, env, dir / "ui.out");
}

class UIProgramTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { StartSession("1600x1000x24"); }
  static void StartSession(const std::string& screen) {
    if (!XSession::Available()) return;
    x = new XSession(screen);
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
    return StartWithScript(*x, program, folder, db(), out(), script, args, std::move(env));
  }

  // Without a session bus, files and folders go to xdg-open, here a stand-in that notes each
  // in opened() and then runs the shell line then; the PATH entry that puts it first.
  fs::path opened() const { return folder / "opened.txt"; }
  std::string FakeOpener(const std::string& then = "") const {
    const fs::path bin = folder / "fakebin";
    WriteFile(bin / "xdg-open", "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" + opened().string() + "'\n" + then + "\n");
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

// A screen where the smallest main window fits at twice the scale: 960 x 600 window units.
class UIScaleTest : public UIProgramTest {
 protected:
  static void SetUpTestSuite() { StartSession("1920x1200x24"); }
  void TearDown() override {
    if (x != nullptr) x->SetXftDpi(96);
  }
  // A screenshot of the whole screen, kept where ZANDORIC_PAGE_SHOTS says.
  void Shot(const std::string& name) {
    const char* dir = std::getenv("ZANDORIC_PAGE_SHOTS");
    if (dir == nullptr || *dir == 0) return;
    fs::create_directories(dir);
    (void)testutil::RunProcess(
        {"import", "-display", x->display(), "-window", "root", (fs::path(dir) / (name + ".png")).string()});
  }
};

// The window is placed in the toolkit's window units, device pixels divided by GDK_SCALE;
// Xft.dpi sizes the content, never the window. Saved bounds reopen where they were and are
// saved back unchanged.
// The page's lists and fields keep the page's font at every scale, so its controls and text
// grow by one factor: no list or field larger than the text; where the page has its usual
// width (900 CSS pixels; at GDK_SCALE 2 and Xft.dpi 192 this screen holds half of that) the
// journal's button whole and "Добавить папку" inside the window.
TEST_F(UIScaleTest, SavedBoundsRoundTripAtEveryScale) {
  struct Case {
    int gdk_scale, dpi;
    int64_t x, y, width, height;  // window units
  };
  for (const Case& c : std::vector<Case>{
           {1, 96, 40, 50, 1800, 1000},
           {1, 144, 40, 50, 1800, 1000},
           {1, 192, 30, 40, 1700, 1100},
           {2, 96, 20, 30, 920, 540},
           {2, 192, 20, 30, 920, 540},
       }) {
    const std::string name = "scale" + std::to_string(c.gdk_scale) + "-dpi" + std::to_string(c.dpi);
    SCOPED_TRACE(name);
    x->SetXftDpi(c.dpi);
    const Json bounds = {{"window_x", c.x}, {"window_y", c.y}, {"window_width", c.width}, {"window_height", c.height}};
    WriteFile(folder / "data" / "ui.json", bounds.dump());
    fs::remove(report());
    // Once the page has booted and painted, so that the screenshot shows it at the scale.
    Child ui = Start(R"JS(pageTest.booted().then(() => pageTest.checkpoint("booted")).then(() => {
  const size = (e) => parseFloat(getComputedStyle(e).fontSize);
  const text = size(document.body);
  const toggle = document.getElementById("journalToggle");
  const wide = innerWidth < 900 || (toggle.scrollWidth <= toggle.clientWidth + 1 &&
    document.getElementById("addFolderButton").getBoundingClientRect().right <= innerWidth);
  return cp("look", [size(document.getElementById("binderSelect")) <= text, size(document.getElementById("boardSearch")) <= text,
    wide].join(" "));
}).then(() => cp("ready", ""));)JS",
                     {}, {"GDK_SCALE=" + std::to_string(c.gdk_scale)});
    const auto w = Ready();
    const int dw = static_cast<int>(c.width) * c.gdk_scale, dh = static_cast<int>(c.height) * c.gdk_scale;
    EXPECT_TRUE(SizeIs(w, dw, dh)) << x->ClientSize(w).first << "x" << x->ClientSize(w).second;
    Shot("main-" + name);
    EXPECT_NE(ReadFile(report()).find("look\ttrue true true\n"), std::string::npos) << ReadFile(report());
    ui.Signal(SIGTERM);
    EXPECT_EQ(ui.Wait(), 0) << ReadFile(folder / "ui.out");
    // The checkpoint found the page's mark where the window shows it at this scale.
    EXPECT_EQ(ReadFile(log()).find("the page's mark did not show"), std::string::npos) << ReadFile(log());
    auto saved = JsonParse(ReadFile(folder / "data" / "ui.json"));
    ASSERT_TRUE(saved);
    for (const char* k : {"window_x", "window_y", "window_width", "window_height"}) {
      EXPECT_EQ(saved->value(k, int64_t{-1}), bounds[k].get<int64_t>()) << k;
    }
  }
}

// The bridge at volume, where WebKit's own allocator runs (a sanitizer's allocator hides
// damage to that heap): replies of a kilobyte, hundreds of kilobytes and megabytes, forty of
// each, three that come after 20 s (as a file dialog left open holds a call), a thousand calls
// in flight at once, events many and large, then the stop signal. Each answer arrives whole, and the program ends
// cleanly: no panic of the web view's heap, no signal.
class UIBridgeVolumeTest : public UIProgramTest {};

TEST_F(UIBridgeVolumeTest, LargeManyAndLateRepliesLeaveTheProgramWhole) {
  Child ui = Start(R"JS((async () => {
  const cycle = "zandoric архив ";
  const text = (n) => cycle.repeat(Math.ceil(n / cycle.length)).slice(0, n);
  const whole = (r, n) => r.ok === true && r.value === text(n);
  const late = [0, 1, 2].map((i) => call("TestReply", 1000 + i, 20000));
  const counts = [];
  for (const n of [1000, 400000, 4000000]) {
    let good = 0;
    for (let i = 0; i < 40; i++) if (whole(await call("TestReply", n, 0), n)) good++;
    counts.push(good);
  }
  const many = await Promise.all(Array.from({length: 1000}, (_, i) => call("TestReply", 16 + i % 7, 0)));
  counts.push(many.filter((r, i) => whole(r, 16 + i % 7)).length);
  // Events the same way: a thousand small ones and ten of 400 KB, each once and in order.
  const heard = [];
  bridge.on("test-event", (p) => heard.push(p.i + ":" + p.text.length));
  await call("TestEmit", 1000, 1000);
  await call("TestEmit", 10, 400000);
  const expected = [...Array.from({length: 1000}, (_, i) => i + ":1000"), ...Array.from({length: 10}, (_, i) => i + ":400000")];
  const all = () => heard.length >= expected.length;
  for (let i = 0; i < 600 && !all(); i++) await new Promise((d) => setTimeout(d, 50));
  counts.push(heard.join(",") === expected.join(",") ? "events" : "events " + heard.length);
  const answered = await Promise.all(late);
  counts.push(answered.filter((r, i) => whole(r, 1000 + i)).length);
  const after = await call("AppVersion");
  await cp("ready", counts.join(",") + "|" + after.value);
})();)JS");
  ASSERT_TRUE(WaitForText(report(), "ready\t", std::chrono::seconds(180))) << ReadFile(folder / "ui.out");
  EXPECT_NE(ReadFile(report()).find("ready\t40,40,40,1000,events,3|1.0.76\n"), std::string::npos) << ReadFile(report());
  ui.Signal(SIGTERM);
  EXPECT_EQ(ui.Wait(), 0) << ReadFile(folder / "ui.out");
  const std::string said = ReadFile(folder / "ui.out");
  EXPECT_EQ(said.find("pas panic"), std::string::npos) << said;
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
  auto renamed = testutil::RunProcess(
      {"xprop", "-id", std::to_string(*foreign), "-f", "_NET_WM_NAME", "8u", "-set", "_NET_WM_NAME", kTitle},
      std::nullopt, x->Env());
  ASSERT_EQ(renamed.exit_code, 0) << renamed.stderr;
  ASSERT_TRUE(x->WaitX([&] { return x->windows().FindClient(kTitle) == *foreign; }))
      << *foreign << " " << w << " " << x->windows().FindClient(kTitle).value_or(0) << " "
      << testutil::RunProcess({"xprop", "-root", "_NET_CLIENT_LIST"}, std::nullopt, x->Env()).stdout
      << testutil::RunProcess({"xprop", "-id", std::to_string(*foreign), "_NET_WM_NAME"}, std::nullopt, x->Env())
             .stdout;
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

// An opener that fails: the footer's "Руководство" shows the failure with xdg-open's reason
// on the error line, and so do the other opens.
TEST_F(UIProgramTest, AFailedOpenShowsItsReason) {
  const fs::path bin = folder / "failbin";
  WriteFile(bin / "xdg-open", "#!/bin/sh\necho \"xdg-open: no method available for opening '$1'\" >&2\nexit 4\n");
  fs::permissions(bin / "xdg-open", fs::perms::owner_all);
  const char* path = std::getenv("PATH");
  Child ui = Start(R"JS(
(async () => {
  const said = r => r.ok ? "ok" : r.error;
  await pageTest.booted();
  document.getElementById("footerDocs").click();
  const line = document.getElementById("errorLine");
  await retry(async () => !line.hidden && line.textContent !== "");
  await cp("line", line.textContent);
  await cp("data", said(await call("OpenDataFolder")));
  await cp("log", said(await call("OpenLog")));
  await cp("ready", "");
})();
)JS",
                   {}, {"PATH=" + bin.string() + ":" + (path ? path : "")});
  const auto w = Ready();
  const std::string rep = ReadFile(report());
  EXPECT_NE(rep.find("line\tоткрыть руководство: xdg-open: no method available for opening 'file://"),
            std::string::npos)
      << rep;
  EXPECT_NE(rep.find("data\tоткрыть папку данных: xdg-open: no method available for opening 'file://" +
                     (folder / "data").string() + "'\n"),
            std::string::npos)
      << rep;
  EXPECT_NE(rep.find("log\tоткрыть журнал: xdg-open: no method"), std::string::npos) << rep;
  Key(w, "ctrl+q");
  EXPECT_EQ(ui.Wait(), 0);
}

TEST_F(UIProgramTest, GuidesAndNoticesOpenThroughTheDesktop) {
  Child ui = Start(R"JS(
(async () => {
  const said = r => r.ok ? "ok" : r.error;
  await cp("doc", said(await call("OpenDoc", " user ")));
  await cp("bad", said(await call("OpenDoc", "User")));
  await cp("notices", said(await call("OpenNotices")));
  const about = await call("AboutInfo");
  await cp("about", Object.keys(about.value).join(","));
  await cp("ready", "");
})();
)JS",
                   {}, {FakeOpener()});
  const auto w = Ready();
  const std::string rep = ReadFile(report());
  EXPECT_NE(rep.find("doc\tok\n"), std::string::npos) << rep;
  EXPECT_NE(rep.find("bad\tнеизвестная страница руководства: \"User\"\n"), std::string::npos) << rep;
  EXPECT_NE(rep.find("notices\tok\n"), std::string::npos) << rep;
  // The record reaches the page with its keys in the order the program wrote them.
  EXPECT_NE(rep.find("about\ttitle,version,developer,developer_latin,email,rights,machine,environment_id,os,data_dir,"
                     "log_path,journal_dir,notices_path\n"),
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
  const added = await call("AddWorkspace", )JS" +
                   std::string("\"") + ws + R"JS(");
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
  EXPECT_NE(rep.find("bad\tневерные аргументы AddBinder: ожидается аргументов: 1, получено: 2\n"), std::string::npos)
      << rep;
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
  // quote: how a curly quote is set, full-width in Chinese and proportional in the others.
  struct Case {
    std::string name, settings, lang, db_prefix, machine_prefix, started, panel, quote;
  };
  for (const Case& c : std::vector<Case>{
           {"ru-bottom", R"({})", "ru", "БД: ", "машина: ", "система: Приложение запущено", "bottom", "narrow"},
           {"ru-right", R"({"panel_position":"right","machine_alias":"стенд <b>"})", "ru",
            "БД: ", "машина: ", "система: Приложение запущено", "right", "narrow"},
           {"zh-bottom", R"({"language":"zh-CN"})", "zh-CN", "数据库：", "计算机： ", "系统: 应用程序已启动", "bottom",
            "wide"},
           {"zh-right", R"({"language":"zh-CN","panel_position":"right"})", "zh-CN", "数据库：", "计算机： ",
            "系统: 应用程序已启动", "right", "wide"},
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
  const q = document.createElement("span");
  q.textContent = "“";
  q.style.position = "absolute";  // its own width, not the row's
  document.getElementById("errorLine").after(q);
  const em = q.getBoundingClientRect().width / parseFloat(getComputedStyle(q).fontSize);
  q.remove();
  await cp("quote", em > 0.75 ? "wide" : "narrow");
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
          "journal: " + c.started + "\n", "quote\t" + c.quote + "\n"}) {
      EXPECT_NE(rep.find(line), std::string::npos) << line << rep;
    }
    EXPECT_TRUE(fs::exists(out() / "board.png"));
    KeepShots(out(), c.name);
    ui.Signal(SIGTERM);
    EXPECT_EQ(ui.Wait(), 0);
  }
}

TEST_F(UIProgramTest, PageSettingsRecordAndErrorsInEnglish) {
  WriteFile(folder / "data" / "ui.json", R"({"language":"en","journal_days":0,"auto_backup_keep":0,)"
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
  for (const char* line :
       {"normalised\t30 7 tiles\n", "error: Section “b-x” was not found.\n",
        "unbound\ttrue|неизвестный метод \"NotBoundYet\"|\n", "journal: Error: Section “b-x” was not found.\n"}) {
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

// The page's copies reach other programs whole: a text with a NUL or one that is not UTF-8 is
// refused, and the clipboard keeps what it had.
TEST_F(UIProgramTest, CopyTextRefusesANulAndTextThatIsNotUTF8) {
  Child ui = Start(std::string(kBooted) + R"JS(
(async () => {
  await booted();
  const result = (p) => p.then(() => "ok", (e) => "error: " + e.message);
  await cp("first", await result(bridge.call("CopyText", "первый")));
  await cp("nul", await result(bridge.call("CopyText", "a\u0000b")));
  await cp("ready", "");
})();
)JS");
  Ready();
  const std::string rep = ReadFile(report());
  EXPECT_NE(rep.find("first\tok\n"), std::string::npos) << rep;
  EXPECT_NE(rep.find("nul\terror: clipboard: the text holds a NUL character\n"), std::string::npos) << rep;
  Child read = x->Spawn({"xclip", "-o", "-selection", "clipboard"}, {}, folder / "clip.out");
  EXPECT_EQ(read.Wait(), 0);
  EXPECT_EQ(ReadFile(folder / "clip.out"), "первый");
  ui.Signal(SIGTERM);
  EXPECT_EQ(ui.Wait(), 0);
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

// A guide chosen in the native menu waits for xdg-open's answer away from the main loop: while
// the opener has still not answered, the window takes Ctrl+Q and closes.
TEST_F(UIProgramTest, AGuideFromTheMenuLeavesTheWindowAnswering) {
  const fs::path fifo = folder / "opener.fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // The test holds the pipe's writing end: the stand-in's read ends once the test writes.
  const int hold = ::open(fifo.c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(hold, 0);
  Child ui = Start(std::string(kBooted) + R"JS(
(async () => {
  await booted();
  await cp("ready", "");
})();
)JS",
                   {}, {FakeOpener("read line < '" + fifo.string() + "'"), "ZANDORIC_UI_TEST_OPENER_WAIT_S=3600"});
  const auto w = Ready();
  ASSERT_NE(w, 0u);
  // Справка → Руководство пользователя.
  ASSERT_EQ(x->Xdotool({"windowactivate", "--sync", std::to_string(w)}), 0);
  ASSERT_EQ(
      x->Xdotool({"key", "--clearmodifiers", "F10", "Right", "Right", "Right", "Right", "Right", "Down", "Return"}), 0);
  const fs::path page = folder / "data" / "docs" / "1.0.76" / "Zandoric_USER_GUIDE.html";
  ASSERT_TRUE(WaitForText(opened(), "file://" + page.string() + "\n")) << ReadFile(folder / "ui.out");
  Key(w, "ctrl+q");
  EXPECT_EQ(ui.Wait(std::chrono::seconds(30)), 0) << "the window froze while xdg-open had not answered";
  EXPECT_EQ(::write(hold, "\n", 1), 1);
  ::close(hold);
  EXPECT_EQ(ui.Wait(), 0);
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
  // A folder of another machine of the same path as one here is no folder of this one.
  fs::create_directories(folder / "drop" / "remote-twin" / "A_V01");
  argv.push_back("file://remote-pc" + (folder / "drop" / "remote-twin").string());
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
  EXPECT_EQ(added->find("remote-twin"), std::string::npos) << *added;
  KeepShots(out(), "drop");
  ui.Signal(SIGTERM);
  EXPECT_EQ(ui.Wait(), 0);
  // The web view did not try to open a dropped folder in place of the page.
  EXPECT_EQ(ReadFile(log()).find("navigation refused"), std::string::npos) << ReadFile(log());
}

// "Открыть окно проекта" beside a window program that cannot start: the page's error line
// gives the start's error, and nothing is listed as open.
TEST_F(UIProgramTest, AProjectWindowThatCannotStartShowsItsErrorOnTheErrorLine) {
  struct Case {
    const char* name;
    bool present;  // a zandoric-window file beside the program (plain text, not executable)
    const char* want;
  };
  const std::string original = program;
  const fs::path base = folder;
  for (const Case& c :
       {Case{"not-executable", true, "start project window "}, Case{"missing", false, "не найден рядом с"}}) {
    SCOPED_TRACE(c.name);
    folder = base / c.name;
    const fs::path bin = folder / "bin";
    fs::create_directories(bin);
    fs::create_directories(folder / "out");
    fs::create_directories(folder / "ws" / "Held");
    fs::copy_file(original, bin / "zandoric-ui");
    if (c.present) WriteFile(bin / "zandoric-window", "not a program\n");
    program = (bin / "zandoric-ui").string();
    Child ui = Start(std::string(kBooted) + "const WS = \"" + (folder / "ws" / "Held").string() + "\";\n" + R"JS(
(async () => {
  await booted();
  const id = (await call("AddWorkspace", WS)).value.project.id;
  const pause = () => new Promise((d) => setTimeout(d, 50));
  // The tile as the user picks it, then the details' open button.
  await refreshBoard();
  const tile = document.querySelector('.tile[data-id="' + id + '"]');
  tile.click();
  for (let i = 0; i < 600 && tile.getAttribute("aria-pressed") !== "true" &&
       !document.querySelector('.tile.selected[data-id="' + id + '"]'); i++) await pause();
  const line = document.getElementById("errorLine");
  document.getElementById("openProjectButton").click();
  for (let i = 0; i < 600 && !line.textContent; i++) await pause();
  await cp("error", line.textContent + "|" + line.hidden);
  await cp("open", JSON.stringify((await call("OpenWindows")).value));
  await cp("ready", "");
})();
)JS");
    Ready();
    const std::string rep = ReadFile(report());
    const std::string want = c.present ? std::string(c.want) + (bin / "zandoric-window").string() + ": " : c.want;
    const auto at = rep.find("error\t");
    ASSERT_NE(at, std::string::npos) << rep;
    const std::string line = rep.substr(at, rep.find('\n', at) - at);
    EXPECT_NE(line.find(want), std::string::npos) << rep;
    EXPECT_NE(line.find("|false"), std::string::npos) << rep;
    EXPECT_NE(rep.find("open\tnull\n"), std::string::npos) << rep;
    ui.Signal(SIGTERM);
    EXPECT_EQ(ui.Wait(), 0);
  }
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
(async () => {
  const ids = [];
  for (const p of WS) ids.push((await call("AddWorkspace", p)).value.project.id);
  const captured = next("sessions-changed");
  for (const id of ids) await cp("open", (await call("OpenWindow", id)).ok);
  await captured;
  await cp("listed", (await call("OpenWindows")).value.map(w => w.title).join(","));
  const grid = await retry(async () => {
    const r = await call("ArrangeWindows", "grid");
    return r.ok && r.value.count === 3 ? r.value : null;
  });
  await cp("grid", grid && grid.count);
  await cp("again", (await call("OpenWindow", ids[0])).ok);
  // The capture of the three: the first capture can hold fewer when the opens came further
  // apart than its wait (screenshots between them on a busy machine).
  const s = await retry(async () => {
    const v = (await call("Sessions")).value;
    return v.sessions.length > 0 && v.sessions[0].window_count === 3 ? v : null;
  });
  await cp("sessions", s.sessions[0].window_count + " " + s.sessions[0].project_titles.join(","));
  await cp("minimise", (await call("MinimizeAllWindows")).value.count);
  await cp("close", (await call("CloseAllWindows")).value.count);
  await cp("gone", await retry(async () => (await call("OpenWindows")).value === null));
  await cp("none", (await call("ArrangeWindows", "grid")).error);
  const r = (await call("OpenSession", s.sessions[0].id)).value;
  await cp("restore", [r.mode, r.opened, r.already_open, r.missing, r.failed].join(" "));
  await cp("back", await retry(async () => {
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
  EXPECT_NE(rep.find("sessions\t3 One,Two,Three\n"), std::string::npos) << rep;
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
  for (size_t at = starts.find("window start ==="); at != std::string::npos;
       at = starts.find("window start ===", at + 1))
    ++n;
  EXPECT_EQ(n, 6u) << starts;
}

// The way in of the README: scripts/ui builds the programs and starts the desktop, and the
// desktop's "Открыть окно проекта" then opens a real project window. The build is the one
// scripts/ui asks ninja for: a stand-in ninja puts each target it names, taken from this
// build, into a build folder of the case's own, so a program the script leaves out is missing.
TEST_F(UIProgramTest, TheProgramsScriptsUiBuildsOpenAProjectWindow) {
  const char* script = std::getenv("ZANDORIC_SCRIPTS_UI");
  ASSERT_NE(script, nullptr) << "ZANDORIC_SCRIPTS_UI names scripts/ui";
  const fs::path built = fs::path(program).parent_path();
  const fs::path build = folder / "build";
  fs::create_directories(build);
  WriteFile(build / "build.ninja", "");
  WriteFile(folder / "ninja-bin" / "ninja",
            "#!/bin/sh\n"
            "dir=\n"
            "while [ $# -gt 0 ]; do\n"
            "  case \"$1\" in\n"
            "    -C) dir=$2; shift 2 ;;\n"
            "    -j) shift 2 ;;\n"
            "    *) mkdir -p \"$dir/bin\" && cp '" +
                built.string() +
                "'/\"$1\" \"$dir/bin/$1\" || exit 1; shift ;;\n"
                "  esac\n"
                "done\n");
  fs::permissions(folder / "ninja-bin" / "ninja", fs::perms::owner_all);
  fs::create_directories(folder / "ws" / "Line7");
  auto locks = singleinstance::LockDir();
  ASSERT_TRUE(locks);
  WriteFile(folder / "script.js",
            std::string(kPrelude) + "const WS = \"" + (folder / "ws" / "Line7").string() + "\";\n" + R"JS(
(async () => {
  const id = (await call("AddWorkspace", WS)).value.project.id;
  const r = await call("OpenWindow", id);
  await cp("open", r.ok ? "ok" : r.error);
  await cp("listed", await retry(async () => {
    const w = (await call("OpenWindows")).value;
    return w && w.length === 1 ? w[0].title : null;
  }));
  // Listed from the catalogue, the window may not be mapped yet for its close.
  await cp("close", await retry(async () => {
    const r = await call("CloseAllWindows");
    return r.ok && r.value.count === 1 ? r.value.count : null;
  }));
  await cp("gone", await retry(async () => (await call("OpenWindows")).value === null));
  await cp("ready", "");
})();
)JS");
  const char* path = std::getenv("PATH");
  Child ui =
      x->Spawn({"bash", script, "-db", db().string()},
               {"BUILD_DIR=" + build.string(), "PATH=" + (folder / "ninja-bin").string() + ":" + (path ? path : ""),
                "ZANDORIC_UI_TEST_SCRIPT=" + (folder / "script.js").string(), "ZANDORIC_UI_TEST_OUT=" + out().string(),
                "ZANDORIC_WINDOW_LOCK_DIR=" + locks->string()},
               folder / "ui.out");
  const auto w = Ready();
  const std::string rep = ReadFile(report());
  EXPECT_NE(rep.find("open\tok\n"), std::string::npos) << rep << ReadFile(folder / "ui.out");
  EXPECT_NE(rep.find("listed\tLine7"), std::string::npos) << rep;
  EXPECT_NE(rep.find("close\t1\n"), std::string::npos)
      << rep << ReadFile(folder / "ui.out") << ReadFile(folder / "data" / "window.stderr.log");
  EXPECT_NE(rep.find("gone\ttrue\n"), std::string::npos) << rep;
  for (const char* p : {"zandoric-ui", "zandoric-window", "zandoric-cli", "zandoric-worker"}) {
    EXPECT_TRUE(fs::exists(build / "bin" / p)) << p;
  }
  Key(w, "ctrl+q");
  EXPECT_EQ(ui.Wait(), 0);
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
    WriteFile(folder / "script.js",
              std::string(kPrelude) + "const WS = \"" + (folder / "ws" / "Held").string() + "\";\n" + R"JS(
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
  const added = await call("AddWorkspace", )JS" +
                   std::string("\"") + ws + R"JS(");
  const id = added.value.project.id;
  const folders = added.value.folders.filter((f) => f.rel_path === "PROJ_A_V1").map((f) => f.id);
  const a = await call("ArchiveProject", {ref: id, folder_ids: folders, out_dir: "  "});
  await cp("archive", a.ok + " " + a.value.length + " " + ("excluded" in a.value[0]) + " " + a.value[0].copies.length);
  const h = await call("Archives", id);
  await cp("history", h.value.length + " " + h.value[0].file_exists + " " + (h.value[0].run_id === a.value[0].run_id));
  const s = await call("AddStorage", id, "USB", )JS" +
                   std::string("\"") + usb + R"JS(");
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

// The page's wiring to the program: what the user does in the page or the native menu reaches
// the program and its answer reaches the page, each case on a catalogue of its own.
namespace zandoric::uitest {
namespace {

// After the booted helpers: a wait on the page's state (the bound only fails the case), the
// visible text of an element, and the case's frame, whose failure is reported before "ready".
constexpr char kWired[] = R"JS(
const until = async (what, f, tries = 1500) => {
  for (let i = 0; i < tries; i++) {
    const r = f();
    if (r) return r;
    await new Promise((d) => setTimeout(d, 20));
  }
  throw new Error("not seen: " + what);
};
const shown = (id) => { const e = document.getElementById(id); return e && !e.hidden ? e.textContent : ""; };
const wired = (body) => body().catch((e) => cp("failed", e.message + " | " + shown("errorLine"))).finally(() => cp("ready", ""));
)JS";

class UIPageWiringTest : public UIProgramTest {
 protected:
  // A workspace with the project folders given and its archive folder, as the JS constant WS
  // (a storage folder as USB), and the script's start.
  std::string Workspace(const std::vector<std::string>& folders) {
    for (const auto& f : folders) {
      fs::create_directories(folder / "Work" / f);
      WriteFile(folder / "Work" / f / "a.txt", "альфа " + f);
    }
    fs::create_directories(folder / "Work" / "0_bk_Work");
    fs::create_directories(folder / "usb");
    return std::string(kBooted) + kWired + "const WS = \"" + (folder / "Work").string() + "\";\nconst USB = \"" +
           (folder / "usb").string() + "\";\n";
  }
  std::string Failed() { return ReadFile(report()).find("failed\t") == std::string::npos ? "" : ReadFile(report()); }
};

TEST_F(UIPageWiringTest, ReportExportConfirmsTheSavedFile) {
  const fs::path saved = folder / "отчёт.html";
  WriteFile(folder / "dialogs.txt", saved.string() + "\n");
  Child ui = Start(Workspace({"PROJ_A_V1"}) + R"JS(
wired(async () => {
  await booted();
  await pageOps.addWorkspace(WS);
  await until("selected", () => selectedProjectId());
  document.getElementById("reportExport").click();
  await until("saved line", () => shown("reportSaved"));
  const last = pageJournal.entries[pageJournal.entries.length - 1];
  await cp("saved", shown("reportSaved") + "|" + last.message + "|" + last.source);
});
)JS",
                   {}, {"ZANDORIC_UI_TEST_DIALOGS=" + (folder / "dialogs.txt").string()});
  Ready();
  const std::string rep = ReadFile(report());
  const std::string line = "Отчёт сохранён: " + saved.string();
  EXPECT_NE(rep.find("saved\t" + line + "|" + line + "|Отчёт по журналу\n"), std::string::npos) << rep;
  EXPECT_NE(ReadFile(saved).find("<html"), std::string::npos);
  ui.Signal(SIGTERM);
  EXPECT_EQ(ui.Wait(), 0);
}

TEST_F(UIPageWiringTest, MenuCheckAllChecksTheStorages) {
  Child ui = Start(Workspace({"PROJ_A_V1"}) + R"JS(
wired(async () => {
  await booted();
  const added = await pageOps.addWorkspace(WS);
  await bridge.call("AddStorage", added.project.id, "USB", USB);
  await until("selected", () => selectedProjectId());
  await cp("selected", "");
  // Хранилища → Проверить все, chosen in the native menu by the test.
  await until("checked", () => shown("storagesResult").startsWith("Хранилища: "));
  await cp("checked", shown("storagesResult").split("\n")[0]);
});
)JS");
  ASSERT_TRUE(WaitForText(report(), "selected\t")) << ReadFile(folder / "ui.out");
  auto win = x->WaitClient(kTitle);
  ASSERT_TRUE(win);
  ASSERT_EQ(x->Xdotool({"windowactivate", "--sync", std::to_string(*win)}), 0);
  ASSERT_EQ(x->Xdotool({"key", "--clearmodifiers", "F10", "Right", "Right", "Right", "Down", "Return"}), 0);
  ASSERT_TRUE(WaitForText(report(), "ready\t")) << ReadFile(report());
  const std::string rep = ReadFile(report());
  EXPECT_NE(rep.find("event-menu\t\"check-all\"\n"), std::string::npos) << rep;
  EXPECT_NE(rep.find("checked\tХранилища: успешно.\n"), std::string::npos) << rep;
  ui.Signal(SIGTERM);
  EXPECT_EQ(ui.Wait(), 0);
}

TEST_F(UIPageWiringTest, TheCopiesPanelFollowsTheSelectedArchive) {
  Child ui = Start(Workspace({"PROJ_A_V1", "PROJ_B_V1"}) + R"JS(
wired(async () => {
  await booted();
  const added = await pageOps.addWorkspace(WS);
  const id = added.project.id;
  const runs = {};
  for (const f of added.folders.filter((f) => f.rel_path.startsWith("PROJ_"))) {
    const a = await bridge.call("ArchiveProject", {ref: id, folder_ids: [f.id], out_dir: ""});
    runs[f.rel_path] = a[0].run_id;
  }
  await bridge.call("AddStorage", id, "USB", USB);
  await bridge.call("SendSelectedCopies", id, [runs.PROJ_A_V1]);
  await selectProject(id);
  showDetailsTab("delivery");
  const rowOf = (sel) => until(sel, () => document.querySelector(sel));
  (await rowOf(`#deliveryBody tr[data-run-id="${runs.PROJ_A_V1}"] td:nth-child(2)`)).click();
  await until("copies of A", () => document.querySelector("#deliveryCopiesList .copy-item"));
  await cp("a", shown("deliveryCopies") !== "");
  // The other archive chosen in the archive history: the open panel now lists its copies.
  (await rowOf(`tr.history-row[data-run-id="${runs.PROJ_B_V1}"]`)).click();
  await until("copies of B", () => document.getElementById("deliveryCopies").hidden ||
                                   document.querySelector("#deliveryCopiesList .hint"));
  await cp("b", [selectedRunId() === runs.PROJ_B_V1, document.getElementById("deliveryCopies").hidden,
                 document.getElementById("deliveryCopiesList").textContent].join("|"));
});
)JS");
  Ready();
  const std::string rep = ReadFile(report());
  EXPECT_NE(rep.find("a\ttrue\n"), std::string::npos) << rep;
  EXPECT_NE(rep.find("b\ttrue|false|Копий нет.\n"), std::string::npos) << rep;
  ui.Signal(SIGTERM);
  EXPECT_EQ(ui.Wait(), 0);
}

TEST_F(UIPageWiringTest, AFailedBackCheckStaysOffTheErrorLine) {
  // The program's answer to CanGoBack replaced by a failure, at boot and at every focus.
  Child ui = Start(std::string(kBooted) + kWired + R"JS(
const handler = window.webkit.messageHandlers.zandoric;
const post = handler.postMessage.bind(handler);
let asked = 0;
handler.postMessage = (msg) => {
  if (msg.method !== "CanGoBack") return post(msg);
  asked++;
  return Promise.resolve(JSON.stringify({ok: false, error: "окна недоступны"}));
};
const state = () => [asked, shown("errorLine"), document.getElementById("backButton").hidden].join("|");
wired(async () => {
  await booted();
  await cp("boot", state());
  await until("focus", () => asked >= 2);
  await new Promise((d) => setTimeout(d, 0));
  // A minimise and an activation may bring more than one focus, each asking again.
  await cp("focus", state().replace(/^\d+/, String(asked >= 2)));
});
)JS");
  ASSERT_TRUE(WaitForText(report(), "boot\t")) << ReadFile(folder / "ui.out");
  auto w = x->WaitClient(kTitle);
  ASSERT_TRUE(w);
  ASSERT_EQ(x->Xdotool({"windowminimize", "--sync", std::to_string(*w)}), 0);
  ASSERT_TRUE(x->WaitX([&] { return x->windows().IsIconic(*w); }));
  ASSERT_EQ(x->Xdotool({"windowactivate", "--sync", std::to_string(*w)}), 0);
  ASSERT_TRUE(WaitForText(report(), "ready\t")) << ReadFile(report());
  const std::string rep = ReadFile(report());
  EXPECT_NE(rep.find("boot\t1||true\n"), std::string::npos) << rep;
  EXPECT_NE(rep.find("focus\ttrue||true\n"), std::string::npos) << rep;
  ui.Signal(SIGTERM);
  EXPECT_EQ(ui.Wait(), 0);
}

TEST_F(UIPageWiringTest, SettingsOkIsLatinAndTheDialogsOkStaysCyrillic) {
  Child ui = Start(std::string(kBooted) + kWired + R"JS(
wired(async () => {
  await booted();
  await cp("booted", "");
  const ok = await until("settings", () => shown("setOk"));
  const confirm = appConfirm("?");
  const other = await until("dialog", () => shown("appDialogOk"));
  document.getElementById("appDialogOk").click();
  await confirm;
  await cp("ok", ok + "|" + other);
});
)JS");
  ASSERT_TRUE(WaitForText(report(), "booted\t")) << ReadFile(folder / "ui.out");
  auto w = x->WaitClient(kTitle);
  ASSERT_TRUE(w);
  Key(*w, "ctrl+comma");
  ASSERT_TRUE(WaitForText(report(), "ready\t")) << ReadFile(report());
  EXPECT_NE(ReadFile(report()).find("ok\tOK|ОК\n"), std::string::npos) << ReadFile(report());
  ui.Signal(SIGTERM);
  EXPECT_EQ(ui.Wait(), 0);
}

}  // namespace
}  // namespace zandoric::uitest

namespace zandoric::uitest {
namespace {

// Each operation done in the page reloads the views that show its outcome: the delivery
// tab's chips after a storage and a hub are set up, the tile after an archive, and the
// storage row's archive count after copies.
TEST_F(UIPageWiringTest, ViewsReloadAfterEachOperation) {
  fs::create_directories(folder / "hub");
  Child ui = Start(Workspace({"PROJ_A_V1"}) + "const HUB = \"" + (folder / "hub").string() + "\";\n" + R"JS(
// Whether the view shows the outcome within a few seconds of the operation's end.
const seen = async (what, f) => { try { await until(what, f, 250); return "ok"; } catch (e) { return "stale"; } };
const chips = () => document.getElementById("deliveryHealth").textContent;
const set = (id, v) => { document.getElementById(id).value = v; };
const click = (id) => document.getElementById(id).click();
wired(async () => {
  await booted();
  const added = await pageOps.addWorkspace(WS);
  const id = added.project.id;
  await until("no storages", () => chips().includes("Хранилища не заданы") && chips().includes("Hub: путь не задан"));
  set("storageLabel", "USB");
  set("storagePath", USB);
  click("storageAdd");
  await until("storage added", () => shown("storagesResult").startsWith("Хранилище добавлено"));
  await cp("storage-chips", await seen("chips", () => !chips().includes("Хранилища не заданы")));
  set("hubPath", HUB);
  click("hubSet");
  await until("hub set", () => shown("hubResult").startsWith("Hub задан"));
  await cp("hub-chips", await seen("chips", () => chips().includes("Hub: путь настроен")));
  const tile = () => document.querySelector(`.tile[data-id="${id}"] .tile-archive`).textContent;
  await cp("tile-before", tile());
  click("archiveButton");
  await until("archived", () => shown("archiveResult").startsWith("Архивация: успешно"));
  await cp("tile", await seen("tile", () => tile() !== "нет архива"));
  const count = () => document.querySelector("#storagesList .storage-count").textContent;
  await cp("count-after-archive", count());
  click("storagesSync");
  await until("synced", () => /^Доставка.*: (успешно|с ошибками)/.test(shown("storagesResult")));
  await cp("count", await seen("count", () => !count().startsWith("0 ")) + " " + count());
});
)JS");
  Ready();
  const std::string rep = ReadFile(report());
  for (const char* line : {"storage-chips\tok\n", "hub-chips\tok\n", "tile-before\tнет архива\n", "tile\tok\n"}) {
    EXPECT_NE(rep.find(line), std::string::npos) << line << rep;
  }
  EXPECT_NE(rep.find("count\tok "), std::string::npos) << rep;
  ui.Signal(SIGTERM);
  EXPECT_EQ(ui.Wait(), 0);
}

}  // namespace
}  // namespace zandoric::uitest

namespace zandoric::uitest {
namespace {

// The receiving machine: another machine (the hub tests' peer) staged an archive for this
// one; a receive in the page shows it on the project's tile.
TEST_F(UIPageWiringTest, AHubReceiveShowsOnTheTile) {
  const char* peer = std::getenv("ZANDORIC_HUB_PEER");
  ASSERT_NE(peer, nullptr) << "ZANDORIC_HUB_PEER names the hub tests' peer program";
  const fs::path hub = folder / "hub";
  WriteFile(folder / "ws1" / "Line7" / "F" / "a.txt", "drawing one");
  fs::create_directories(folder / "ws2" / "Line7" / "F");
  fs::create_directories(folder / "pc2-storage");
  // This machine goes by the host's name, with the id the program is started with.
  char host[256] = {};
  ASSERT_EQ(::gethostname(host, sizeof host - 1), 0);
  const std::string here = host;
  auto as = [&](const std::string& machine, const fs::path& catalogue, std::vector<std::string> args) {
    std::vector<std::string> argv = {peer,    "-db",         catalogue.string(), "-machine",
                                     machine, "-machine-id", "id-" + machine};
    argv.insert(argv.end(), args.begin(), args.end());
    auto r = testutil::RunProcess(argv);
    EXPECT_EQ(r.exit_code, 0) << r.stdout << r.stderr;
    return r.stdout;
  };
  fs::create_directories(db().parent_path());
  const fs::path pc1 = folder / "pc1.db";
  as("PC1", pc1, {"init", "Line7", (folder / "ws1" / "Line7").string()});
  as("PC1", pc1, {"hub-set", "Line7", hub.string()});
  as(here, db(), {"init", "Line7", (folder / "ws2" / "Line7").string()});
  as(here, db(), {"hub-set", "Line7", hub.string()});
  as(here, db(), {"storage-add", "Line7", "Main", (folder / "pc2-storage").string()});
  as(here, db(), {"storage-check", "Line7"});
  as(here, db(), {"hub-publish", "Line7"});
  auto run = JsonParse(as("PC1", pc1, {"make-run", "Line7", "F"}));
  ASSERT_TRUE(run && run->contains("id"));
  as("PC1", pc1, {"hub-stage", "Line7", (*run)["id"].get<std::string>(), here, "Main"});

  Child ui = Start(std::string(kBooted) + kWired + R"JS(
wired(async () => {
  await booted();
  const id = await until("tile", () => document.querySelector(".tile") && document.querySelector(".tile").dataset.id);
  await selectProject(id);
  const tile = () => document.querySelector(`.tile[data-id="${id}"] .tile-archive`).textContent;
  await cp("before", tile());
  document.getElementById("hubPull").click();
  await until("received", () => shown("hubResult").startsWith("Hub: получение архивов"));
  await cp("pulled", shown("hubResult").split("\n").slice(0, 2).join(" / "));
  await cp("tile", await until("tile", () => tile() !== "нет архива", 250).then(() => "ok", () => "stale"));
});
)JS",
                   {"-machine", "id-" + here});
  Ready();
  const std::string rep = ReadFile(report());
  EXPECT_NE(rep.find("before\tнет архива\n"), std::string::npos) << rep;
  EXPECT_NE(rep.find("pulled\tHub: получение архивов: успешно. / Из hub: получено 1, уже было 0, ошибок 0"),
            std::string::npos)
      << rep;
  EXPECT_NE(rep.find("tile\tok\n"), std::string::npos) << rep;
  ui.Signal(SIGTERM);
  EXPECT_EQ(ui.Wait(), 0);
}

// In English and Chinese the hub's results and the close-while-busy question reach the user in
// the user's language, at the level the program's counts give: a receive of nothing is
// information (the badge stays plain and the journal closed), a project without a hub path
// says so in words, and the question names the running operation without a Russian word.
TEST_F(UIPageWiringTest, AHubReceiveAHubErrorAndABusyCloseInEnglishAndChinese) {
  struct Case {
    std::string lang, pulled, info, no_hub, generic, title, question, ok, wait;
  };
  const fs::path base = folder;  // a data folder for each language
  for (const Case& c : std::vector<Case>{
           {"en", "Hub: receiving archives: succeeded.\nFrom the hub: 0 received, 0 already there, 0 errors", "Info",
            "Hub: failed.\nThe Hub path is not set.", "Operation failed. See the journal for details.",
            "Closing Zandoric",
            "There are unfinished operations:\n\n• An operation is running.\n\nWait for them to finish, or cancel "
            "them and close Zandoric?",
            "Cancel and close", "Wait"},
           {"zh-CN", "Hub：接收归档: 成功.\n来自 Hub：已接收 0，已有 0，错误 0", "信息",
            "Hub: 失败.\n未设置 Hub 路径。", "操作失败。详情请查看日志。", "关闭 Zandoric",
            "有未完成的操作：\n\n• 正在执行操作。\n\n要等待完成，还是取消操作并关闭 Zandoric？", "取消并关闭", "等待"},
       }) {
    SCOPED_TRACE(c.lang);
    folder = base / c.lang;
    fs::create_directories(out());
    WriteFile(folder / "data" / "ui.json", R"({"language":")" + c.lang + R"("})");
    fs::create_directories(folder / "hub");
    fs::create_directories(folder / "Other" / "PROJ_B_V1");
    fs::create_directories(folder / "Other" / "0_bk_Other");
    Child ui = Start(Workspace({"PROJ_A_V1"}) + "const OTHER = \"" + (folder / "Other").string() +
                     "\";\nconst HUB = \"" + (folder / "hub").string() + "\";\n" + R"JS(
const byId = (id) => document.getElementById(id);
const cyrillic = (text) => /[\u0400-\u04FF]/.test(text);
const rows = () => [...document.querySelectorAll("#journalList .journal-row")];
const rowText = (r) => r.querySelector(".journal-text").textContent;
// The program's own journal entries of hub receives, read back by the strip.
const filePulls = () => (journalStrip.raw || []).filter((e) => e.action === "hub_pull").length;
// A hub button's operation, from the click to its end.
const hubPull = async () => {
  byId("hubPull").click();
  await until("hub receive", () => byId("hubProgress").hidden);
};
const asked = new Promise((r) => bridge.on("close-busy", r));
wired(async () => {
  await booted();
  const a = (await pageOps.addWorkspace(WS)).project.id;
  const b = (await pageOps.addWorkspace(OTHER)).project.id;
  await selectProject(a);
  showDetailsTab("storages");
  const status = byId("hubStatus").textContent;
  byId("hubPath").value = HUB;
  byId("hubPath").dispatchEvent(new Event("input"));
  byId("hubSet").click();
  await until("hub read", () => byId("hubStatus").textContent !== status);
  await hubPull();
  const pulled = shown("hubResult");
  await cp("pulled", pulled);
  await until("journal files", () => filePulls() === 1);
  const own = rows().find((r) => rowText(r) === pulled);
  await cp("pulled-row", own ? own.className + "|" + own.querySelector(".journal-level").textContent : "none");
  const fromFile = journalStrip.history.filter((e, i) => journalStrip.raw[i].action === "hub_pull").map((e) => e.message);
  await cp("pulled-file-row", rows().filter((r) => fromFile.includes(rowText(r))).map((r) => r.className).join(" "));
  const errors = rows().filter((r) => r.classList.contains("level-error")).map(rowText);
  await cp("journal", [byId("journalBadge").classList.contains("has-errors") ? "red" : "plain",
    byId("journal").dataset.open, errors.join(" / ")].join("|"));

  await selectProject(b);
  showDetailsTab("storages");
  await hubPull();
  const failed = shown("hubResult");
  await cp("no-hub", failed);
  await until("journal files", () => filePulls() === 2);
  // Neither the result line nor any row of the journal (the program's entry of the failure
  // with its reason among them) is left in Russian.
  const russian = rows().map(rowText).filter(cyrillic);
  await cp("no-hub-cyrillic", [cyrillic(failed), russian.join(" / ")].join("|"));

  await call("TestHoldOperation");
  await cp("held", "");
  await cp("reasons", JSON.stringify(await asked));
  await until("close question", () => !byId("appDialog").hidden && shown("appDialogText"));
  const texts = ["appDialogTitle", "appDialogText", "appDialogOk", "appDialogCancel"].map((id) => byId(id).textContent);
  await cp("question", texts.join("|"));
  await cp("question-cyrillic", cyrillic(texts.join("")));
}).then(() => byId("appDialogOk").click());
)JS");
    const bool held = testutil::WaitInFolder(out(), [&] {
      if (!fs::exists(report())) return false;
      const std::string rep = ReadFile(report());
      return rep.find("held\t") != std::string::npos || rep.find("ready\t") != std::string::npos;
    });
    EXPECT_TRUE(held) << ReadFile(folder / "ui.out");
    // One stop signal closes as the window's close does: the page is asked first.
    ui.Signal(SIGTERM);
    EXPECT_TRUE(WaitForText(report(), "ready\t")) << ReadFile(folder / "ui.out");
    const std::string rep = ReadFile(report());
    EXPECT_EQ(rep.find("failed\t"), std::string::npos) << rep;
    for (const std::string& line :
         {"pulled\t" + c.pulled + "\n", "pulled-row\tjournal-row level-info|" + c.info + "\n",
          std::string("pulled-file-row\tjournal-row level-info\n"), std::string("journal\tplain|0|\n"),
          "no-hub\t" + c.no_hub + "\n", std::string("no-hub-cyrillic\tfalse|\n"),
          std::string("reasons\t[\"Зандор: выполняется операция\"]\n"),
          "question\t" + c.title + "|" + c.question + "|" + c.ok + "|" + c.wait + "\n",
          std::string("question-cyrillic\tfalse\n")}) {
      EXPECT_NE(rep.find(line), std::string::npos) << line << rep;
    }
    EXPECT_EQ(rep.find(c.generic), std::string::npos) << rep;
    EXPECT_EQ(ui.Wait(), 0);
  }
}

}  // namespace
}  // namespace zandoric::uitest

namespace zandoric::uitest {
namespace {

// The look in the program's own web view: the status colours on a tile chip, the status
// button and the status list, the tile's size and selection, the archive folder's marks and
// the tooltips of the status list and the publish button;
// each state with a screenshot (kept with ZANDORIC_UI_SHOTS).
TEST_F(UIPageWiringTest, StatusColoursTilesAndFieldMarksInTheWindow) {
  Child ui = Start(Workspace({"PROJ_A_V1"}) + R"JS(
const look = (el) => { const s = getComputedStyle(el); return [s.backgroundColor, s.borderTopColor, s.color].join(" "); };
wired(async () => {
  await booted();
  const added = await pageOps.addWorkspace(WS);
  const id = added.project.id;
  await bridge.call("SetProjectStatus", id, "act");
  await refreshBoard();
  await selectProject(id);
  const tile = await until("tile", () => document.querySelector(`.tile[data-id="${id}"]`));
  const box = tile.getBoundingClientRect();
  const t = getComputedStyle(tile);
  await cp("tile", [box.width >= 250 && box.width <= 320, box.height, t.borderLeftWidth, t.borderLeftColor].join(" "));
  await cp("chip", look(tile.querySelector(".chip.status")));
  await cp("button", look(document.getElementById("statusButton")));
  document.getElementById("statusButton").click();
  const items = await until("status list", () => document.querySelectorAll(".popup .popup-item").length && document.querySelectorAll(".popup .popup-item"));
  await shot("status-list");
  await cp("tips", [document.getElementById("statusList").title, document.getElementById("hubPublish").title].join(" | "));
  await cp("stripes", [...items].map((b) => getComputedStyle(b).borderLeftWidth + " " + getComputedStyle(b).borderLeftColor).join(", "));
  closePopup();
  const field = document.getElementById("archiveOutDir");
  field.value = "/mnt/elsewhere";
  field.dispatchEvent(new Event("input"));
  await shot("field-unsaved");
  const f = getComputedStyle(field);
  await cp("field", [field.classList.contains("outside"), f.backgroundColor, f.borderTopWidth, f.borderTopColor].join(" "));
});
)JS");
  Ready();
  const std::string rep = ReadFile(report());
  for (const char* line : {
           "tile\ttrue 106 6px rgb(10, 79, 122)\n",
           "chip\trgb(127, 255, 212) rgb(42, 157, 127) rgb(6, 59, 50)\n",
           "button\trgb(127, 255, 212) rgb(42, 157, 127) rgb(6, 59, 50)\n",
           "stripes\t4px rgb(93, 127, 158), 4px rgb(168, 106, 0), 4px rgb(178, 105, 0), 4px rgb(142, 36, 170), "
           "4px rgb(42, 157, 127), 4px rgb(0, 119, 168), 4px rgb(93, 138, 99)\n",
           "field\ttrue rgb(255, 241, 194) 2px rgb(107, 79, 0)\n",
           "tips\tСтатус проекта: dev — в разработке, dbg — отладка, test — тестирование, beta — бета, act — в работе, "
           "upd — обновлён, arch — завершён; попадает в имя архива | Опубликовать снимок этой машины в Hub (это не "
           "отправка архива)\n",
       }) {
    EXPECT_NE(rep.find(line), std::string::npos) << line << rep;
  }
  EXPECT_TRUE(fs::exists(out() / "status-list.png"));
  KeepShots(out(), "look");
  ui.Signal(SIGTERM);
  EXPECT_EQ(ui.Wait(), 0);
}

}  // namespace
}  // namespace zandoric::uitest

// GTK's own texts in the program's dialogs: a real file chooser, which no hook answers, read
// through AT-SPI in a session of its own with the accessibility buses.
namespace zandoric::uitest {
namespace {

class UIGtkTexts : public AtspiSuite {
 protected:
  void SetUp() override {
    if (x_ == nullptr) GTEST_SKIP() << "no X session or AT-SPI (Xvfb, openbox or at-spi2-core missing)";
    const char* ui = std::getenv("ZANDORIC_UI");
    ASSERT_NE(ui, nullptr) << "ZANDORIC_UI names the program";
    program = ui;
  }
  std::string program;
};

// The buttons of the backup file's chooser speak the language of the settings, whatever the
// session's locale (C.UTF-8): LANGUAGE is set from the settings before GTK starts.
TEST_F(UIGtkTexts, TheFileChooserSpeaksTheProgramsLanguage) {
  struct Case {
    std::string lang, cancel, open;
  };
  for (const Case& c :
       std::vector<Case>{{"zh-CN", "取消", "打开"}, {"ru", "Отмена", "Открыть"}, {"en", "Cancel", "Open"}}) {
    SCOPED_TRACE(c.lang);
    const fs::path dir = x_->root() / ("gtk-" + c.lang);
    WriteFile(dir / "data" / "ui.json", R"({"language":")" + c.lang + R"("})");
    Child ui = StartWithScript(*x_, program, dir, dir / "data" / "zandoric.db", dir, R"JS(
(async () => {
  const r = await call("PickBackupFile");
  await cp("picked", JSON.stringify(r));
})();
)JS",
                               {}, ProgramEnv());
    Accessible app = bus_->WaitApp(ui.pid());
    ASSERT_TRUE(app) << ReadFile(dir / "ui.out");
    // The chooser is a window of its own: its buttons, not the page's.
    auto button = [](const Accessible& chooser, const std::string& text) {
      return FindAccessible(chooser, [&](const Accessible& a) {
        return a.Role() == ATSPI_ROLE_PUSH_BUTTON && a.Name().find(text) != std::string::npos;
      });
    };
    Accessible cancel, open;
    ASSERT_TRUE(WaitAccessible([&] {
      for (const Accessible& w : app.Children()) {
        if (w.Role() != ATSPI_ROLE_FILE_CHOOSER && w.Role() != ATSPI_ROLE_DIALOG) continue;
        cancel = button(w, c.cancel);
        open = button(w, c.open);
      }
      return cancel && open;
    })) << ReadFile(dir / "ui.out");
    EXPECT_TRUE(cancel.DoAction(0));
    EXPECT_TRUE(WaitForText(dir / "report.txt", "picked\t{\"ok\":true,\"value\":\"\"}\n")) << ReadFile(dir / "ui.out");
    ui.Signal(SIGTERM);
    EXPECT_EQ(ui.Wait(), 0);
  }
}

// Whether text holds a letter of the Cyrillic block (its UTF-8 lead bytes; no byte of a
// Chinese or Latin letter is one).
bool HasCyrillic(const std::string& text) {
  return std::any_of(text.begin(), text.end(), [](char c) {
    const auto b = static_cast<unsigned char>(c);
    return b >= 0xD0 && b <= 0xD3;
  });
}

// The names under root that hold a Cyrillic letter, one a line.
std::string CyrillicNamesUnder(const Accessible& root, int depth = 14) {
  if (depth == 0) return "";
  std::string out = HasCyrillic(root.Name()) ? root.Name() + "\n" : "";
  for (const Accessible& c : root.Children()) out += CyrillicNamesUnder(c, depth - 1);
  return out;
}

// The box of a failed start speaks the user's language: the settings' when they can be read,
// else the environment's; GTK's button in it too, and no Russian left.
TEST_F(UIGtkTexts, TheStartFailureBoxSpeaksTheUsersLanguage) {
  struct Case {
    std::string name, settings, language_env, title, first, folder, ok;
  };
  for (const Case& c : std::vector<Case>{
           {"settings-zh", R"({"language":"zh-CN"})", "en", "Zandoric — 启动失败", "无法启动 Zandoric。",
            "数据文件夹：", "确定"},
           {"environment-en", "", "en_GB:ru", "Zandoric — start failed", "Zandoric could not start.",
            "Data folder: ", "OK"},
           {"settings-en", R"({"language":"en"})", "zh_CN", "Zandoric — start failed", "Zandoric could not start.",
            "Data folder: ", "OK"},
       }) {
    SCOPED_TRACE(c.name);
    const fs::path dir = x_->root() / ("failed-" + c.name);
    fs::create_directories(dir);
    if (!c.settings.empty()) WriteFile(dir / "ui.json", c.settings);
    WriteFile(dir / "plain.txt", std::string(4096, 'z'));  // no catalogue
    std::vector<std::string> env = ProgramEnv();
    env.push_back("LANGUAGE=" + c.language_env);
    Child ui = x_->Spawn({program, "-db", (dir / "plain.txt").string()}, env, dir / "ui.out");
    Accessible app = bus_->WaitApp(ui.pid());
    ASSERT_TRUE(app) << ReadFile(dir / "ui.out");
    // The box's title is the window's; its accessible is the alert GTK names by its kind.
    EXPECT_TRUE(x_->WaitClient(c.title)) << ReadFile(dir / "ui.out");
    Accessible box, ok;
    ASSERT_TRUE(WaitAccessible([&] {
      box = FindAccessible(
          app, [&](const Accessible& a) { return a.Role() == ATSPI_ROLE_ALERT; }, 2);
      ok = box ? FindAccessible(box, [](const Accessible& a) { return a.Role() == ATSPI_ROLE_PUSH_BUTTON; })
               : Accessible();
      return static_cast<bool>(ok);
    })) << ReadFile(dir / "ui.out");
    EXPECT_NE(ok.Name().find(c.ok), std::string::npos) << ok.Name();
    Accessible text = FindAccessible(box, [&](const Accessible& a) { return a.Name().starts_with(c.first); });
    ASSERT_TRUE(text);
    EXPECT_NE(text.Name().find("\n\n" + c.folder + dir.string()), std::string::npos) << text.Name();
    EXPECT_EQ(CyrillicNamesUnder(box), "");
    EXPECT_TRUE(ok.DoAction(0));
    EXPECT_EQ(ui.Wait(), 1);
  }
}

// A language chosen in the settings dialog reaches what GTK draws without a restart: the
// chooser of a backup file opened after the switch from Russian speaks the new language
// alone, and the project window the program has open retranslates its chrome.
TEST_F(UIGtkTexts, ASwitchOfLanguageReachesGtkAndTheOpenProjectWindow) {
  struct Case {
    std::string lang, cancel, back;
  };
  for (const Case& c : std::vector<Case>{{"en", "Cancel", "Back"}, {"zh-CN", "取消", "返回"}}) {
    SCOPED_TRACE(c.lang);
    const fs::path dir = x_->root() / ("switch-" + c.lang);
    WriteFile(dir / "data" / "ui.json", R"({"language":"ru"})");
    fs::create_directories(dir / "ws" / "Bridge" / "a");
    Child ui = StartWithScript(*x_, program, dir, dir / "data" / "zandoric.db", dir,
                               "const WS = " + JsonCompact(Json((dir / "ws" / "Bridge").string())) +
                                   ";\nconst LANG = " + JsonCompact(Json(c.lang)) + ";\n" + R"JS(
(async () => {
  await pageTest.booted();
  const id = (await call("AddWorkspace", WS)).value.project.id;
  await call("OpenWindow", id);
  const open = await retry(async () => (await call("OpenWindows")).value);
  await cp("window", open[0].pid);
  await cp("before", JSON.stringify(await call("PickBackupFile")));
  // The user's way: the settings dialog, its language list, OK.
  window.__zandoricEmit("menu", "settings");
  const select = await retry(async () => !document.getElementById("settingsDialog").hidden && document.getElementById("setLanguage"));
  select.value = LANG;
  select.dispatchEvent(new Event("change", {bubbles: true}));
  document.getElementById("setOk").click();
  await retry(async () => document.getElementById("settingsDialog").hidden);
  await cp("after", JSON.stringify(await call("PickBackupFile")));
})();
)JS",
                               {}, ProgramEnv());
    Accessible app = bus_->WaitApp(ui.pid());
    ASSERT_TRUE(app) << ReadFile(dir / "ui.out");
    auto chooser = [&](Accessible& cancel, const std::string& text) {
      return WaitAccessible([&] {
        for (const Accessible& w : app.Children()) {
          if (w.Role() != ATSPI_ROLE_FILE_CHOOSER && w.Role() != ATSPI_ROLE_DIALOG) continue;
          cancel = FindAccessible(w, [&](const Accessible& a) {
            return a.Role() == ATSPI_ROLE_PUSH_BUTTON && a.Name().find(text) != std::string::npos;
          });
          if (cancel) return true;
        }
        return false;
      });
    };
    auto windowPid = WaitForText(dir / "report.txt", "window\t");
    ASSERT_TRUE(windowPid) << ReadFile(dir / "ui.out");
    const pid_t pid = std::stoi(windowPid->substr(windowPid->find("window\t") + 7));
    Accessible project = bus_->WaitApp(pid);
    ASSERT_TRUE(project);
    Accessible panel;
    ASSERT_TRUE(WaitAccessible([&] {
      panel = FindAccessible(project, [](const Accessible& a) { return a.Id() == "zandoric-window"; });
      return panel && panel.ChildCount() >= 8 && panel.Child(0).Name() == "Назад";
    }));

    // Before: Russian.
    Accessible cancel;
    ASSERT_TRUE(chooser(cancel, "Отмена")) << ReadFile(dir / "ui.out");
    EXPECT_TRUE(cancel.DoAction(0));
    ASSERT_TRUE(WaitForText(dir / "report.txt", "before\t{\"ok\":true,\"value\":\"\"}\n")) << ReadFile(dir / "ui.out");

    // After: the chooser made after the switch has no Russian text left.
    ASSERT_TRUE(chooser(cancel, c.cancel)) << ReadFile(dir / "ui.out");
    Accessible dialog = cancel;
    while (dialog && dialog.Role() != ATSPI_ROLE_FILE_CHOOSER && dialog.Role() != ATSPI_ROLE_DIALOG) {
      dialog = dialog.Parent();
    }
    ASSERT_TRUE(dialog);
    EXPECT_EQ(CyrillicNamesUnder(dialog), "");
    EXPECT_TRUE(cancel.DoAction(0));
    EXPECT_TRUE(WaitForText(dir / "report.txt", "after\t{\"ok\":true,\"value\":\"\"}\n")) << ReadFile(dir / "ui.out");
    // The project window's chrome.
    EXPECT_TRUE(WaitAccessible([&] { return panel.Child(0).Name() == c.back; })) << panel.Child(0).Name();
    std::string chrome;
    for (int i = 0; i < 8; ++i) chrome += panel.Child(i).Name() + "\n";
    EXPECT_FALSE(HasCyrillic(chrome)) << chrome;
    ui.Signal(SIGTERM);
    EXPECT_EQ(ui.Wait(), 0);
  }
}

}  // namespace
}  // namespace zandoric::uitest

// The page's look in the program's own web view, held against reviewed images: each state's
// screenshot is cut to the window and compared with its image in tests/ui/golden (rewritten
// with ZANDORIC_UPDATE_GOLDENS). The window has a fixed size, the fonts are pinned (DejaVu and
// Noto CJK), the clock is UTC and the data is made by the test.
namespace zandoric::uitest {
namespace {

// After the wired helpers: every call to the program counted while it is under way, so that a
// screenshot waits until none is and no reload of the journal's history is due (a late answer,
// a journal line, would change the picture).
constexpr char kSettled[] = R"JS(
const handler = window.webkit.messageHandlers.zandoric;
const post = handler.postMessage.bind(handler);
let inflight = 0;
handler.postMessage = (m) => { inflight++; return post(m).finally(() => { inflight--; }); };
const frames = (n) => new Promise((r) => { const f = () => (--n ? requestAnimationFrame(f) : r()); requestAnimationFrame(f); });
const settle = async () => {
  for (let i = 0; i < 3; i++) {
    await until("idle", () => inflight === 0 && journalStrip.reloadTimer === null);
    await frames(3);
  }
};
)JS";

class UIPageLookTest : public UIPageWiringTest {
 protected:
  // The session's fonts: DejaVu Sans and Sans Mono, and Noto Sans CJK for Chinese, nothing
  // else (no serif face, so that no family the page names falls back to one).
  std::vector<std::string> PinnedFonts() {
    for (const char* dir : {"/usr/share/fonts/truetype/dejavu", "/usr/share/fonts/opentype/noto"}) {
      EXPECT_TRUE(fs::is_directory(dir)) << dir << ": scripts/setup installs fonts-dejavu-core and fonts-noto-cjk";
    }
    std::string aliases;
    for (const char* generic : {"sans-serif", "serif", "system-ui", "Sans", "Cantarell"}) {
      aliases += std::string("<alias><family>") + generic +
                 "</family><prefer><family>DejaVu Sans</family><family>Noto Sans CJK SC</family></prefer></alias>";
    }
    aliases += "<alias><family>monospace</family><prefer><family>DejaVu Sans Mono</family></prefer></alias>";
    WriteFile(folder / "fonts.conf",
              "<?xml version=\"1.0\"?>\n<!DOCTYPE fontconfig SYSTEM \"fonts.dtd\">\n<fontconfig>"
              "<dir>/usr/share/fonts/truetype/dejavu</dir><dir>/usr/share/fonts/opentype/noto</dir>"
              "<selectfont><rejectfont><glob>*Serif*</glob></rejectfont></selectfont>" +
                  aliases + "<cachedir>" + (folder / "fontcache").string() + "</cachedir></fontconfig>\n");
    return {"FONTCONFIG_FILE=" + (folder / "fonts.conf").string(), "TZ=UTC"};
  }
  // Waits for the page's "ready" while its screenshots come in one by one, and returns the
  // window: the time limit bounds the wait for each next line of the report, not the whole
  // script, whose many screenshots take minutes on a busy machine under a sanitizer.
  platform::x11::WindowID ReadyAfterShots() {
    std::string rep;
    for (size_t seen = 0;; seen = rep.size()) {
      const bool grew = testutil::WaitInFolder(out(), [&] {
        rep = fs::exists(report()) ? ReadFile(report()) : "";
        return rep.size() > seen;
      });
      if (!grew) {
        ADD_FAILURE() << "the page stopped after:\n" << rep << ReadFile(folder / "ui.out");
        return 0;
      }
      if (rep.find("ready\t") != std::string::npos) return Ready();
    }
  }
  // The checkpoint's screenshot of the screen cut to the window's client area.
  fs::path Cut(const std::string& name, platform::x11::WindowID w) {
    auto r = x->windows().WindowRect(w);
    EXPECT_TRUE(r.has_value());
    const fs::path whole = out() / (name + ".png");
    const fs::path cut = out() / "cut" / (name + ".png");
    fs::create_directories(cut.parent_path());
    if (!r) return cut;
    const std::string geometry = std::to_string(r->right - r->left) + "x" + std::to_string(r->bottom - r->top) + "+" +
                                 std::to_string(r->left) + "+" + std::to_string(r->top);
    auto c = testutil::RunProcess({"convert", whole.string(), "-crop", geometry, "+repage", "-strip", "-define",
                                   "png:compression-level=9", cut.string()});
    EXPECT_EQ(c.exit_code, 0) << c.stderr;
    return cut;
  }
  // The number of pixels of a and b that differ by more than fuzz (a share of the colour
  // range) in a channel; -1 when the images cannot be compared (sizes differ, say).
  static long Differing(const fs::path& a, const fs::path& b, const std::string& fuzz) {
    auto r = testutil::RunProcess({"compare", "-metric", "AE", "-fuzz", fuzz, a.string(), b.string(), "null:"});
    if (r.exit_code > 1) return -1;
    try {
      return std::stol(r.stderr);
    } catch (...) {
      return -1;
    }
  }
  // The number of pixels of b more than 6 % off a (in grey) that have such neighbours all
  // around: a band or a patch left behind counts, a single edge drawn a shade differently
  // (antialiasing, an icon's mask placed a fraction of a pixel apart) does not.
  static long Patches(const fs::path& a, const fs::path& b) {
    auto r = testutil::RunProcess({"convert", a.string(), b.string(), "-compose", "difference", "-composite",
                                   "-colorspace", "gray", "-threshold", "6%", "-morphology", "Erode", "Square:1",
                                   "-format", "%[fx:round(mean*w*h)]", "info:"});
    if (r.exit_code != 0) return -1;
    try {
      return std::stol(r.stdout);
    } catch (...) {
      return -1;
    }
  }
  // The cut screenshot held against the reviewed image: a pixel counts as different when a
  // channel is more than 25 % off (antialiasing moves edges by less), and at most 0.2 % of the
  // pixels may differ.
  void CheckGolden(const fs::path& cut) {
    const fs::path dir = ZANDORIC_UI_GOLDEN_DIR;
    const fs::path kept = dir / cut.filename();
    // Kept with 64 colours: a third of the size, each pixel well within the tolerance.
    if (std::getenv("ZANDORIC_UPDATE_GOLDENS") != nullptr) {
      fs::create_directories(dir);
      auto c = testutil::RunProcess({"convert", cut.string(), "+dither", "-colors", "64", "-strip", "-define",
                                     "png:compression-level=9", "PNG8:" + kept.string()});
      EXPECT_EQ(c.exit_code, 0) << c.stderr;
      return;
    }
    ASSERT_TRUE(fs::exists(kept)) << kept;
    auto size = testutil::RunProcess({"identify", "-format", "%w %h", cut.string()});
    long w = 0, h = 0;
    ASSERT_EQ(std::sscanf(size.stdout.c_str(), "%ld %ld", &w, &h), 2) << size.stdout << size.stderr;
    const long differing = Differing(kept, cut, "25%");
    EXPECT_GE(differing, 0) << cut.filename() << ": the image's size is not the reviewed one's";
    EXPECT_LE(differing, w * h / 500) << cut.filename() << ": " << differing << " of " << w * h << " pixels differ";
  }
};

// A popup menu that closes leaves the window as it was before it opened: the screenshot after
// has no patch that differs from the one before (the web view may draw an edge a shade
// differently when it paints a region again; a rim of shadow or a grey band left behind is a
// patch).
TEST_F(UIPageLookTest, AClosedMenuLeavesNoTrace) {
  WriteFile(folder / "data" / "ui.json", R"({"window_width":1000,"window_height":700,"check_updates":false})");
  Child ui = Start(Workspace({"PROJ_A_V1"}) + kSettled + R"JS(
wired(async () => {
  await booted();
  const added = await pageOps.addWorkspace(WS);
  await selectProject(added.project.id);
  if (document.activeElement) document.activeElement.blur();
  await settle();
  await shot("before");
  await frames(30);
  await shot("before2");
  for (const id of ["statusButton", "journalMenu"]) {
    document.getElementById(id).click();
    await until("popup", () => document.querySelector(".popup"));
    await settle();
    await shot("open-" + id);
    await frames(2);
    document.getElementById("board").click();
    await until("closed", () => !document.querySelector(".popup"));
    await settle();
    await shot("after-" + id);
  }
});
)JS",
                   {}, PinnedFonts());
  const auto w = Ready();
  ASSERT_EQ(Failed(), "");
  const fs::path before = Cut("before", w);
  // Left alone, the window stays as it is.
  EXPECT_EQ(Differing(before, Cut("before2", w), "0%"), 0);
  for (const std::string id : {"statusButton", "journalMenu"}) {
    SCOPED_TRACE(id);
    EXPECT_GT(Differing(before, Cut("open-" + id, w), "20%"), 0) << "the menu did not show";
    EXPECT_EQ(Patches(before, Cut("after-" + id, w)), 0);
  }
  KeepShots(out() / "cut", "trace");
  ui.Signal(SIGTERM);
  EXPECT_EQ(ui.Wait(), 0);
}

// The page's tooltip in the program's window: the pointer resting on a button shows it inside
// the window, a key hides it, and once the pointer has moved away the window is as it was.
TEST_F(UIPageLookTest, ATooltipShowsInsideAndGoesWithAKey) {
  WriteFile(folder / "data" / "ui.json", R"({"window_width":900,"window_height":600,"check_updates":false})");
  Child ui = Start(Workspace({"PROJ_A_V1"}) + kSettled + R"JS(
let at = [-1, -1];
document.addEventListener("pointermove", (e) => { at = [e.clientX, e.clientY]; }, true);
const near = (p) => Math.abs(at[0] - p[0]) <= 1 && Math.abs(at[1] - p[1]) <= 1;
const tip = () => document.getElementById("pageTip");
// The web view's overlay scroll bars show for a while after each move of the pointer: they are
// left out, so that the screenshots compare what the page draws.
document.styleSheets[0].insertRule("::-webkit-scrollbar { display: none; }", 0);
wired(async () => {
  await booted();
  const added = await pageOps.addWorkspace(WS);
  await selectProject(added.project.id);
  if (document.activeElement) document.activeElement.blur();
  // A place on the board with nothing under it to hover.
  const b = document.getElementById("board").getBoundingClientRect();
  const park = [Math.round(b.right - 40), Math.round(b.bottom - 20)];
  await cp("park", park.join(" ") + " " + innerHeight);
  await until("parked", () => near(park));
  await settle();
  await shot("tip-before");
  const r = document.getElementById("addFolderButton").getBoundingClientRect();
  const over = [Math.round(r.left + r.width / 2), Math.round(r.top + r.height / 2)];
  await cp("hover", over.join(" "));
  await until("tip", () => tip() && !tip().hidden);
  const t = tip().getBoundingClientRect();
  await shot("tip-up");
  await cp("placed", [tip().textContent, t.left >= 4 && t.top >= 4 && t.right <= innerWidth - 4 && t.bottom <= innerHeight - 4].join("|"));
  await until("hidden", () => tip().hidden);
  await cp("gone", "");
  await until("parked again", () => near(park));
  await settle();
  await shot("tip-after");
});
)JS",
                   {}, PinnedFonts());
  ASSERT_TRUE(WaitForText(report(), "park\t")) << ReadFile(folder / "ui.out");
  const auto w = x->WaitClient(kTitle);
  ASSERT_TRUE(w);
  auto rect = x->windows().WindowRect(*w);
  ASSERT_TRUE(rect.has_value());
  // Page points to the screen: the web view fills the window below its menu bar.
  long px = 0, py = 0, inner = 0;
  const std::string rep = ReadFile(report());
  ASSERT_EQ(std::sscanf(rep.substr(rep.find("park\t") + 5).c_str(), "%ld %ld %ld", &px, &py, &inner), 3) << rep;
  const long top = rect->bottom - inner;
  auto move = [&](long x0, long y0) {
    return x->Xdotool({"mousemove", std::to_string(rect->left + x0), std::to_string(top + y0)});
  };
  ASSERT_EQ(move(px, py), 0);
  ASSERT_TRUE(WaitForText(report(), "hover\t")) << ReadFile(report());
  long hx = 0, hy = 0;
  const std::string rep2 = ReadFile(report());
  ASSERT_EQ(std::sscanf(rep2.substr(rep2.find("hover\t") + 6).c_str(), "%ld %ld", &hx, &hy), 2) << rep2;
  ASSERT_EQ(move(hx, hy), 0);
  ASSERT_TRUE(WaitForText(report(), "placed\t")) << ReadFile(report());
  EXPECT_NE(
      ReadFile(report()).find("placed\tДобавить рабочую папку: выбрать в диалоге или перетащить папку в окно|true\n"),
      std::string::npos)
      << ReadFile(report());
  Key(*w, "shift");
  ASSERT_TRUE(WaitForText(report(), "gone\t")) << ReadFile(report());
  ASSERT_EQ(move(px, py), 0);
  Ready();
  ASSERT_EQ(Failed(), "");
  const fs::path before = Cut("tip-before", *w);
  EXPECT_GT(Differing(before, Cut("tip-up", *w), "20%"), 0) << "the tip did not show";
  EXPECT_EQ(Patches(before, Cut("tip-after", *w)), 0);
  KeepShots(out() / "cut", "tip");
  ui.Signal(SIGTERM);
  EXPECT_EQ(ui.Wait(), 0);
}

// The page drawn in each language: the board with the details panel on each tab, each dialog
// card and the about screen, each held against its reviewed image. What differs from run to
// run is put to fixed texts before each screenshot: the case's folder, the host's name and the
// system's description.
TEST_F(UIPageLookTest, TheBoardTabsAndDialogsLookAsReviewed) {
  char host[256] = {};
  ASSERT_EQ(::gethostname(host, sizeof host - 1), 0);
  const std::vector<std::string> tabs = {"folders", "archive", "trash", "delivery", "queue", "storages", "reports"};
  const std::vector<std::string> dialogs = {"confirm", "settings", "sessions", "attention", "update", "about"};
  for (const std::string lang : {"ru", "en", "zh-CN"}) {
    SCOPED_TRACE(lang);
    fs::remove_all(folder / "data");
    WriteFile(folder / "data" / "ui.json",
              R"({"window_width":900,"window_height":600,"check_updates":false,"language":")" + lang + "\"}");
    fs::remove(report());
    fs::remove_all(folder / "Work");
    Child ui = Start(Workspace({"PROJ_A_V1"}) + kSettled + "const ROOT = \"" + folder.string() +
                         "\";\nconst HOST = \"" + host + "\";\nconst LANG = \"" + lang + "\";\n" + R"JS(
const scrub = () => {
  const fix = (t) => t.split(ROOT).join("/data");
  const w = document.createTreeWalker(document.body, NodeFilter.SHOW_TEXT);
  for (let n = w.nextNode(); n; n = w.nextNode()) { const t = fix(n.textContent); if (t !== n.textContent) n.textContent = t; }
  for (const el of document.querySelectorAll("input")) {
    if (el.value) el.value = fix(el.value).split(HOST).join("host");
    if (el.placeholder) el.placeholder = el.placeholder.split(HOST).join("host");
  }
  const m = document.getElementById("footerMachine");
  m.textContent = m.textContent.split(HOST).join("host");
  const about = document.querySelectorAll("#aboutDialog dd");
  if (about.length > 4) { about[3].textContent = "host"; about[4].textContent = "Linux"; }
};
const look = async (name) => {
  await settle();
  if (document.activeElement && document.activeElement.matches("input, textarea")) document.activeElement.blur();
  scrub();
  await shot(LANG + "-" + name);
};
wired(async () => {
  await booted();
  const added = await pageOps.addWorkspace(WS);
  await selectProject(added.project.id);
  for (const tab of ["folders", "archive", "trash", "delivery", "queue", "storages", "reports"]) {
    showDetailsTab(tab);
    await look("tab-" + tab);
  }
  showDetailsTab("folders");
  document.getElementById("deleteProjectButton").click();
  await until("confirm", () => !document.getElementById("appDialog").hidden);
  await look("dialog-confirm");
  document.getElementById("appDialogCancel").click();
  openSettingsDialog();
  await look("dialog-settings");
  closeSettingsDialog();
  await openSessionsDialog();
  await look("dialog-sessions");
  closeSessionsDialog();
  await openAttention();
  await look("dialog-attention");
  closeAttention();
  updateState.info = { current: "1.0.76", version: "1.0.77", notes: "", mandatory: false };
  openUpdateDialog();
  await look("dialog-update");
  closeUpdateDialog();
  await openAboutDialog();
  await look("dialog-about");
  document.getElementById("aboutClose").click();
});
)JS",
                     {}, PinnedFonts());
    const auto w = ReadyAfterShots();
    ASSERT_NE(w, 0u);
    ASSERT_EQ(Failed(), "");
    for (const auto& t : tabs) CheckGolden(Cut(lang + "-tab-" + t, w));
    for (const auto& d : dialogs) CheckGolden(Cut(lang + "-dialog-" + d, w));
    ui.Signal(SIGTERM);
    EXPECT_EQ(ui.Wait(), 0);
  }
  KeepShots(out() / "cut", "look");
}

}  // namespace
}  // namespace zandoric::uitest
