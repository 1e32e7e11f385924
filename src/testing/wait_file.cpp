#include "testing/wait_file.h"

#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <sstream>

namespace zandoric::testutil {

bool WaitInFolder(const std::filesystem::path& dir, const std::function<bool()>& ready,
                  std::chrono::seconds guard) {
  const int in = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
  if (in < 0) return ready();
  // Watched before the first test, so that no change between the two is missed.
  ::inotify_add_watch(in, dir.c_str(),
                      IN_CREATE | IN_MODIFY | IN_CLOSE_WRITE | IN_MOVED_TO | IN_DELETE | IN_ATTRIB);
  const auto end = std::chrono::steady_clock::now() + guard;
  bool ok = false;
  for (;;) {
    if (ready()) {
      ok = true;
      break;
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        end - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    pollfd p{in, POLLIN, 0};
    int r = ::poll(&p, 1, static_cast<int>(left.count()));
    if (r < 0 && errno != EINTR) break;
    alignas(inotify_event) char buf[4096];
    while (::read(in, buf, sizeof buf) > 0) {
    }
  }
  ::close(in);
  return ok;
}

std::optional<std::string> WaitForText(const std::filesystem::path& file, std::string_view text,
                                       std::chrono::seconds guard) {
  std::string content;
  auto has = [&] {
    std::ifstream f(file, std::ios::binary);
    if (!f) return false;
    std::ostringstream ss;
    ss << f.rdbuf();
    content = ss.str();
    return content.find(text) != std::string::npos;
  };
  if (!WaitInFolder(file.parent_path(), has, guard)) return std::nullopt;
  return content;
}

}  // namespace zandoric::testutil
