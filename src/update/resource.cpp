/*
 * Reads one named resource of an update source, an https address or a local folder, and passes it
 * to a sink in pieces under a byte limit. readResourceTo checks the name and picks readHTTPS or
 * readFolder by the start of the base. For HTTPS, each request has its own curl handle and a
 * Transfer in which the callbacks note why they stopped, and these notes are read before curl's
 * result. Redirects are followed in a loop here, within the base's origin only. A sink may already
 * hold pieces when an error comes back, so the caller must then drop them.
 */
#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <memory>
#include <mutex>

#include "base/json.h"
#include "base/unicode.h"
#include "platform/regular_file.h"
#include "platform/sys.h"
#include "update/internal/update_internal.h"

namespace zandoric::update {

namespace {

namespace fs = std::filesystem;

const Error kErrBadRedirect("update: недопустимый redirect");

// Only s is folded, so suffix must be given in lower case: "A.ZIP" ends with ".zip". The length
// test comes first because the subtraction would wrap for a short s.
bool endsWithFold(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && lowerASCII(s.substr(s.size() - suffix.size())) == suffix;
}

struct UrlFree {
  void operator()(CURLU* u) const { curl_url_cleanup(u); }
};
using Url = std::unique_ptr<CURLU, UrlFree>;
struct EasyFree {
  void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
struct ListFree {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};

void globalInit() {
  // Must run before the first curl handle is made; call_once keeps two threads from initialising
  // libcurl at the same time.
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// Copies the part and frees curl's own string; nullopt stands for a missing part as well as for an
// error.
std::optional<std::string> urlPart(CURLU* u, CURLUPart part, unsigned flags = 0) {
  char* out = nullptr;
  if (curl_url_get(u, part, &out, flags) != CURLUE_OK || out == nullptr) return std::nullopt;
  std::string s(out);
  curl_free(out);
  return s;
}

// scheme://host:port of an address, the port spelled out when it is the default.
std::optional<std::string> origin(CURLU* u) {
  auto scheme = urlPart(u, CURLUPART_SCHEME);
  auto host = urlPart(u, CURLUPART_HOST);
  // With the default port filled in, HOST and host:443 give the same https origin, so a redirect
  // between them is allowed.
  auto port = urlPart(u, CURLUPART_PORT, CURLU_DEFAULT_PORT);
  if (!scheme || !host || !port) return std::nullopt;
  return lowerASCII(*scheme) + "://" + lowerASCII(*host) + ":" + *port;
}

// The base with the name as one more path segment, percent-encoded once.
Result<std::string> resourceURL(CURLU* base, std::string_view name) {
  // A base path of "/a//" with the name "b c" gives "/a/b%20c". Slashes inside the name are
  // escaped too, so it stays one segment.
  std::string path = urlPart(base, CURLUPART_PATH).value_or("/");
  while (!path.empty() && path.back() == '/') path.pop_back();
  char* esc = curl_easy_escape(nullptr, name.data(), static_cast<int>(name.size()));
  if (esc == nullptr) return std::unexpected(Error("update: запрос: out of memory"));
  path += "/";
  path += esc;
  curl_free(esc);
  Url u(curl_url_dup(base));
  if (!u || curl_url_set(u.get(), CURLUPART_PATH, path.c_str(), 0) != CURLUE_OK) {
    return std::unexpected(Error("update: запрос: the address cannot be built"));
  }
  auto url = urlPart(u.get(), CURLUPART_URL);
  if (!url) return std::unexpected(Error("update: запрос: the address cannot be built"));
  return *url;
}

// State of one request, shared with the curl callbacks. The pointers are borrowed and must outlive
// curl_easy_perform. curl reports each stop in onWrite as the same write error, so too_large,
// not_ours and sink_error are what tells them apart.
struct Transfer {
  const Context* ctx = nullptr;
  CURL* curl = nullptr;
  const Sink* sink = nullptr;
  int64_t limit = 0;
  int64_t received = 0;
  bool too_large = false;
  bool not_ours = false;
  std::optional<Error> sink_error;
};

size_t onWrite(char* p, size_t size, size_t n, void* userdata) {
  auto* t = static_cast<Transfer*>(userdata);
  const size_t len = size * n;
  long status = 0;
  curl_easy_getinfo(t->curl, CURLINFO_RESPONSE_CODE, &status);
  if (status != 200) {
    // The body of a redirect or of a refusal is never ours: stop rather than read it.
    t->not_ours = true;
    return 0;
  }
  // Checked before the sink is called, so it never gets more than limit bytes: with a limit of 10
  // and 8 received, a piece of 3 is refused whole, while a piece of 2 still fits.
  const int64_t room = t->limit - t->received;
  if (static_cast<int64_t>(len) > room) {
    t->too_large = true;
    return 0;
  }
  t->received += static_cast<int64_t>(len);
  if (auto st = (*t->sink)(std::string_view(p, len)); !st) {
    t->sink_error = st.error();
    return 0;
  }
  return len;
}

// A non-zero return ends the transfer. curl calls this even while no data arrives, so a cancelled
// context does not have to wait for the next piece.
int onProgress(void* userdata, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  return static_cast<Transfer*>(userdata)->ctx->Done() ? 1 : 0;
}

Status readHTTPS(const Context& ctx, const Config& cfg, std::string_view base, std::string_view name, int64_t limit,
                 const Sink& sink) {
  globalInit();
  Url base_url(curl_url());
  if (!base_url) return std::unexpected(Error("update: адрес: out of memory"));
  const std::string base_text(base);
  if (CURLUcode rc = curl_url_set(base_url.get(), CURLUPART_URL, base_text.c_str(), 0); rc != CURLUE_OK) {
    return std::unexpected(
        WrapText(fmt::format("update: адрес: {}", curl_url_strerror(rc)), Error(curl_url_strerror(rc))));
  }
  const auto base_origin = origin(base_url.get());
  if (!base_origin) return std::unexpected(Error("update: адрес: no host"));
  Z_ASSIGN_OR_RETURN(std::string url, resourceURL(base_url.get(), name));

  const Transport tr = newTransport(cfg);
  const std::string accept = "Accept: application/json, application/octet-stream";
  std::unique_ptr<curl_slist, ListFree> headers(curl_slist_append(nullptr, accept.c_str()));
  const auto fail = [&](const Error& cause) -> Status {
    return std::unexpected(WrapText(fmt::format("update: загрузка {}: {}", name, cause.Text()), cause));
  };

  for (int requests = 1;; ++requests) {
    std::unique_ptr<CURL, EasyFree> curl(curl_easy_init());
    if (!curl || !headers) return std::unexpected(Error("update: запрос: out of memory"));
    CURL* c = curl.get();
    Transfer t;
    t.ctx = &ctx;
    t.curl = c;
    t.sink = &sink;
    t.limit = limit;
    char errbuf[CURL_ERROR_SIZE] = {0};
    // The request's own time, and never past the caller's deadline.
    auto timeout = resourceTimeout(tr, name);
    // With 30 s allowed and 5 s left, the request gets 5 s. A deadline already past gives 1 ms,
    // because curl takes 0 as no limit at all.
    if (auto dl = ctx.Deadline()) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*dl - Context::Clock::now());
      timeout = std::min(timeout, std::max(left, std::chrono::milliseconds(1)));
    }
    // FOLLOWLOCATION is off so that the loop sees each redirect and can check its origin. NOSIGNAL
    // keeps curl's timeouts from using signals, which matters with threads. With no accepted
    // encoding curl unpacks nothing, so the limit counts the bytes as sent. NOPROGRESS must be 0
    // or onProgress is never called.
    bool ok = curl_easy_setopt(c, CURLOPT_URL, url.c_str()) == CURLE_OK &&
              curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "https") == CURLE_OK &&
              curl_easy_setopt(c, CURLOPT_HTTP_VERSION, CURL_HTTP_VERSION_1_1) == CURLE_OK &&
              curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L) == CURLE_OK &&
              curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L) == CURLE_OK &&
              curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(timeout.count())) == CURLE_OK &&
              curl_easy_setopt(c, CURLOPT_USERAGENT, tr.user_agent.c_str()) == CURLE_OK &&
              curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers.get()) == CURLE_OK &&
              curl_easy_setopt(c, CURLOPT_ACCEPT_ENCODING, nullptr) == CURLE_OK &&
              curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, onWrite) == CURLE_OK &&
              curl_easy_setopt(c, CURLOPT_WRITEDATA, &t) == CURLE_OK &&
              curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L) == CURLE_OK &&
              curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, onProgress) == CURLE_OK &&
              curl_easy_setopt(c, CURLOPT_XFERINFODATA, &t) == CURLE_OK &&
              curl_easy_setopt(c, CURLOPT_ERRORBUFFER, errbuf) == CURLE_OK &&
              curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L) == CURLE_OK &&
              curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L) == CURLE_OK;
    if (ok && !tr.ca_file.empty()) {
      ok = curl_easy_setopt(c, CURLOPT_CAINFO, tr.ca_file.c_str()) == CURLE_OK;
    }
    if (!ok) return std::unexpected(Error("update: запрос: libcurl refused an option"));

    const CURLcode rc = curl_easy_perform(c);
    // The callback's own reasons go first, since rc would only say that a write failed.
    if (t.too_large) return std::unexpected(Errorf("update: {} слишком большой", name));
    if (t.sink_error) return std::unexpected(*t.sink_error);
    // A stop because of not_ours is no failure yet: the status below decides between a redirect
    // and a refusal.
    if (rc != CURLE_OK && !(rc == CURLE_WRITE_ERROR && t.not_ours)) {
      if (auto e = ctx.Err()) return fail(*e);
      std::string why = errbuf[0] != 0 ? std::string(errbuf) : curl_easy_strerror(rc);
      // A failed write of the body is a failure to read it; anything else is the transfer's.
      if (rc == CURLE_WRITE_ERROR || rc == CURLE_RECV_ERROR) {
        Error cause(why);
        return std::unexpected(WrapText(fmt::format("update: чтение {}: {}", name, why), cause));
      }
      return fail(Error(why));
    }
    long status = 0;
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
    char* location = nullptr;
    // curl gives the absolute address even for a relative Location. The string belongs to the
    // handle, which ends with this round, so the next address is copied into url.
    curl_easy_getinfo(c, CURLINFO_REDIRECT_URL, &location);
    if (status >= 300 && status < 400 && location != nullptr) {
      Url next(curl_url());
      const bool same = next && curl_url_set(next.get(), CURLUPART_URL, location, 0) == CURLUE_OK &&
                        origin(next.get()) == base_origin;
      // The fifth response may no longer be a redirect, so at most four are followed.
      if (!same || requests >= 5) return fail(kErrBadRedirect);
      auto next_url = urlPart(next.get(), CURLUPART_URL);
      if (!next_url) return fail(kErrBadRedirect);
      url = *next_url;
      continue;
    }
    return resourceStatusError(name, status);
  }
}

