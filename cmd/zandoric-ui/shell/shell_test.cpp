/*
 * Tests the shell behind the desktop window: opening the catalogue and journal, counting and
 * cancelling work, closing, settings, menus, logging, and the JSON calls the page makes. UITest
 * opens a real Shell in a temporary folder but does not start it; a test calls Start() when it
 * needs the fake host, or holds it back to see what is refused before startup. Calls go in
 * directly or through CallMethod, and results are read from the returned envelope, from what the
 * fake host recorded, or from files on disk. The default logger and the debug level are shared by
 * the process, so a test that changes them puts them back.
 */
#include "cmd/zandoric-ui/shell/shell.h"
#include "cmd/zandoric-ui/shell/journal.h"

#include <gtest/gtest.h>

#include <thread>

#include "base/json.h"
#include "cmd/zandoric-ui/shell/fakes_test.h"
#include "cmd/zandoric-ui/shell/menu.h"
#include "cmd/zandoric-ui/shell/placement.h"
#include "testing/testutil.h"

namespace zandoric::ui {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testutil::ReadFile;
using testutil::TempDir;
using testutil::WriteFile;

// Members are destroyed in reverse order of declaration: the shell goes first, while the host and
// windows it was given by pointer still exist, and the temporary folder goes last. Keep ui at the
// end and dir at the start.
class UITest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The data folder does not exist yet, so Open has to create it. The second value is the
    // machine's id, the third the version.
    auto u = Shell::Open(Context::Background(), {dir / "data" / "zandoric.db", "bench-7", "1.0.76"});
    ASSERT_TRUE(u) << u.error().Text();
    ui = std::move(*u);
  }
  // Kept out of SetUp so that a test can look at the shell before it has a host, or change its
  // clock or settings file first.
  void Start() { ui->startup(Context::Background(), &host, &windows); }

  TempDir dir;
  FakeHost host;
  FakeWindows windows;
  std::unique_ptr<Shell> ui;
};

TEST_F(UITest, OpensCatalogueEnvironmentAndJournal) {
  EXPECT_EQ(ui->machine(), "bench-7");
  EXPECT_FALSE(ui->machineName().empty());
  ASSERT_NE(ui->journal().session(), nullptr);
  EXPECT_EQ(ui->journal().session()->Header().Process, "ui");
  EXPECT_EQ(ui->journal().session()->Header().Version, "1.0.76");
  // The core must write to the same session object as the shell, or one run would leave two
  // journals; the file count below checks the same on disk.
  EXPECT_EQ(ui->core()->App().Core().Journal, ui->journal().session());
  EXPECT_EQ(ui->settingsPath(), dir / "data" / "ui.json");
  Json info = ui->Info();
  EXPECT_EQ(info["db"], (dir / "data" / "zandoric.db").string());
  EXPECT_EQ(info["machine"], ui->machineName());
  ASSERT_TRUE(ui->Close());
  size_t files = 0;
  // The comparison adds 1 for a .jsonl file and 0 for another name.
  for (const auto& e : fs::directory_iterator(dir / "data" / "journal")) files += e.path().extension() == ".jsonl";
  EXPECT_EQ(files, 1u);
}

TEST(NewUITest, UnopenableCatalogueFailsAndLeavesTheFile) {
  TempDir dir;
  // 4096 bytes of 'x' are no SQLite header, so the open fails. The file must come through byte for
  // byte: a refused file is not overwritten with a new catalogue.
  WriteFile(dir / "notdb", std::string(4096, 'x'));
  auto u = Shell::Open(Context::Background(), {dir / "notdb", "m", "dev"});
  ASSERT_FALSE(u);
  EXPECT_EQ(ReadFile(dir / "notdb"), std::string(4096, 'x'));
  // Here the parent of the database path is a regular file, so making the folder fails before any
  // database is opened, and the error names that step.
  auto below = Shell::Open(Context::Background(), {dir / "notdb" / "zandoric.db", "m", "dev"});
  ASSERT_FALSE(below);
  EXPECT_TRUE(below.error().Text().starts_with("create db dir: ")) << below.error().Text();
}

