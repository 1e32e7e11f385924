/*
 * Gives tests scoped changes to the file system, the working folder and the environment, and two
 * ways to run a child process. The scoped types save the earlier state in the constructor and
 * restore it in the destructor, where an empty saved path means there is nothing to undo.
 * RunProcess runs a child to its end and serves its streams from one poll loop. HeldChild keeps a
 * child alive between calls and trades single lines with it through blocking reads.
 */
#include "testing/testutil.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <mutex>
#include <sstream>
#include <system_error>

#include <gtest/gtest.h>

#include "testing/child_io.h"

extern char** environ;

namespace zandoric::testutil {
namespace {

using spawn::BuildEnv;
using spawn::CStrings;
using spawn::Fd;
using spawn::MakePipe;

}  // namespace

TempDir::TempDir() {
  const char* base = ::getenv("TMPDIR");
  // mkdtemp replaces the six X characters in place, so the template has to be a writable string.
  // An empty TMPDIR counts as unset.
  std::string tmpl = std::string(base && *base ? base : "/tmp") + "/zandoric-test-XXXXXX";
  if (::mkdtemp(tmpl.data()) == nullptr) {
    ADD_FAILURE() << "mkdtemp " << tmpl << ": " << std::strerror(errno);
    return;
  }
  path_ = tmpl;
}

TempDir::~TempDir() {
  if (path_.empty()) return;
  std::error_code ec;
  // Tests may leave read-only folders behind; open them up so removal can succeed.
  for (auto it = std::filesystem::recursive_directory_iterator(
           path_, std::filesystem::directory_options::skip_permission_denied, ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    // Symbolic links are left out because permissions() follows them and would change a target
    // outside this folder. The mode is changed before the iterator advances, so the next increment
    // can enter a folder that was closed.
    if (it->is_directory(ec) && !it->is_symlink(ec))
      std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all, std::filesystem::perm_options::add,
                                   ec);
  }
  // The iterator yields only what lies below path_, so the top folder needs its own call.
  std::filesystem::permissions(path_, std::filesystem::perms::owner_all, std::filesystem::perm_options::add, ec);
  std::filesystem::remove_all(path_, ec);
}

ScopedCurrentPath::ScopedCurrentPath(const std::filesystem::path& dir) {
  std::error_code ec;
  // On failure this leaves old_ empty, and the destructor then changes nothing.
  old_ = std::filesystem::current_path(ec);
  if (ec) ADD_FAILURE() << "current folder: " << ec.message();
  std::filesystem::current_path(dir, ec);
  if (ec) ADD_FAILURE() << "chdir " << dir << ": " << ec.message();
}

ScopedCurrentPath::~ScopedCurrentPath() {
  if (old_.empty()) return;
  std::error_code ec;
  std::filesystem::current_path(old_, ec);
  if (ec) ADD_FAILURE() << "chdir back to " << old_ << ": " << ec.message();
}

ScopedEnv::ScopedEnv(const char* name, const std::string& value) : name_(name) {
  // The value is copied before setenv, which may invalidate the pointer from getenv. A variable
  // set to "" gives an engaged old_, so it is restored as empty and not removed.
  if (const char* v = std::getenv(name)) old_ = v;
  ::setenv(name, value.c_str(), 1);
}

ScopedEnv::~ScopedEnv() {
  if (old_) {
    ::setenv(name_.c_str(), old_->c_str(), 1);
  } else {
    ::unsetenv(name_.c_str());
  }
}

void WriteFile(const std::filesystem::path& path, std::string_view bytes) {
  std::error_code ec;
  if (path.has_parent_path()) std::filesystem::create_directories(path.parent_path(), ec);
  if (ec) {
    ADD_FAILURE() << "create_directories " << path.parent_path() << ": " << ec.message();
    return;
  }
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  // Closing before the check flushes the buffer, so an error that appears only at the flush is
  // reported too.
  f.close();
  if (!f) ADD_FAILURE() << "write " << path;
}

std::string ReadFile(const std::filesystem::path& path) {
  std::ifstream f(path, std::ios::binary);
  if (!f) {
    ADD_FAILURE() << "open " << path;
    return "";
  }
  std::ostringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

ProcessResult RunProcess(const std::vector<std::string>& argv, std::optional<std::string> stdin_text,
                         const std::vector<std::string>& extra_env) {
  ProcessResult res;
  if (argv.empty()) {
    res.stderr = "RunProcess: empty argv";
    return res;
  }
  // A child that exits before reading its input must not kill the test with SIGPIPE.
  static std::once_flag ignore_sigpipe;
  std::call_once(ignore_sigpipe, [] { ::signal(SIGPIPE, SIG_IGN); });

  // Without stdin_text the input pair stays unopened. Further down, in_w.get() >= 0 means that
  // input is still to be sent.
  Fd in_r, in_w, out_r, out_w, err_r, err_w;
  if (!MakePipe(out_r, out_w) || !MakePipe(err_r, err_w) || (stdin_text && !MakePipe(in_r, in_w))) {
    res.stderr = std::string("pipe: ") + std::strerror(errno);
    return res;
  }

  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  if (stdin_text)
    posix_spawn_file_actions_adddup2(&fa, in_r.get(), 0);
  else
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&fa, out_w.get(), 1);
  posix_spawn_file_actions_adddup2(&fa, err_w.get(), 2);

  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t def;
  sigemptyset(&def);
  // An ignored signal stays ignored across exec. Without this reset the child would inherit
  // SIG_IGN from the call above and a pipeline in it would behave differently from a normal run.
  sigaddset(&def, SIGPIPE);
  posix_spawnattr_setsigdefault(&attr, &def);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF);

