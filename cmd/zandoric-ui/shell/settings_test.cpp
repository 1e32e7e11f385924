/*
 * Checks how ui.json is loaded, validated and saved, how the start language is chosen, and how the
 * debug-log switch behaves. Each test works in its own temporary directory, so no file passes from
 * one to another. Tests that replace process-wide state (the umask, the rename hook, the default
 * logger) put it back once the calls under test are done. The save tests look at what is left
 * under the real name and also for ".ui-" temporaries beside it. Several cases compare error
 * texts, so changing a message means changing the tables here.
 */
#include "cmd/zandoric-ui/shell/settings.h"

#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <map>

#include <gtest/gtest.h>

#include "base/json.h"
#include "platform/fs.h"
#include "testing/testutil.h"

namespace zandoric::ui {
namespace {

namespace fs = std::filesystem;
using testutil::ReadFile;
using testutil::TempDir;
using testutil::WriteFile;

// Finds leftovers of a save by their name prefix; an empty result means the temporary was renamed
// or removed. The search does not descend, so callers pass the very folder that holds the settings
// file.
std::vector<std::string> TempNames(const fs::path& dir) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(dir))
    if (e.path().filename().string().starts_with(".ui-")) out.push_back(e.path().filename().string());
  return out;
}

TEST(SettingsTest, MissingFileIsTheDefaultRecord) {
  TempDir d;
  auto s = loadUISettings(d / "ui.json");
  ASSERT_TRUE(s) << s.error().Text();
  EXPECT_TRUE(s->check_updates);
  EXPECT_FALSE(s->auto_backup_enabled);
  EXPECT_EQ(s->language, "ru");
  EXPECT_EQ(s->default_level, "normal");
  EXPECT_EQ(s->journal_days, 30);
  // An absent file loads successfully as defaults, and loading must not create it.
  EXPECT_FALSE(fs::exists(d / "ui.json"));
}

// The box of a failed start speaks the settings' language when the file is there and loads,
// else the environment's as gettext reads it, else Russian.
TEST(SettingsTest, StartLanguageFromTheSettingsElseTheEnvironment) {
  TempDir d;
  struct Case {
    std::string settings;  // none when empty
    std::map<std::string, std::string> env;
    std::string want;
  };
  // A file that loads wins even when it names no language, hence "ru" for {} despite an English
  // LANG; a broken file or the unsupported "fr" falls through to the environment. There LC_ALL
  // beats LANG, and so does LC_MESSAGES. LANGUAGE is a list tried first: in "de:zh_TW:en" de is
  // skipped and zh_TW gives zh-CN. A locale of plain C switches LANGUAGE off, while C.UTF-8 does
  // not. "english" does not count as "en".
  for (const Case& c : std::vector<Case>{
           {R"({"language":"zh-CN"})", {{"LANG", "en_US.UTF-8"}}, "zh-CN"},
           {R"({})", {{"LANG", "en_US.UTF-8"}}, "ru"},
           {"", {{"LANG", "en_US.UTF-8"}}, "en"},
           {"{broken", {{"LANG", "zh_CN.UTF-8"}}, "zh-CN"},
           {R"({"language":"fr"})", {{"LC_ALL", "en_GB.UTF-8"}}, "en"},
           {"", {{"LANGUAGE", "de:zh_TW:en"}, {"LANG", "ru_RU.UTF-8"}}, "zh-CN"},
           {"", {{"LANGUAGE", "de:fr"}, {"LANG", "en_US.UTF-8"}}, "en"},
           {"", {{"LANGUAGE", "en"}, {"LC_ALL", "C"}, {"LANG", "zh_CN.UTF-8"}}, "ru"},
           {"", {{"LANGUAGE", "en"}, {"LC_ALL", "C.UTF-8"}}, "en"},
           {"", {{"LC_MESSAGES", "zh_CN"}, {"LANG", "en_US.UTF-8"}}, "zh-CN"},
           {"", {{"LC_ALL", "ru_RU.UTF-8"}, {"LANG", "en_US.UTF-8"}}, "ru"},
           {"", {{"LANG", "de_DE.UTF-8"}}, "ru"},
           {"", {{"LANG", "english"}}, "ru"},
           {"", {}, "ru"},
       }) {
    SCOPED_TRACE(c.settings + " " + c.want);
    // The directory is shared by the cases, so a case without settings would otherwise read the
    // file of the one before it.
    fs::remove(d / "ui.json");
    if (!c.settings.empty()) WriteFile(d / "ui.json", c.settings);
    // Behaves like getenv: null for an unset name. The returned pointer lives as long as the
    // case's map, which outlasts the call.
    auto env = [&](const char* name) -> const char* {
      auto it = c.env.find(name);
      return it == c.env.end() ? nullptr : it->second.c_str();
    };
    EXPECT_EQ(StartLanguage(d / "ui.json", env), c.want);
  }
}