TEST_F(UITest, WorkBeforeStartupAndTheShellRefusal) {
  auto st = ui->needShell();
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().Text(), "UI ещё не готова");
  // A context for an operation does not need the host: it already carries its deadline before
  // startup and ends as soon as cancel is called.
  auto [ctx, cancel] = ui->opContext(30s);
  EXPECT_FALSE(ctx.Done());
  EXPECT_TRUE(ctx.Deadline().has_value());
  cancel();
  EXPECT_TRUE(ctx.Done());
  // With no host yet, a language change and a menu event are dropped silently and not queued,
  // which is why both lists stay empty.
  ui->SetMenuLanguage("en");
  ui->emitMenu("about");
  EXPECT_TRUE(host.menus.empty());
  EXPECT_TRUE(host.events.empty());
  Json env = CallMethod(*ui, "OpenLog", nlohmann::json::array());
  EXPECT_EQ(env["error"], "UI ещё не готова");
  Start();
  EXPECT_TRUE(ui->needShell());
  EXPECT_TRUE(ui->eventsEnabled());
}

TEST_F(UITest, CancelableWorkCancelsEveryRunningOperation) {
  auto [first, release_first] = ui->beginCancelableWork(1800s);
  auto [second, release_second] = ui->beginCancelableWork(1800s);
  auto release_plain = ui->beginWork();
  // Cancelable work counts as busy too: two cancelable operations and one plain make 3 busy, of
  // which 2 can be cancelled.
  EXPECT_EQ(ui->busyOps(), 3);
  EXPECT_EQ(ui->cancelableOps(), 2u);
  ui->cancelActiveOperation();
  // An archive and a restore that overlap both stop: the older one is not left writing.
  EXPECT_TRUE(first.Done());
  EXPECT_TRUE(second.Done());
  release_first();
  EXPECT_EQ(ui->cancelableOps(), 1u);  // only its own action went
  release_first();                     // twice is once
  // Of the 3 operations one has been released. Had the second release_first() counted again, this
  // would read 1 and a close could go on under running work.
  EXPECT_EQ(ui->busyOps(), 2);
  release_second();
  release_plain();
  EXPECT_EQ(ui->cancelableOps(), 0u);
  EXPECT_EQ(ui->busyOps(), 0);

  auto [third, release_third] = ui->beginCancelableWork(1800s);
  auto [fourth, release_fourth] = ui->beginCancelableWork(1800s);
  release_third();
  // Releasing ends the operation's own context even when nobody cancelled it, and leaves the other
  // one running.
  EXPECT_TRUE(third.Done());
  EXPECT_FALSE(fourth.Done());
  // The older entry was removed before this call, so the cancel must still find the younger one by
  // itself.
  ui->cancelActiveOperation();
  EXPECT_TRUE(fourth.Done());
  release_fourth();
}

// Eight threads register, cancel and release 200 times each, so the counters and the cancel list
// are changed from several threads at once. One lost or doubled update leaves a count other than
// zero at the end.
TEST_F(UITest, WorkFromManyTasks) {
  std::vector<std::thread> tasks;
  for (int t = 0; t < 8; ++t) {
    tasks.emplace_back([&] {
      for (int i = 0; i < 200; ++i) {
        auto [ctx, release] = ui->beginCancelableWork(1800s);
        auto plain = ui->beginWork();
        if (i % 7 == 0) ui->cancelActiveOperation();
        plain();
        release();
        // Holds on each pass, whether this thread's cancel, another thread's cancel or the release
        // itself ended the context.
        EXPECT_TRUE(ctx.Done());
      }
    });
  }
  for (auto& t : tasks) t.join();
  EXPECT_EQ(ui->busyOps(), 0);
  EXPECT_EQ(ui->cancelableOps(), 0u);
}

