#pragma once

// The embedded page served at zandoric://app/: the GResource made from the page's build
// (frontend/dist/), answered with its type ("; charset=utf-8" for text) or 404; documents
// carry the page's content security policy as a header too. The scheme is secure and
// CORS-enabled, so the page has the storage and fetch of a secure origin.

#include <webkit2/webkit2.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "cmd/zandoric-ui/shell/guides.h"

namespace zandoric::ui {

inline constexpr char kPageOrigin[] = "zandoric://app/";
// The page's calls to the program: a POST of the request's JSON to this address, answered with
// the envelope's JSON text. A GET of it is a missing file like any other.
inline constexpr char kBridgeCallPath[] = "bridge";
// The program's events: a POST here is held until there are events, then answered with their
// list, [[name, payload], ...] in the order they came.
inline constexpr char kBridgeEventsPath[] = "events";
// Takes a POST to one of the two (path is kBridgeCallPath or kBridgeEventsPath); the handler
// finishes it (FinishBridgeCall), at once or later.
using BridgeCallHandler = void (*)(WebKitURISchemeRequest* request, std::string_view path, gpointer data);

// The page's content security policy, the same as its index.html states: its own scripts and
// styles only (no inline script, no eval), images also as data: URLs, no plugins, no <base>.
inline constexpr char kPagePolicy[] = "default-src 'self'; img-src 'self' data:; object-src 'none'; base-uri 'none'";

void ServePage(WebKitWebContext* ctx, BridgeCallHandler on_call, gpointer data);

// Whether a call comes from the program's own page: the view shows a page of the page's origin,
// and the request's Origin header, when it has one, is that origin ("zandoric://app").
bool CallFromOwnPage(const char* view_uri, const char* origin_header);

// A call's request body, read whole: nullopt when the request has no body or
// holds more than max_bytes.
std::optional<std::string> BridgeCallBody(WebKitURISchemeRequest* request, size_t max_bytes);

// Answers a call with the envelope's JSON text, or an events request with its list (on the main
// thread).
void FinishBridgeCall(WebKitURISchemeRequest* request, std::string text);

// The guide pages embedded under docs/, each by its base name, in name order.
Result<std::vector<EmbeddedFile>> EmbeddedDocs();

}  // namespace zandoric::ui