TEST(SettingsTest, LoadRules) {
  struct Case {
    std::string doc;
    // Compared as a prefix, so parser detail may follow; the truncated document pins down only
    // "settings: ".
    std::string error;  // empty: loads
    // Called only when error is empty, so a case that loads must supply it and the refused ones
    // leave it null.
    std::function<void(const UISettings&)> check;
  };
  // Blanks are not treated alike: an empty language and a board_view of spaces take their
  // defaults, but an empty default_level is refused. Zero selects the default for auto_backup_keep
  // (7) and journal_days (30), so 0 passes where 31, 9 and 61 are range errors. With a width of -5
  // and a height of 10 the sign is what gets reported; a width of 1200 alone fails because the
  // pair is incomplete.
  const std::vector<Case> cases = {
      {R"({"language":"en"})", "",
       [](const UISettings& s) {
         EXPECT_EQ(s.language, "en");
         EXPECT_EQ(s.panel_position, "bottom");
         EXPECT_EQ(s.auto_backup_keep, 7);
       }},
      {R"({"language":""})", "", [](const UISettings& s) { EXPECT_EQ(s.language, "ru"); }},
      {R"({"language":"EN"})", R"(settings: неизвестный язык интерфейса "EN")", nullptr},
      {R"({"language":" en"})", R"(settings: неизвестный язык интерфейса " en")", nullptr},
      {R"({"board_view":"  "})", "", [](const UISettings& s) { EXPECT_EQ(s.board_view, "tiles"); }},
      {R"({"panel_position":"left"})", R"(settings: неизвестное расположение панели "left")", nullptr},
      {R"({"board_view":"list"})", R"(settings: неизвестный вид проектов "list")", nullptr},
      {R"({"default_level":""})", R"(settings: неизвестный уровень сжатия "")", nullptr},
      {R"({"default_part_size":-1})", "settings: размер части не может быть отрицательным", nullptr},
      {R"({"auto_backup_keep":0})", "", [](const UISettings& s) { EXPECT_EQ(s.auto_backup_keep, 7); }},
      {R"({"auto_backup_keep":31})", "settings: число автобэкапов должно быть от 1 до 30", nullptr},
      {R"({"journal_days":0})", "", [](const UISettings& s) { EXPECT_EQ(s.journal_days, 30); }},
      {R"({"journal_days":9})", "settings: срок хранения журнала должен быть от 10 до 60 дней", nullptr},
      {R"({"journal_days":61})", "settings: срок хранения журнала должен быть от 10 до 60 дней", nullptr},
      {R"({"window_width":-5,"window_height":10})", "settings: размер окна не может быть отрицательным", nullptr},
      {R"({"window_width":1200})", "settings: ширина и высота окна должны быть заданы вместе", nullptr},
      {R"({"window_width":500,"window_height":400,"unknown":{"a":1}})", "",
       [](const UISettings& s) {
         // The unknown member, here a nested object, is ignored rather than refused.
         EXPECT_EQ(s.window_width, 500);
         EXPECT_EQ(s.window_height, 400);
       }},
      {R"({"language":1})", "settings: json: language", nullptr},
      {R"({"journal_days":"30"})", "settings: json: journal_days", nullptr},
      {R"({"active_pages":{"a":1}})", "settings: json: active_pages", nullptr},
      {R"({"debug_logs":"yes"})", "settings: json: debug_logs", nullptr},
      {R"([1,2])", "settings: json: settings must be an object", nullptr},
      {R"({"language":)", "settings: ", nullptr},
  };
  TempDir d;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.doc);
    WriteFile(d / "ui.json", c.doc);
    auto s = loadUISettings(d / "ui.json");
    if (c.error.empty()) {
      ASSERT_TRUE(s) << s.error().Text();
      c.check(*s);
    } else {
      ASSERT_FALSE(s);
      EXPECT_TRUE(s.error().Text().starts_with(c.error)) << s.error().Text();
    }
  }
}

