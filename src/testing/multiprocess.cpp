/*
 * Runs several child processes side by side and collects their output, reports and exit codes.
 * Parent and children speak in lines: a child calls Barrier or Report, which print marked lines,
 * and RunTogether reads them and answers a barrier with go. One poll loop serves all the children
 * until each output has ended, and only then are they waited for.
 */
#include "testing/multiprocess.h"

#include "platform/sys.h"
#include "testing/child_io.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <mutex>

extern char** environ;

namespace zandoric::testutil {
namespace {

constexpr std::string_view kBarrierLine = "@barrier";
constexpr std::string_view kReportPrefix = "@report ";
constexpr std::string_view kGoLine = "go";

using spawn::BuildEnv;
using spawn::CStrings;
using spawn::Fd;
using spawn::MakePipe;

// The parent's view of one child. partial holds the bytes after the last newline until the rest of
// the line arrives.
struct Running {
  pid_t pid = -1;
  Fd in;   // our end of the child's standard input
  Fd out;  // our end of the child's standard output
  std::string partial;
  bool waiting = false;  // at a barrier
  bool open = false;     // standard output not yet at its end
};

// Starts one child; on failure records why in `outcome` and leaves `run.pid` at -1.
void Start(const ChildSpec& spec, Running& run, ChildOutcome& outcome) {
  if (spec.argv.empty()) {
    outcome.start_error = "empty argv";
    return;
  }
  Fd in_r, out_w;
  if (!MakePipe(in_r, run.in) || !MakePipe(run.out, out_w)) {
    outcome.start_error = std::string("pipe: ") + std::strerror(errno);
    return;
  }
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, in_r.get(), 0);
  posix_spawn_file_actions_adddup2(&fa, out_w.get(), 1);

  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t def;
  // The parent ignores SIGPIPE, and an ignored signal stays ignored across exec. The child gets
  // the default back, so it behaves as it would when started alone.
  sigemptyset(&def);
  sigaddset(&def, SIGPIPE);
  posix_spawnattr_setsigdefault(&attr, &def);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF);

  // Copies, because CStrings needs strings it can point into as writable; they must live until the
  // spawn call returns.
  std::vector<std::string> args = spec.argv;
  std::vector<std::string> env = BuildEnv(spec.env);
  auto cargs = CStrings(args);
  auto cenv = CStrings(env);
  int rc = ::posix_spawnp(&run.pid, cargs[0], &fa, &attr, cargs.data(), cenv.data());
  posix_spawn_file_actions_destroy(&fa);
  posix_spawnattr_destroy(&attr);
  // posix_spawnp returns the error number itself, so the message uses rc and not errno.
  if (rc != 0) {
    run.pid = -1;
    outcome.start_error = "spawn " + spec.argv[0] + ": " + std::strerror(rc);
    return;
  }
  run.open = true;
}

// Sorts one line, given without its newline. "@report x=1" adds the report x=1, and a barrier must
// match the whole line; anything else is ordinary output and gets its newline back.
void TakeLine(std::string_view line, Running& run, ChildOutcome& outcome) {
  if (line == kBarrierLine) {
    run.waiting = true;
  } else if (line.starts_with(kReportPrefix)) {
    outcome.reports.emplace_back(line.substr(kReportPrefix.size()));
  } else {
    outcome.out.append(line);
    outcome.out.push_back('\n');
  }
}

// A failure means the child is gone; its exit status tells the rest.
void WriteAll(int fd, std::string_view text) { (void)platform::WriteFully(fd, text.data(), text.size()); }

}  // namespace