  std::vector<std::string> args = argv;
  std::vector<std::string> env = BuildEnv(extra_env);
  auto cargs = CStrings(args);
  auto cenv = CStrings(env);
  pid_t pid = -1;
  // posix_spawnp returns the error number instead of setting errno, hence strerror(rc) below.
  int rc = ::posix_spawnp(&pid, cargs[0], &fa, &attr, cargs.data(), cenv.data());
  posix_spawn_file_actions_destroy(&fa);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) {
    res.stderr = "spawn " + argv[0] + ": " + std::strerror(rc);
    return res;
  }
  // The parent must drop its copies of the child's ends. With out_w or err_w still open here, the
  // reads below would never see end of file and the loop would not finish.
  in_r.Reset();
  out_w.Reset();
  err_w.Reset();

  // A blocking write of more than the pipe holds would wait for a child that itself waits
  // for us to read its output.
  if (in_w.get() >= 0) ::fcntl(in_w.get(), F_SETFL, ::fcntl(in_w.get(), F_GETFL) | O_NONBLOCK);
  std::string_view pending = stdin_text ? std::string_view(*stdin_text) : std::string_view();
  if (stdin_text && pending.empty()) in_w.Reset();
  char buf[65536];
  bool out_open = true, err_open = true;
  while (out_open || err_open || in_w.get() >= 0) {
    pollfd fds[3];
    int n = 0;
    // Positions in fds for this round, -1 for a stream that is not polled. Once standard output
    // has ended, for example, standard error takes slot 0 and the input slot 1.
    int out_i = -1, err_i = -1, in_i = -1;
    if (out_open) {
      out_i = n;
      fds[n++] = {out_r.get(), POLLIN, 0};
    }
    if (err_open) {
      err_i = n;
      fds[n++] = {err_r.get(), POLLIN, 0};
    }
    if (in_w.get() >= 0) {
      in_i = n;
      fds[n++] = {in_w.get(), POLLOUT, 0};
    }
    if (::poll(fds, n, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    auto drain = [&](int i, const Fd& fd, std::string& to, bool& open) {
      // Any event leads to a read, a bare POLLHUP included: the read then returns 0 and marks the
      // stream as ended. After EINTR the stream stays open for the next round.
      if (i < 0 || fds[i].revents == 0) return;
      ssize_t r = ::read(fd.get(), buf, sizeof buf);
      if (r > 0)
        to.append(buf, static_cast<size_t>(r));
      else if (r == 0 || errno != EINTR)
        open = false;
    };
    drain(out_i, out_r, res.stdout, out_open);
    drain(err_i, err_r, res.stderr, err_open);
    if (in_i >= 0 && fds[in_i].revents != 0) {
      ssize_t w = ::write(in_w.get(), pending.data(), pending.size());
      if (w > 0) pending.remove_prefix(static_cast<size_t>(w));
      // Closing in_w gives the child its end of file. It also happens on errors such as EPIPE,
      // when the child no longer reads; EINTR and EAGAIN just retry later.
      if ((w < 0 && errno != EINTR && errno != EAGAIN) || pending.empty()) in_w.Reset();
    }
  }
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  // A child killed by SIGKILL, signal 9, gives 137, as in a shell.
  if (WIFEXITED(status))
    res.exit_code = WEXITSTATUS(status);
  else if (WIFSIGNALED(status))
    res.exit_code = 128 + WTERMSIG(status);
  return res;
}

std::filesystem::path SelfExe() {
  std::error_code ec;
  auto p = std::filesystem::read_symlink("/proc/self/exe", ec);
  return ec ? std::filesystem::path("/proc/self/exe") : p;
}

std::string BuiltProgram(const char* env, const char* name) {
  if (const char* p = std::getenv(env); p && *p) return p;
  // From /r/build/a/b/test the three steps up lead to /r/build, so the result is
  // /r/build/bin/name.
  return (SelfExe().parent_path().parent_path().parent_path() / "bin" / name).string();
}

std::vector<std::string> ChildTest(std::string_view test) {
  return {SelfExe().string(), "--gtest_filter=" + std::string(test), "--gtest_also_run_disabled_tests"};
}

HeldChild::HeldChild(std::vector<std::string> argv, const std::string& first_input) {
  int in[2], out[2];
  // O_CLOEXEC keeps the parent's ends out of the child; if the child held in[1] itself, closing
  // in_ would never end its input. The dup2 copies on 0 and 1 do not carry the flag.
  if (::pipe2(in, O_CLOEXEC) != 0) return;
  if (::pipe2(out, O_CLOEXEC) != 0) {
    ::close(in[0]);
    ::close(in[1]);
    return;
  }
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, in[0], 0);
  posix_spawn_file_actions_adddup2(&fa, out[1], 1);
  std::vector<char*> args;
  // The pointers refer to the strings in argv, which is taken by value and so outlives the spawn
  // call.
  for (auto& a : argv) args.push_back(a.data());
  args.push_back(nullptr);
  if (posix_spawnp(&pid_, args[0], &fa, nullptr, args.data(), environ) != 0) pid_ = -1;
  posix_spawn_file_actions_destroy(&fa);
  ::close(in[0]);
  ::close(out[1]);
  in_ = in[1];
  out_ = out[0];
  (void)!::write(in_, first_input.data(), first_input.size());
  answer_ = readLine();
}

HeldChild::~HeldChild() {
  // The input is closed before the wait: a child that reads until end of file would otherwise
  // never exit, and waitpid would block forever.
  if (in_ >= 0) ::close(in_);
  if (out_ >= 0) ::close(out_);
  if (pid_ > 0) ::waitpid(pid_, nullptr, 0);
}

std::string HeldChild::Ask(const std::string& line) {
  const std::string text = line + "\n";
  (void)!::write(in_, text.data(), text.size());
  return readLine();
}

// Reads byte by byte so that nothing after the newline is taken from the pipe and lost to the next
// call. End of file returns what came so far, so a closed output and an empty line look the same.
std::string HeldChild::readLine() {
  std::string line;
  char c = 0;
  while (out_ >= 0 && ::read(out_, &c, 1) == 1 && c != '\n') line.push_back(c);
  return line;
}

}  // namespace zandoric::testutil
