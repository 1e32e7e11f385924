/*
 * Starts a private pair of accessibility buses, reads other programs' accessible objects through
 * libatspi, and ends the bus processes again. AtspiBus::Start must succeed first: it puts both bus
 * addresses into this process's environment and only then initialises libatspi. After that,
 * WaitApp yields a program's root object, from which Accessible and FindAccessible walk the tree.
 * Events and waits share the default GLib main context, which pump runs until a condition holds.
 * AtspiSuite ties the buses to the shared X session and takes them down before it.
 */
#include "tests/window/atspi_client.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <gio/gio.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

// The AT-SPI client runs in the test's own process: what LeakSanitizer is told of a GTK
// program holds for it too. A test that ends while one of libatspi's calls waits for its
// answer (from a program that has just ended, say) leaves libdbus holding the pending call.
// NOLINTNEXTLINE(readability-identifier-naming): the name the sanitizer's runtime asks for
extern "C" const char* __lsan_default_suppressions() { return zandoric::uitest::kGtkCacheSuppressions; }

namespace zandoric::uitest {

using Clock = std::chrono::steady_clock;

namespace {

// A full path, because SpawnWith looks a bare name up on PATH, where libexec programs are not
// normally found.
constexpr const char* kLauncher = "/usr/libexec/at-spi-bus-launcher";

// Whole milliseconds, rounded down: 1.5 ms left gives 1 and 0.4 ms gives 0, which pump takes as
// expired. A passed deadline is held at 0 because poll reads a negative timeout as "wait for
// ever".
int msLeft(Clock::time_point until) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count();
  return left < 0 ? 0 : static_cast<int>(left);
}

// Takes ownership of a GLib string: copies it, then frees it. Null, which libatspi returns for a
// failed call, becomes "".
std::string take(gchar* s) {
  std::string out = s ? s : "";
  g_free(s);
  return out;
}

// Runs the default main context until pred holds; a 100 ms timer wakes it for conditions no
// message announces.
bool pump(const std::function<bool()>& pred, std::chrono::milliseconds guard) {
  // The deadline is fixed once, so it covers all rounds together. The condition is tested before
  // the deadline, so one that already holds succeeds even with a guard of 0.
  const auto until = Clock::now() + guard;
  GMainContext* ctx = g_main_context_default();
  for (;;) {
    if (pred()) return true;
    if (msLeft(until) == 0) return false;
    // One-shot timer that bounds the blocking iteration below: without it a quiet bus would keep
    // the loop asleep past the guard.
    guint tick = g_timeout_add(
        100, [](gpointer) -> gboolean { return G_SOURCE_REMOVE; }, nullptr);
    g_main_context_iteration(ctx, TRUE);
    // When a message woke the loop first, the timer is still pending and is removed here, so that
    // timers don't pile up round by round. A timer that fired is already gone, hence the lookup by
    // id.
    if (GSource* s = g_main_context_find_source_by_id(ctx, tick)) g_source_destroy(s);
    // Handles whatever else is ready without blocking, so the condition is next tested against the
    // whole batch.
    while (g_main_context_iteration(ctx, FALSE)) {
    }
  }
}

}  // namespace

// --- Accessible -------------------------------------------------------------------------

Accessible::Accessible(const Accessible& o) : a_(o.a_ ? static_cast<AtspiAccessible*>(g_object_ref(o.a_)) : nullptr) {}

// Each non-empty wrapper owns exactly one reference: the copy takes its own before the old one is
// dropped.
Accessible& Accessible::operator=(const Accessible& o) {
  if (this != &o) {
    AtspiAccessible* n = o.a_ ? static_cast<AtspiAccessible*>(g_object_ref(o.a_)) : nullptr;
    if (a_) g_object_unref(a_);
    a_ = n;
  }
  return *this;
}

// Moves the reference without touching its count; the source is left empty so that its destructor
// releases nothing.
Accessible& Accessible::operator=(Accessible&& o) noexcept {
  if (this != &o) {
    if (a_) g_object_unref(a_);
    a_ = o.a_;
    o.a_ = nullptr;
  }
  return *this;
}

Accessible::~Accessible() {
  if (a_) g_object_unref(a_);
}

