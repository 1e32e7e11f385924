/*
 * Prepares what a spawned test child needs: close-on-exec pipes, a merged environment and the
 * pointer arrays that the spawn calls take.
 */
#include "testing/child_io.h"

#include <fcntl.h>
#include <unistd.h>

#include <string_view>

extern char** environ;

namespace zandoric::testutil::spawn {

bool MakePipe(Fd& r, Fd& w) {
  int p[2];
  if (::pipe2(p, O_CLOEXEC) != 0) return false;
  r = Fd(p[0]);
  w = Fd(p[1]);
  return true;
}

std::vector<std::string> BuildEnv(const std::vector<std::string>& extra) {
  std::vector<std::string> env;
  for (char** e = environ; e && *e; ++e) {
    std::string_view entry(*e);
    bool replaced = false;
    for (const auto& x : extra) {
      auto eq = x.find('=');
      // The name is compared with its equals sign, so an extra PATH=/x replaces PATH=/bin but
      // leaves PATHS=/y.
      if (eq != std::string::npos && entry.size() > eq &&
          entry.substr(0, eq + 1) == std::string_view(x).substr(0, eq + 1)) {
        replaced = true;
        break;
      }
    }
    if (!replaced) env.emplace_back(entry);
  }
  for (const auto& x : extra) env.push_back(x);
  return env;
}

std::vector<char*> CStrings(std::vector<std::string>& v) {
  std::vector<char*> out;
  // The pointers hold only while v lives and its strings stay unchanged.
  for (auto& s : v) out.push_back(s.data());
  out.push_back(nullptr);
  return out;
}

}  // namespace zandoric::testutil::spawn
