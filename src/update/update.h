#pragma once

// The update check and the installer hand-off of the desktop program: a signed offer
// ("latest.json" with "latest.json.sig") read from an HTTPS base address or a local folder,
// the download of the setup it names, and the script that runs it once the program has
// ended. The only network access of the system.

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/json_fwd.h"

namespace zandoric::update {

// "update: rate limited": the source asked to come back later (HTTP 429). Callers test for
// it anywhere in an error's causes.
extern const Error kErrRateLimited;

// Limits of the resources read from a source.
inline constexpr int64_t kManifestLimit = 1 << 20;
inline constexpr int64_t kSignatureLimit = 64 << 10;
inline constexpr int64_t kSetupLimit = int64_t{256} << 20;

// Where offers come from and how they are trusted. The program uses DefaultConfig(); the
// CA file and the timeouts exist for tests and benchmarks.
struct Config {
  std::string keys;                                 // Ed25519 public keys, base64, separated by LF, CR, "," or ";"
  std::string base_url;                             // the primary source
  std::string mirror_url;                           // the second source
  std::string env_url;                              // ZANDORIC_UPDATE_URL: replaces both when not blank
  std::string site_url;                             // the comment of the User-Agent header
  std::filesystem::path ca_file;                    // empty: the system's certificate authorities
  std::chrono::milliseconds short_timeout{20'000};  // per request, documents
  std::chrono::milliseconds long_timeout{900'000};  // per request, ".exe" and ".zip"
};
// The build's settings and the environment's ZANDORIC_UPDATE_URL.
Config DefaultConfig();

// "latest.json" (members in its documented order).
struct Manifest {
  std::string schema;
  std::string version;
  std::string min;
  bool mandatory = false;
  std::string file;
  std::string sha256;
  std::string setup_sha256;
  std::string published_at;
  std::string notes;
};
Json ManifestToJson(const Manifest& m);
// Strict types; unknown members are ignored.
Result<Manifest> ManifestFromJson(const JsonDoc& j);

// The outcome of a check. manifest and source_base are never serialised.
struct Info {
  bool available = false;
  bool disabled = false;
  std::string current;
  std::string version;
  bool mandatory = false;
  std::string notes;
  std::string published_at;
  Manifest manifest;        // the accepted document
  std::string source_base;  // the source it came from
};
Json InfoToJson(const Info& info);

struct CheckOutcome {
  Info info;                   // on failure only `current`
  std::optional<Error> error;  // the context's own error when it ended
};

// A check over every source in turn; a build without keys, a blank running version or
// "dev" is disabled and reads nothing.
CheckOutcome Check(const Context& ctx, std::string_view running_version, const Config& cfg);

// What the page is shown of a check: the view of CheckUpdate.
struct UpdateView {
  bool available = false;
  bool disabled = false;
  std::string current;
  std::string version;
  bool mandatory = false;
  std::string notes;
  std::string published_at;
  bool retry_later = false;
  std::string error;
};
// The check's fields; a rate limit sets retry_later and leaves error empty, any other
// failure puts its text into error.
UpdateView ViewOf(const CheckOutcome& outcome);
Json UpdateViewToJson(const UpdateView& v);

// The keys of the list that decode to exactly 32 bytes, in order.
std::vector<std::string> ParsePublicKeys(std::string_view text);
// Ed25519 over the exact bytes of doc with any of the keys.
Status VerifySignature(std::string_view doc, std::string_view signature, std::string_view keys);

// The downloaded setup program and its SHA-256 as written (lower-case hexadecimal).
struct SetupFile {
  std::filesystem::path path;
  std::string sha256;
};
// Downloads the offer's file into folder (created 0700) and takes the setup out of it.
Result<SetupFile> Download(const Context& ctx, const std::filesystem::path& folder, const Info& info,
                           const Config& cfg);

// The download folder's name for a version: ASCII letters, digits, "-", "." and "_" kept,
// anything else one "_"; "unknown" when nothing is left.
std::string updateVersionDir(std::string_view version);
// <data>/update/<updateVersionDir(version)>.
std::filesystem::path DownloadFolder(const std::filesystem::path& data_dir, std::string_view version);

// Writes "install-update.sh" beside the setup and starts it in a session of its own; it
// waits for this process to end, checks and runs the setup and starts the new version (or
// the old one again). Returns as soon as the script has started.
Status LaunchInstaller(const SetupFile& setup, std::string_view version);

}  // namespace zandoric::update
