#pragma once

// The window's icons, embedded in the program as PNG images: the window icon in several
// sizes and the status buttons' images at 16 and 32 pixels.

#include <gdk-pixbuf/gdk-pixbuf.h>

#include <string>

#include "cmd/zandoric-window/host/chrome_paint.h"

namespace zandoric::window {

// The embedded image name-size ("folder", 16), or null when it is missing or unreadable.
GdkPixbuf* LoadEmbeddedIcon(const std::string& name, int px);

// The window icon in every embedded size, largest last (free with g_list_free_full and
// g_object_unref); null when none loads.
GList* LoadWindowIcons();

// Fills the five sets in the order folder, filter, restore, archive, root.
void LoadStatusIcons(StatusIcons& icons);
// Frees every image present and clears its handle; nothing for a missing record.
void DestroyStatusIcons(StatusIcons* icons);

// What the status buttons' fit needs to know: which buttons have a small image.
shellwindow::StatusIconPresence PresenceOf(const StatusIcons& icons);

}  // namespace zandoric::window
