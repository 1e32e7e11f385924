/*
 * Runs the real worker and command-line programs as separate processes in a temporary folder tree
 * and judges them by exit code, output, log, journal, database and lock. One helper runs a program
 * to its end and another starts it in the background, both with an environment that points data,
 * home and runtime folders into that tree. Background tests follow a fixed order: start, wait for
 * a file or log line that proves the loop is up, send a signal, reap the process, then inspect
 * what it left. Fixtures build on each other, from the bare worker through the command line to a
 * project with an archive and a storage.
 */
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/app.h"
#include "app/environment.h"
#include "appenv/appenv.h"
#include "base/json.h"
#include "base/log.h"
#include "platform/host.h"
#include "singleinstance/singleinstance.h"
#include "store/store.h"
#include "testing/testutil.h"
#include "testing/wait_file.h"

extern char** environ;

namespace zandoric {
namespace {

namespace fs = std::filesystem;

// Without the variable the path is resolved against the current directory, so the tests must then
// start from the folder that holds build/bin.
std::string WorkerPath() {
  if (const char* p = std::getenv("ZANDORIC_WORKER")) return p;
  return fs::absolute("build/bin/zandoric-worker").string();
}

// The file's content, empty when it does not exist (yet).
std::string Slurp(const fs::path& p) {
  // A failed open leaves a stream whose first read is already at the end, so a missing file needs
  // no check of its own.
  std::ifstream f(p, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

// A final newline adds no extra element: "a\n" gives one line and an empty text gives none, so the
// size can be compared with the number of log records.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string l; std::getline(in, l);) out.push_back(l);
  return out;
}

// A worker started in the background; killed at the end of the test when still running.
class Child {
 public:
  Child(const std::vector<std::string>& args, const std::vector<std::string>& env, const fs::path& err_file) {
    // posix_spawn wants pointers to writable strings, so the arguments are copied. The copy must
    // stay unchanged once pointers into it are taken, since a reallocation would leave them
    // dangling.
    std::vector<std::string> a = args;
    std::vector<char*> argv;
    for (auto& s : a) argv.push_back(s.data());
    argv.push_back(nullptr);
    std::vector<std::string> e;
    for (char** p = environ; *p; ++p) {
      std::string_view v(*p);
      bool replaced = false;
      // The comparison takes the name with its equals sign, so an override of HOME replaces
      // "HOME=/x" but leaves "HOMEPAGE=/x" alone.
      for (const auto& x : env) replaced = replaced || v.starts_with(x.substr(0, x.find('=') + 1));
      if (!replaced) e.emplace_back(v);
    }
    // The overrides join before any pointer is taken below, because growing the vector later could
    // move the strings.
    for (const auto& x : env) e.push_back(x);
    std::vector<char*> envp;
    for (auto& s : e) envp.push_back(s.data());
    envp.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    // The file is truncated at each start, so a second child given the same path wipes what the
    // first one wrote. Standard output is left as inherited.
    posix_spawn_file_actions_addopen(&fa, 2, err_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // posix_spawn does not search PATH, so the first argument has to be a usable path. On failure
    // the pid is set to -1, which turns Wait and the destructor into no-ops.
    if (::posix_spawn(&pid_, argv[0], &fa, nullptr, argv.data(), envp.data()) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&fa);
  }
  // Killing is followed by a wait so that no zombie stays behind. After a successful Wait the pid
  // is -1 and nothing is signalled here.
  ~Child() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      (void)Wait();
    }
  }
  pid_t pid() const { return pid_; }
  // The exit code, 128 + signal when killed.
  int Wait() {
    int status = 0;
    // Returns -1 when there is no child to reap, either because the spawn failed or because an
    // earlier call already reaped it.
    if (pid_ <= 0 || ::waitpid(pid_, &status, 0) != pid_) return -1;
    // Once reaped, the number may be given to an unrelated process, so it is forgotten before the
    // destructor could signal it.
    pid_ = -1;
    // Death by SIGKILL, signal 9, gives 137, which keeps it apart from a program that handled its
    // signal and returned 0.
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return WEXITSTATUS(status);
  }

 private:
  pid_t pid_ = -1;
};

class WorkerTest : public ::testing::Test {
 protected:
  // The data folder is made here so that tests can place policy files in it before the first run.
  // Tests about its creation or absence must remove it again.
  void SetUp() override {
    fs::create_directories(Dir());
    fs::create_directories(Runtime());
    ::chmod(Runtime().c_str(), 0700);
    // The test itself takes the lock to see it free.
    ::setenv("XDG_RUNTIME_DIR", Runtime().c_str(), 1);
  }
  fs::path Dir() const { return tmp_ / "data" / "Zandoric"; }
  fs::path Runtime() const { return tmp_ / "run"; }
  fs::path Log() const { return Dir() / "worker.log"; }
  fs::path Journal() const { return Dir() / "journal"; }
  // Both ways of starting a program pass this list, so a foreground and a background worker of one
  // test meet at the same data folder and the same lock.
  std::vector<std::string> Env() const {
    return {"LOCALAPPDATA=" + (tmp_ / "data").string(), "XDG_RUNTIME_DIR=" + Runtime().string(),
            "HOME=" + (tmp_ / "home").string(), "XDG_DATA_HOME=", "XDG_CONFIG_HOME="};
  }
  testutil::ProcessResult Run(std::vector<std::string> args) const {
    args.insert(args.begin(), WorkerPath());
    return testutil::RunProcess(args, std::nullopt, Env());
  }
  // Background workers of one test share one stderr file, and a later start empties it. The
  // returned pointer owns the process: dropping it kills a worker that still runs.
  std::unique_ptr<Child> Start(std::vector<std::string> args) const {
    args.insert(args.begin(), WorkerPath());
    return std::make_unique<Child>(args, Env(), tmp_ / "stderr.txt");
  }
  // Session files in the journal folder.
  std::vector<std::string> Sessions() const {
    std::vector<std::string> out;
    std::error_code ec;
    // The error code overload turns a missing journal folder into an empty list instead of an
    // exception.
    for (const auto& e : fs::directory_iterator(Journal(), ec)) out.push_back(e.path().filename());
    // Session names begin with date and time, so sorting them as text puts the newest last; tests
    // rely on that when they take back().
    std::sort(out.begin(), out.end());
    return out;
  }
  // Waits until the worker has opened its session file (the loop starts right after).
  bool WaitForSession(size_t count) const {
    // The folder has to exist to be watched before the worker makes it. As a result it may be
    // created by the test, with the test's mode, so checks on the folder's mode cannot use this
    // wait.
    fs::create_directories(Journal());
    return testutil::WaitInFolder(Journal(), [&] {
      for (const auto& s : Sessions()) {
        // A session file counts once its header line is written.
        std::ifstream f(Journal() / s);
        std::string text((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
        if (text.find("\"process\":\"worker\"") != std::string::npos && Sessions().size() >= count) return true;
      }
      return false;
    });
  }
  // Needs the sqlite3 program on the PATH. An intact database prints "ok" and a newline, which
  // callers compare in full.
  std::string Integrity() const {
    auto r = testutil::RunProcess({"sqlite3", (Dir() / "zandoric.db").string(), "pragma integrity_check;"});
    return r.stdout;
  }
  // The probe really takes the lock in the test process instead of just looking at it, so it must
  // not overlap with a worker that is about to start.
  bool LockFree() const {
    auto l = singleinstance::Acquire("ZandoricWorker");
    return l.has_value();
  }
  // GoogleTest builds a new fixture object for every test, so no files are shared between tests.
  testutil::TempDir tmp_;
};

// Matched against a whole line: a time with milliseconds and a zone, one of three levels, then the
// message. A line from any other writer in the log fails the match.
const std::regex kLineForm(
    R"(^time=\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}(Z|[+-]\d\d:\d\d) level=(INFO|WARN|ERROR) msg=.*$)");

// A disabled policy has to take effect before the database and the journal are opened, so the
// absence of both is checked along with the single log line.
TEST_F(WorkerTest, DisabledPolicyLogsOneLineAndOpensNothing) {
  testutil::WriteFile(Dir() / "worker.json", R"({"enabled": false, "interval": "1h"})");
  auto r = Run({});
  EXPECT_EQ(r.exit_code, 0) << r.stderr;
  const auto lines = Lines(testutil::ReadFile(Log()));
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_TRUE(std::regex_match(lines[0], kLineForm)) << lines[0];
  EXPECT_NE(lines[0].find(" level=INFO msg=\"worker disabled by policy\" path=" + (Dir() / "worker.json").string()),
            std::string::npos)
      << lines[0];
  EXPECT_FALSE(fs::exists(Dir() / "zandoric.db"));
  EXPECT_FALSE(fs::exists(Journal()));
}

// A bad policy and a bad flag end differently: the first exits 0 and leaves an error in the log,
// the second exits 2 with the usage on stderr and creates no log.
TEST_F(WorkerTest, BadPolicyAndBadFlags) {
  struct Case {
    const char* policy;
    const char* text;
  };
  // The cases are a number where a duration text is due, a zero duration, and an unknown unit
  // behind a UTF-8 byte order mark. The last expects the unit error, which shows that the mark
  // itself does not stop the parsing.
  for (const Case& c :
       {Case{"{\"interval\": 900}", "worker: policy: "}, Case{"{\"interval\": \"0s\"}", "must be positive"},
        Case{"\xEF\xBB\xBF{\"interval\": \"1d\"}", "unknown unit"}}) {
    // The log of the previous case has to go, or the count of exactly one line would not speak for
    // this run.
    fs::remove(Log());
    testutil::WriteFile(Dir() / "worker.json", c.policy);
    auto r = Run({});
    EXPECT_EQ(r.exit_code, 0);
    const auto lines = Lines(testutil::ReadFile(Log()));
    ASSERT_EQ(lines.size(), 1u) << c.policy;
    EXPECT_NE(lines[0].find("level=ERROR msg=\"load policy\" error="), std::string::npos) << lines[0];
    EXPECT_NE(lines[0].find(c.text), std::string::npos) << lines[0];
    EXPECT_FALSE(fs::exists(Dir() / "zandoric.db"));
  }
  // A policy that is a folder is a read failure too.
  fs::remove(Dir() / "worker.json");
  fs::create_directory(Dir() / "worker.json");
  fs::remove(Log());
  EXPECT_EQ(Run({}).exit_code, 0);
  EXPECT_NE(testutil::ReadFile(Log()).find("msg=\"load policy\""), std::string::npos);

  // Removing the whole folder makes the later check meaningful: a log found there could come only
  // from the runs with bad flags.
  fs::remove_all(Dir());
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"-db", "x"}, {"-interval", "15"}, {"-interval", "1d"}}) {
    auto r = Run(args);
    EXPECT_EQ(r.exit_code, 2) << args[0];
    EXPECT_NE(r.stderr.find("Usage of"), std::string::npos) << r.stderr;
    EXPECT_FALSE(fs::exists(Log()));
  }
  auto h = Run({"-h"});
  EXPECT_EQ(h.exit_code, 0);
  EXPECT_NE(h.stderr.find("-interval"), std::string::npos);
}

// A clean end means exit code 0 from Wait. A worker that died of an unhandled SIGTERM, signal 15,
// would give 143 instead.
TEST_F(WorkerTest, OneWorkerAtATimeAndStopSignalsEndItCleanly) {
  for (int sig : {SIGTERM, SIGINT, SIGHUP}) {
    // A session file left from the previous signal would satisfy the wait at once, before the new
    // worker is up.
    fs::remove_all(Journal());
    fs::remove(Log());
    auto first = Start({"-interval", "1h"});
    ASSERT_GT(first->pid(), 0);
    ASSERT_TRUE(WaitForSession(1));

    // The second worker yields with exit code 0 and a log line, so losing the race for the lock is
    // not reported as a failure.
    auto second = Run({});
    EXPECT_EQ(second.exit_code, 0);
    EXPECT_NE(testutil::ReadFile(Log()).find("level=INFO msg=\"worker already running\"\n"), std::string::npos);
    EXPECT_FALSE(LockFree());

    ASSERT_EQ(::kill(first->pid(), sig), 0);
    // Reaping comes before the lock and database checks, since until then the worker may still
    // hold both.
    EXPECT_EQ(first->Wait(), 0) << strsignal(sig);
    EXPECT_TRUE(LockFree());
    EXPECT_EQ(Integrity(), "ok\n");
    for (const auto& l : Lines(testutil::ReadFile(Log()))) {
      EXPECT_TRUE(std::regex_match(l, kLineForm)) << l;
    }
  }
}

TEST_F(WorkerTest, AKilledWorkerLeavesTheLockFree) {
  auto first = Start({"-interval", "1h"});
  ASSERT_TRUE(WaitForSession(1));
  ::kill(first->pid(), SIGKILL);
  EXPECT_EQ(first->Wait(), 128 + SIGKILL);
  auto next = Start({"-interval", "1h"});
  // The killed worker's session file is still there, so the successor is recognised by a second
  // file.
  ASSERT_TRUE(WaitForSession(2));
  ::kill(next->pid(), SIGTERM);
  EXPECT_EQ(next->Wait(), 0);
  // The successor would have logged this message had the lock outlived its killed holder.
  EXPECT_EQ(testutil::ReadFile(Log()).find("already running"), std::string::npos);
}

// A session file name for a local time `days` ago (and `n` seconds apart).
std::string SessionName(int days, int n) {
  const std::time_t t = std::time(nullptr) - static_cast<std::time_t>(days) * 86400 - n;
  std::tm tm{};
  ::localtime_r(&t, &tm);
  char buf[64];
  std::strftime(buf, sizeof buf, "%Y%m%d-%H%M%S.jsonl", &tm);
  return buf;
}

TEST_F(WorkerTest, StartPrunesTheSharedJournalByTheDesktopsRule) {
  // 250 recent files: the newest 200 stay beside the new one.
  fs::create_directories(Journal());
  // Steps of 60 seconds keep the names distinct even if the clock moves on during the loop. The
  // last file is 249 minutes older than the first, all of them about a day old, so age alone does
  // not remove them.
  for (int i = 0; i < 250; ++i) testutil::WriteFile(Journal() / SessionName(1, 60 * i), "{}\n");
  auto w = Start({"-interval", "1h"});
  ASSERT_TRUE(WaitForSession(1));
  ::kill(w->pid(), SIGTERM);
  ASSERT_EQ(w->Wait(), 0);
  auto names = Sessions();
  // Of 250 planted files 200 survive, and the worker's own new file makes 201.
  EXPECT_EQ(names.size(), 201u);
  // The planted files are a day old, so the last name in sorted order is the session just written.
  const std::string last = testutil::ReadFile(Journal() / names.back());
  EXPECT_NE(last.find("\"os\":\"linux amd64\""), std::string::npos) << last;
  EXPECT_NE(last.find("\"process\":\"worker\""), std::string::npos) << last;
  EXPECT_EQ(std::count(names.begin(), names.end(), SessionName(1, 60 * 249)), 0);

  // A 45-day-old file: kept when the desktop keeps 60 days, removed at 9 (out of range) or
  // without a setting.
  struct Case {
    const char* ui;
    bool kept;
  };
  for (const Case& c :
       {Case{R"({"journal_days": 60})", true}, Case{R"({"journal_days": 9})", false}, Case{nullptr, false}}) {
    fs::remove_all(Journal());
    fs::create_directories(Journal());
    // The name is kept in a variable because the check after the run must look for exactly this
    // file.
    const std::string old = SessionName(45, 0);
    testutil::WriteFile(Journal() / old, "{}\n");
    // The newest file always stays, so a recent one stands before the old one.
    testutil::WriteFile(Journal() / SessionName(1, 0), "{}\n");
    // The settings of the previous case must not leak into the one that runs without a file.
    fs::remove(Dir() / "ui.json");
    if (c.ui) testutil::WriteFile(Dir() / "ui.json", c.ui);
    auto w2 = Start({"-interval", "1h"});
    ASSERT_TRUE(WaitForSession(1));
    ::kill(w2->pid(), SIGTERM);
    ASSERT_EQ(w2->Wait(), 0);
    EXPECT_EQ(fs::exists(Journal() / old), c.kept) << (c.ui ? c.ui : "no ui.json");
  }
}

// Every program is built into one folder.
std::string CliPath() { return (fs::path(WorkerPath()).parent_path() / "zandoric-cli").string(); }

// Adds the command-line program to the worker fixture. Both programs run with the same
// environment, so what one writes the other sees.
class CliWorkerTest : public WorkerTest {
 protected:
  testutil::ProcessResult Cli(std::vector<std::string> args) const {
    args.insert(args.begin(), CliPath());
    return testutil::RunProcess(args, std::nullopt, Env());
  }
  // Lies under the temporary home passed to the programs, so the autostart entry of the user
  // running the tests is not touched.
  fs::path Entry() const { return tmp_ / "home" / ".config" / "autostart" / "ZandoricWorker.desktop"; }
  // Normalised because the expected command line is compared as text, where a leftover "." or ".."
  // would make equal paths differ.
  std::string Exe() const { return (fs::path(CliPath()).parent_path() / "zandoric-worker").lexically_normal(); }
  // A project "T" with one folder.
  void AddProject() const {
    testutil::WriteFile(tmp_ / "ws" / "T" / "A_V01" / "a.txt", "x");
    auto r = Cli({"add", (tmp_ / "ws" / "T").string()});
    // A fatal assertion inside a helper returns from the helper alone; the calling test goes on.
    ASSERT_EQ(r.exit_code, 0) << r.stderr;
  }
};

// The interval is stored in a canonical form, so the expected text differs from the flag: "90s"
// becomes "1m30s", "0" becomes "0s", and no flag gives "15m0s". Each round enables over the entry
// of the round before.
TEST_F(CliWorkerTest, AutostartEnableStatusDisable) {
  struct Case {
    std::vector<std::string> flags;
    std::string interval;
  };
  const Case cases[] = {
      {{}, "15m0s"}, {{"-interval", "1h"}, "1h0m0s"}, {{"-interval", "90s"}, "1m30s"}, {{"-interval", "0"}, "0s"}};
  for (const auto& c : cases) {
    std::vector<std::string> args = {"autostart", "enable"};
    args.insert(args.end(), c.flags.begin(), c.flags.end());
    auto r = Cli(args);
    ASSERT_EQ(r.exit_code, 0) << r.stderr;
    const std::string line = "\"" + Exe() + "\" -interval " + c.interval;
    EXPECT_EQ(r.stdout, "Автозапуск включён: " + line + "\n");
    EXPECT_EQ(Cli({"autostart", "status"}).stdout, "Автозапуск включён: " + line + "\n");
  }
  // A relative -exe is stored absolute.
  fs::create_directories(tmp_ / "bin");
  fs::copy_file(Exe(), tmp_ / "bin" / "zandoric-worker");
  // The arguments after the script become $0 and $1, so the paths need no quoting inside the
  // script text. The program's own path must be absolute, because the shell changes folder first.
  auto rel = testutil::RunProcess(
      {"sh", "-c", "cd \"$0\" && \"$1\" autostart enable -exe bin/zandoric-worker", tmp_.path().string(), CliPath()},
      std::nullopt, Env());
  ASSERT_EQ(rel.exit_code, 0) << rel.stderr;
  EXPECT_EQ(rel.stdout,
            "Автозапуск включён: \"" + (tmp_ / "bin" / "zandoric-worker").string() + "\" -interval 15m0s\n");

  // What cannot start is refused and nothing changes.
  const std::string before = testutil::ReadFile(Entry());
  testutil::WriteFile(tmp_ / "noexec", "#!/bin/sh\n");
  ::chmod((tmp_ / "noexec").c_str(), 0644);
  // This copy exists and can be executed, so its refusal is due to the percent sign in the path
  // and carries a different message from the other cases.
  fs::create_directories(tmp_ / "pct%d");
  fs::copy_file(Exe(), tmp_ / "pct%d" / "zandoric-worker");
  struct Bad {
    std::string exe;
    std::string text;
  };
  for (const Bad& b : {Bad{(tmp_ / "missing").string(), "фоновый процесс не найден: "},
                       Bad{(tmp_ / "bin").string(), "фоновый процесс не найден: "},
                       Bad{(tmp_ / "noexec").string(), "фоновый процесс не найден: "},
                       Bad{(tmp_ / "pct%d" / "zandoric-worker").string(), "нельзя записать в запись автозапуска"}}) {
    auto r = Cli({"autostart", "enable", "-exe", b.exe});
    EXPECT_EQ(r.exit_code, 1) << b.exe;
    EXPECT_NE(r.stderr.find(b.text), std::string::npos) << r.stderr;
    // The entry is compared byte for byte after each refusal, so a partial rewrite would show as
    // well as a removal.
    EXPECT_EQ(testutil::ReadFile(Entry()), before);
  }

  // Flag errors exit with 2, while a surplus word, a missing action or one in the wrong case exits
  // with 1.
  for (const std::vector<std::string>& bad :
       {std::vector<std::string>{"autostart", "enable", "-interval", "15"}, {"autostart", "enable", "-x"}}) {
    EXPECT_EQ(Cli(bad).exit_code, 2) << bad.back();
  }
  auto extra = Cli({"autostart", "enable", "now"});
  EXPECT_EQ(extra.exit_code, 1);
  for (const std::vector<std::string>& bad : {std::vector<std::string>{"autostart"}, {"autostart", "Status"}}) {
    auto r = Cli(bad);
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.stderr, "usage: zandoric autostart status|enable|disable [-exe path] [-interval 15m]\n");
  }