// Errors are not asked for here, so an object without a name and a failed call (its program has
// ended, say) both give "".
std::string Accessible::Name() const {
  if (!a_) return "";
  return take(atspi_accessible_get_name(a_, nullptr));
}

AtspiRole Accessible::Role() const {
  if (!a_) return ATSPI_ROLE_INVALID;
  return atspi_accessible_get_role(a_, nullptr);
}

std::string Accessible::RoleName() const {
  if (!a_) return "";
  return take(atspi_accessible_get_role_name(a_, nullptr));
}

std::string Accessible::Id() const {
  if (!a_) return "";
  return take(atspi_accessible_get_accessible_id(a_, nullptr));
}

// The call returns an unsigned number with no value set apart for failure, so the error decides. A
// failure gives -1, which matches no real process in WaitApp's comparison.
pid_t Accessible::Pid() const {
  if (!a_) return -1;
  GError* err = nullptr;
  const guint pid = atspi_accessible_get_process_id(a_, &err);
  if (err) {
    g_error_free(err);
    return -1;
  }
  return static_cast<pid_t>(pid);
}

// False also when the object is empty or gives no state set, so a false answer alone doesn't prove
// that the object is there without the state.
bool Accessible::Has(AtspiStateType s) const {
  if (!a_) return false;
  AtspiStateSet* set = atspi_accessible_get_state_set(a_);
  if (!set) return false;
  const bool has = atspi_state_set_contains(set, s);
  g_object_unref(set);
  return has;
}

std::vector<std::string> Accessible::States() const {
  std::vector<std::string> out;
  if (!a_) return out;
  AtspiStateSet* set = atspi_accessible_get_state_set(a_);
  if (!set) return out;
  GArray* states = atspi_state_set_get_states(set);
  // The enum class has to be held while its values are looked up. A state number the enum doesn't
  // know has no nick and is left out.
  GEnumClass* cls = static_cast<GEnumClass*>(g_type_class_ref(ATSPI_TYPE_STATE_TYPE));
  for (guint i = 0; states && i < states->len; ++i) {
    const auto s = g_array_index(states, AtspiStateType, i);
    if (GEnumValue* v = g_enum_get_value(cls, s)) out.emplace_back(v->value_nick);
  }
  g_type_class_unref(cls);
  if (states) g_array_free(states, TRUE);
  g_object_unref(set);
  return out;
}

// Keys and values are copied into the map before the table, which owns them, is released.
std::map<std::string, std::string> Accessible::Attributes() const {
  std::map<std::string, std::string> out;
  if (!a_) return out;
  GHashTable* t = atspi_accessible_get_attributes(a_, nullptr);
  if (!t) return out;
  GHashTableIter it;
  gpointer k, v;
  g_hash_table_iter_init(&it, t);
  while (g_hash_table_iter_next(&it, &k, &v)) out[static_cast<const char*>(k)] = static_cast<const char*>(v);
  g_hash_table_unref(t);
  return out;
}

// An error or a negative count becomes 0, so loops over the children simply don't run.
int Accessible::ChildCount() const {
  if (!a_) return 0;
  GError* err = nullptr;
  const int n = atspi_accessible_get_child_count(a_, &err);
  if (err) {
    g_error_free(err);
    return 0;
  }
  return n < 0 ? 0 : n;
}

Accessible Accessible::Child(int i) const {
  if (!a_) return {};
  GError* err = nullptr;
  AtspiAccessible* c = atspi_accessible_get_child_at_index(a_, i, &err);
  if (err) g_error_free(err);
  return Accessible(c);
}

// Takes the count once and then makes one call per index, so entry i is the child at index i. A
// child that can't be fetched, for instance because it went away in between, stays in the list as
// an empty Accessible; callers must test for that.
std::vector<Accessible> Accessible::Children() const {
  std::vector<Accessible> out;
  const int n = ChildCount();
  for (int i = 0; i < n; ++i) out.push_back(Child(i));
  return out;
}

Accessible Accessible::Parent() const {
  if (!a_) return {};
  return Accessible(atspi_accessible_get_parent(a_, nullptr));
}

int Accessible::IndexInParent() const {
  if (!a_) return -1;
  return atspi_accessible_get_index_in_parent(a_, nullptr);
}