// Two writers change different parts of one file: the page its language and alias, the other the
// window bounds. Each has to read, merge and write without the other coming between, or a write
// would put back stale values of the other part.
TEST_F(UITest, OverlappingSettingsWritersLoseNothing) {
  Start();
  host.bounds = {33, 44, 1000, 600};
  std::thread page([&] {
    for (int i = 0; i < 30; ++i) {
      UISettings s;
      s.language = "en";
      s.machine_alias = "bench-" + std::to_string(i);
      EXPECT_TRUE(ui->SaveSettings(s));
    }
  });
  std::thread bounds([&] {
    for (int i = 0; i < 30; ++i) EXPECT_TRUE(saveWindowBounds(host, ui->settingsPath()));
  });
  page.join();
  bounds.join();
  auto s = loadUISettings(ui->settingsPath());
  ASSERT_TRUE(s) << s.error().Text();
  EXPECT_EQ(s->language, "en");
  // The page thread writes its aliases in order, so the last one, bench-29, must remain however
  // the two threads interleave.
  EXPECT_EQ(s->machine_alias, "bench-29");
  EXPECT_EQ(s->window_x, 33);
  EXPECT_EQ(s->window_width, 1000);
}

TEST_F(UITest, ApproveCloseBusyWaitsAtMostFiveSecondsOnTheClock) {
  // Both clock functions hold the shared pointer by value, so they see one time even after the
  // shell has copied them. Sleeping just moves that time on, and the five seconds pass without
  // real waiting.
  auto now = std::make_shared<std::chrono::steady_clock::time_point>(std::chrono::steady_clock::now());
  int sleeps = 0;
  Shell::Clock clock;
  clock.now = [now] { return *now; };
  clock.sleep = [now, &sleeps](std::chrono::milliseconds d) {
    *now += d;
    ++sleeps;
  };
  ui->SetClockForTest(clock);
  Start();

  // Nothing running: quits at once.
  ui->ApproveCloseBusy();
  EXPECT_EQ(sleeps, 0);
  EXPECT_EQ(host.quits, 1);
  EXPECT_TRUE(ui->closeApproved());

  // A long operation that cannot be cancelled: 5 s of 50 ms checks, then quit anyway.
  auto release = ui->beginWork();
  ui->ApproveCloseBusy();
  // 5000 ms in steps of 50 ms gives 100 sleeps. The first call added none, so the total is this
  // call's alone.
  EXPECT_EQ(sleeps, 100);
  EXPECT_EQ(host.quits, 2);
  EXPECT_FALSE(ui->beforeClose());  // approved: the close goes on though work runs
  release();
}

TEST_F(UITest, BeforeCloseHoldsWhileBusy) {
  Start();
  auto release = ui->beginWork();
  // True means the close is held back. The page is told through one event, whose payload is an
  // array with the message as its only item.
  EXPECT_TRUE(ui->beforeClose());
  ASSERT_EQ(host.events.size(), 1u);
  EXPECT_EQ(host.events[0].first, "close-busy");
  EXPECT_EQ(host.events[0].second, Json::array({"Зандор: выполняется операция"}));
  release();
  EXPECT_FALSE(ui->beforeClose());
}

TEST_F(UITest, TimingLinesOnlyWithDebugLogs) {
  auto file = Logger::OpenFile(dir / "t.log");
  ASSERT_TRUE(file);
  const Logger before = DefaultLogger();
  // Ties the file logger to the process-wide level, so that applyDebugLogs switches this logger on
  // and off while it is in use.
  SetDefaultLogger(file->WithLevelVar(LogLevelVar()));
  auto start = std::chrono::steady_clock::now();
  ui->logUITiming("ListProjects", start);
  applyDebugLogs(true);
  // The start is moved 1500 ms into the past, so the logged duration is 1500 or slightly more. The
  // check below matches only the leading "15", which leaves room up to 1599 ms.
  ui->logUITiming("domReady", start - 1500ms);
  ui->Trace("строка\nвторая");
  applyDebugLogs(false);
  // The default logger is put back before the file closes, so that later log lines do not go to a
  // closed file.
  SetDefaultLogger(before);
  ASSERT_TRUE(file->Close());
  const std::string log = ReadFile(dir / "t.log");
  EXPECT_EQ(log.find("ListProjects"), std::string::npos);
  EXPECT_NE(log.find("msg=\"ui timing\" op=domReady duration_ms=15"), std::string::npos) << log;
  // The raw string holds a backslash and an n: the line break in the message is escaped, and the
  // trace stays one line in the log.
  EXPECT_NE(log.find(R"(msg="frontend trace" message="строка\nвторая")"), std::string::npos) << log;
}

