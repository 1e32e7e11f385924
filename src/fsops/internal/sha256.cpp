/*
 * Wraps an OpenSSL digest context as a running SHA-256: New initialises it, Update feeds it, and
 * HexDigest reads the value so far.
 */
#include "fsops/internal/sha256.h"

#include <cassert>

namespace zandoric::fsops {

Result<Sha256> Sha256::New() {
  EVP_MD_CTX* c = EVP_MD_CTX_new();
  if (c == nullptr) return std::unexpected(Error("sha256: out of memory"));
  // Owned from here on, so a failed init below frees the context.
  Sha256 s(c);
  if (EVP_DigestInit_ex(c, EVP_sha256(), nullptr) != 1) return std::unexpected(Error("sha256: init failed"));
  return s;
}

void Sha256::Update(const void* data, size_t n) {
  // Cannot fail for an initialised SHA-256 context.
  [[maybe_unused]] int rc = EVP_DigestUpdate(ctx_.get(), data, n);
  assert(rc == 1);
}

// Finalising ends a context, so a copy is finalised and ctx_ can take more data. An OpenSSL
// failure gives an empty string.
std::string Sha256::HexDigest() const {
  std::unique_ptr<EVP_MD_CTX, Free> copy(EVP_MD_CTX_new());
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  if (!copy || EVP_MD_CTX_copy_ex(copy.get(), ctx_.get()) != 1 || EVP_DigestFinal_ex(copy.get(), md, &len) != 1) {
    return {};
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(len * 2);
  for (unsigned int i = 0; i < len; ++i) {
    // High half first: byte 0x3f becomes "3f".
    out += kHex[md[i] >> 4];
    out += kHex[md[i] & 15];
  }
  return out;
}

}  // namespace zandoric::fsops
