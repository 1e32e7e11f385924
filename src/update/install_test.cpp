#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <regex>

#include <gtest/gtest.h>

#include "testing/testutil.h"
#include "testing/wait_file.h"
#include "update/internal/update_internal.h"
#include "update/testutil/feed.h"

extern char** environ;

namespace zandoric::update {
namespace {

namespace fs = std::filesystem;
using zandoric::testutil::ReadFile;
using zandoric::testutil::TempDir;
using zandoric::testutil::WaitForText;
using zandoric::testutil::WriteFile;

void writeProgram(const fs::path& p, const std::string& body) {
  WriteFile(p, "#!/bin/sh\n" + body);
  fs::permissions(p, fs::perms::owner_all);
}

// A stand-in desktop program: a child that lives until it is killed.
pid_t startDesktop() {
  pid_t pid = 0;
  std::string sleep_cmd = "sleep", secs = "1000";
  char* argv[] = {sleep_cmd.data(), secs.data(), nullptr};
  if (posix_spawnp(&pid, "sleep", nullptr, nullptr, argv, environ) != 0) return -1;
  return pid;
}

// Reaps the child and gives its status the way a shell would: exit 3 gives 3, an end by SIGKILL
// (9) gives 137. A pid can be reaped only once, so a second call for it gives -1.
int waitExit(pid_t pid) {
  int st = 0;
  if (::waitpid(pid, &st, 0) != pid) return -1;
  return WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
}

// How the fake setup ends: with the new program in place, with exit code 3, or with code 0 but no
// new program, which the script must also treat as a failure.
enum class SetupKind { kInstalls, kExits3, kLeavesNothing };

class HandOffTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A folder whose name the script must carry through its quoting untouched.
    root = dir / "a b'c$d`e\\f";
    fs::create_directories(root / "bin");
    fs::create_directories(root / "home");
    // printf repeats its format for each argument, so the log holds one argument per line and
    // expectFailure can compare the whole call.
    writeProgram(root / "bin" / "zenity", "printf '%s\\n' \"$@\" >> " + quoted(root / "zenity.log") + "\n");
    ASSERT_EQ(::setenv("HOME", (root / "home").c_str(), 1), 0);
    ASSERT_EQ(::setenv("PATH", ((root / "bin").string() + ":" + std::getenv("PATH")).c_str(), 1), 0);
    writeProgram(root / "old-zandoric-ui", "echo \"old started $#\" > " + quoted(root / "old.log") + "\n");
  }
  void TearDown() override {
    // After a reap desktop is -1, and kill with -1 would signal every process this user may
    // signal.
    if (desktop > 0) {
      ::kill(desktop, SIGKILL);
      (void)waitExit(desktop);
    }
  }
  // Inside single quotes the shell takes everything literally except the quote itself, which is
  // closed, escaped and reopened: b'c becomes 'b'\''c'.
  static std::string quoted(const fs::path& p) {
    std::string out = "'";
    for (char c : p.string()) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
  }
  // The fake setup: records that it ran and whether the desktop still lived.
  fs::path makeSetup(SetupKind kind) {
    const fs::path setup = root / "update" / "1.1" / "Zandoric-setup.exe";
    fs::create_directories(setup.parent_path());
    // The desktop's pid is written into the script, so the desktop must be started before this
    // call. Field 3 of its stat line is the state; Z, a zombie, counts as gone because the test
    // reaps the desktop only later. Appending makes a second run show up as a second line.
    std::string body = "state=gone\n[ -r /proc/" + std::to_string(desktop) +
                       "/stat ] && "
                       "[ \"$(cut -d' ' -f3 /proc/" +
                       std::to_string(desktop) +
                       "/stat)\" != Z ] && state=alive\n"
                       "echo \"run $* desktop=$state\" >> " +
                       quoted(root / "setup.log") + "\n";
    if (kind == SetupKind::kExits3) body += "exit 3\n";
    if (kind == SetupKind::kInstalls) {
      const std::string dir_ = "\"$HOME/.local/opt/Zandoric/1.1\"";
      // The log path is quoted twice: the inner quotes end up in the new program, the outer ones
      // carry them through this printf.
      body += "mkdir -p " + dir_ + "\nprintf '#!/bin/sh\\necho \"new started $#\" > %s\\n' " +
              quoted(quoted(root / "new.log")) + " > " + dir_ + "/zandoric-ui\nchmod 755 " + dir_ + "/zandoric-ui\n";
    }
    writeProgram(setup, body);
    return setup;
  }
  HandOff handOff(const fs::path& setup, int wait_seconds = 60) {
    HandOff h;
    h.pid = desktop;
    h.start_time = processStartTime(desktop);
    h.setup = setup;
    h.setup_sha256 = fileSHA256(setup).value();
    h.version = "1.1";
    h.old_exe = root / "old-zandoric-ui";
    h.log = root / "data" / "Zandoric" / "update-install.log";
    h.wait_seconds = wait_seconds;
    return h;
  }
  // Starts the script, lets the desktop end, and waits for the script.
  int runToEnd(const HandOff& h) {
    // The script starts while the desktop still runs, so it has to wait for the signal below to
    // take effect.
    auto pid = launchHandOff(h);
    EXPECT_TRUE(pid) << pid.error().Text();
    if (!pid) return -1;
    ::kill(desktop, SIGTERM);  // left a zombie: an ended process all the same
    return waitExit(*pid);
  }
  std::string file(const std::string& name) { return fs::exists(root / name) ? ReadFile(root / name) : ""; }
  void expectFailure(const std::string& detail) {
    const std::string log = ReadFile(root / "data" / "Zandoric" / "update-install.log");
    // detail goes into the pattern unescaped, so it must hold no regex characters. regex_match
    // covers the whole log, which proves that exactly one line was written.
    EXPECT_TRUE(std::regex_match(
        log, std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{9}[+-]\d\d:\d\d update 1\.1 failed: )" + detail + "\n")))
        << log;
    EXPECT_EQ(file("zenity.log"), "--error\n--title=Zandoric\n--no-markup\n--text=Zandoric update 1.1 failed: " +
                                      detail + ". The current version will be started.\n");
  }

  TempDir dir;
  fs::path root;
  pid_t desktop = startDesktop();
};

TEST_F(HandOffTest, RunsTheSetupOnceTheDesktopHasEndedThenTheNewVersion) {
  const fs::path setup = makeSetup(SetupKind::kInstalls);
  const HandOff h = handOff(setup);
  EXPECT_EQ(runToEnd(h), 0);
  EXPECT_EQ(file("setup.log"), "run /S /MODE=KEEP desktop=gone\n");
  EXPECT_EQ(WaitForText(root / "new.log", "\n"), "new started 0\n");
  EXPECT_FALSE(fs::exists(root / "data"));
  EXPECT_EQ(file("zenity.log"), "");
  EXPECT_EQ(file("old.log"), "");
  const fs::path script = setup.parent_path() / "install-update.sh";
  EXPECT_EQ(fs::status(script).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read);
  EXPECT_EQ(ReadFile(script), installScript(h));
}

TEST_F(HandOffTest, FailedSetupsLogTellAndStartTheOldVersion) {
  struct Row {
    SetupKind kind;
    const char* detail;
  } rows[] = {{SetupKind::kExits3, "exit code 3"}, {SetupKind::kLeavesNothing, "new executable not found"}};
  for (const Row& r : rows) {
    // Both rows share one fixture, so the first row's logs would spoil the exact comparisons of
    // the second.
    for (const char* f : {"setup.log", "zenity.log", "old.log"}) fs::remove(root / f);
    fs::remove_all(root / "data");
    // Must come before makeSetup, which copies the pid into the fake setup.
    if (desktop <= 0) desktop = startDesktop();
    EXPECT_EQ(runToEnd(handOff(makeSetup(r.kind))), 1) << r.detail;
    (void)waitExit(desktop);
    // The pid is reaped and may be reused; -1 makes the next row start a new desktop and TearDown
    // leave it alone.
    desktop = -1;
    EXPECT_EQ(file("setup.log"), "run /S /MODE=KEEP desktop=gone\n");
    expectFailure(r.detail);
    EXPECT_EQ(WaitForText(root / "old.log", "\n"), "old started 0\n");
    EXPECT_FALSE(fs::exists(root / "new.log"));
  }
}

TEST_F(HandOffTest, NothingRunsBesideALiveDesktop) {
  auto pid = launchHandOff(handOff(makeSetup(SetupKind::kInstalls), 1));
  ASSERT_TRUE(pid) << pid.error().Text();
  EXPECT_EQ(waitExit(*pid), 1);
  EXPECT_EQ(::kill(desktop, 0), 0);  // still there
  EXPECT_FALSE(fs::exists(root / "setup.log"));
  expectFailure("desktop program still running");
  EXPECT_FALSE(fs::exists(root / "old.log"));  // it never went away
  EXPECT_FALSE(fs::exists(root / "new.log"));
}

TEST_F(HandOffTest, ASetupChangedAfterItsCheckIsNotRun) {
  const fs::path setup = makeSetup(SetupKind::kInstalls);
  const HandOff h = handOff(setup);
  auto pid = launchHandOff(h);
  ASSERT_TRUE(pid) << pid.error().Text();
  // The desktop still lives here, so the script is still waiting; the change can be caught only by
  // a check made after the wait.
  writeProgram(setup, "echo changed >> " + quoted(root / "setup.log") + "\n");
  ::kill(desktop, SIGTERM);
  EXPECT_EQ(waitExit(*pid), 1);
  EXPECT_FALSE(fs::exists(root / "setup.log"));
  expectFailure("setup changed after download");
  EXPECT_EQ(WaitForText(root / "old.log", "\n"), "old started 0\n");
}

TEST_F(HandOffTest, AnUnstartableSetupGivesTheShellsMessage) {
  const fs::path setup = makeSetup(SetupKind::kInstalls);
  // Still readable, so the digest matches and the failure comes from the start itself.
  fs::permissions(setup, fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_EQ(runToEnd(handOff(setup)), 1);
  const std::string log = ReadFile(root / "data" / "Zandoric" / "update-install.log");
  EXPECT_NE(log.find("update 1.1 failed: "), std::string::npos) << log;
  EXPECT_NE(log.find("Permission denied"), std::string::npos) << log;
  EXPECT_EQ(WaitForText(root / "old.log", "\n"), "old started 0\n");
}

TEST(HandOffRefusalTest, PathAndVersion) {
  TempDir dir;
  WriteFile(dir / "s.exe", "x");
  struct Row {
    fs::path setup;
    const char* version;
    const char* want;
  } rows[] = {
      {dir / "s.exe", "1.1-beta", "update: недопустимая версия"},
      {dir / "s.exe", " ", "update: недопустимая версия"},
      {dir / "s.exe", "v1.1", "update: недопустимая версия"},
      {dir.path() / "", "1.1", "update: недопустимый путь установщика"},
      {dir / "..", "1.1", "update: недопустимый путь установщика"},
  };
  for (const Row& r : rows) {
    auto st = LaunchInstaller(SetupFile{r.setup, std::string(64, '0')}, r.version);
    ASSERT_FALSE(st) << r.setup;
    EXPECT_EQ(st.error().Text(), r.want) << r.setup;
  }
  EXPECT_FALSE(fs::exists(dir / "install-update.sh"));
  // Name and version pass here, so the failure comes from writing the script into a folder that
  // does not exist; the system's reason follows the fixed prefix.
  auto missing = LaunchInstaller(SetupFile{dir / "none" / "s.exe", std::string(64, '0')}, "1.1");
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().Text().starts_with("update: скрипт установки: ")) << missing.error().Text();
}

TEST(HandOffScriptTest, ValuesAreSingleQuoted) {
  HandOff h;
  h.pid = 42;
  h.start_time = "123";
  h.setup = "/x/it's $HOME `id`/s.exe";
  h.setup_sha256 = std::string(64, 'A');
  h.version = "1.1";
  const std::string s = installScript(h);
  EXPECT_NE(s.find("setup='/x/it'\\''s $HOME `id`/s.exe'\n"), std::string::npos) << s;
  EXPECT_NE(s.find("digest='" + std::string(64, 'a') + "'\n"), std::string::npos);
  EXPECT_NE(s.find("pid='42'\nstart='123'\n"), std::string::npos);
  // The default wait of 120 seconds becomes 600 steps, five for each second.
  EXPECT_NE(s.find("steps='600'\n"), std::string::npos);
  EXPECT_TRUE(s.starts_with("#!/bin/sh\n"));
}

}  // namespace
}  // namespace zandoric::update
