#pragma once

// The one SHA-256 of the engine: archive digests while writing, file digests while checking
// sets, copies and leftovers.

#include <openssl/evp.h>

#include <cstddef>
#include <memory>
#include <string>

#include "base/error.h"

namespace zandoric::fsops {

class Sha256 {
 public:
  // A context that OpenSSL cannot give (out of memory) is the only failure.
  static Result<Sha256> New();

  void Update(const void* data, size_t n);
  // 64 lower-case hexadecimal digits of everything so far; the running digest goes on.
  std::string HexDigest() const;

 private:
  struct Free {
    void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
  };
  explicit Sha256(EVP_MD_CTX* c) : ctx_(c) {}
  std::unique_ptr<EVP_MD_CTX, Free> ctx_;
};

}  // namespace zandoric::fsops
