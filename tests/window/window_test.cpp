/*
 * Runs the built zandoric-window as a child process and judges it by exit code, stderr and the
 * files it leaves beside its database. The fixture gives it an environment without a display, so
 * even a start that goes well ends at the window. Tests that need a project first have
 * zandoric-cli add a workspace to the same database the window is then pointed at. The last test
 * offers a socket posing as an X display instead, which holds the program at a known point where a
 * signal can be sent to it.
 */
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "testing/child_io.h"
#include "testing/testutil.h"

namespace zandoric {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::Not;

// Every path below derives from tmp_, and GoogleTest builds a new fixture for each test, so no
// database or log carries over from one test to the next.
class WindowStartTest : public ::testing::Test {
 protected:
  fs::path Data() const { return tmp_ / "data"; }
  fs::path DB() const { return Data() / "Zandoric" / "zandoric.db"; }
  fs::path LogFile() const { return DB().parent_path() / "window.log"; }

  // No display, so the program meets a machine without X; a home and data folder of its own.
  std::vector<std::string> Env() const {
    return {"LOCALAPPDATA=" + Data().string(),
            "HOME=" + (tmp_ / "home").string(),
            "XDG_DATA_HOME=" + (tmp_ / "home" / ".local" / "share").string(),
            "DISPLAY=",
            "WAYLAND_DISPLAY=",
            "TZ=UTC"};
  }
  // The words follow -db, so a test passes only the flags it is about; the call returns once the
  // program has ended.
  testutil::ProcessResult Window(const std::vector<std::string>& words) const {
    std::vector<std::string> argv = {testutil::BuiltProgram("ZANDORIC_WINDOW", "zandoric-window"), "-db",
                                     DB().string()};
    argv.insert(argv.end(), words.begin(), words.end());
    return testutil::RunProcess(argv, std::nullopt, Env());
  }
  // A workspace added to the catalogue on behalf of machine.
  fs::path AddProject(const std::string& machine) const {
    // The folder's name is what later tests pass to -project as the title.
    const fs::path ws = tmp_ / "work" / "Мост";
    fs::create_directories(ws);
    auto r = testutil::RunProcess({testutil::BuiltProgram("ZANDORIC_CLI", "zandoric-cli"), "-db", DB().string(),
                                   "-machine", machine, "add", ws.string()},
                                  std::nullopt, Env());
    // EXPECT rather than ASSERT, because ASSERT needs a function returning void; after a failure
    // the path is still returned.
    EXPECT_EQ(r.exit_code, 0) << r.stdout << r.stderr;
    return ws;
  }
  // A missing log reads as empty, which would satisfy a Not(HasSubstr) check by itself, so tests
  // pair such checks with a text that must be present.
  std::string Log() const { return fs::exists(LogFile()) ? testutil::ReadFile(LogFile()) : ""; }

