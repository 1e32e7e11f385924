/*
 * Runs a Python script as a child process that provides a private bus, and ties the bus's life to
 * the object. The constructor blocks until the script prints its address, StandIn puts that
 * address into the environment, and the destructor restores the environment and then ends the
 * child.
 */
#include "platform/dbus/testutil/mock_bus.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>

#include "testing/testutil.h"

namespace zandoric::platform::dbus::testutil {

namespace fs = std::filesystem;

namespace {

// Without ZANDORIC_SOURCE_DIR the script is looked for from the current directory.
fs::path defaultScript() {
  const char* src = std::getenv("ZANDORIC_SOURCE_DIR");
  return fs::path(src != nullptr ? src : ".") / "src/platform/dbus/testdata/mock_bus.py";
}

}  // namespace

MockBus::MockBus(const fs::path& log, const std::vector<std::string>& flags) : MockBus(defaultScript(), log, flags) {}

MockBus::MockBus(const fs::path& script, const fs::path& log, const std::vector<std::string>& flags) {
  int in[2], out[2];
  // O_CLOEXEC keeps the child from inheriting the write end of its own standard input, which would
  // hide the end of input from it. The dup2 copies below do not carry the flag.
  if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) return;
  std::vector<std::string> argv = {"/usr/bin/python3", script.string(), log.string()};
  argv.insert(argv.end(), flags.begin(), flags.end());
  pid_ = ::fork();
  if (pid_ == 0) {
    ::dup2(in[0], 0);
    ::dup2(out[1], 1);
    std::vector<char*> a;
    for (auto& s : argv) a.push_back(s.data());
    a.push_back(nullptr);
    ::execv(a[0], a.data());
    ::_exit(127);
  }
  ::close(in[0]);
  ::close(out[1]);
  // Kept open on purpose, since closing it tells the script to end.
  stdin_ = in[1];
  // Read a byte at a time up to the newline. A script that dies first gives end of file and leaves
  // address_ empty, which StandIn reports as false.
  std::string line;
  char c;
  while (::read(out[0], &c, 1) == 1 && c != '\n') line.push_back(c);
  ::close(out[0]);
  address_ = line;
}

MockBus::~MockBus() {
  // Backwards, so that after two StandIn calls for one variable the value saved first is put back
  // last.
  for (auto it = replaced_.rbegin(); it != replaced_.rend(); ++it) {
    if (it->second) {
      ::setenv(it->first.c_str(), it->second->c_str(), 1);
    } else {
      ::unsetenv(it->first.c_str());
    }
  }
  // Must come before waitpid, which would otherwise wait for a script that is still waiting for
  // its input to end.
  if (stdin_ >= 0) ::close(stdin_);
  if (pid_ > 0) ::waitpid(pid_, nullptr, 0);
}

bool MockBus::StandIn(Buses buses) {
  if (address_.empty()) return false;
  std::vector<const char*> names;
  if (buses != Buses::kSession) names.push_back("DBUS_SYSTEM_BUS_ADDRESS");
  if (buses != Buses::kSystem) names.push_back("DBUS_SESSION_BUS_ADDRESS");
  for (const char* name : names) {
    // Null means the variable was unset, and is kept apart from an empty value so that the
    // destructor unsets it again.
    const char* before = std::getenv(name);
    replaced_.emplace_back(name, before != nullptr ? std::optional<std::string>(before) : std::nullopt);
    ::setenv(name, address_.c_str(), 1);
  }
  return true;
}

bool MockUsable() {
  // Static, so the two probe processes run once per test program.
  static const bool ok = zandoric::testutil::RunProcess({"/usr/bin/python3", "-c", "import dbus, gi"}).exit_code == 0 &&
                         zandoric::testutil::RunProcess({"dbus-daemon", "--version"}).exit_code == 0;
  return ok;
}

bool DbusmockUsable() {
  static const bool ok =
      zandoric::testutil::RunProcess({"/usr/bin/python3", "-c", "import dbus, dbusmock"}).exit_code == 0 &&
      zandoric::testutil::RunProcess({"dbus-daemon", "--version"}).exit_code == 0;
  return ok;
}

}  // namespace zandoric::platform::dbus::testutil
