#pragma once

// The embedded page served at zandoric://app/: the GResource made from the page folder,
// answered with its type ("; charset=utf-8" for text) or 404. The scheme is secure and
// CORS-enabled, so the page has the storage and fetch of a secure origin.

#include <webkit2/webkit2.h>

#include <vector>

#include "base/error.h"
#include "cmd/zandoric-ui/shell/guides.h"

namespace zandoric::ui {

inline constexpr char kPageOrigin[] = "zandoric://app/";

void ServePage(WebKitWebContext* ctx);

// The guide pages embedded under docs/, each by its base name, in name order.
Result<std::vector<EmbeddedFile>> EmbeddedDocs();

}  // namespace zandoric::ui