  // Switched off by hand in the desktop's settings.
  testutil::WriteFile(Entry(), before + "Hidden=true\n");
  // The entry file still exists here, so the status has to come from its content and not from its
  // mere presence.
  EXPECT_EQ(Cli({"autostart", "status"}).stdout, "Автозапуск выключен\n");

  // The second round disables what is already gone and must succeed with the same output.
  for (int i = 0; i < 2; ++i) {
    auto r = Cli({"autostart", "disable"});
    EXPECT_EQ(r.exit_code, 0) << r.stderr;
    EXPECT_EQ(r.stdout, "Автозапуск выключен\n");
  }
  EXPECT_FALSE(fs::exists(Entry()));
  EXPECT_EQ(Cli({"autostart", "status"}).stdout, "Автозапуск выключен\n");
}

TEST_F(CliWorkerTest, TheSessionLauncherStartsTheEntry) {
  // "command -v" is a shell builtin, hence the sh. Without both tools the test is skipped, not
  // failed.
  if (testutil::RunProcess({"sh", "-c", "command -v gio && command -v desktop-file-validate"}).exit_code != 0) {
    GTEST_SKIP() << "gio or desktop-file-validate is not installed";
  }
  // Every character the Exec line must escape.
  const fs::path odd = tmp_ / "a b\"$`\\c";
  fs::create_directories(odd);
  fs::copy_file(Exe(), odd / "zandoric-worker");
  auto r = Cli({"autostart", "enable", "-exe", (odd / "zandoric-worker").string()});
  ASSERT_EQ(r.exit_code, 0) << r.stderr;
  auto v = testutil::RunProcess({"desktop-file-validate", Entry().string()});
  EXPECT_EQ(v.exit_code, 0) << v.stdout << v.stderr;
  // Status reads the path back without its escapes, which proves that writing and reading the
  // entry agree.
  EXPECT_EQ(Cli({"autostart", "status"}).stdout,
            "Автозапуск включён: \"" + (odd / "zandoric-worker").string() + "\" -interval 15m0s\n");

  // The started worker says so in its log and ends: its policy disables it.
  testutil::WriteFile(Dir() / "worker.json", R"({"enabled": false})");
  auto g = testutil::RunProcess({"gio", "launch", Entry().string()}, std::nullopt, Env());
  ASSERT_EQ(g.exit_code, 0) << g.stderr;
  // The test's direct child was gio, not the worker, so there is no exit code to collect and the
  // log line is the proof that the worker ran.
  EXPECT_TRUE(testutil::WaitForText(Log(), "worker disabled by policy"));
}

