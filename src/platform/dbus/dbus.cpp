/*
 * Talks to the file manager, logind and UDisks2 with blocking GDBus calls. The public functions
 * get a connection from connect, and smart pointers release it and the replies on return.
 * ShowFolders, ShowItems and InhibitSleep ask hasOwner first, so an absent service becomes
 * kErrNoService and not a general call error. EjectDevice skips that question and wraps the error
 * of the step that failed in a prefix naming it. GLib errors end in takeError, which frees them
 * and saves the remote name.
 */
#include "platform/dbus/dbus.h"

#include <gio/gio.h>
#include <gio/gunixfdlist.h>

#include <memory>

#include <fmt/format.h>

namespace zandoric::platform::dbus {

// Matched through IsError and not by text: noService attaches it to an error whose own message
// names the missing service.
const Error kErrNoService("no such D-Bus service");

namespace {

constexpr const char* kFileManager = "org.freedesktop.FileManager1";
constexpr const char* kFileManagerPath = "/org/freedesktop/FileManager1";
constexpr const char* kLogin = "org.freedesktop.login1";
constexpr const char* kLoginPath = "/org/freedesktop/login1";
constexpr const char* kLoginManager = "org.freedesktop.login1.Manager";
constexpr const char* kUDisks = "org.freedesktop.UDisks2";
constexpr const char* kUDisksManagerPath = "/org/freedesktop/UDisks2/Manager";
constexpr const char* kUDisksBusy = "org.freedesktop.UDisks2.Error.DeviceBusy";
// An eject may wait for the user to authenticate: it takes as long as it takes.
constexpr int kNoTimeout = G_MAXINT;

// Gives up the one reference this code holds; unique_ptr does not call it for null.
struct ObjectUnref {
  void operator()(gpointer p) const { g_object_unref(p); }
};
struct VariantUnref {
  void operator()(GVariant* v) const { g_variant_unref(v); }
};
using Connection = std::unique_ptr<GDBusConnection, ObjectUnref>;
using Variant = std::unique_ptr<GVariant, VariantUnref>;

// Takes the error: its message without the remote error's name, and the name apart.
struct BusError {
  // Empty when the error carries no D-Bus error name, as with a failure raised locally by GLib.
  std::string remote;
  Error error;
};
// Frees err, so the caller must not touch it afterwards. Null is accepted and gives the general
// message.
BusError takeError(GError* err) {
  BusError out{{}, Error("D-Bus call failed")};
  if (err == nullptr) return out;
  // The name is read before the strip below because it sits in the message prefix:
  // "GDBus.Error:org.freedesktop.UDisks2.Error.DeviceBusy: target is busy" ends up as that name
  // and "target is busy".
  if (gchar* remote = g_dbus_error_get_remote_error(err)) {
    out.remote = remote;
    g_free(remote);
  }
  g_dbus_error_strip_remote_error(err);
  out.error = Error(err->message != nullptr ? err->message : "D-Bus call failed");
  g_error_free(err);
  return out;
}

// Makes a private connection, not the shared one of g_bus_get_sync. The address is looked up on
// each call, so a change to DBUS_SYSTEM_BUS_ADDRESS or DBUS_SESSION_BUS_ADDRESS counts from the
// next call on, which the tests rely on.
Result<Connection> connect(GBusType type) {
  GError* err = nullptr;
  gchar* addr = g_dbus_address_get_for_bus_sync(type, nullptr, &err);
  if (addr == nullptr) return std::unexpected(takeError(err).error);
  // The message bus flag makes GLib send the Hello that a bus requires before other calls.
  GDBusConnection* c = g_dbus_connection_new_for_address_sync(
      addr,
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, &err);
  g_free(addr);
  if (c == nullptr) return std::unexpected(takeError(err).error);
  return Connection(c);
}

// A method call; params is floating and consumed. The remote error's name is kept so that
// callers can tell a busy device from other failures.
Result<Variant> call(GDBusConnection* c, const char* dest, const char* path, const char* iface, const char* method,
                     GVariant* params, const char* reply_type, int timeout_ms, std::string* remote_error = nullptr) {
  GError* err = nullptr;
  // With a reply_type GLib turns a reply of another signature into an error, so callers can unpack
  // with g_variant_get straight away; null accepts whatever comes.
  GVariant* r = g_dbus_connection_call_sync(c, dest, path, iface, method, params,
                                            reply_type != nullptr ? G_VARIANT_TYPE(reply_type) : nullptr,
                                            G_DBUS_CALL_FLAGS_NONE, timeout_ms, nullptr, &err);
  if (r == nullptr) {
    BusError e = takeError(err);
    if (remote_error != nullptr) *remote_error = e.remote;
    return std::unexpected(e.error);
  }
  return Variant(r);
}

// The bus answers this itself without starting the service, so one that could be activated but is
// not running counts as absent.
Result<bool> hasOwner(GDBusConnection* c, const char* name) {
  Z_ASSIGN_OR_RETURN(Variant r, call(c, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                     "NameHasOwner", g_variant_new("(s)", name), "(b)", -1));
  // g_variant_get writes a gboolean, which is an int and would overrun a C++ bool.
  gboolean owned = FALSE;
  g_variant_get(r.get(), "(b)", &owned);
  return owned != FALSE;
}

Status noService(const char* name) {
  return std::unexpected(Error(fmt::format("{}: нет на шине", name), {kErrNoService}));
}

Status showInFileManager(const char* method, const std::string& uri) {
  Z_ASSIGN_OR_RETURN(Connection c, connect(G_BUS_TYPE_SESSION));
  Z_ASSIGN_OR_RETURN(bool owned, hasOwner(c.get(), kFileManager));
  if (!owned) return noService(kFileManager);
  // The ^as format copies a null-terminated array of C strings, so the null entry is required. The
  // last s is the startup id, left empty.
  const gchar* uris[] = {uri.c_str(), nullptr};
  Z_ASSIGN_OR_RETURN(Variant r, call(c.get(), kFileManager, kFileManagerPath, kFileManager, method,
                                     g_variant_new("(^ass)", uris, ""), nullptr, -1));
  return Ok();
}

// A property of an object, through org.freedesktop.DBus.Properties.Get.
Result<Variant> property(GDBusConnection* c, const std::string& path, const char* iface, const char* name) {
  Z_ASSIGN_OR_RETURN(Variant r, call(c, kUDisks, path.c_str(), "org.freedesktop.DBus.Properties", "Get",
                                     g_variant_new("(ss)", iface, name), "(v)", -1));
  // Unpacking v gives a new reference to the inner value, which therefore outlives r and needs a
  // Variant to release it.
  GVariant* inner = nullptr;
  g_variant_get(r.get(), "(v)", &inner);
  return Variant(inner);
}

// g_variant_get_boolean requires a boolean, so a property of another type is turned into an error
// first.
Result<bool> boolProperty(GDBusConnection* c, const std::string& path, const char* iface, const char* name) {
  Z_ASSIGN_OR_RETURN(Variant v, property(c, path, iface, name));
  if (!g_variant_is_of_type(v.get(), G_VARIANT_TYPE_BOOLEAN)) {
    return std::unexpected(Error(fmt::format("{}.{}: не логическое значение", iface, name)));
  }
  return g_variant_get_boolean(v.get()) != FALSE;
}

// The UDisks2 block object of a device file, through Manager.ResolveDevice.
Result<std::string> blockObject(GDBusConnection* c, const std::string& device) {
  // For /dev/sdb1 the request is {"path": "/dev/sdb1"} followed by an empty options dictionary.
  // g_variant_new consumes the builder, so nothing clears it here.
  GVariantBuilder spec;
  g_variant_builder_init(&spec, G_VARIANT_TYPE("a{sv}"));
  g_variant_builder_add(&spec, "{sv}", "path", g_variant_new_string(device.c_str()));
  Z_ASSIGN_OR_RETURN(Variant r,
                     call(c, kUDisks, kUDisksManagerPath, "org.freedesktop.UDisks2.Manager", "ResolveDevice",
                          g_variant_new("(a{sv}@a{sv})", &spec, g_variant_new("a{sv}", nullptr)), "(ao)", -1));
  GVariantIter* it = nullptr;
  g_variant_get(r.get(), "(ao)", &it);
  // The reply may list several objects and the first is taken; an empty list leaves this empty and
  // becomes the error below.
  std::string first;
  const gchar* path = nullptr;
  // The &o format only borrows the string from the reply, so it is copied while r is alive.
  if (g_variant_iter_next(it, "&o", &path)) first = path;
  g_variant_iter_free(it);
  if (first.empty()) return std::unexpected(Error(fmt::format("устройство {} не найдено", device)));
  return first;
}

// Sends one argument after all, the empty options dictionary these UDisks2 methods take. The
// content of a reply is dropped.
Status callNoArgs(GDBusConnection* c, const std::string& path, const char* iface, const char* method,
                  std::string* remote_error = nullptr) {
  Z_ASSIGN_OR_RETURN(
      Variant r, call(c, kUDisks, path.c_str(), iface, method,
                      g_variant_new("(@a{sv})", g_variant_new("a{sv}", nullptr)), nullptr, kNoTimeout, remote_error));
  return Ok();
}

}  // namespace

Status ShowFolders(const std::string& uri) { return showInFileManager("ShowFolders", uri); }

Status ShowItems(const std::string& uri) { return showInFileManager("ShowItems", uri); }

// Does not use call, because the descriptor travels in a list beside the reply. The inhibitor
// lives as long as that descriptor, so closing the connection on return does not end it.
Result<SleepInhibitor> InhibitSleep(std::string_view why) {
  Z_ASSIGN_OR_RETURN(Connection c, connect(G_BUS_TYPE_SYSTEM));
  Z_ASSIGN_OR_RETURN(bool owned, hasOwner(c.get(), kLogin));
  if (!owned) return std::unexpected(noService(kLogin).error());
  // A string_view need not end in NUL, while the s format reads a C string.
  const std::string reason(why);
  GError* err = nullptr;
  GUnixFDList* fds = nullptr;
  GVariant* r = g_dbus_connection_call_with_unix_fd_list_sync(
      c.get(), kLogin, kLoginPath, kLoginManager, "Inhibit",
      g_variant_new("(ssss)", "sleep", "Zandoric", reason.c_str(), "block"), G_VARIANT_TYPE("(h)"),
      G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &fds, nullptr, &err);
  if (r == nullptr) return std::unexpected(takeError(err).error);
  Variant reply(r);
  std::unique_ptr<GUnixFDList, ObjectUnref> list(fds);
  // The h value is an index into the descriptor list, not a descriptor: when one was sent, only 0
  // passes the check below.
  gint32 index = -1;
  g_variant_get(reply.get(), "(h)", &index);
  if (list == nullptr || index < 0 || index >= g_unix_fd_list_get_length(list.get())) {
    return std::unexpected(Error("logind: ответ без дескриптора"));
  }
  // g_unix_fd_list_get duplicates: the list keeps and closes its own copy.
  const int fd = g_unix_fd_list_get(list.get(), index, &err);
  if (fd < 0) return std::unexpected(takeError(err).error);
  return SleepInhibitor(Fd(fd));
}

// The order matters: nothing has changed until the unmount succeeds, so earlier failures simply
// return. Later ones call remount first, and its own result is ignored so that the caller gets the
// error that stopped the removal.
Status EjectDevice(const std::string& device) {
  auto c = connect(G_BUS_TYPE_SYSTEM);
  if (!c) return std::unexpected(Wrap("открыть носитель: ", c.error()));
  auto block = blockObject(c->get(), device);
  if (!block) return std::unexpected(Wrap("имя устройства: ", block.error()));

  std::string remote;
  if (auto st = callNoArgs(c->get(), *block, "org.freedesktop.UDisks2.Filesystem", "Unmount", &remote); !st) {
    if (remote == kUDisksBusy) {
      return std::unexpected(Wrap("заблокировать носитель (закройте файлы и повторите): ", st.error()));
    }
    return std::unexpected(Wrap("отмонтировать носитель: ", st.error()));
  }
  // From here on the file system is unmounted: every failure mounts it again, so the storage
  // stays usable as it was.
  auto remount = [&] {
    (void)call(c->get(), kUDisks, block->c_str(), "org.freedesktop.UDisks2.Filesystem", "Mount",
               g_variant_new("(@a{sv})", g_variant_new("a{sv}", nullptr)), nullptr, kNoTimeout);
  };

  auto drive = property(c->get(), *block, "org.freedesktop.UDisks2.Block", "Drive");
  std::string drivePath;
  if (drive && g_variant_is_of_type(drive->get(), G_VARIANT_TYPE_OBJECT_PATH)) {
    drivePath = g_variant_get_string(drive->get(), nullptr);
  }
  // UDisks2 gives "/" for a block device without a drive, so it counts as no path. In that case
  // drive holds a value and no error, and the message is made here.
  if (!drive || drivePath.empty() || drivePath == "/") {
    remount();
    return std::unexpected(
        Wrap("разрешить извлечение: ", drive ? Error(fmt::format("у {} нет привода", device)) : drive.error()));
  }
  const char* driveIface = "org.freedesktop.UDisks2.Drive";
  // Both properties must be readable: if Ejectable is true but CanPowerOff cannot be read, the
  // removal still stops and remounts.
  auto ejectable = boolProperty(c->get(), drivePath, driveIface, "Ejectable");
  auto powerOff = boolProperty(c->get(), drivePath, driveIface, "CanPowerOff");
  if (!ejectable || !powerOff) {
    remount();
    return std::unexpected(Wrap("разрешить извлечение: ", !ejectable ? ejectable.error() : powerOff.error()));
  }
  if (!*ejectable && !*powerOff) {
    remount();
    return std::unexpected(Wrap("разрешить извлечение: ", Error("привод нельзя ни извлечь, ни отключить")));
  }
  // A medium is ejected; a USB stick has none to eject and is powered off instead.
  const char* method = *ejectable ? "Eject" : "PowerOff";
  if (auto st = callNoArgs(c->get(), drivePath, driveIface, method); !st) {
    remount();
    return std::unexpected(Wrap("извлечь носитель: ", st.error()));
  }
  return Ok();
}

}  // namespace zandoric::platform::dbus
