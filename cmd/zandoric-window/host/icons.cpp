/*
 * Turns PNG images from the GLib resource bundle linked into the program into pixbufs that the
 * caller owns. Loads go through LoadEmbeddedIcon, which registers the bundle first, so callers
 * need no set-up step. A failed load shows up only as a null handle, and the window list, FreeSet
 * and PresenceOf are all built around that.
 */
#include "cmd/zandoric-window/host/icons.h"

#include <mutex>

extern "C" void zandoric_window_icons_register_resource(void);  // NOLINT(readability-identifier-naming)

namespace zandoric::window {

namespace {

// The static flag limits registration to one run per process, even when several threads load their
// first icon at once.
void EnsureRegistered() {
  static std::once_flag once;
  std::call_once(once, [] { zandoric_window_icons_register_resource(); });
}

constexpr int kWindowSizes[] = {16, 24, 32, 48, 64, 128, 256};

void LoadSet(StatusIconSet& set, const char* name) {
  set.small = LoadEmbeddedIcon(name, 16);
  set.large = LoadEmbeddedIcon(name, 32);
}

// Clearing the handles makes a second call harmless and makes PresenceOf report the set as absent.
void FreeSet(StatusIconSet& set) {
  if (set.small != nullptr) g_object_unref(set.small);
  if (set.large != nullptr) g_object_unref(set.large);
  set.small = nullptr;
  set.large = nullptr;
}

}  // namespace

GdkPixbuf* LoadEmbeddedIcon(const std::string& name, int px) {
  EnsureRegistered();
  // For "folder" and 16 this gives /zandoric/window/icons/folder-16.png.
  const std::string path = "/zandoric/window/icons/" + name + "-" + std::to_string(px) + ".png";
  return gdk_pixbuf_new_from_resource(path.c_str(), nullptr);
}

GList* LoadWindowIcons() {
  GList* list = nullptr;
  for (int px : kWindowSizes) {
    if (GdkPixbuf* p = LoadEmbeddedIcon("window", px)) list = g_list_append(list, p);
  }
  return list;
}

// Expects a record that holds no images: the handles are overwritten without being released, so a
// filled record goes through DestroyStatusIcons first.
void LoadStatusIcons(StatusIcons& icons) {
  LoadSet(icons.folder, "folder");
  LoadSet(icons.filter, "filter");
  LoadSet(icons.restore, "restore");
  LoadSet(icons.archive, "archive");
  LoadSet(icons.root, "root");
}

void DestroyStatusIcons(StatusIcons* icons) {
  if (icons == nullptr) return;
  FreeSet(icons->folder);
  FreeSet(icons->filter);
  FreeSet(icons->restore);
  FreeSet(icons->archive);
  FreeSet(icons->root);
}

shellwindow::StatusIconPresence PresenceOf(const StatusIcons& icons) {
  shellwindow::StatusIconPresence p;
  p.archive = icons.archive.small != nullptr;
  p.restore = icons.restore.small != nullptr;
  p.filter = icons.filter.small != nullptr;
  p.folder = icons.folder.small != nullptr;
  p.root = icons.root.small != nullptr;
  return p;
}

}  // namespace zandoric::window