Status readFolder(const Context& ctx, std::string_view base, std::string_view name, int64_t limit, const Sink& sink) {
  // An absolute name would replace the base in this join, so the name must have been checked
  // before.
  const fs::path p = fs::path(std::string(base)) / std::string(name);
  const auto readFail = [&](const Error& cause) -> Status {
    return std::unexpected(WrapText(fmt::format("update: чтение {}: {}", name, cause.Text()), cause));
  };
  // Someone else's folder: a FIFO would hang, a device would never end, a huge file would
  // fill memory. Only a regular file is opened, and no more than limit + 1 bytes are read.
  auto f = platform::OpenRegular(p);
  if (!f) return readFail(f.error());
  std::string buf(1 << 20, '\0');
  int64_t total = 0;
  while (true) {
    Z_RETURN_IF_ERROR(ctx.Check());
    // With limit 10 and total 10 this asks for 1 byte: none means the file fits, one means it is
    // too large.
    const int64_t want = std::min<int64_t>(static_cast<int64_t>(buf.size()), limit + 1 - total);
    if (want <= 0) return std::unexpected(Errorf("update: {} слишком большой", name));
    const ssize_t n = platform::sys::Read(f->fd.get(), buf.data(), static_cast<size_t>(want));
    if (n < 0) return readFail(platform::ErrnoError("read", p, errno));
    if (n == 0) return Ok();
    total += n;
    if (total > limit) return std::unexpected(Errorf("update: {} слишком большой", name));
    Z_RETURN_IF_ERROR(sink(std::string_view(buf.data(), static_cast<size_t>(n))));
  }
}

}  // namespace

