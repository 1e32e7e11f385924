#pragma once

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zandoric::testutil {

// A fresh folder under $TMPDIR (or /tmp), removed with everything in it on destruction.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  // path() / rel.
  std::filesystem::path operator/(const std::filesystem::path& rel) const { return path_ / rel; }

 private:
  std::filesystem::path path_;
};

// Makes dir the working folder for its own lifetime and restores the previous one on every
// way out of the scope, an assertion that returns early included. Tests that change the
// working folder run alone in their process: it is shared by every thread.
class ScopedCurrentPath {
 public:
  explicit ScopedCurrentPath(const std::filesystem::path& dir);
  ~ScopedCurrentPath();
  ScopedCurrentPath(const ScopedCurrentPath&) = delete;
  ScopedCurrentPath& operator=(const ScopedCurrentPath&) = delete;

 private:
  std::filesystem::path old_;
};

// Sets an environment variable for its own lifetime and puts back the earlier value (or its
// absence) on every way out of the scope. Like the working folder, the environment is the
// process's: tests that change it do so before they start threads.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const std::string& value);
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string name_;
  std::optional<std::string> old_;
};

// Writes bytes to path, creating the parent folders; fails the current test on error.
void WriteFile(const std::filesystem::path& path, std::string_view bytes);
// The whole content of path; fails the current test (and returns "") on error.
std::string ReadFile(const std::filesystem::path& path);

struct ProcessResult {
  int exit_code = -1;  // 128 + signal number when the child was killed by a signal
  std::string stdout;  // what the child wrote to standard output
  std::string stderr;  // what the child wrote to standard error
};

// Runs argv[0] (looked up in PATH when it has no "/") with argv, no shell, and waits for it.
// stdin_text, when given, is written to the child's standard input; otherwise it reads
// /dev/null. extra_env entries ("KEY=value") are added to (or replace in) the inherited
// environment. exit_code is -1 when the program could not be started (stderr holds why).
ProcessResult RunProcess(const std::vector<std::string>& argv, std::optional<std::string> stdin_text = std::nullopt,
                         const std::vector<std::string>& extra_env = {});

// The path of the running test binary, to re-run it as a child process.
std::filesystem::path SelfExe();

// A program of this build for an end-to-end test: the path the environment variable env names,
// else bin/name of the build tree that holds this test program (build/<dir>/<dir>/test).
std::string BuiltProgram(const char* env, const char* name);

// The one convention for a test that runs a child process: the child's side is a test of a
// suite named ...Child with a name that starts with DISABLED_, so that a plain run never runs
// it, and the parent starts it alone with the command line ChildTest("SuiteChild.DISABLED_X")
// (this test program, filtered to that test, disabled tests included). What the child needs
// comes in its environment; a child started without it skips.
std::vector<std::string> ChildTest(std::string_view test);

// A child that holds something (a file open, a lock, a transaction) until it is destroyed,
// talked to line by line over its standard input and output.
class HeldChild {
 public:
  // Starts argv (looked up on PATH), writes first_input to it and reads its first line of
  // answer (answer()). Closing its input at destruction ends it; it is waited for.
  HeldChild(std::vector<std::string> argv, const std::string& first_input);
  HeldChild(const HeldChild&) = delete;
  HeldChild& operator=(const HeldChild&) = delete;
  ~HeldChild();
  pid_t pid() const { return pid_; }
  const std::string& answer() const { return answer_; }
  // Writes line and a newline, then reads one line of answer (without its newline).
  std::string Ask(const std::string& line);

 private:
  std::string readLine();
  pid_t pid_ = -1;
  int in_ = -1, out_ = -1;
  std::string answer_;
};

}  // namespace zandoric::testutil