std::vector<ChildOutcome> RunTogether(const std::vector<ChildSpec>& children) {
  // A child that exits while we release it must not take the parent with it.
  static std::once_flag ignore_sigpipe;
  std::call_once(ignore_sigpipe, [] { ::signal(SIGPIPE, SIG_IGN); });

  std::vector<ChildOutcome> outcomes(children.size());
  std::vector<Running> runs(children.size());
  // A child that could not start stays closed, so the loop and the barriers pass over it while the
  // others run.
  for (size_t i = 0; i < children.size(); ++i) Start(children[i], runs[i], outcomes[i]);

  char buf[65536];
  for (;;) {
    std::vector<pollfd> fds;
    std::vector<size_t> owner;
    for (size_t i = 0; i < runs.size(); ++i) {
      if (!runs[i].open) continue;
      fds.push_back({runs[i].out.get(), POLLIN, 0});
      owner.push_back(i);
    }
    if (fds.empty()) break;
    if (::poll(fds.data(), fds.size(), -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (size_t k = 0; k < fds.size(); ++k) {
      // Hang-ups and errors also set revents, and the read that follows then finds the end.
      if (fds[k].revents == 0) continue;
      Running& run = runs[owner[k]];
      ssize_t r = ::read(run.out.get(), buf, sizeof buf);
      if (r < 0 && errno == EINTR) continue;
      if (r <= 0) {
        // A last line without a newline still counts. It is taken before waiting is cleared, so a
        // barrier mark in it cannot hold the others up.
        if (!run.partial.empty()) TakeLine(run.partial, run, outcomes[owner[k]]);
        run.partial.clear();
        run.open = false;
        run.waiting = false;
        run.in.Reset();
        continue;
      }
      run.partial.append(buf, static_cast<size_t>(r));
      size_t start = 0;
      // Takes every complete line and keeps the rest: from "ab\ncd" it passes on ab and leaves cd
      // for the next read.
      for (size_t nl; (nl = run.partial.find('\n', start)) != std::string::npos; start = nl + 1)
        TakeLine(std::string_view(run.partial).substr(start, nl - start), run, outcomes[owner[k]]);
      run.partial.erase(0, start);
    }
    // Release a barrier once every child that still runs has reached one.
    bool all_waiting = true, any_waiting = false;
    for (const auto& run : runs) {
      if (!run.open) continue;
      all_waiting = all_waiting && run.waiting;
      any_waiting = any_waiting || run.waiting;
    }
    // any_waiting is needed because all_waiting stays true when no child is open. If one of three
    // has ended and the other two wait, both are released.
    if (all_waiting && any_waiting) {
      for (auto& run : runs) {
        if (!run.open || !run.waiting) continue;
        // Cleared before the answer goes out, so the child's next barrier counts as a new one.
        run.waiting = false;
        WriteAll(run.in.get(), std::string(kGoLine) + "\n");
      }
    }
  }

  for (size_t i = 0; i < runs.size(); ++i) {
    // No process exists here, and start_error already says why.
    if (runs[i].pid < 0) continue;
    int status = 0;
    while (::waitpid(runs[i].pid, &status, 0) < 0 && errno == EINTR) {
    }
    // A normal exit keeps its code; a signal gives 128 plus its number, so signal 9 reads as 137.
    if (WIFEXITED(status))
      outcomes[i].exit_code = WEXITSTATUS(status);
    else if (WIFSIGNALED(status))
      outcomes[i].exit_code = 128 + WTERMSIG(status);
  }
  return outcomes;
}

// Flushes both stdio and cout first, so earlier output reaches the parent ahead of the mark.
// Blocks until a line arrives, and returns false if the input ends or the line is not go.
bool Barrier() {
  std::fflush(stdout);
  std::cout.flush();
  std::fwrite(kBarrierLine.data(), 1, kBarrierLine.size(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
  std::string line;
  for (int c; (c = std::getchar()) != EOF && c != '\n';) line.push_back(static_cast<char>(c));
  return line == kGoLine;
}

void Report(std::string_view text) {
  std::cout.flush();
  std::fflush(stdout);
  std::string line(kReportPrefix);
  // Line breaks become spaces, since a second line would be read as ordinary output.
  for (char c : text) line.push_back(c == '\n' || c == '\r' ? ' ' : c);
  line.push_back('\n');
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fflush(stdout);
}

}  // namespace zandoric::testutil
