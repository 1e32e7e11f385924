/*
 * Finds out whether a newer version is on offer by reading a signed manifest from the configured
 * sources. Check asks the sources in order and returns the first result that checkFrom completes;
 * a failed source leads to the next one unless the context has ended. checkFrom fetches the
 * manifest and its signature, verifies the raw bytes, and only then parses, validates and compares
 * versions. ViewOf turns the outcome into the form that UpdateViewToJson writes out.
 */
#include <cstdlib>

#include "base/json.h"
#include "base/quote.h"
#include "base/unicode.h"
#include "update/build_info.h"
#include "update/internal/update_internal.h"

namespace zandoric::update {

// Recognised with IsError, which also finds it under added text; ViewOf turns it into retry_later
// instead of a message.
const Error kErrRateLimited("update: rate limited");

namespace {

// A SHA-256 digest is 32 bytes, so 64 hex digits in either case. The length test also rejects an
// empty string.
bool hex64(std::string_view s) {
  return s.size() == 64 && s.find_first_not_of("0123456789abcdefABCDEF") == std::string_view::npos;
}

}  // namespace

Config DefaultConfig() {
  Config cfg;
  cfg.keys = build::kPublicKeys;
  cfg.base_url = build::kBaseURL;
  cfg.mirror_url = build::kMirrorURL;
  cfg.site_url = build::kSiteURL;
  // Stored as it is; sourceBase and sourceBases trim it and treat a blank value as unset.
  if (const char* env = std::getenv("ZANDORIC_UPDATE_URL")) cfg.env_url = env;
  return cfg;
}

Json ManifestToJson(const Manifest& m) {
  Json j = Json::object();
  j["schema"] = m.schema;
  j["version"] = m.version;
  if (!m.min.empty()) j["min"] = m.min;
  j["mandatory"] = m.mandatory;
  j["file"] = m.file;
  j["sha256"] = m.sha256;
  if (!m.setup_sha256.empty()) j["setup_sha256"] = m.setup_sha256;
  if (!m.published_at.empty()) j["published_at"] = m.published_at;
  if (!m.notes.empty()) j["notes"] = m.notes;
  return j;
}

// Reads the members without judging their values, so validateManifest has to run before the result
// is used.
Result<Manifest> ManifestFromJson(const JsonDoc& j) {
  if (!j.is_object()) return std::unexpected(Error("json: not an object"));
  Manifest m;
  Z_RETURN_IF_ERROR(JsonGet(j, "schema", m.schema));
  Z_RETURN_IF_ERROR(JsonGet(j, "version", m.version));
  Z_RETURN_IF_ERROR(JsonGet(j, "min", m.min));
  Z_RETURN_IF_ERROR(JsonGet(j, "mandatory", m.mandatory));
  Z_RETURN_IF_ERROR(JsonGet(j, "file", m.file));
  Z_RETURN_IF_ERROR(JsonGet(j, "sha256", m.sha256));
  Z_RETURN_IF_ERROR(JsonGet(j, "setup_sha256", m.setup_sha256));
  Z_RETURN_IF_ERROR(JsonGet(j, "published_at", m.published_at));
  Z_RETURN_IF_ERROR(JsonGet(j, "notes", m.notes));
  return m;
}

namespace {

// The members an Info and the page's view share, in their order.
template <class T>
Json offerMembers(const T& v) {
  Json j = Json::object();
  j["available"] = v.available;
  if (v.disabled) j["disabled"] = true;
  j["current"] = v.current;
  if (!v.version.empty()) j["version"] = v.version;
  if (v.mandatory) j["mandatory"] = true;
  if (!v.notes.empty()) j["notes"] = v.notes;
  if (!v.published_at.empty()) j["published_at"] = v.published_at;
  return j;
}

}  // namespace

Json InfoToJson(const Info& info) { return offerMembers(info); }

UpdateView ViewOf(const CheckOutcome& outcome) {
  const Info& info = outcome.info;
  UpdateView v;
  v.available = info.available;
  v.disabled = info.disabled;
  v.current = info.current;
  v.version = info.version;
  v.mandatory = info.mandatory;
  v.notes = info.notes;
  v.published_at = info.published_at;
  if (outcome.error) {
    // A rate limit sets only the flag and leaves error empty, so a view from here never carries
    // both.
    if (IsError(*outcome.error, kErrRateLimited)) {
      v.retry_later = true;
    } else {
      v.error = outcome.error->Text();
    }
  }
  return v;
}

Json UpdateViewToJson(const UpdateView& v) {
  Json j = offerMembers(v);
  if (v.retry_later) j["retry_later"] = true;
  if (!v.error.empty()) j["error"] = v.error;
  return j;
}

std::string sourceBase(const Config& cfg) {
  if (std::string env = TrimSpace(cfg.env_url); !env.empty()) return env;
  return TrimSpace(cfg.base_url);
}

std::vector<std::string> sourceBases(const Config& cfg) {
  // An override stands alone: neither the base address nor the mirror is asked, even when it
  // fails.
  if (std::string env = TrimSpace(cfg.env_url); !env.empty()) return {env};
  std::vector<std::string> out;
  const std::string base = TrimSpace(cfg.base_url);
  const std::string mirror = TrimSpace(cfg.mirror_url);
  if (!base.empty()) out.push_back(base);
  if (!mirror.empty() && lowerASCII(mirror) != lowerASCII(base)) out.push_back(mirror);
  return out;
}

Status validateManifest(const Manifest& m) {
  if (m.schema != "zandoric.update/1") {
    return std::unexpected(Errorf("update: неизвестная схема {}", Quote(m.schema)));
  }
  if (!digitsAndDots(m.version) || !parseVersion(m.version)) {
    return std::unexpected(Error("update: неверная версия"));
  }
  if (!TrimSpace(m.min).empty()) {
    if (!digitsAndDots(m.min) || !parseVersion(m.min)) {
      return std::unexpected(Error("update: неверная минимальная версия"));
    }
    // Equal versions pass: min 1.1 with version 1.1 is accepted, min 1.2 with version 1.1 is
    // refused.
    if (compareVersions(m.min, m.version) > 0) {
      return std::unexpected(Error("update: минимальная версия выше предлагаемой"));
    }
  }
  if (!safeName(m.file)) return std::unexpected(Error("update: недопустимое имя файла"));
  if (!hex64(m.sha256)) return std::unexpected(Error("update: неверная SHA-256 файла"));
  if (!m.setup_sha256.empty() && !hex64(m.setup_sha256)) {
    return std::unexpected(Error("update: неверная SHA-256 установщика"));
  }
  return Ok();
}

Result<Info> checkFrom(const Context& ctx, const Config& cfg, std::string_view base, std::string_view running_version) {
  Info info;
  info.current = std::string(running_version);
  info.source_base = std::string(base);
  Z_ASSIGN_OR_RETURN(std::string doc, readResourceFrom(ctx, cfg, base, "latest.json", kManifestLimit));
  Z_ASSIGN_OR_RETURN(std::string sig, readResourceFrom(ctx, cfg, base, "latest.json.sig", kSignatureLimit));
  // The signature covers the bytes as served, before anything is parsed.
  Z_RETURN_IF_ERROR(VerifySignature(doc, sig, cfg.keys));
  std::string_view text = doc;
  // The UTF-8 byte order mark is dropped only after the signature check, because the signed bytes
  // include it.
  if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
  auto parsed = JsonParseDoc(text);
  if (!parsed) return std::unexpected(Wrap("update: manifest: ", parsed.error()));
  auto manifest = ManifestFromJson(*parsed);
  if (!manifest) return std::unexpected(Wrap("update: manifest: ", manifest.error()));
  Z_RETURN_IF_ERROR(validateManifest(*manifest));
  // Only a strictly newer version is offered. Parts compare as numbers, so against a running
  // 1.0.76 the version 1.1 is newer and 1.0.8 is older. Otherwise available stays false and the
  // offer's fields stay unset.
  if (compareVersions(manifest->version, running_version) > 0) {
    info.available = true;
    info.version = manifest->version;
    info.notes = manifest->notes;
    info.published_at = manifest->published_at;
    // With min 1.0.80 a running 1.0.76 must update, even if the manifest does not set the flag.
    info.mandatory = manifest->mandatory ||
                     (!TrimSpace(manifest->min).empty() && compareVersions(running_version, manifest->min) < 0);
    // Moved last, because the fields above are copied out of it.
    info.manifest = std::move(*manifest);
  }
  return info;
}

CheckOutcome Check(const Context& ctx, std::string_view running_version, const Config& cfg) {
  CheckOutcome out;
  out.info.current = std::string(running_version);
  const std::string running = TrimSpace(running_version);
  // These cases count as disabled, not as errors, and nothing is read. sourceBase ignores the
  // mirror, so a mirror alone does not switch the check on.
  if (running.empty() || running == "dev" || ParsePublicKeys(cfg.keys).empty() || sourceBase(cfg).empty()) {
    out.info.disabled = true;
    return out;
  }
  std::optional<Error> last;
  for (const std::string& base : sourceBases(cfg)) {
    auto info = checkFrom(ctx, cfg, base, running_version);
    if (info) {
      out.info = std::move(*info);
      return out;
    }
    // The deadline covers every source together: once it has passed, no mirror is asked.
    if (auto e = ctx.Err()) {
      out.error = *e;
      return out;
    }
    // The last failure wins: a rate limit from the first source followed by HTTP 500 from the
    // mirror is reported as HTTP 500.
    last = info.error();
  }
  out.error = last.value_or(Error("update: нет источника обновлений"));
  return out;
}

}  // namespace zandoric::update