TEST(SettingsTest, ReadsOnlyRegularFilesOfBoundedSize) {
  TempDir d;
  WriteFile(d / "real.json", R"({"language":"en"})");
  // The link's target is a valid file, so the refusal is due to the link itself.
  fs::create_symlink(d / "real.json", d / "link.json");
  EXPECT_FALSE(loadUISettings(d / "link.json"));
  // Opening a FIFO for reading normally blocks until a writer appears, so a loader that opened it
  // plainly would hang the test.
  ASSERT_EQ(::mkfifo((d / "fifo.json").c_str(), 0600), 0);
  EXPECT_FALSE(loadUISettings(d / "fifo.json"));  // refused, never waited on
  // The alias alone fills the whole limit, and the key, quotes and braces push the file past it.
  // The JSON is well formed, so syntax is not what gets it refused.
  WriteFile(d / "big.json", "{\"machine_alias\":\"" + std::string(kMaxSettingsBytes, 'a') + "\"}");
  auto big = loadUISettings(d / "big.json");
  ASSERT_FALSE(big);
  EXPECT_TRUE(big.error().Text().starts_with("settings: ")) << big.error().Text();
}

TEST(SettingsTest, SaveWritesTheDocumentedForm) {
  TempDir d;
  UISettings s;
  // The save normalises what it writes: the alias is trimmed, and the blank language and both
  // zeros appear below as "ru", 30 and 7.
  s.machine_alias = "  Стенд 3 ";
  s.language = "";
  s.journal_days = 0;
  s.auto_backup_keep = 0;
  // The user's alone whatever the umask: it names machines and folders.
  const mode_t umask_before = ::umask(022);
  ASSERT_TRUE(saveUISettings(d / "sub" / "ui.json", s));
  ::umask(umask_before);
  struct stat st {};
  ASSERT_EQ(::stat((d / "sub" / "ui.json").c_str(), &st), 0);
  // Under umask 022 the usual creation modes 0666 and 0777 would give 0644 and 0755, so these
  // checks show that the save asks for narrower ones, also for the folder it had to create.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat((d / "sub").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  // An exact comparison: key order, two-space indent and no final newline all count. The pinboard,
  // pages, skipped version and window fields are left out while unset.
  EXPECT_EQ(ReadFile(d / "sub" / "ui.json"), R"({
  "panel_position": "bottom",
  "board_view": "tiles",
  "active_binder": "",
  "active_pintable": "",
  "language": "ru",
  "machine_alias": "Стенд 3",
  "default_level": "normal",
  "default_part_size": 0,
  "auto_backup_enabled": false,
  "auto_backup_keep": 7,
  "journal_days": 30,
  "check_updates": true,
  "debug_logs": false
})");
  s.active_pinboard = "g1";
  s.active_pages = {{"b1", "p2"}};
  s.skipped_version = "1.0.77";
  // A position may be negative, unlike a size. Width and height are set together because one alone
  // is refused.
  s.window_x = -20;
  s.window_width = 1000;
  s.window_height = 600;
  ASSERT_TRUE(saveUISettings(d / "sub" / "ui.json", s));
  auto back = loadUISettings(d / "sub" / "ui.json");
  ASSERT_TRUE(back);
  EXPECT_EQ(back->active_pages.at("b1"), "p2");
  EXPECT_EQ(back->window_x, -20);
  EXPECT_EQ(back->window_y, 0);
  EXPECT_EQ(back->skipped_version, "1.0.77");
  EXPECT_TRUE(TempNames(d / "sub").empty());

  // A refused save must leave the previous file as it was, so the reload still finds "ru".
  s.language = "de";
  auto bad = saveUISettings(d / "sub" / "ui.json", s);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().Text(), R"(settings: неизвестный язык интерфейса "de")");
  EXPECT_EQ(loadUISettings(d / "sub" / "ui.json")->language, "ru");
}

