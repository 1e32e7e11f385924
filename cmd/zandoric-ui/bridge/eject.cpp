/*
 * Turns a storage path into the block device under it and passes that device to the eject call, or
 * to UDisks2 when no seam is set.
 */
#include "cmd/zandoric-ui/bridge/eject.h"

#include <sys/sysmacros.h>

#include <cerrno>
#include <fstream>
#include <sstream>

#include "base/unicode.h"
#include "platform/dbus/dbus.h"
#include "platform/fs.h"
#include "platform/sys.h"
#include "storagekind/storagekind.h"

namespace zandoric::ui::bridge {

namespace {

std::string readMountTable() {
  // If the file can't be opened the text stays empty, so no mount matches and the eject ends in an
  // error.
  std::ifstream in("/proc/self/mountinfo");
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

}  // namespace

Status EjectStorage(const app::App& a, std::string_view path, const EjectSeams& seams) {
  const std::string p = TrimSpace(path);
  if (p.empty()) return std::unexpected(Error("не задан путь хранилища"));
  if (a.Core().VolumeKindOf(p) != "removable") {
    return std::unexpected(Error("безопасное извлечение доступно только для съёмного носителя"));
  }
  struct stat st {};
  if (platform::sys::Stat(p, &st) != 0) {
    return std::unexpected(Wrap("носитель недоступен: ", platform::ErrnoError("stat", p, errno)));
  }
  // The block device of the file system that holds the path: the mount of its device number.
  const std::string table = seams.mount_table ? seams.mount_table() : readMountTable();
  std::string device;
  for (const auto& m : storagekind::ParseMountInfo(table)) {
    // The loop has no break: when several mounts share the device number, as bind mounts do, the
    // last one with a /dev/ source wins. A source such as tmpfs never matches.
    if (m.major == major(st.st_dev) && m.minor == minor(st.st_dev) && m.source.starts_with("/dev/")) device = m.source;
  }
  if (device.empty()) return std::unexpected(Error("не удалось определить букву носителя"));
  return seams.eject ? seams.eject(device) : platform::dbus::EjectDevice(device);
}

}  // namespace zandoric::ui::bridge