TEST_F(CliWorkerTest, WorkerCommand) {
  AddProject();
  // The policy does not apply to the command.
  testutil::WriteFile(Dir() / "worker.json", R"({"enabled": false, "projects": ["nothing"]})");
  // A zero interval is accepted together with -once, where no loop needs it; the same zero without
  // -once is refused further down.
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"worker", "-once", "-project", "T"}, {"worker", "-once", "-interval", "0"}}) {
    auto r = Cli(args);
    ASSERT_EQ(r.exit_code, 0) << r.stderr;
    EXPECT_EQ(r.stdout, "Доставка завершена\n");
    const auto lines = Lines(r.stderr);
    ASSERT_EQ(lines.size(), 1u) << r.stderr;
    // The command logs to stderr in a form of its own, unlike the worker's log file. The project
    // has no storage yet, hence copies=0 and failed=0.
    EXPECT_TRUE(std::regex_match(
        lines[0],
        std::regex(R"(^\d{4}/\d\d/\d\d \d\d:\d\d:\d\d INFO sync project project=T copies=0 failed=0 warnings=\d+$)")))
        << lines[0];
  }
  auto bad = Cli({"worker", "-interval", "0s"});
  EXPECT_EQ(bad.exit_code, 1);
  EXPECT_EQ(bad.stderr, "worker: interval must be positive\n");
  EXPECT_TRUE(LockFree());
  auto unknown = Cli({"worker", "-once", "-project", "Нет"});
  EXPECT_EQ(unknown.exit_code, 1);
  EXPECT_NE(unknown.stderr.find("проект \"Нет\" не найден"), std::string::npos) << unknown.stderr;
  EXPECT_EQ(Cli({"worker", "-once", "extra"}).exit_code, 1);
  EXPECT_EQ(Cli({"worker", "-interval", "1d"}).exit_code, 2);
}

