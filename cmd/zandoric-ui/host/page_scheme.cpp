/*
 * Answers the page's requests on the zandoric scheme from the resources linked into the program,
 * and passes POSTs on the two bridge paths to a handler. ServePage ties that handler to the web
 * context; from then on onScheme decides for each request whether to hand it over or to reply with
 * a file or a 404. A handler can take the request's text from BridgeCallBody and reply through
 * FinishBridgeCall, which shares respond with the file path. EmbeddedDocs reads the same resources
 * directly, with no request involved.
 */
#include "cmd/zandoric-ui/host/page_scheme.h"
#include "base/json.h"

#include <algorithm>
#include <mutex>
#include <string>
#include <string_view>

// Made by glib-compile-resources from frontend/dist; registered by hand because a
// constructor in a static library is dropped when nothing else of its object is used.
extern "C" void zandoric_page_register_resource(void);  // NOLINT(readability-identifier-naming)

namespace zandoric::ui {

namespace {

constexpr char kResourceRoot[] = "/zandoric/app/";
constexpr char kDocsRoot[] = "/zandoric/app/docs/";

// ServePage and EmbeddedDocs both come through here, so either may run first; the flag keeps the
// registration to one.
void registerPage() {
  static std::once_flag once;
  std::call_once(once, [] { zandoric_page_register_resource(); });
}
// Code below counts on the trailing slash: cutting this prefix leaves a path with no leading
// slash, ready to append to kResourceRoot.
constexpr std::string_view kOrigin = kPageOrigin;

std::string mimeFor(std::string_view path) {
  if (path.ends_with(".html")) return "text/html; charset=utf-8";
  if (path.ends_with(".js")) return "text/javascript; charset=utf-8";
  if (path.ends_with(".css")) return "text/css; charset=utf-8";
  if (path.ends_with(".json")) return "application/json";
  if (path.ends_with(".svg")) return "image/svg+xml";
  if (path.ends_with(".png")) return "image/png";
  return "application/octet-stream";
}

// Finishes the request with the bytes as its response; headers (taken) may be null.
void respond(WebKitURISchemeRequest* req, GBytes* bytes, int status, const char* reason, const char* type,
             SoupMessageHeaders* headers) {
  GInputStream* s = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* r = webkit_uri_scheme_response_new(s, static_cast<gint64>(g_bytes_get_size(bytes)));
  webkit_uri_scheme_response_set_status(r, status, reason);
  webkit_uri_scheme_response_set_content_type(r, type);
  if (headers != nullptr) webkit_uri_scheme_response_set_http_headers(r, headers);
  webkit_uri_scheme_request_finish_with_response(req, r);
  // The request and the stream hold their own references by now, so the local ones go; callers
  // likewise still drop their own reference to bytes.
  g_object_unref(r);
  g_object_unref(s);
}

// Packs the handler and its argument into the single pointer that WebKit passes to onScheme.
struct CallRoute {
  BridgeCallHandler handler = nullptr;
  gpointer data = nullptr;
};

void onScheme(WebKitURISchemeRequest* req, gpointer route_data) {
  std::string uri = webkit_uri_scheme_request_get_uri(req);
  std::string path;
  if (uri.starts_with(kOrigin)) path = uri.substr(kOrigin.size());
  // A query or fragment is no part of a resource name: "docs/a.html?x=1#top" is looked up as
  // "docs/a.html".
  if (auto q = path.find_first_of("?#"); q != std::string::npos) path.resize(q);
  const char* method = webkit_uri_scheme_request_get_http_method(req);
  if (uri.starts_with(kOrigin) && (path == kBridgeCallPath || path == kBridgeEventsPath) && method != nullptr &&
      std::string_view(method) == "POST") {
    const auto* route = static_cast<const CallRoute*>(route_data);
    // From here the handler owes the reply, since nothing is sent on this path; to reply after
    // returning it must hold its own reference to the request.
    route->handler(req, path, route->data);
    return;
  }
  // A URI outside the origin also arrives here with an empty path and becomes index.html; the
  // prefix test below is what turns it into a 404.
  if (path.empty()) path = "index.html";
  GBytes* data = nullptr;
  if (uri.starts_with(kOrigin) && path.find("..") == std::string::npos) {
    data = g_resources_lookup_data((std::string(kResourceRoot) + path).c_str(), G_RESOURCE_LOOKUP_FLAGS_NONE, nullptr);
  }
  if (!data) {
    static const char kMissing[] = "not found";
    // The length leaves out the closing NUL, so the body is 9 bytes.
    GBytes* missing = g_bytes_new_static(kMissing, sizeof kMissing - 1);
    respond(req, missing, 404, "Not Found", "text/plain; charset=utf-8", nullptr);
    g_bytes_unref(missing);
    return;
  }
  SoupMessageHeaders* headers = nullptr;
  if (path.ends_with(".html")) {
    // The page's policy also comes as a header, so that it holds from the first byte of a
    // document, before its own <meta> is read.
    headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(headers, "Content-Security-Policy", kPagePolicy);
    soup_message_headers_append(headers, "X-Content-Type-Options", "nosniff");
  }
  respond(req, data, 200, "OK", mimeFor(path).c_str(), headers);
  g_bytes_unref(data);
}

}  // namespace

void ServePage(WebKitWebContext* ctx, BridgeCallHandler on_call, gpointer data) {
  registerPage();
  // The route lives until WebKit drops the registration and calls the deleter. The deleter frees
  // only the route, so data must stay valid as long as requests can arrive.
  auto* route = new CallRoute{on_call, data};
  webkit_web_context_register_uri_scheme(ctx, "zandoric", &onScheme, route,
                                         [](gpointer p) { delete static_cast<CallRoute*>(p); });
  WebKitSecurityManager* sec = webkit_web_context_get_security_manager(ctx);
  webkit_security_manager_register_uri_scheme_as_secure(sec, "zandoric");
  webkit_security_manager_register_uri_scheme_as_cors_enabled(sec, "zandoric");
}

bool CallFromOwnPage(const char* view_uri, const char* origin_header) {
  if (view_uri == nullptr || !std::string_view(view_uri).starts_with(kOrigin)) return false;
  return origin_header == nullptr || std::string_view(origin_header) == kOrigin.substr(0, kOrigin.size() - 1);
}

// Reads synchronously until the end of the stream. A missing body, a read error or more than
// max_bytes gives nullopt, never a truncated text; an empty body gives an empty string, and
// exactly max_bytes is accepted.
std::optional<std::string> BridgeCallBody(WebKitURISchemeRequest* request, size_t max_bytes) {
  GInputStream* body = webkit_uri_scheme_request_get_http_body(request);
  if (body == nullptr) return std::nullopt;
  std::string text;
  bool whole = false;
  for (char buf[64 * 1024];;) {
    gsize got = 0;
    if (!g_input_stream_read_all(body, buf, sizeof buf, &got, nullptr, nullptr)) break;
    if (text.size() + got > max_bytes) break;
    text.append(buf, got);
    // A successful read falls short of the buffer only at the end of the stream. A body of exactly
    // 65536 bytes therefore takes a second pass, which gets 0 and ends the loop.
    if (got < sizeof buf) {
      whole = true;
      break;
    }
  }
  g_object_unref(body);
  if (!whole) return std::nullopt;
  return text;
}

void FinishBridgeCall(WebKitURISchemeRequest* request, std::string text) {
  // The stream reads the text where it lies; the bytes free it once WebKit has read them.
  auto* owned = new std::string(std::move(text));
  // The string is already in its final place on the heap, so data() stays valid even for a short
  // text stored inside the string object.
  GBytes* bytes = g_bytes_new_with_free_func(
      owned->data(), owned->size(), [](gpointer p) { delete static_cast<std::string*>(p); }, owned);
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Cache-Control", "no-store");
  soup_message_headers_append(headers, "X-Content-Type-Options", "nosniff");
  respond(request, bytes, 200, "OK", "application/json; charset=utf-8", headers);
  g_bytes_unref(bytes);
}

Result<std::vector<EmbeddedFile>> EmbeddedDocs() {
  registerPage();
  GError* err = nullptr;
  gchar** names = g_resources_enumerate_children(kDocsRoot, G_RESOURCE_LOOKUP_FLAGS_NONE, &err);
  if (names == nullptr) {
    // No docs/ folder at all is no pages, not a failure of the listing.
    const bool missing = g_error_matches(err, G_RESOURCE_ERROR, G_RESOURCE_ERROR_NOT_FOUND);
    Error e(err->message);
    g_error_free(err);
    if (missing) return std::vector<EmbeddedFile>{};
    return std::unexpected(e);
  }
  std::vector<EmbeddedFile> out;
  // A failed read is kept here and leaves the loop by break, so that names is freed on both
  // outcomes; files read before it are then discarded.
  Status failed = Ok();
  for (gchar** n = names; *n != nullptr; ++n) {
    std::string name = *n;
    if (name.ends_with("/")) continue;  // a sub-folder
    GBytes* data = g_resources_lookup_data((std::string(kDocsRoot) + name).c_str(), G_RESOURCE_LOOKUP_FLAGS_NONE, &err);
    if (data == nullptr) {
      failed = std::unexpected(Error(fmt::format("чтение встроенного файла docs/{}: {}", name, err->message)));
      g_error_free(err);
      err = nullptr;
      break;
    }
    gsize size = 0;
    const auto* bytes = static_cast<const char*>(g_bytes_get_data(data, &size));
    out.push_back({name, std::string(bytes, size)});
    g_bytes_unref(data);
  }
  g_strfreev(names);
  if (!failed) return std::unexpected(failed.error());
  // Gives callers an order that doesn't depend on the enumeration. Names compare as text, so
  // "10.md" comes before "2.md".
  std::sort(out.begin(), out.end(), [](const EmbeddedFile& a, const EmbeddedFile& b) { return a.name < b.name; });
  return out;
}

}  // namespace zandoric::ui