  testutil::TempDir tmp_;
};

TEST_F(WindowStartTest, UnknownFlagGivesTheParserMessageAndUsage) {
  auto r = Window({"-bogus"});
  EXPECT_EQ(r.exit_code, 2);
  EXPECT_THAT(r.stderr, HasSubstr("flag provided but not defined: -bogus"));
  for (const char* usage : {"path to SQLite database", "machine id", "machine alias", "interface language",
                            "project id, title or path", "log file; defaults to window.log next to the database"}) {
    EXPECT_THAT(r.stderr, HasSubstr(usage));
  }
  // A bad flag ends the run before the database is created.
  EXPECT_FALSE(fs::exists(DB()));
}

TEST_F(WindowStartTest, WithoutProjectItExplainsItselfAndOpensNoCatalogue) {
  // Two cases: no -project at all, and one holding only spaces, which must count as absent.
  for (const std::vector<std::string>& words :
       {std::vector<std::string>{}, std::vector<std::string>{"-project", "  "}}) {
    auto r = Window(words);
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_THAT(r.stderr, HasSubstr("вспомогательное окно проекта"));
    EXPECT_THAT(r.stderr, HasSubstr("zandoric-window -project \"<id|название|путь>\""));
    EXPECT_THAT(r.stderr, Not(HasSubstr(".exe")));
    EXPECT_THAT(Log(), HasSubstr("project is required"));
    EXPECT_FALSE(fs::exists(DB()));
  }
  // A log of its own names where the log goes; the crash output lies beside it.
  const fs::path own = tmp_ / "logs" / "w.log";
  EXPECT_EQ(Window({"-log", own.string()}).exit_code, 1);
  EXPECT_THAT(testutil::ReadFile(own), HasSubstr("project is required"));
  EXPECT_TRUE(fs::exists(own.parent_path() / "window.stderr.log"));
}

TEST_F(WindowStartTest, ProjectBoundToAnotherMachineIsNotOpened) {
  AddProject("OTHER");
  // The catalogue came from elsewhere: OTHER is another host, so this one is not found as it.
  auto s = testutil::RunProcess({"sqlite3", DB().string(),
                                 "update environments set hostname = 'elsewhere', "
                                 "hardware_hash = 'elsewhere' where id = 'OTHER'"});
  // Stops here on failure, since the refusal below depends on the rewritten host.
  ASSERT_EQ(s.exit_code, 0) << s.stderr;
  auto r = Window({"-machine", "HERE", "-project", "Мост"});
  EXPECT_EQ(r.exit_code, 1) << r.stderr;
  EXPECT_THAT(Log(), HasSubstr("open session"));
  EXPECT_THAT(Log(), HasSubstr("project path is not set for this machine"));
  EXPECT_THAT(Log(), Not(HasSubstr("shell window")));
}

TEST_F(WindowStartTest, UnknownProjectFailsTheSession) {
  auto r = Window({"-project", "no such project"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_THAT(Log(), HasSubstr("open session"));
}

TEST_F(WindowStartTest, NoDisplayFailsTheWindowAfterTheProjectOpened) {
  const fs::path ws = AddProject("HERE");
  // Added and opened as the same machine, and named by path here rather than by title.
  auto r = Window({"-machine", "HERE", "-project", ws.string()});
  EXPECT_EQ(r.exit_code, 1) << r.stderr;
  EXPECT_THAT(Log(), HasSubstr("window open"));
  EXPECT_THAT(Log(), HasSubstr("shell window"));
  // With "shell window" present and this absent, the exit code of 1 comes from the display and not
  // from the project.
  EXPECT_THAT(Log(), Not(HasSubstr("open session")));
  EXPECT_TRUE(fs::exists(DB().parent_path() / "window.stderr.log"));
}

// A display that takes the connection and never answers: the program is known to be past
// its start-up (the crash output set) once it connects, and waits there to be killed.
class SilentDisplay {
 public:
  SilentDisplay() {
    // Tries display numbers 700 to 799 until one can be bound; if none can, display_ stays empty
    // and the test stops on that.
    for (int n = 700; n < 800 && !fd_.valid(); ++n) {
      platform::Fd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
      sockaddr_un a{};
      a.sun_family = AF_UNIX;
      // An abstract name, which the X library tries first: nothing on disk to clean up.
      const std::string name = "/tmp/.X11-unix/X" + std::to_string(n);
      // Byte 0 of sun_path stays zero, which is what makes the name abstract on Linux.
      std::memcpy(a.sun_path + 1, name.data(), name.size());
      // Every byte within the length is part of an abstract name, so it must end with the text:
      // for X700 that is 2 + 1 + 19 = 22. Passing the size of the whole struct would bind a
      // different name.
      const auto len = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
      if (::bind(fd.get(), reinterpret_cast<sockaddr*>(&a), len) == 0 && ::listen(fd.get(), 4) == 0) {
        fd_ = std::move(fd);
        display_ = ":" + std::to_string(n);
      }
    }
  }
  const std::string& Display() const { return display_; }
  // True once a client connected; false after the bound of a broken run.
  bool WaitForClient() {
    pollfd p{fd_.get(), POLLIN, 0};
    if (::poll(&p, 1, 60'000) != 1) return false;
    // Kept in a member so the connection stays open while the program waits for an answer.
    client_ = platform::Fd(::accept4(fd_.get(), nullptr, nullptr, SOCK_CLOEXEC));
    return client_.valid();
  }

 private:
  platform::Fd fd_;
  platform::Fd client_;
  std::string display_;
};

TEST_F(WindowStartTest, FatalSignalAppendsItsNameAndStackToTheCrashOutput) {
  AddProject("HERE");
  SilentDisplay x;
  ASSERT_FALSE(x.Display().empty());
  const fs::path crash = DB().parent_path() / "window.stderr.log";
  // Text already in the file shows later that the crash output is appended and does not replace
  // it.
  testutil::WriteFile(crash, "earlier output\n");

  std::vector<std::string> args = {testutil::BuiltProgram("ZANDORIC_WINDOW", "zandoric-window"),
                                   "-db",
                                   DB().string(),
                                   "-machine",
                                   "HERE",
                                   "-project",
                                   "Мост"};
  auto extra = Env();
  for (auto& e : extra) {
    // WAYLAND_DISPLAY does not start with this prefix, so it stays empty.
    if (e.starts_with("DISPLAY=")) e = "DISPLAY=" + x.Display();
  }
  std::vector<std::string> env = testutil::spawn::BuildEnv(extra);
  auto argv = testutil::spawn::CStrings(args);
  auto envp = testutil::spawn::CStrings(env);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  pid_t pid = -1;
  // Spawned directly because the test needs the pid while the program is still running.
  ASSERT_EQ(::posix_spawn(&pid, argv[0], &fa, nullptr, argv.data(), envp.data()), 0);
  posix_spawn_file_actions_destroy(&fa);

  // Without a connection the child gets SIGKILL, so the wait below still ends.
  const bool connected = x.WaitForClient();
  ::kill(pid, connected ? SIGSEGV : SIGKILL);
  int status = 0;
  // Reaped before connected is asserted, so a failed run leaves no child behind.
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(connected) << "the program never reached the display";
  ASSERT_TRUE(WIFSIGNALED(status));
  EXPECT_EQ(WTERMSIG(status), SIGSEGV);  // re-raised, so the parent sees the crash
  const std::string text = testutil::ReadFile(crash);
  // Matching from the start of the file also proves that nothing was written between the old text
  // and the signal's line.
  EXPECT_TRUE(text.starts_with("earlier output\nfatal signal SIGSEGV\n")) << text;
  EXPECT_THAT(text, HasSubstr("gtk_init_check"));  // a frame of where it was
}

}  // namespace
}  // namespace zandoric