// The command and the worker share one lock, checked in both directions: a running worker refuses
// even a single pass of the command, and the command's loop turns a new worker away.
TEST_F(CliWorkerTest, OneLoopBesideTheProgramAndAnInterruptEndsIt) {
  fs::remove(Dir() / "worker.json");
  auto w = Start({"-interval", "1h"});
  ASSERT_TRUE(WaitForSession(1));
  auto r = Cli({"worker", "-once"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.stderr, "фоновый процесс уже запущен\n");
  ::kill(w->pid(), SIGTERM);
  ASSERT_EQ(w->Wait(), 0);

  // The command's loop holds the lock until its interrupt.
  AddProject();
  std::vector<std::string> args = {CliPath(), "worker", "-interval", "1h"};
  // Built directly because Start would put the worker's path in front. The separate stderr file
  // keeps the wait below from reading another process's output.
  Child loop(args, Env(), tmp_ / "cli-stderr.txt");
  // A logged pass shows that the loop is running, so the lock can be expected to be held from here
  // on.
  ASSERT_TRUE(testutil::WaitForText(tmp_ / "cli-stderr.txt", "sync project"));
  EXPECT_FALSE(LockFree());
  auto second = Run({});
  EXPECT_EQ(second.exit_code, 0);
  EXPECT_NE(testutil::ReadFile(Log()).find("msg=\"worker already running\""), std::string::npos);
  ::kill(loop.pid(), SIGINT);
  EXPECT_EQ(loop.Wait(), 0);
  EXPECT_TRUE(LockFree());
}

// The data folder holds every path, hub, machine and storage name: under the usual umask 022
// the programs make it and what they create in it their user's alone. What exists keeps its mode.
TEST_F(CliWorkerTest, TheDataFolderAndItsFilesAreTheUsersAlone) {
  // SetUp made this folder itself; it has to go so that the programs create it and its mode is
  // theirs.
  fs::remove_all(tmp_ / "data");
  // Restores the previous mask when the test leaves its scope, also when a fatal assertion returns
  // early. Child processes inherit the mask, under which an ordinary 0666 file would come out as
  // 0644, so a result of 0600 must be asked for by the programs.
  struct Umask {
    mode_t before;
    ~Umask() { ::umask(before); }
  } umask_022{::umask(022)};
  // Every folder and file under the data folder with its permission bits.
  auto modes = [&] {
    std::map<std::string, mode_t> out;
    struct stat st {};
    // lstat reports on a link itself and does not follow it, so the modes belong to the entries
    // found in the tree.
    EXPECT_EQ(::lstat((tmp_ / "data").c_str(), &st), 0);
    out["."] = st.st_mode & 07777;
    for (const auto& e : fs::recursive_directory_iterator(tmp_ / "data")) {
      EXPECT_EQ(::lstat(e.path().c_str(), &st), 0);
      out[e.path().lexically_relative(tmp_ / "data").string()] = st.st_mode & 07777;
    }
    return out;
  };
  // The argument is the running total and not the number for this call: the log and the journal
  // keep growing, so the second call passes 2.
  auto sessionAndStop = [&](size_t sessions) {
    // The pass's line comes after the session file is made; the folder is the worker's own.
    auto w = Start({"-interval", "1h"});
    // WaitForSession is avoided here because it would create the journal folder with the test's
    // own mode.
    ASSERT_TRUE(testutil::WaitInFolder(Dir(), [&] {
      const std::string log = fs::exists(Log()) ? testutil::ReadFile(Log()) : "";
      size_t n = 0;
      for (size_t at = log.find("msg=\"sync project\""); at != std::string::npos;
           at = log.find("msg=\"sync project\"", at + 1))
        ++n;
      return n >= sessions;
    }));
    ::kill(w->pid(), SIGTERM);
    ASSERT_EQ(w->Wait(), 0);
    ASSERT_EQ(Sessions().size(), sessions);
  };
  AddProject();
  sessionAndStop(1);
  auto got = modes();
  for (const char* made : {"Zandoric/zandoric.db", "Zandoric/worker.log", "Zandoric/journal"}) {
    EXPECT_TRUE(got.contains(made)) << made;
  }
  // The map includes "." for the data folder itself, so its mode is checked together with
  // everything below it.
  for (const auto& [name, mode] : got) {
    const bool dir = fs::is_directory(tmp_ / "data" / name);
    EXPECT_EQ(mode, dir ? 0700u : 0600u) << name << " " << std::oct << mode;
  }

  // Modes the user chose stay; a new session file is private again.
  ::chmod(Dir().c_str(), 0750);
  ::chmod(Log().c_str(), 0640);
  ::chmod((Dir() / "zandoric.db").c_str(), 0640);
  sessionAndStop(2);
  got = modes();
  EXPECT_EQ(got["Zandoric"], 0750u);
  EXPECT_EQ(got["Zandoric/worker.log"], 0640u);
  EXPECT_EQ(got["Zandoric/zandoric.db"], 0640u);
  const auto sessions = Sessions();
  ASSERT_EQ(sessions.size(), 2u);
  for (const auto& s : sessions) EXPECT_EQ(got["Zandoric/journal/" + s], 0600u) << s;
}

// A project whose run has been copied to a storage, prepared through the services as this
// machine (the worker resolves the same environment).
class WorkerPassTest : public CliWorkerTest {
 protected:
  // Order matters: the files are written first, then the project is added and archived, and the
  // storage is attached last, so the archive exists but has not been copied when a test begins.
  // Zero bytes skips the large file.
  void Prepare(size_t big_bytes) {
    const fs::path ws = tmp_ / "ws" / "T";
    testutil::WriteFile(ws / "A_V01" / "a.txt", "x");
    if (big_bytes > 0) {
      std::string block(1 << 20, '\0');
      // The start value is fixed, so every run writes the same bytes. It must not be zero, since
      // the shifts and xors below would then yield zeros forever.
      uint64_t x = 88172645463325252ull;
      std::ofstream f(ws / "A_V01" / "big.bin", std::ios::binary);
      // Whole blocks of 1 MiB are written, so the size is rounded up: a request for one byte still
      // gives 1048576.
      for (size_t done = 0; done < big_bytes; done += block.size()) {
        // The block size is a multiple of 8, so the last copy starts at 1048568 and ends exactly
        // at the end of the block.
        for (size_t j = 0; j < block.size(); j += 8) {
          x ^= x << 13;
          x ^= x >> 7;
          x ^= x << 17;
          std::memcpy(block.data() + j, &x, 8);
        }
        f.write(block.data(), static_cast<std::streamsize>(block.size()));
      }
    }
    ASSERT_EQ(Cli({"add", ws.string()}).exit_code, 0);
    auto a = Cli({"archive", "T", "-level", "store", "-out", (tmp_ / "out").string()});
    ASSERT_EQ(a.exit_code, 0) << a.stderr;
    storage_ = tmp_ / "storage";
    fs::create_directories(storage_);

    const Context ctx = Context::Background();
    ::setenv("LOCALAPPDATA", (tmp_ / "data").c_str(), 1);
    auto st = store::Store::Open(ctx, Dir() / "zandoric.db");
    ASSERT_TRUE(st) << st.error().Text();
    auto env =
        app::ResolveEnvironment(ctx, **st, appenv::MachineID(), platform::HostName(), platform::MachineFingerprint());
    ASSERT_TRUE(env) << env.error().Text();
    app::App a2(*st->get());
    // The storage must be registered under the identity the worker will resolve for itself, so id
    // and name are taken from the resolved environment.
    a2.Core().MachineID = env->id;
    a2.Core().MachineName = env->display_name;
    a2.Core().Logger = Logger::Discard();
    auto s = a2.Distribution().AddStorage(ctx, "T", "s", storage_.string());
    ASSERT_TRUE(s) << s.error().Text();
    // The store is closed, and the close checked, before a test starts a worker on the same
    // database file.
    ASSERT_TRUE((*st)->Close());
  }
  // One line per row, with status and error joined by a bar, so a single successful copy without
  // an error reads "ok|".
  std::string Copies() const {
    auto r = testutil::RunProcess(
        {"sqlite3", (Dir() / "zandoric.db").string(), "select status || '|' || error from archive_copies;"});
    return r.stdout;
  }
  // Usable after Prepare, which sets and creates the storage folder. An unfinished copy is
  // recognised by ".copy-" in its name.
  std::vector<std::string> TempsInStorage() const {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(storage_)) {
      if (e.path().filename().string().find(".copy-") != std::string::npos) out.push_back(e.path());
    }
    return out;
  }
  fs::path storage_;
};

