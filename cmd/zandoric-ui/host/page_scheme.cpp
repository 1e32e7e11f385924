#include "cmd/zandoric-ui/host/page_scheme.h"

#include <mutex>
#include <string>
#include <string_view>

// Made by glib-compile-resources from the page folder; registered by hand because a
// constructor in a static library is dropped when nothing else of its object is used.
extern "C" void zandoric_page_register_resource(void);

namespace zandoric::ui {

namespace {

constexpr char kResourceRoot[] = "/zandoric/app/";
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

void onScheme(WebKitURISchemeRequest* req, gpointer) {
  std::string uri = webkit_uri_scheme_request_get_uri(req);
  std::string path;
  if (uri.starts_with(kOrigin)) path = uri.substr(kOrigin.size());
  if (auto q = path.find_first_of("?#"); q != std::string::npos) path.resize(q);
  if (path.empty()) path = "index.html";
  GBytes* data = nullptr;
  if (uri.starts_with(kOrigin) && path.find("..") == std::string::npos) {
    data = g_resources_lookup_data((std::string(kResourceRoot) + path).c_str(), G_RESOURCE_LOOKUP_FLAGS_NONE, nullptr);
  }
  if (!data) {
    static const char kMissing[] = "not found";
    GInputStream* s = g_memory_input_stream_new_from_data(kMissing, sizeof kMissing - 1, nullptr);
    WebKitURISchemeResponse* r = webkit_uri_scheme_response_new(s, sizeof kMissing - 1);
    webkit_uri_scheme_response_set_status(r, 404, "Not Found");
    webkit_uri_scheme_response_set_content_type(r, "text/plain; charset=utf-8");
    webkit_uri_scheme_request_finish_with_response(req, r);
    g_object_unref(r);
    g_object_unref(s);
    return;
  }
  const gsize n = g_bytes_get_size(data);
  GInputStream* s = g_memory_input_stream_new_from_bytes(data);
  WebKitURISchemeResponse* r = webkit_uri_scheme_response_new(s, static_cast<gint64>(n));
  webkit_uri_scheme_response_set_status(r, 200, "OK");
  webkit_uri_scheme_response_set_content_type(r, mimeFor(path).c_str());
  webkit_uri_scheme_request_finish_with_response(req, r);
  g_object_unref(r);
  g_object_unref(s);
  g_bytes_unref(data);
}

}  // namespace

void ServePage(WebKitWebContext* ctx) {
  static std::once_flag once;
  std::call_once(once, [] { zandoric_page_register_resource(); });
  webkit_web_context_register_uri_scheme(ctx, "zandoric", &onScheme, nullptr, nullptr);
  WebKitSecurityManager* sec = webkit_web_context_get_security_manager(ctx);
  webkit_security_manager_register_uri_scheme_as_secure(sec, "zandoric");
  webkit_security_manager_register_uri_scheme_as_cors_enabled(sec, "zandoric");
}

}  // namespace zandoric::ui
