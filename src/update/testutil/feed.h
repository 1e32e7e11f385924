#pragma once

// Test update sources: Ed25519 keys and signatures made by the openssl tool, offers written
// into a folder, and the HTTPS test server of tests/update/feed_server.py.

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "base/json_fwd.h"

namespace zandoric::update::testutil {

std::string Base64(std::string_view bytes);

// A key pair made by "openssl genpkey -algorithm ed25519".
struct Key {
  std::filesystem::path pem;  // the private key
  std::string public_b64;     // the raw 32-byte public key, base64
};
Key MakeKey(const std::filesystem::path& dir, std::string_view name);
// "openssl pkeyutl -sign -rawin" over doc, base64.
std::string Sign(const Key& key, std::string_view doc);

// A "latest.json" offering version with the file's digest.
std::string OfferText(std::string_view version, std::string_view file, std::string_view sha256,
                      std::string_view extra_members = "");
// SHA-256 of bytes, lower-case hexadecimal.
std::string Sha256Hex(std::string_view bytes);
// Writes latest.json and its signature by key into dir.
void WriteOffer(const std::filesystem::path& dir, const Key& key, std::string_view doc);

// The HTTPS server, running for the object's lifetime.
class FeedServer {
 public:
  explicit FeedServer(const std::filesystem::path& dir);
  ~FeedServer();
  FeedServer(const FeedServer&) = delete;
  FeedServer& operator=(const FeedServer&) = delete;

  bool ok() const { return port_ > 0; }
  int port() const { return port_; }
  // https://localhost:PORT + path (host "127.0.0.1" when numeric).
  std::string Url(std::string_view path, bool numeric = false) const;
  std::filesystem::path ca() const { return dir_ / "ca.pem"; }
  // Replaces the routes (see feed_server.py).
  void SetRoutes(const Json& routes) const;
  // The requests so far, one object each.
  std::vector<JsonDoc> Log() const;

 private:
  std::filesystem::path dir_;
  pid_t pid_ = -1;
  int port_ = 0;
};

}  // namespace zandoric::update::testutil