// The component interface comes with a reference of its own, released as soon as the call is done.
// A failed call gives nullopt too, so a returned rectangle is one the program really reported.
std::optional<Accessible::Rect> Accessible::Extents(AtspiCoordType type) const {
  if (!a_) return std::nullopt;
  AtspiComponent* c = atspi_accessible_get_component_iface(a_);
  if (!c) return std::nullopt;
  GError* err = nullptr;
  AtspiRect* r = atspi_component_get_extents(c, type, &err);
  g_object_unref(c);
  if (err) {
    g_error_free(err);
    if (r) g_free(r);
    return std::nullopt;
  }
  if (!r) return std::nullopt;
  Rect out{r->x, r->y, r->width, r->height};
  g_free(r);
  return out;
}

std::string Accessible::Text() const {
  if (!a_) return "";
  AtspiText* t = atspi_accessible_get_text_iface(a_);
  if (!t) return "";
  // The count and the offsets are in characters, not bytes: "Кнопка" counts 6 though it takes 12
  // bytes in UTF-8. A failed count isn't above 0 and gives "".
  const int n = atspi_text_get_character_count(t, nullptr);
  std::string out = n > 0 ? take(atspi_text_get_text(t, 0, n, nullptr)) : "";
  g_object_unref(t);
  return out;
}

// x and y are read in the coordinate system named by type, so a point taken from Extents needs the
// same type here. Empty when nothing is hit or the call fails.
Accessible Accessible::AtPoint(int x, int y, AtspiCoordType type) const {
  if (!a_) return {};
  AtspiComponent* c = atspi_accessible_get_component_iface(a_);
  if (!c) return {};
  GError* err = nullptr;
  AtspiAccessible* hit = atspi_component_get_accessible_at_point(c, x, y, type, &err);
  g_object_unref(c);
  if (err) g_error_free(err);
  return Accessible(hit);
}

bool Accessible::GrabFocus() const {
  if (!a_) return false;
  AtspiComponent* c = atspi_accessible_get_component_iface(a_);
  if (!c) return false;
  GError* err = nullptr;
  const bool ok = atspi_component_grab_focus(c, &err);
  g_object_unref(c);
  if (err) g_error_free(err);
  return ok && !err;
}

// An entry's position in the list is the index DoAction expects.
std::vector<Accessible::Action> Accessible::Actions() const {
  std::vector<Action> out;
  if (!a_) return out;
  AtspiAction* act = atspi_accessible_get_action_iface(a_);
  if (!act) return out;
  const int n = atspi_action_get_n_actions(act, nullptr);
  for (int i = 0; i < n; ++i)
    out.push_back(
        {take(atspi_action_get_action_name(act, i, nullptr)), take(atspi_action_get_key_binding(act, i, nullptr))});
  g_object_unref(act);
  return out;
}

bool Accessible::DoAction(int i) const {
  if (!a_) return false;
  AtspiAction* act = atspi_accessible_get_action_iface(a_);
  if (!act) return false;
  GError* err = nullptr;
  const bool ok = atspi_action_do_action(act, i, &err);
  g_object_unref(act);
  if (err) {
    g_error_free(err);
    return false;
  }
  return ok;
}

std::vector<Accessible> Accessible::Selected() const {
  std::vector<Accessible> out;
  if (!a_) return out;
  AtspiSelection* sel = atspi_accessible_get_selection_iface(a_);
  if (!sel) return out;
  // Here i counts the selected children, not all children: with children 2 and 5 selected, 0 gives
  // child 2 and 1 gives child 5. SelectChild, in contrast, takes the index among all children.
  // Entries that come back empty are skipped, so the list can be shorter than n.
  const int n = atspi_selection_get_n_selected_children(sel, nullptr);
  for (int i = 0; i < n; ++i) {
    Accessible c(atspi_selection_get_selected_child(sel, i, nullptr));
    if (c) out.push_back(std::move(c));
  }
  g_object_unref(sel);
  return out;
}

bool Accessible::SelectChild(int i) const {
  if (!a_) return false;
  AtspiSelection* sel = atspi_accessible_get_selection_iface(a_);
  if (!sel) return false;
  GError* err = nullptr;
  const bool ok = atspi_selection_select_child(sel, i, &err);
  g_object_unref(sel);
  if (err) {
    g_error_free(err);
    return false;
  }
  return ok;
}