Transport newTransport(const Config& cfg) {
  Transport t;
  t.user_agent = "Zandoric-update/1.0";
  if (!cfg.site_url.empty()) t.user_agent += " (+" + cfg.site_url + ")";
  t.ca_file = cfg.ca_file;
  t.short_timeout = cfg.short_timeout;
  t.long_timeout = cfg.long_timeout;
  return t;
}

std::chrono::milliseconds resourceTimeout(const Transport& t, std::string_view name) {
  return endsWithFold(name, ".zip") || endsWithFold(name, ".exe") ? t.long_timeout : t.short_timeout;
}

Status resourceStatusError(std::string_view name, long status) {
  if (status == 200) return Ok();
  if (status == 429) {
    return std::unexpected(WrapText(fmt::format("{}: {}", kErrRateLimited.Text(), name), kErrRateLimited));
  }
  return std::unexpected(Errorf("update: {}: HTTP {}", name, status));
}

Status readResourceTo(const Context& ctx, const Config& cfg, std::string_view base, std::string_view name,
                      int64_t limit, const Sink& sink) {
  if (!safeName(name)) return std::unexpected(Error("update: недопустимое имя ресурса"));
  const std::string scheme = lowerASCII(base.substr(0, 8));
  if (scheme.starts_with("http://")) {
    return std::unexpected(Error("update: HTTP не поддерживается; используйте HTTPS или локальную папку"));
  }
  if (scheme == "https://") return readHTTPS(ctx, cfg, base, name, limit, sink);
  return readFolder(ctx, base, name, limit, sink);
}

Result<std::string> readResourceFrom(const Context& ctx, const Config& cfg, std::string_view base,
                                     std::string_view name, int64_t limit) {
  std::string body;
  // On an error the partly filled body is dropped; limit also bounds how much it can collect.
  Z_RETURN_IF_ERROR(readResourceTo(ctx, cfg, base, name, limit, [&](std::string_view piece) -> Status {
    body.append(piece);
    return Ok();
  }));
  return body;
}

}  // namespace zandoric::update
