#pragma once

// The embedded page served at zandoric://app/: the GResource made from the page's build
// (frontend/dist/), answered with its type ("; charset=utf-8" for text) or 404; documents
// carry the page's content security policy as a header too. The scheme is secure and
// CORS-enabled, so the page has the storage and fetch of a secure origin.

#include <webkit2/webkit2.h>

#include <vector>

#include "base/error.h"
#include "cmd/zandoric-ui/shell/guides.h"

namespace zandoric::ui {

inline constexpr char kPageOrigin[] = "zandoric://app/";
// The page's content security policy, the same as its index.html states: its own scripts and
// styles only (no inline script, no eval), images also as data: URLs, no plugins, no <base>.
inline constexpr char kPagePolicy[] = "default-src 'self'; img-src 'self' data:; object-src 'none'; base-uri 'none'";

void ServePage(WebKitWebContext* ctx);

// The guide pages embedded under docs/, each by its base name, in name order.
Result<std::vector<EmbeddedFile>> EmbeddedDocs();

}  // namespace zandoric::ui