// The root is tested before the depth, so depth 0 still tests the root and depth 1 adds its
// children. An empty object ends its branch and never reaches pred. Children are fetched a whole
// level at a time through calls to the other program, so a small depth or a near root saves time.
Accessible FindAccessible(const Accessible& root, const std::function<bool(const Accessible&)>& pred, int depth) {
  if (!root) return {};
  if (pred(root)) return root;
  if (depth <= 0) return {};
  for (const Accessible& c : root.Children())
    if (Accessible hit = FindAccessible(c, pred, depth - 1)) return hit;
  return {};
}

// --- events -------------------------------------------------------------------------------

EventLog::EventLog(std::vector<std::string> types) : types_(std::move(types)) {
  // The listener keeps this as its user data, so the log must stay at one address; that is why it
  // can't be copied.
  listener_ = atspi_event_listener_new(&EventLog::onEvent, this, nullptr);
  for (const std::string& t : types_) atspi_event_listener_register(listener_, t.c_str(), nullptr);
}

EventLog::~EventLog() {
  // Deregistering comes before the release, with the same type strings as at registration, so that
  // no later event is delivered to a destroyed log.
  for (const std::string& t : types_) atspi_event_listener_deregister(listener_, t.c_str(), nullptr);
  g_object_unref(listener_);
}

// The callback owns ev and frees it at the end, so the source and the object value each get a
// reference of their own to outlive it. Events whose value is not an accessible leave object
// empty.
void EventLog::onEvent(AtspiEvent* ev, void* self) {
  AccessibleEvent e;
  e.type = ev->type ? ev->type : "";
  if (ev->source) e.source = Accessible(static_cast<AtspiAccessible*>(g_object_ref(ev->source)));
  e.detail1 = ev->detail1;
  e.detail2 = ev->detail2;
  if (G_VALUE_HOLDS(&ev->any_data, ATSPI_TYPE_ACCESSIBLE)) {
    if (auto* o = static_cast<AtspiAccessible*>(g_value_get_object(&ev->any_data)))
      e.object = Accessible(static_cast<AtspiAccessible*>(g_object_ref(o)));
  }
  static_cast<EventLog*>(self)->events_.push_back(std::move(e));
  g_boxed_free(ATSPI_TYPE_EVENT, ev);
}

std::optional<AccessibleEvent> EventLog::Wait(const std::function<bool(const AccessibleEvent&)>& pred,
                                              std::chrono::milliseconds guard) {
  std::optional<AccessibleEvent> hit;
  // Keeps its place between the loop's rounds, so pred sees each event once, starting with those
  // already logged. pred must not call Clear: seen would then stand past the end, and as many new
  // events would be passed over.
  size_t seen = 0;
  pump(
      [&] {
        for (; seen < events_.size(); ++seen)
          if (pred(events_[seen])) {
            hit = events_[seen];
            return true;
          }
        return false;
      },
      guard);
  return hit;
}

bool WaitAccessible(const std::function<bool()>& pred, std::chrono::milliseconds guard) { return pump(pred, guard); }

// --- the buses ----------------------------------------------------------------------------

bool AtspiBus::Available() { return ::access(kLauncher, X_OK) == 0 && ::access("/usr/bin/dbus-daemon", X_OK) == 0; }