// A failed call leaves its method and cause in the log, which the page's generic words send
// the user to.
TEST_F(UITest, AFailedCallIsLoggedWithItsCause) {
  auto file = Logger::OpenFile(dir / "t.log");
  ASSERT_TRUE(file);
  const Logger before = DefaultLogger();
  SetDefaultLogger(*file);
  // The braces build an array with one argument, the object {"language": "de"}. It decodes well
  // and is refused by the settings check, so the logged cause is the method's own error.
  EXPECT_EQ(CallMethod(*ui, "SaveSettings", nlohmann::json::array({{{"language", "de"}}}))["ok"], false);
  EXPECT_EQ(CallMethod(*ui, "Nope", nlohmann::json::array())["ok"], false);
  EXPECT_EQ(CallMethod(*ui, "AppVersion", nlohmann::json::array())["ok"], true);
  SetDefaultLogger(before);
  ASSERT_TRUE(file->Close());
  const std::string log = ReadFile(dir / "t.log");
  EXPECT_NE(
      log.find(R"(msg="bridge call failed" method=SaveSettings error="settings: неизвестный язык интерфейса \"de\"")"),
      std::string::npos)
      << log;
  EXPECT_NE(log.find(R"(msg="bridge call failed" method=Nope)"), std::string::npos) << log;
  // A call that succeeds leaves no line, otherwise the failures would be hard to find among them.
  EXPECT_EQ(log.find("AppVersion"), std::string::npos) << log;
}

TEST_F(UITest, MethodTableEnvelopes) {
  EXPECT_EQ(CallMethod(*ui, "AppVersion", nlohmann::json::array()), (Json{{"ok", true}, {"value", "1.0.76"}}));
  EXPECT_EQ(CallMethod(*ui, "Nope", nlohmann::json::array()),
            (Json{{"ok", false}, {"error", "неизвестный метод \"Nope\""}}));
  EXPECT_EQ(CallMethod(*ui, "Trace", nlohmann::json::array({1})),
            (Json{{"ok", false}, {"error", "неверные аргументы Trace: аргумент 1: ожидается текст"}}));
  // A wrong type and a wrong value fail at different stages: 5 is no text and is refused while
  // decoding, with the arguments prefix, while "de" decodes and is refused by SaveSettings itself.
  Json bad = CallMethod(*ui, "SaveSettings", nlohmann::json::array({{{"language", 5}}}));
  EXPECT_EQ(bad["ok"], false);
  EXPECT_TRUE(bad["error"].get<std::string>().starts_with("неверные аргументы SaveSettings: json: language"))
      << bad.dump();
  Json invalid = CallMethod(*ui, "SaveSettings", nlohmann::json::array({{{"language", "de"}}}));
  EXPECT_EQ(invalid["error"], "settings: неизвестный язык интерфейса \"de\"");
  Json loaded = CallMethod(*ui, "LoadSettings", nlohmann::json::array());
  // Neither refused save reached the file, so loading still gives the default language.
  EXPECT_EQ(loaded["value"]["language"], "ru");
  EXPECT_EQ(CallMethod(*ui, "Info", nlohmann::json::array())["value"]["machine"], ui->machineName());
}

