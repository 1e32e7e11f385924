#pragma once

// The accessibility side of the X session: a private D-Bus session bus with the AT-SPI bus
// beside it (at-spi-bus-launcher, which starts at-spi2-registryd), and a small client on
// libatspi that reads what a screen reader reads: an application found by its pid, its
// children, their names, roles, states, extents, actions and attributes, and the events the
// application raises. Waits run the client's main loop until the condition holds; the clock
// only guards against a hang.

#include <sys/types.h>

#include <atspi/atspi.h>

#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "tests/ui/xsession.h"

namespace zandoric::uitest {

// A reference to one accessible object of another process; empty when a call found none.
class Accessible {
 public:
  Accessible() = default;
  // Takes over the reference it is given.
  explicit Accessible(AtspiAccessible* a) : a_(a) {}
  Accessible(const Accessible& o);
  Accessible& operator=(const Accessible& o);
  Accessible(Accessible&& o) noexcept : a_(o.a_) { o.a_ = nullptr; }
  Accessible& operator=(Accessible&& o) noexcept;
  ~Accessible();

  explicit operator bool() const { return a_ != nullptr; }
  AtspiAccessible* get() const { return a_; }

  std::string Name() const;
  AtspiRole Role() const;
  std::string RoleName() const;
  std::string Id() const;
  pid_t Pid() const;
  bool Has(AtspiStateType s) const;
  // The states' names ("focused", "selected", ...), in ascending order of their numbers.
  std::vector<std::string> States() const;
  std::map<std::string, std::string> Attributes() const;
  // The whole text of an object with the text interface (an entry's contents); "" otherwise.
  std::string Text() const;

  int ChildCount() const;
  Accessible Child(int i) const;
  std::vector<Accessible> Children() const;
  Accessible Parent() const;
  int IndexInParent() const;

  struct Rect {
    int x = 0, y = 0, width = 0, height = 0;
    bool operator==(const Rect&) const = default;
  };
  // The extents in screen coordinates (ATSPI_COORD_TYPE_SCREEN) unless told otherwise;
  // nullopt when the object has no component.
  std::optional<Rect> Extents(AtspiCoordType type = ATSPI_COORD_TYPE_SCREEN) const;
  Accessible AtPoint(int x, int y, AtspiCoordType type = ATSPI_COORD_TYPE_SCREEN) const;
  bool GrabFocus() const;

  struct Action {
    std::string name, key_binding;
  };
  std::vector<Action> Actions() const;
  // False when the call failed or the object refused.
  bool DoAction(int i) const;

  // The selection interface: the selected children, and selecting one by its index.
  std::vector<Accessible> Selected() const;
  bool SelectChild(int i) const;

 private:
  AtspiAccessible* a_ = nullptr;
};

// One event as the client received it.
struct AccessibleEvent {
  std::string type;  // "object:state-changed:focused", "object:children-changed:add", ...
  Accessible source;
  int detail1 = 0, detail2 = 0;
  Accessible object;  // the event's object value (the child added, the active descendant)
};

// Records the events of the given types (AT-SPI event names, e.g. "object:state-changed",
// "object:children-changed", "object:active-descendant-changed") from the moment it is made.
class EventLog {
 public:
  explicit EventLog(std::vector<std::string> types);
  ~EventLog();
  EventLog(const EventLog&) = delete;
  EventLog& operator=(const EventLog&) = delete;

  const std::vector<AccessibleEvent>& events() const { return events_; }
  void Clear() { events_.clear(); }
  // Runs the client until an event pred accepts has been received (one already in the log
  // counts); that event, or nullopt after the guard.
  std::optional<AccessibleEvent> Wait(const std::function<bool(const AccessibleEvent&)>& pred,
                                      std::chrono::milliseconds guard = kGuard);

 private:
  static void onEvent(AtspiEvent* ev, void* self);
  std::vector<std::string> types_;
  AtspiEventListener* listener_ = nullptr;
  std::vector<AccessibleEvent> events_;
};

// Runs the client's main loop until pred holds: tested at once, after every message the
// client receives, and at least every 100 ms for conditions no event announces. False after
// the guard.
bool WaitAccessible(const std::function<bool()>& pred, std::chrono::milliseconds guard = kGuard);

// The buses of one X session. One per test process: libatspi keeps its connection for the
// life of the process.
class AtspiBus {
 public:
  AtspiBus() = default;
  ~AtspiBus();
  AtspiBus(const AtspiBus&) = delete;
  AtspiBus& operator=(const AtspiBus&) = delete;

  // dbus-daemon and at-spi-bus-launcher present: the tests can run.
  static bool Available();
  // Starts the session bus and the AT-SPI bus for x, points this process at them and starts
  // the client; false with why when that fails.
  bool Start(XSession& x, std::string* why);

  // The entries a program of the session needs to reach the buses and to load GTK's AT-SPI
  // bridge; pass them as extra environment to XSession::Spawn.
  std::vector<std::string> Env() const;
  const std::string& address() const { return address_; }

  // The application registered by pid, once it is there; empty after the guard.
  Accessible WaitApp(pid_t pid, std::chrono::milliseconds guard = kGuard);

 private:
  std::string address_;
  Child bus_, launcher_;
};

// The X session a suite shares with the buses beside it (XSuite with an AtspiBus): started
// before the suite's first test, ended after its last; x_ and bus_ stay null where Xvfb,
// openbox or at-spi2-core is missing or the start failed.
class AtspiSuite : public XSuite {
 protected:
  static void SetUpTestSuite();
  static void TearDownTestSuite();
  // The entries of a program under test: the buses, the pinned GTK files and UTC.
  static std::vector<std::string> ProgramEnv();

  static inline AtspiBus* bus_ = nullptr;
};

// Finds the first object under root (root included, depth first) that pred accepts; at most
// depth levels down.
Accessible FindAccessible(const Accessible& root, const std::function<bool(const Accessible&)>& pred, int depth = 12);

}  // namespace zandoric::uitest
