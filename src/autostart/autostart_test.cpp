/*
 * Runs the autostart functions against real files under a temporary HOME instead of the user's
 * own. The fixture points the environment there before each test; EntryPath then leads Enable,
 * Status and Disable to the file that Entry() names, and the tests compare its raw text, the state
 * read back and the error texts. The last test hands an entry to desktop-file-validate when that
 * tool is installed.
 */
#include "autostart/autostart.h"

#include <sys/stat.h>

#include <cstdlib>

#include <gtest/gtest.h>

#include "testing/testutil.h"

namespace zandoric::autostart {
namespace {

namespace fs = std::filesystem;

class AutostartTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* v : {"HOME", "XDG_CONFIG_HOME"}) {
      if (const char* x = std::getenv(v)) saved_.emplace_back(v, x);
    }
    ::setenv("HOME", (tmp_ / "home").c_str(), 1);
    ::unsetenv("XDG_CONFIG_HOME");
  }
  // XDG_CONFIG_HOME is unset first: if it was absent before the test, saved_ has nothing for it
  // and a value set by the test would otherwise remain.
  void TearDown() override {
    ::unsetenv("XDG_CONFIG_HOME");
    for (const auto& [k, v] : saved_) ::setenv(k.c_str(), v.c_str(), 1);
  }
  fs::path Entry() const { return tmp_ / "home" / ".config" / "autostart" / "ZandoricWorker.desktop"; }
  testutil::TempDir tmp_;
  std::vector<std::pair<std::string, std::string>> saved_;
};

TEST_F(AutostartTest, EntryPathFollowsXdgConfigHome) {
  EXPECT_EQ(EntryPath(), Entry());
  ::setenv("XDG_CONFIG_HOME", "relative/cfg", 1);
  EXPECT_EQ(EntryPath(), Entry());
  ::setenv("XDG_CONFIG_HOME", (tmp_ / "cfg").c_str(), 1);
  EXPECT_EQ(EntryPath(), tmp_ / "cfg" / "autostart" / "ZandoricWorker.desktop");
}

TEST_F(AutostartTest, EnableStatusDisable) {
  auto off = Status();
  ASSERT_TRUE(off) << off.error().Text();
  EXPECT_FALSE(off->enabled);

  ASSERT_TRUE(Enable("/opt/z/zandoric-worker", "15m0s"));
  EXPECT_EQ(testutil::ReadFile(Entry()),
            "[Desktop Entry]\nType=Application\nName=ZandoricWorker\n"
            "Exec=\"/opt/z/zandoric-worker\" -interval 15m0s\nNoDisplay=true\nTerminal=false\n");
  struct stat st {};
  ASSERT_EQ(::stat(Entry().parent_path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  ASSERT_TRUE(Enable("/opt/z/zandoric-worker", "1h0m0s"));  // replaces
  auto on = Status();
  ASSERT_TRUE(on) << on.error().Text();
  EXPECT_TRUE(on->enabled);
  EXPECT_EQ(on->command, "\"/opt/z/zandoric-worker\" -interval 1h0m0s");
  size_t files = 0;
  // The iterator lists dot files too, so a leftover .ZandoricWorker.desktop.* file would raise the
  // count to 2.
  for (auto& e : fs::directory_iterator(Entry().parent_path())) files += e.is_regular_file();
  EXPECT_EQ(files, 1u);  // no temporary left

  ASSERT_TRUE(Disable());
  ASSERT_TRUE(Disable());
  EXPECT_FALSE(fs::exists(Entry()));
  EXPECT_FALSE(Status()->enabled);
}

TEST_F(AutostartTest, AwkwardPathsRoundTrip) {
  for (const char* p :
       {"/a b/zandoric-worker", "/q\"uote/w", "/d$ollar/w", "/b`tick/w", "/back\\slash/w", "/все \"$`\\ вместе/w"}) {
    ASSERT_TRUE(Enable(p, "5m0s")) << p;
    auto s = Status();
    ASSERT_TRUE(s) << s.error().Text();
    // CommandLine does no escaping, so equality shows that reading undid both escape layers for
    // quotes, dollars, backticks, backslashes, blanks and non-ASCII letters.
    EXPECT_EQ(s->command, CommandLine(p, "5m0s"));
  }
  EXPECT_EQ(EscapeExec("/a\"b\\c", "1s"), "\"/a\\\\\"b\\\\\\\\c\" -interval 1s");
}

TEST_F(AutostartTest, PathsTheLauncherCannotStartAreRefused) {
  for (const char* p : {"/a%b/w", "/a\nb/w", "/a\tb/w"}) {
    auto st = Enable(p, "15m0s");
    ASSERT_FALSE(st) << p;
    EXPECT_TRUE(st.error().Text().starts_with("autostart: путь \"")) << st.error().Text();
    EXPECT_TRUE(st.error().Text().ends_with("\" нельзя записать в запись автозапуска"));
    // Enable tests the path before it makes a folder or a temporary file, so a refusal leaves
    // nothing behind.
    EXPECT_FALSE(fs::exists(Entry()));
  }
}

TEST_F(AutostartTest, HandEditedEntriesReadTolerantly) {
  struct Case {
    const char* text;
    bool ok;
    bool enabled;
    const char* command;
  };
  // Off and broken are told apart: Hidden=true is ok with an empty command, while a missing Type,
  // a Type other than Application or a missing Exec is an error. In the [Other] case the keys are
  // right but the group is not, so they are passed over and Type counts as missing.
  const Case cases[] = {
      {"# mine\n[Desktop Entry]\nName=X\nType = Application\nX-Custom=1\nExec=\"/w\" -interval 1m0s\n", true, true,
       "\"/w\" -interval 1m0s"},
      {"[Desktop Entry]\nType=Application\nExec=/w\nHidden=true\n", true, false, ""},
      {"[Desktop Entry]\nType=Application\nExec=/w\nX-GNOME-Autostart-enabled=false\n", true, false, ""},
      {"[Desktop Entry]\r\nType=Application\r\nExec=/w -interval 1h\r\n", true, true, "/w -interval 1h"},
      {"[Desktop Entry]\nExec=/w\n", false, false, ""},
      {"[Desktop Entry]\nType=Link\nExec=/w\n", false, false, ""},
      {"[Desktop Entry]\nType=Application\n", false, false, ""},
      {"[Other]\nType=Application\nExec=/w\n", false, false, ""},
  };
  for (const auto& c : cases) {
    testutil::WriteFile(Entry(), c.text);
    auto s = Status();
    ASSERT_EQ(s.has_value(), c.ok) << c.text;
    if (!s) {
      EXPECT_NE(s.error().Text().find(Entry().string()), std::string::npos) << s.error().Text();
      continue;
    }
    EXPECT_EQ(s->enabled, c.enabled) << c.text;
    EXPECT_EQ(s->command, c.command) << c.text;
  }
}

TEST_F(AutostartTest, DesktopFileValidateAcceptsTheEntry) {
  if (testutil::RunProcess({"sh", "-c", "command -v desktop-file-validate"}).exit_code != 0) {
    GTEST_SKIP() << "desktop-file-validate is not installed";
  }
  ASSERT_TRUE(Enable("/a b/\"$`\\/zandoric-worker", "15m0s"));
  auto r = testutil::RunProcess({"desktop-file-validate", Entry().string()});
  EXPECT_EQ(r.exit_code, 0) << r.stdout << r.stderr;
  // Exit code 0 is not enough: text on stdout, such as a warning, fails the test too.
  EXPECT_EQ(r.stdout, "");
}

}  // namespace
}  // namespace zandoric::autostart
