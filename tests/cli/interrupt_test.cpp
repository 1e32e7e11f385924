#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/inotify.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <random>

#include "tests/cli/cli_fixture.h"

extern char** environ;

namespace zandoric::clitest {
namespace {

namespace fs = std::filesystem;

using InterruptTest = CliTest;

// Ctrl+C during an archive run cancels it: the command unwinds, reports the cancellation and
// leaves nothing in the output folder; the second Ctrl+C does not cut the clean-up short.
TEST_F(InterruptTest, InterruptCancelsArchiveOnce) {
  fs::path ws = Tmp() / "ws" / "Большой";
  fs::path folder = ws / "DATA_V01";
  testutil::WriteFile(folder / "main.ap17", "x");
  {
    // Incompressible bytes keep the build busy long enough for the signal to land mid-run.
    std::string block(1 << 20, '\0');
    std::mt19937_64 rng(42);
    std::ofstream f(folder / "blob.bin", std::ios::binary);
    for (int i = 0; i < 96; ++i) {
      for (size_t j = 0; j < block.size(); j += 8) {
        uint64_t v = rng();
        std::memcpy(block.data() + j, &v, 8);
      }
      f.write(block.data(), static_cast<std::streamsize>(block.size()));
    }
  }
  ASSERT_EQ(Run({"add", ws.string()}).exit_code, 0);
  fs::path out = Tmp() / "out";
  fs::create_directories(out);

  int in = ::inotify_init1(IN_CLOEXEC);
  ASSERT_GE(in, 0);
  ASSERT_GE(::inotify_add_watch(in, out.c_str(), IN_CREATE), 0);

  std::string cli = CliPath();
  std::vector<std::string> args = {cli, "archive", ws.string(), "-level", "max", "-out", out.string()};
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<std::string> envs;
  for (char** e = environ; *e; ++e) {
    std::string_view v(*e);
    if (!v.starts_with("LOCALAPPDATA=") && !v.starts_with("HOME=") && !v.starts_with("XDG_DATA_HOME=") &&
        !v.starts_with("TZ="))
      envs.emplace_back(v);
  }
  for (const auto& e : Env()) envs.push_back(e);
  std::vector<char*> envp;
  for (auto& e : envs) envp.push_back(e.data());
  envp.push_back(nullptr);

  fs::path err_file = Tmp() / "stderr.txt";
  fs::path out_file = Tmp() / "stdout.txt";
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 1, out_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&fa, 2, err_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  pid_t pid = -1;
  ASSERT_EQ(::posix_spawn(&pid, cli.c_str(), &fa, nullptr, argv.data(), envp.data()), 0);
  posix_spawn_file_actions_destroy(&fa);

  // The first file the run creates in the output folder says it is building.
  alignas(inotify_event) char buf[4096];
  ASSERT_GT(::read(in, buf, sizeof buf), 0);
  ::close(in);
  ASSERT_EQ(::kill(pid, SIGINT), 0);
  ASSERT_EQ(::kill(pid, SIGINT), 0);

  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
  EXPECT_EQ(WEXITSTATUS(status), 1);
  std::string err = testutil::ReadFile(err_file);
  EXPECT_NE(err.find("context canceled"), std::string::npos) << err;
  // The last line is the command's error: the folder, then the cancellation.
  std::string last = err.substr(err.rfind('\n', err.size() - 2) + 1);
  EXPECT_TRUE(last.starts_with("DATA_V01: archive: ") && last.ends_with("context canceled\n")) << err;
  EXPECT_EQ(testutil::ReadFile(out_file), "");
  std::vector<std::string> left;
  for (const auto& e : fs::directory_iterator(out)) left.push_back(e.path().filename().string());
  EXPECT_TRUE(left.empty()) << left.front();
}

}  // namespace
}  // namespace zandoric::clitest