// The shell's rows decode as every row does: the count exactly, each value by its type, a
// null list or record read as empty; a refusal calls nothing.
TEST_F(UITest, ShellRowsTakeTheTablesOneArgumentRule) {
  using nlohmann::json;
  struct Case {
    const char* method;
    json args;
    const char* error;
  };
  // Covers too many and too few arguments, a wrong type at a given position (counted from 1), and
  // a list whose item has the wrong type. The last row shows that null is not taken for text,
  // though it is for a list.
  const Case cases[] = {
      {"Trace", json::array({"a", "b"}), "неверные аргументы Trace: ожидается аргументов: 1, получено: 2"},
      {"AppVersion", json::array({1}), "неверные аргументы AppVersion: ожидается аргументов: 0, получено: 1"},
      {"SaveSettings", json::array({{{"language", "en"}}, 1}),
       "неверные аргументы SaveSettings: ожидается аргументов: 1, получено: 2"},
      {"SaveSettings", json::array({"en"}), "неверные аргументы SaveSettings: аргумент 1: ожидается объект"},
      {"SetSessionPinned", json::array({"s", "yes"}),
       "неверные аргументы SetSessionPinned: аргумент 2: ожидается логическое значение"},
      {"SaveJournal", json::array({"day", false, 5}), "неверные аргументы SaveJournal: аргумент 3: ожидается список"},
      {"SaveJournal", json::array({"day", false, json::array({1})}),
       "неверные аргументы SaveJournal: запись журнала не объект"},
      {"SaveReportHTML", json::array(), "неверные аргументы SaveReportHTML: ожидается аргументов: 1, получено: 0"},
      {"Report", json::array({"p", nullptr}), "неверные аргументы Report: аргумент 2: ожидается текст"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.method);
    EXPECT_EQ(CallMethod(*ui, c.method, c.args), (Json{{"ok", false}, {"error", c.error}}));
  }
  // The refused SaveSettings rows carried "en", so "ru" here shows that none of them was carried
  // out.
  EXPECT_EQ(CallMethod(*ui, "LoadSettings", json::array())["value"]["language"], "ru");
  // A null list of entries is none; the call goes on to the journal, which is not ready yet.
  EXPECT_EQ(CallMethod(*ui, "SaveJournal", json::array({"day", false, nullptr})),
            (Json{{"ok", false}, {"error", "UI ещё не готова"}}));
}

// The page's message text: a lone surrogate, which JSON.stringify writes as its escape, is a
// parse error of the request, not an unknown method "".
TEST(BridgeRequestTest, AMessageThatDoesNotParseIsAnsweredAsSuch) {
  auto ok = ParseBridgeRequest(R"({"method":"Trace","args":["x"]})");
  ASSERT_TRUE(ok) << ok.error().Text();
  EXPECT_EQ(ok->method, "Trace");
  EXPECT_EQ(ok->args, nlohmann::json::array({"x"}));
  // In turn: a high surrogate alone, a low one alone, a high one followed by an ordinary
  // character, and text cut off after its first brace.
  for (const char* text : {R"({"method":"Trace","args":["\ud800"]})", R"({"method":"\udc00x","args":[]})",
                           R"({"method":"Trace","args":["a\ud800\u0041"]})", "{"}) {
    auto bad = ParseBridgeRequest(text);
    ASSERT_FALSE(bad) << text;
    EXPECT_TRUE(bad.error().Text().starts_with("неверный запрос: ")) << bad.error().Text();
  }
  // A well-formed pair and other shapes as before.
  auto pair = ParseBridgeRequest(R"({"method":"Trace","args":["\ud83d\ude00"]})");
  ASSERT_TRUE(pair);
  // The pair d83d, de00 is U+1F600: (0x3D << 10) + 0x200 + 0x10000. In UTF-8 that is the four
  // bytes F0 9F 98 80.
  EXPECT_EQ(pair->args[0], "\xF0\x9F\x98\x80");
  // Valid JSON of the wrong shape is no parse error. The method reads as empty and the arguments
  // as an empty array.
  for (const char* text : {"null", "[1]", R"({"method":5})", R"({"args":null})"}) {
    auto other = ParseBridgeRequest(text);
    ASSERT_TRUE(other) << text;
    EXPECT_EQ(other->method, "") << text;
    EXPECT_EQ(other->args, nlohmann::json::array()) << text;
  }
}