TEST_F(WorkerPassTest, AServiceLineOfAPassLandsInTheLog) {
  Prepare(0);
  // A first pass copies the run; its archive then vanishes from the storage behind the
  // worker's back.
  auto once = Cli({"worker", "-once"});
  ASSERT_EQ(once.exit_code, 0) << once.stderr;
  // The copy has to be recorded as good first; otherwise the failed row at the end would not prove
  // that the worker noticed the loss.
  ASSERT_NE(Copies().find("ok|"), std::string::npos) << Copies();
  for (const auto& e : fs::directory_iterator(storage_)) fs::remove_all(e.path());

  auto w = Start({"-interval", "1h"});
  ASSERT_TRUE(testutil::WaitForText(Log(), "msg=\"sync project\""));
  ::kill(w->pid(), SIGTERM);
  ASSERT_EQ(w->Wait(), 0);
  const std::string log = testutil::ReadFile(Log());
  EXPECT_NE(log.find("msg=\"storage copies marked missing\""), std::string::npos) << log;
  for (const auto& l : Lines(log)) EXPECT_TRUE(std::regex_match(l, kLineForm)) << l;
  EXPECT_NE(Copies().find("failed|"), std::string::npos) << Copies();
}

TEST_F(WorkerPassTest, ATerminationDuringACopyLeavesItsRowAndNoTemporary) {
  // 256 MiB keeps the copy busy long enough for the signal to have a chance of arriving in the
  // middle of it.
  Prepare(size_t{256} << 20);
  auto w = Start({"-interval", "1h"});
  // The copy's temporary in the storage says the send is under way.
  ASSERT_TRUE(testutil::WaitInFolder(
      storage_, [&] { return !TempsInStorage().empty() || Slurp(Log()).find("sync project") != std::string::npos; }));
  ::kill(w->pid(), SIGTERM);
  EXPECT_EQ(w->Wait(), 0);
  EXPECT_TRUE(TempsInStorage().empty());
  const std::string rows = Copies();
  RecordProperty("copy_row", rows);
  // Both outcomes are valid, depending on whether the signal came before or after the copy
  // finished: one good row, or a failed one that names the cancellation. RecordProperty puts the
  // row seen into the test report.
  EXPECT_TRUE(rows == "ok|\n" || (rows.starts_with("failed|") && rows.find("context canceled") != std::string::npos))
      << rows;
  EXPECT_TRUE(LockFree());
  EXPECT_EQ(Integrity(), "ok\n");
  // The session journal was closed with the send's event in it.
  auto names = Sessions();
  ASSERT_FALSE(names.empty());
  EXPECT_NE(testutil::ReadFile(Journal() / names.back()).find("\"action\":\"sync_all\""), std::string::npos);
}

}  // namespace
}  // namespace zandoric