// Each step needs the one before: the session bus gives the address the launcher connects to, the
// launcher's name on it tells that the AT-SPI bus is up, and only then can that bus's address be
// asked for. On failure the children already started stay in the members, and the destructor ends
// them.
bool AtspiBus::Start(XSession& x, std::string* why) {
  int p[2];
  // Close-on-exec keeps both ends out of other programs started from here; SpawnWith leaves just
  // the write end open in dbus-daemon.
  if (::pipe2(p, O_CLOEXEC) != 0) {
    *why = "pipe";
    return false;
  }
  // With --nofork the daemon remains the very process that Child holds, so signals and waits reach
  // it.
  bus_ = SpawnWith({"dbus-daemon", "--session", "--nofork", "--print-address=" + std::to_string(p[1])}, x.Env(),
                   x.root() / "dbus.log", p[1]);
  ::close(p[1]);
  // This process's write end is closed by now, so a daemon that dies early ends the read at once
  // instead of using up the 30 seconds.
  const std::string session = ReadLine(p[0], std::chrono::seconds(30));
  ::close(p[0]);
  if (session.empty()) {
    *why = "dbus-daemon gave no address: " + testutil::ReadFile(x.root() / "dbus.log");
    return false;
  }
  ::setenv("DBUS_SESSION_BUS_ADDRESS", session.c_str(), 1);
  // The address is passed explicitly because SpawnWith gives a child exactly the environment
  // listed; the setenv above serves this process.
  launcher_ = SpawnWith({kLauncher, "--launch-immediately"}, x.Env({"DBUS_SESSION_BUS_ADDRESS=" + session}),
                        x.root() / "at-spi-bus-launcher.log");

  // The launcher owns org.a11y.Bus once the AT-SPI bus is up; its address comes from there.
  GError* err = nullptr;
  GDBusConnection* conn = g_dbus_connection_new_for_address_sync(
      session.c_str(),
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, &err);
  if (!conn) {
    *why = std::string("session bus: ") + (err ? err->message : "?");
    if (err) g_error_free(err);
    return false;
  }
  bool owned = false;
  // The watch reports an owner that is already there as well as one that appears later, so it
  // doesn't matter how fast the launcher was. The callback arrives through the default main
  // context, which pump runs.
  const guint watch = g_bus_watch_name_on_connection_with_closures(
      conn, "org.a11y.Bus", G_BUS_NAME_WATCHER_FLAGS_NONE,
      g_cclosure_new(G_CALLBACK(+[](GDBusConnection*, const gchar*, const gchar*, gpointer flag) {
                       *static_cast<bool*>(flag) = true;
                     }),
                     &owned, nullptr),
      nullptr);
  pump([&] { return owned; }, kGuard);
  // The callback writes to the local flag, so the watch ends before this function can return.
  g_bus_unwatch_name(watch);
  if (!owned) {
    g_object_unref(conn);
    *why = "at-spi-bus-launcher did not start: " + testutil::ReadFile(x.root() / "at-spi-bus-launcher.log");
    return false;
  }
  GVariant* r =
      g_dbus_connection_call_sync(conn, "org.a11y.Bus", "/org/a11y/bus", "org.a11y.Bus", "GetAddress", nullptr,
                                  G_VARIANT_TYPE("(s)"), G_DBUS_CALL_FLAGS_NONE, 30000, nullptr, &err);
  g_object_unref(conn);
  if (!r) {
    *why = std::string("org.a11y.Bus.GetAddress: ") + (err ? err->message : "?");
    if (err) g_error_free(err);
    return false;
  }
  const gchar* a11y = nullptr;
  // "&s" lends a pointer into r, so the address is copied before r is released.
  g_variant_get(r, "(&s)", &a11y);
  address_ = a11y ? a11y : "";
  g_variant_unref(r);
  if (address_.empty()) {
    *why = "the AT-SPI bus has no address";
    return false;
  }
  // The client and the programs go straight to this bus, whatever the root window says.
  ::setenv("AT_SPI_BUS_ADDRESS", address_.c_str(), 1);
  // atspi_init returns 0 on success and 1 when it was already initialised; only larger values are
  // errors.
  if (atspi_init() > 1) {
    *why = "atspi_init failed";
    return false;
  }
  return true;
}

namespace {

// The processes of process group pgid, each as a pidfd (which a poll sees readable once it
// has ended), read from /proc.
std::vector<int> groupMembers(pid_t pgid) {
  std::vector<int> out;
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator("/proc", ec)) {
    const std::string name = e.path().filename().string();
    // Process folders have all-digit names: "1234" passes, "self" is skipped.
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    // A process that ends between the open and the read fails the read (ESRCH), which the
    // file buffer throws: the stream's own insertion catches it and leaves the text short.
    std::ifstream in(e.path() / "stat");
    std::ostringstream text;
    text << in.rdbuf();
    const std::string stat = text.str();
    // pid (comm) state ppid pgrp ...: comm may hold spaces and parentheses, so read after the last ')'.
    const size_t close = stat.rfind(')');
    if (close == std::string::npos) continue;
    // For "70 (a) b) S 60 60 ..." the rest is " S 60 60 ...", giving state S, parent 60 and group
    // 60. Zombies are skipped because they have already ended.
    std::istringstream rest(stat.substr(close + 1));
    std::string state;
    long ppid = 0, pgrp = 0;
    if (!(rest >> state >> ppid >> pgrp) || pgrp != pgid || state == "Z") continue;
    // A pidfd stays bound to this one process even if its number is reused later. A process that
    // is gone by now gives no descriptor and is left out.
    const int fd = static_cast<int>(::syscall(SYS_pidfd_open, std::stoi(name), 0));
    if (fd >= 0) out.push_back(fd);
  }
  return out;
}

