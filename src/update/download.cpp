/*
 * Fetches an offered update into a folder and hands back the path and digest of the setup: the
 * fetched .exe itself, or the first fitting .exe out of a fetched .zip. Bytes go to a temporary in
 * that folder, which commitOver closes and renames. The download has to match the manifest's
 * sha256 before it gets its final name, whereas the setup's own digest, which may be blank, is
 * compared after the rename, so a mismatch there returns an error but leaves the file.
 */
#include <openssl/evp.h>

#include <memory>

#include "base/unicode.h"
#include "fsops/bundle.h"
#include "platform/fs.h"
#include "platform/sys.h"
#include "update/internal/update_internal.h"

namespace zandoric::update {

namespace {

namespace fs = std::filesystem;

// The extension after the last separator of either kind, lower-cased.
std::string extensionOf(std::string_view name) {
  // A dot in a folder part must not count: "a.b/setup" gives "", while "sub\X.EXE" gives ".exe".
  const size_t sep = name.find_last_of("/\\");
  const std::string_view last = sep == std::string_view::npos ? name : name.substr(sep + 1);
  const size_t dot = last.rfind('.');
  return dot == std::string_view::npos ? "" : lowerASCII(last.substr(dot));
}

Status checkSetupDigest(std::string_view actual, std::string_view expected) {
  // A blank expected digest means that none was given, and passes. Otherwise letter case and the
  // space around it are ignored.
  const std::string want = TrimSpace(expected);
  if (want.empty() || lowerASCII(want) == lowerASCII(actual)) return Ok();
  return std::unexpected(Error("update: SHA-256 установщика не совпадает"));
}

struct MdFree {
  void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};

// Two digits a byte, high half first: 0xA7 gives "a7". The digits are lower case, so Download
// lowers only the manifest's side when it compares.
std::string hex(const unsigned char* p, size_t n) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  for (size_t i = 0; i < n; ++i) {
    out.push_back(digits[p[i] >> 4]);
    out.push_back(digits[p[i] & 0xF]);
  }
  return out;
}

Error writeError(const Error& cause) { return Wrap("update: запись установщика: ", cause); }

// The finished temporary under its final name, replacing an earlier download of it.
Status commitOver(platform::TempFile& tmp, const fs::path& final_path) {
  // A failed close returns here, so the final name is not given to a file whose last bytes may be
  // lost.
  if (auto st = tmp.Close(); !st) return std::unexpected(writeError(st.error()));
  if (auto st = platform::RenameOver(tmp.path(), final_path); !st) return std::unexpected(writeError(st.error()));
  // Released only once the rename has succeeded; until then tmp still owns the file and cleans it
  // up on an early return.
  tmp.Release();
  return Ok();
}

}  // namespace

Result<std::string> fileSHA256(const fs::path& path) { return fsops::FileSHA256(Context::Background(), path); }

Status verifySetup(const fs::path& path, std::string_view expected) {
  if (TrimSpace(expected).empty()) return Ok();
  auto digest = fileSHA256(path);
  if (!digest) return std::unexpected(Wrap("update: хеш установщика: ", digest.error()));
  return checkSetupDigest(*digest, expected);
}

