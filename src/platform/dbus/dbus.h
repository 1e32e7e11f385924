#pragma once

// The few services of the desktop session that are reached over D-Bus: showing a folder or a
// file in the user's file manager, keeping the machine from sleeping, and ejecting a
// removable drive. Every call opens a connection of its own, so no state is shared between
// threads and a bus that went away costs only the call that meets it.

#include <string>
#include <string_view>

#include "base/error.h"
#include "platform/fs.h"

namespace zandoric::platform::dbus {

// The service's name has no owner on its bus (no file manager, no logind).
extern const Error kErrNoService;

// org.freedesktop.FileManager1 on the session bus: ShowFolders([uri], "") opens the folder,
// ShowItems([uri], "") opens its parent with the item selected. kErrNoService when no file
// manager owns the name, so the caller can hand the folder to xdg-open instead.
Status ShowFolders(const std::string& uri);
Status ShowItems(const std::string& uri);

// A logind sleep inhibitor: the machine does not suspend while the descriptor is open.
class SleepInhibitor {
 public:
  SleepInhibitor() = default;
  explicit SleepInhibitor(Fd fd) : fd_(std::move(fd)) {}
  bool held() const { return fd_.valid(); }
  void Release() { fd_.Reset(); }

 private:
  Fd fd_;
};

// Manager.Inhibit("sleep", "Zandoric", why, "block") on the system bus; kErrNoService when
// logind is not there.
Result<SleepInhibitor> InhibitSleep(std::string_view why);

// Safely removes the drive of the block device (its mounted file system, "/dev/sdb1") through
// UDisks2 on the system bus: unmount, then eject the medium (or power a USB stick off). A
// failure after the unmount mounts the file system again. Messages:
//   "открыть носитель: %w"                                 no system bus
//   "имя устройства: %w"                                   UDisks2 does not know the device
//   "заблокировать носитель (закройте файлы и повторите): %w"  a file is still open on it
//   "отмонтировать носитель: %w"                           any other unmount failure
//   "разрешить извлечение: %w"                             the drive can be neither ejected nor powered off
//   "извлечь носитель: %w"                                 the eject or power-off failed
Status EjectDevice(const std::string& device);

}  // namespace zandoric::platform::dbus
