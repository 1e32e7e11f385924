#pragma once

// The embedded page served at zandoric://app/: the GResource made from the page folder,
// answered with its type ("; charset=utf-8" for text) or 404. The scheme is secure and
// CORS-enabled, so the page has the storage and fetch of a secure origin.

#include <webkit2/webkit2.h>

namespace zandoric::ui {

inline constexpr char kPageOrigin[] = "zandoric://app/";

void ServePage(WebKitWebContext* ctx);

}  // namespace zandoric::ui