Result<SetupFile> extractSetup(const fs::path& zip_path, const fs::path& folder, std::string_view expected) {
  auto zip = fsops::BundleReader::Open(zip_path);
  if (!zip) return std::unexpected(Wrap("update: ZIP: ", zip.error()));
  const std::vector<std::string>& names = zip->Names();
  // The first entry that passes wins and later ones are not looked at. The index also names the
  // entry for IsLink and CopyTo, so it has to stay the position in Names().
  for (size_t i = 0; i < names.size(); ++i) {
    const std::string& name = names[i];
    // Only a file at the top of the archive: a folder part (either separator), "..", a link
    // or a name that trims to something else would lead the write elsewhere.
    if (name.ends_with('/') || extensionOf(name) != ".exe" || !safeName(name) || TrimSpace(name) != name ||
        name.find('\0') != std::string::npos || zip->IsLink(static_cast<int64_t>(i))) {
      continue;
    }
    const fs::path target = folder / name;
    auto tmp = platform::TempFile::Create(folder, ".setup-", "", 0700);
    if (!tmp) return std::unexpected(writeError(tmp.error()));
    auto copied = zip->CopyTo(static_cast<int64_t>(i), tmp->fd(), target, kSetupLimit);
    if (!copied)
      return std::unexpected(WrapText(fmt::format("update: ZIP {}: {}", name, copied.error().Text()), copied.error()));
    // The copy can come back without an error and still be over the limit, so the count is
    // compared here, before the rename. Exactly kSetupLimit bytes pass.
    if (copied->bytes > kSetupLimit) return std::unexpected(Error("update: установщик слишком большой"));
    Z_RETURN_IF_ERROR(commitOver(*tmp, target));
    Z_RETURN_IF_ERROR(checkSetupDigest(copied->sha256, expected));
    return SetupFile{target, copied->sha256};
  }
  return std::unexpected(Error("update: в ZIP нет установщика"));
}

Result<SetupFile> Download(const Context& ctx, const fs::path& folder, const Info& info, const Config& cfg) {
  if (!info.available) return std::unexpected(Error("update: обновление недоступно"));
  // Code that will run later waits here: only this user may change it meanwhile.
  if (auto st = platform::MkdirAll(folder, 0700); !st)
    return std::unexpected(Wrap("update: папка загрузки: ", st.error()));
  // A folder that was there before may have wider rights, which making it again would not narrow.
  if (platform::sys::Chmod(folder, 0700) != 0) {
    return std::unexpected(Wrap("update: папка загрузки: ", platform::ErrnoError("chmod", folder, errno)));
  }
  std::string source = TrimSpace(info.source_base);
  if (source.empty()) source = sourceBase(cfg);
  const Manifest& m = info.manifest;

  auto tmp = platform::TempFile::Create(folder, ".download-", "", 0700);
  if (!tmp) return std::unexpected(writeError(tmp.error()));
  std::unique_ptr<EVP_MD_CTX, MdFree> md(EVP_MD_CTX_new());
  if (!md || EVP_DigestInit_ex(md.get(), EVP_sha256(), nullptr) != 1) {
    return std::unexpected(Error("update: SHA-256 unavailable"));
  }
  // Hashing each piece as it arrives saves reading the file again.
  Z_RETURN_IF_ERROR(readResourceTo(ctx, cfg, source, m.file, kSetupLimit, [&](std::string_view piece) -> Status {
    EVP_DigestUpdate(md.get(), piece.data(), piece.size());
    if (auto st = tmp->Write(piece); !st) return std::unexpected(writeError(st.error()));
    return Ok();
  }));
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_DigestFinal_ex(md.get(), digest, &len);
  const std::string sha = hex(digest, len);
  // Unlike the setup's digest, a blank value is refused here, since sha has 64 characters.
  if (sha != lowerASCII(TrimSpace(m.sha256))) return std::unexpected(Error("update: SHA-256 файла не совпадает"));

  // Still ahead of the rename, so a file of another type is dropped with its temporary even when
  // its digest matches.
  const std::string ext = extensionOf(m.file);
  if (ext != ".exe" && ext != ".zip") return std::unexpected(Error("update: поддерживаются только .exe и .zip"));
  const fs::path target = folder / m.file;
  Z_RETURN_IF_ERROR(commitOver(*tmp, target));
  if (ext == ".zip") return extractSetup(target, folder, m.setup_sha256);
  // The download is the setup itself here, so the digest already worked out serves for both
  // checks.
  Z_RETURN_IF_ERROR(checkSetupDigest(sha, m.setup_sha256));
  return SetupFile{target, sha};
}

}  // namespace zandoric::update