TEST(SettingsTest, FailedRenameKeepsTheOldFile) {
  TempDir d;
  WriteFile(d / "ui.json", R"({"language":"en"})");
  // The hook makes the rename fail with EIO, after the new content has been prepared but before it
  // could replace the old file.
  platform::SetRenameHookForTest([](const fs::path&, const fs::path&) { return EIO; });
  auto st = saveUISettings(d / "ui.json", UISettings{});
  // Removed before the assertions, since a failing ASSERT leaves the test at once and later saves
  // would still meet the hook.
  platform::SetRenameHookForTest(nullptr);
  ASSERT_FALSE(st);
  EXPECT_EQ(ReadFile(d / "ui.json"), R"({"language":"en"})");
  EXPECT_TRUE(TempNames(d.path()).empty());
}

TEST(SettingsTest, FileSizeLimitKeepsTheOldFile) {
  TempDir d;
  WriteFile(d / "ui.json", R"({"language":"en"})");
  // The limit is set in a child because it applies to the whole process and would also hit the
  // test runner's own files.
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    // The default action of SIGXFSZ kills the process; with it ignored, the oversized write fails
    // with EFBIG and the save can report it.
    std::signal(SIGXFSZ, SIG_IGN);
    rlimit lim{16, 16};
    ::setrlimit(RLIMIT_FSIZE, &lim);
    UISettings s;
    // 200 bytes against a limit of 16, so the write cannot complete. The child leaves through
    // _exit to skip the exit handlers it inherited from the runner.
    s.machine_alias = std::string(200, 'x');
    ::_exit(saveUISettings(d / "ui.json", s) ? 0 : 3);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  // 3 is the child's code for a save that returned an error; 0 would mean it claimed success.
  EXPECT_EQ(WEXITSTATUS(status), 3);
  EXPECT_EQ(ReadFile(d / "ui.json"), R"({"language":"en"})");
  EXPECT_TRUE(TempNames(d.path()).empty());
}

TEST(SettingsTest, DebugLogsSwitchWritesOnce) {
  TempDir d;
  auto file = Logger::OpenFile(d / "zandoric.log");
  ASSERT_TRUE(file);
  const Logger before = DefaultLogger();
  // The logger takes its level from the shared level variable, which is how applyDebugLogs can
  // affect it after it was built.
  SetDefaultLogger(file->WithLevelVar(LogLevelVar()));
  applyDebugLogs(true);
  // The repeated call changes nothing and must not log a second "enabled" line.
  applyDebugLogs(true);
  DefaultLogger().Debug("seen");
  applyDebugLogs(false);
  DefaultLogger().Debug("unseen");
  SetDefaultLogger(before);
  ASSERT_TRUE(file->Close());
  const std::string log = ReadFile(d / "zandoric.log");
  // First and last match coincide when the text occurs once, but also when it is missing, so the
  // next check proves it is there.
  EXPECT_EQ(log.find("debug logs enabled"), log.rfind("debug logs enabled"));
  EXPECT_NE(log.find("msg=\"debug logs enabled\""), std::string::npos) << log;
  // The "msg=" prefix matters, as a bare "seen" would also match inside "unseen".
  EXPECT_NE(log.find("msg=seen"), std::string::npos);
  EXPECT_NE(log.find("msg=\"debug logs disabled\""), std::string::npos);
  EXPECT_EQ(log.find("unseen"), std::string::npos);
}

}  // namespace
}  // namespace zandoric::ui