// Ends a child started by SpawnWith together with what it started: the child has a process
// group of its own, which its descendants keep (the AT-SPI bus's dbus-daemon and the
// registry it activates are the launcher's, services activated on the session bus are its
// dbus-daemon's) and which outlives the child. The child is asked to end first (the
// launcher ends its bus itself); what is left of the group after it is killed, and waited
// for within the guard.
void endGroup(Child& c, std::chrono::milliseconds guard) {
  const pid_t pgid = c.pid();
  // A Child that was never started has pid -1. Negated for kill below, that would address process
  // 1, and 0 would address the test's own group.
  if (pgid <= 0) return;
  const auto until = Clock::now() + guard;
  // Collected before the signal, while the members can still be found. They are not this process's
  // own children, apart from c, so they can't be reaped here; their pidfds tell when they end.
  std::vector<int> members = groupMembers(pgid);
  c.Signal(SIGTERM);
  (void)c.Wait(guard);
  ::kill(-pgid, SIGKILL);
  // All waits share one deadline: if the child took 4 of 10 seconds to end, 6 remain for the whole
  // group. An interrupted poll is repeated with the time then left.
  for (int fd : members) {
    pollfd p{fd, POLLIN, 0};
    while (::poll(&p, 1, msLeft(until)) < 0 && errno == EINTR) {
    }
    ::close(fd);
  }
}

}  // namespace

// The reverse of the starting order: the launcher can end its own bus while the session bus it is
// connected to still runs. Each group gets its own 10 seconds.
AtspiBus::~AtspiBus() {
  endGroup(launcher_, std::chrono::seconds(10));
  endGroup(bus_, std::chrono::seconds(10));
}

// Meaningful only after Start, which puts the session bus's address into this process's
// environment and fills address_.
std::vector<std::string> AtspiBus::Env() const {
  return {
      "DBUS_SESSION_BUS_ADDRESS=" + std::string(std::getenv("DBUS_SESSION_BUS_ADDRESS") ?: ""),
      "AT_SPI_BUS_ADDRESS=" + address_,
      // GTK 3 loads its AT-SPI bridge itself unless told not to.
      "NO_AT_BRIDGE=0",
  };
}

Accessible AtspiBus::WaitApp(pid_t pid, std::chrono::milliseconds guard) {
  Accessible app;
  // Its entries are never read: being registered for these events makes a newly arriving program
  // wake the loop, so the desktop is searched again before the next 100 ms tick.
  EventLog log({"object:children-changed"});
  pump(
      [&] {
        Accessible desktop(atspi_get_desktop(0));
        for (const Accessible& a : desktop.Children()) {
          if (a && a.Pid() == pid) {
            app = a;
            return true;
          }
        }
        return false;
      },
      guard);
  return app;
}

// --- the suite's session -----------------------------------------------------------------

void AtspiSuite::SetUpTestSuite() {
  if (!AtspiBus::Available()) return;
  StartSuite([](std::string* why) {
    bus_ = new AtspiBus();
    return bus_->Start(*x_, why);
  });
  // When the start fails after the callback has made the bus, bus_ is still set; the teardown ends
  // its processes and leaves both pointers null.
  if (x_ == nullptr) TearDownTestSuite();
}

void AtspiSuite::TearDownTestSuite() {
  // The buses go first, since their processes run in the X session's environment and log into its
  // folder.
  delete bus_;
  bus_ = nullptr;
  XSuite::TearDownTestSuite();
}

// Needs a started suite: bus_ is used without a test, so a test must have skipped on a null x_
// before it calls this.
std::vector<std::string> AtspiSuite::ProgramEnv() {
  std::vector<std::string> e = bus_->Env();
  for (std::string& kv : XSuite::ProgramEnv()) e.push_back(std::move(kv));
  return e;
}

}  // namespace zandoric::uitest
