#include "cmd/zandoric-window/crash_output.h"

#include <execinfo.h>
#include <signal.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <vector>

#include "base/error.h"
#include "base/write_fully.h"
#include "platform/sys.h"

namespace zandoric::window {
namespace {

constexpr int kMaxFrames = 64;

// Read by the signal handlers: set once before they are installed.
int g_crash_fd = -1;

struct FatalSignal {
  int number;
  const char* line;  // what the handler appends, with its line break
};
constexpr FatalSignal kFatalSignals[] = {
    {SIGSEGV, "fatal signal SIGSEGV\n"}, {SIGBUS, "fatal signal SIGBUS\n"},   {SIGFPE, "fatal signal SIGFPE\n"},
    {SIGILL, "fatal signal SIGILL\n"},   {SIGABRT, "fatal signal SIGABRT\n"}, {SIGTRAP, "fatal signal SIGTRAP\n"},
    {SIGSYS, "fatal signal SIGSYS\n"},
};

void writeAll(int fd, const char* text, size_t n) { (void)WriteFully(fd, text, n); }

// Only async-signal-safe calls: the heap may be what broke. The handler was installed with
// SA_RESETHAND, so raising again ends the process the way the signal would have.
void onFatalSignal(int sig) {
  const int saved = errno;
  if (g_crash_fd >= 0) {
    for (const auto& s : kFatalSignals) {
      if (s.number == sig) writeAll(g_crash_fd, s.line, std::strlen(s.line));
    }
    void* frames[kMaxFrames];
    int n = ::backtrace(frames, kMaxFrames);
    ::backtrace_symbols_fd(frames, n, g_crash_fd);
  }
  errno = saved;
  ::raise(sig);
}

void onTerminate() {
  std::string what = "unknown exception";
  if (auto e = std::current_exception()) {
    try {
      std::rethrow_exception(e);
    } catch (const std::exception& x) {
      what = x.what();
    } catch (...) {
    }
  } else {
    what = "terminate called without an exception";
  }
  DefaultLogger().Error("window panic", {Attr("error", what), Attr("stack", StackText())});
  std::abort();  // the SIGABRT handler appends the stack to the crash output
}

}  // namespace

std::string StackText() {
  void* frames[kMaxFrames];
  int n = ::backtrace(frames, kMaxFrames);
  std::string out;
  if (char** names = ::backtrace_symbols(frames, n)) {
    for (int i = 0; i < n; ++i) {
      if (i > 0) out += '\n';
      out += names[i];
    }
    std::free(names);
  }
  return out;
}

void SetupCrashOutput(const std::filesystem::path& dir, const Logger& log) {
  std::set_terminate(onTerminate);
  const std::filesystem::path path = dir / kCrashFileName;
  // Held for the whole run: the handlers write to it until the process ends.
  const int fd = platform::sys::Open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600).Release();
  if (fd < 0) {
    log.Warn("open crash output", {Attr("path", path), Attr("error", std::strerror(errno))});
    return;
  }
  g_crash_fd = fd;
  // backtrace loads its unwinder on first use, which allocates: done here, not in a handler.
  void* warm[1];
  (void)::backtrace(warm, 1);

  // A stack overflow leaves no room on the thread's own stack for the handler.
  static std::vector<char> alt(std::max<size_t>(static_cast<size_t>(SIGSTKSZ) * 4, 65536));
  stack_t ss{};
  ss.ss_sp = alt.data();
  ss.ss_size = alt.size();
  if (::sigaltstack(&ss, nullptr) != 0) {
    log.Warn("set crash output", {Attr("error", std::strerror(errno))});
  }
  struct sigaction sa {};
  sa.sa_handler = onFatalSignal;
  sa.sa_flags = SA_ONSTACK | SA_RESETHAND | SA_NODEFER;
  sigemptyset(&sa.sa_mask);
  for (const auto& s : kFatalSignals) {
    if (::sigaction(s.number, &sa, nullptr) != 0) {
      log.Warn("set crash output", {Attr("error", std::strerror(errno))});
      return;
    }
  }
}

}  // namespace zandoric::window
