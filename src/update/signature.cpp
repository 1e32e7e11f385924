/*
 * Checks an Ed25519 signature of a document against a list of public keys, both given as base64
 * text. VerifySignature decodes the signature, takes the usable keys from ParsePublicKeys and
 * accepts the document as soon as one key matches. A list without a usable key therefore fails
 * like a wrong signature.
 */
#include <openssl/evp.h>

#include <memory>

#include "base/unicode.h"
#include "update/internal/update_internal.h"

namespace zandoric::update {

namespace {

int base64Value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

// Standard base64 with its padding and nothing else inside (no line breaks, no blanks).
std::optional<std::string> decodeBase64(std::string_view s) {
  // Empty text passes and gives an empty result; the callers refuse it by its length.
  if (s.size() % 4 != 0) return std::nullopt;
  std::string out;
  out.reserve(s.size() / 4 * 3);
  for (size_t i = 0; i < s.size(); i += 4) {
    const bool last = i + 4 == s.size();
    int v[4];
    int pad = 0;
    for (int k = 0; k < 4; ++k) {
      const char c = s[i + k];
      // Padding counts only in the last two places of the last group; elsewhere '=' has no value
      // and is refused.
      if (c == '=' && last && k >= 2) {
        v[k] = 0;
        ++pad;
        continue;
      }
      if (pad > 0) return std::nullopt;  // data after padding
      v[k] = base64Value(c);
      if (v[k] < 0) return std::nullopt;
    }
    // "TQ==" gives 19 and 16, so the top byte is 77, "M". "TR==" would give the same byte but
    // leaves a low bit set, and is refused below.
    const uint32_t n = (uint32_t(v[0]) << 18) | (uint32_t(v[1]) << 12) | (uint32_t(v[2]) << 6) | uint32_t(v[3]);
    out.push_back(static_cast<char>(n >> 16));
    if (pad < 2) out.push_back(static_cast<char>((n >> 8) & 0xFF));
    if (pad < 1) out.push_back(static_cast<char>(n & 0xFF));
    // The bits a padded group leaves over must be zero, as a canonical encoder writes them.
    if ((pad == 1 && (v[2] & 0x3)) || (pad == 2 && (v[1] & 0xF))) return std::nullopt;
  }
  return out;
}

struct PkeyFree {
  void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
};
struct MdCtxFree {
  void operator()(EVP_MD_CTX* p) const { EVP_MD_CTX_free(p); }
};

bool verifyWith(const std::string& key, std::string_view doc, const std::string& sig) {
  std::unique_ptr<EVP_PKEY, PkeyFree> pkey(EVP_PKEY_new_raw_public_key(
      EVP_PKEY_ED25519, nullptr, reinterpret_cast<const unsigned char*>(key.data()), key.size()));
  if (!pkey) return false;
  std::unique_ptr<EVP_MD_CTX, MdCtxFree> md(EVP_MD_CTX_new());
  // No digest is named because Ed25519 does its own hashing and needs the whole document in one
  // call.
  if (!md || EVP_DigestVerifyInit(md.get(), nullptr, nullptr, nullptr, pkey.get()) != 1) return false;
  return EVP_DigestVerify(md.get(), reinterpret_cast<const unsigned char*>(sig.data()), sig.size(),
                          reinterpret_cast<const unsigned char*>(doc.data()), doc.size()) == 1;
}

}  // namespace

std::vector<std::string> ParsePublicKeys(std::string_view text) {
  std::vector<std::string> keys;
  size_t start = 0;
  while (start <= text.size()) {
    size_t end = text.find_first_of("\n\r,;", start);
    if (end == std::string_view::npos) end = text.size();
    const std::string piece = TrimSpace(text.substr(start, end - start));
    if (!piece.empty()) {
      // An entry that does not decode to 32 bytes is skipped, so it does not stop the others from
      // being used.
      if (auto key = decodeBase64(piece); key && key->size() == 32) keys.push_back(std::move(*key));
    }
    start = end + 1;
  }
  return keys;
}

Status VerifySignature(std::string_view doc, std::string_view signature, std::string_view keys) {
  const auto sig = decodeBase64(TrimSpace(signature));
  if (!sig || sig->size() != 64) return std::unexpected(Error("update: подпись не декодируется"));
  for (const std::string& key : ParsePublicKeys(keys)) {
    if (verifyWith(key, doc, *sig)) return Ok();
  }
  return std::unexpected(Error("update: подпись не совпадает"));
}

}  // namespace zandoric::update