TEST_F(UITest, SaveSettingsKeepsTheStoredBounds) {
  WriteFile(ui->settingsPath(), R"({"window_x":5,"window_y":6,"window_width":1000,"window_height":600})");
  UISettings page;
  page.language = "en";
  // The page's sizes differ from the stored ones, so the checks below can tell which were kept.
  // The stored bounds win, as the page does not own them.
  page.window_width = 2000;
  page.window_height = 1500;
  ASSERT_TRUE(ui->SaveSettings(page));
  auto s = loadUISettings(ui->settingsPath());
  ASSERT_TRUE(s);
  EXPECT_EQ(s->language, "en");
  EXPECT_EQ(s->window_width, 1000);
  EXPECT_EQ(s->window_x, 5);
  EXPECT_EQ(ui->dialogText().folder_picker, "Choose folder");

  WriteFile(ui->settingsPath(), "{broken");
  // Settings that cannot be read give the Russian texts and no error, although English was saved a
  // moment before.
  EXPECT_EQ(ui->dialogText().folder_picker, "Выберите папку");
  ASSERT_TRUE(ui->SaveSettings(page));  // unreadable stored file: the page's values
  EXPECT_EQ(loadUISettings(ui->settingsPath())->window_width, 2000);
}

TEST_F(UITest, MenuEventsAndLanguages) {
  Start();
  auto menu = ui->buildAppMenu("ru");
  ASSERT_EQ(menu.size(), 6u);
  EXPECT_EQ(menu[0].label, "Файл");
  EXPECT_EQ(menu[0].items[0].label, "Добавить папку…");
  EXPECT_EQ(menu[0].items[0].accel, "o");
  EXPECT_EQ(menu[0].items[1].accel, ",");
  EXPECT_TRUE(menu[0].items[2].separator);
  EXPECT_EQ(menu[0].items[3].accel, "q");
  menu[0].items[0].on_click();
  ASSERT_EQ(host.events.size(), 1u);
  EXPECT_EQ(host.events[0], (std::pair<std::string, Json>{"menu", "add-folder"}));
  // Quit goes straight to the host and is not sent to the page, so the event count stays at one
  // below.
  menu[0].items[3].on_click();
  EXPECT_EQ(host.quits, 1);
  menu[5].items[0].on_click();  // a guide: no event
  EXPECT_EQ(host.events.size(), 1u);

  ui->SetMenuLanguage("zh-CN");
  ASSERT_EQ(host.menus.size(), 6u);
  EXPECT_EQ(host.menus[5].items[6].label, "关于 Zandoric");
  // An unknown or empty language falls back to Russian. The menu was Chinese before, so the label
  // shows that it was replaced and not just left alone.
  for (const char* lang : {"de", ""}) {
    ui->SetMenuLanguage(lang);
    EXPECT_EQ(host.menus[0].label, "Файл");
  }
  // Menu texts are found by position, so a text inserted before this one moves the index.
  EXPECT_EQ(menuTextFor("en")[23], "About Zandoric");
}

TEST(TitleTest, Versions) {
  EXPECT_EQ(MainWindowTitle(""), "Zandoric dev");
  EXPECT_EQ(MainWindowTitle("dev"), "Zandoric dev");
  EXPECT_EQ(MainWindowTitle("1.0.76"), "Zandoric 1.0.76");
}

TEST(FileURITest, EscapesEverythingButPlainBytes) {
  // Slashes, letters and the dot stay. The space becomes %20, the percent sign %25, and a Cyrillic
  // letter is escaped byte by byte: ж is D0 B6 in UTF-8 and gives %D0%B6.
  EXPECT_EQ(FileURI("/tmp/a b/журнал%.log"), "file:///tmp/a%20b/%D0%B6%D1%83%D1%80%D0%BD%D0%B0%D0%BB%25.log");
}

TEST_F(UITest, ShutdownSavesBoundsAndClosesTheCatalogue) {
  Start();
  host.bounds = {40, 50, 1200, 700};
  // The bounds are asked of the host and written while closing. The core object can still be
  // reached afterwards, but its catalogue is closed and a query returns an error.
  ui->shutdown();
  auto s = loadUISettings(ui->settingsPath());
  ASSERT_TRUE(s);
  EXPECT_EQ(s->window_x, 40);
  EXPECT_EQ(s->window_height, 700);
  auto after = ui->core()->App().Projects().ListProjects(Context::Background());
  EXPECT_FALSE(after);
}

}  // namespace
}  // namespace zandoric::ui
