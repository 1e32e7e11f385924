// A stand-in for zandoric-window in the shell's tests: it records its arguments, writes a
// line of output, and serves the control socket as the project id tells it:
//   idle-*   answers "0"          busy-*    answers "1"
//   stall-*  listens, never serves (a hung main loop)
//   nosock-* serves nothing (a window still starting)
//   quick-*  ends at once with code 3
// The languages it is told go into lang-<project>.txt beside its -log. The socket folder
// comes from ZANDORIC_WINDOW_LOCK_DIR. It runs until it is killed.

#include <poll.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <string_view>

#include "platform/x11/window_control.h"

int main(int argc, char** argv) {
  std::string project, log;
  for (int i = 1; i + 1 < argc; ++i) {
    if (std::string_view(argv[i]) == "-project") project = argv[i + 1];
    if (std::string_view(argv[i]) == "-log") log = argv[i + 1];
  }
  if (!log.empty()) {
    std::ofstream out(std::filesystem::path(log).parent_path() / ("argv-" + project + ".txt"));
    for (int i = 1; i < argc; ++i) out << "[" << argv[i] << "]\n";
  }
  std::fprintf(stderr, "fake window %s\n", project.c_str());
  std::fflush(stderr);
  std::string_view p(project);
  if (p.starts_with("quick-")) return 3;
  if (p.starts_with("nosock-")) {
    for (;;) ::pause();
  }
  const char* dir = std::getenv("ZANDORIC_WINDOW_LOCK_DIR");
  if (!dir) return 2;
  bool busy = p.starts_with("busy-");
  // Each language it is told goes on a line of lang-<project>.txt beside the log.
  const std::filesystem::path langs =
      log.empty() ? std::filesystem::path() : std::filesystem::path(log).parent_path() / ("lang-" + project + ".txt");
  auto s = zandoric::platform::x11::ControlServer::Listen(dir, {[busy] { return busy; }, nullptr,
                                                                [langs](const std::string& lang) {
                                                                  if (langs.empty()) return;
                                                                  std::ofstream(langs, std::ios::app) << lang << "\n";
                                                                }});
  if (!s) return 2;
  if (p.starts_with("stall-")) {
    for (;;) ::pause();
  }
  for (;;) {
    pollfd fd{(*s)->fd(), POLLIN, 0};
    if (::poll(&fd, 1, -1) > 0) (*s)->Serve();
  }
}
