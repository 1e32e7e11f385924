#pragma once

// The stand-in services on a private bus of their own (testdata/mock_bus.py), run by
// Debian's python with its D-Bus bindings. The bus ends when the object closes the script's
// standard input.

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace zandoric::platform::dbus::testutil {

class MockBus {
 public:
  // The buses of this process the services can stand in for.
  enum class Buses { kSystem, kSession, kBoth };

  // Every call the services receive is appended to log; flags are the script's
  // ("--services", "filemanager", ...).
  MockBus(const std::filesystem::path& log, const std::vector<std::string>& flags);
  // Another script of the same manner: the bus address on one line of its standard output,
  // the end when its standard input closes; args follow the log.
  MockBus(const std::filesystem::path& script, const std::filesystem::path& log, const std::vector<std::string>& args);
  ~MockBus();
  MockBus(const MockBus&) = delete;
  MockBus& operator=(const MockBus&) = delete;
  const std::string& address() const { return address_; }
  // Points this process's buses (DBUS_SYSTEM_BUS_ADDRESS, DBUS_SESSION_BUS_ADDRESS) at the
  // services until the object ends, which puts back what was there before; false when the
  // bus gave no address.
  [[nodiscard]] bool StandIn(Buses buses);

 private:
  pid_t pid_ = -1;
  int stdin_ = -1;
  std::string address_;
  std::vector<std::pair<std::string, std::optional<std::string>>> replaced_;  // name, value before
};

// dbus-daemon and python3's dbus and gi modules are there.
bool MockUsable();
// dbus-daemon and python3-dbusmock are there.
bool DbusmockUsable();

}  // namespace zandoric::platform::dbus::testutil
