
/*
 * Turns names into relative paths or refuses them, maps zip attributes to kinds and modes, and
 * reads files and archives. cleanRel does the lexical work for safeJoin, entryKey and
 * safeArchiveName, and each adds its own refusals around it. The file readers ask for block after
 * block at an explicit offset until one comes back empty. The zip functions wrap libzip handles
 * and turn its codes into errors, while rawEntryNames takes names straight from the directory
 * records.
 */
#include <algorithm>
#include <cerrno>
#include <memory>
#include <vector>

#include "base/quote.h"
#include "base/unicode.h"
#include "fsops/internal/capped_read.h"
#include "fsops/internal/central_directory.h"
#include "fsops/internal/file_hash.h"
#include "fsops/internal/name_safety.h"
#include "fsops/internal/sha256.h"
#include "fsops/internal/zip_reader.h"
#include "platform/file_io.h"
#include "platform/fs.h"
#include "platform/locked_file.h"
#include "platform/stat.h"

namespace zandoric::fsops {
namespace {

Error outsideError(std::string_view rel) { return Errorf("trash: путь вне проекта: {}", Quote(rel)); }

// Lexical clean of a '/'-separated relative name. climbed is set when a ".." would leave
// the starting folder.
std::string cleanRel(std::string_view rel, bool& climbed) {
  // A stack of the components kept so far, as views into rel, which must outlive the loop.
  std::vector<std::string_view> out;
  climbed = false;
  size_t i = 0;
  // The bound is inclusive so that i may equal the size after a trailing slash; that last part is
  // empty and is skipped.
  while (i <= rel.size()) {
    size_t j = rel.find('/', i);
    if (j == std::string_view::npos) j = rel.size();
    std::string_view part = rel.substr(i, j - i);
    if (part == "..") {
      if (out.empty()) {
        // The flag stays set even if later parts go back down. "../x" still yields "x", so callers
        // must test climbed before using the result.
        climbed = true;
      } else {
        out.pop_back();
      }
    } else if (!part.empty() && part != ".") {
      out.push_back(part);
    }
    i = j + 1;
  }
  std::string s;
  for (size_t k = 0; k < out.size(); ++k) {
    if (k) s += '/';
    s += out[k];
  }
  return s;
}

bool hasControl(std::string_view s) {
  // Read as unsigned, so the bytes of non-ASCII UTF-8 stay above 0x7f instead of turning negative
  // and passing for controls.
  for (unsigned char c : s) {
    if (c < 0x20 || c == 0x7f) return true;
  }
  return false;
}

bool driveForm(std::string_view s) {
  return s.size() >= 2 && s[1] == ':' && ((s[0] >= 'A' && s[0] <= 'Z') || (s[0] >= 'a' && s[0] <= 'z'));
}

}  // namespace

Result<std::filesystem::path> safeJoin(const std::filesystem::path& root, std::string_view rel) {
  // cleanRel drops empty parts, so without this test "/abs" would quietly become "abs" under root.
  if (rel.empty() || rel.front() == '/') return std::unexpected(outsideError(rel));
  bool climbed = false;
  std::string clean = cleanRel(rel, climbed);
  // An empty result, as from "." or "a/..", names the root itself and is refused too. The check is
  // lexical: links on disk are not looked at.
  if (climbed || clean.empty()) return std::unexpected(outsideError(rel));
  return root / clean;
}

Result<std::string> entryKey(std::string_view name) {
  if (name.empty() || hasControl(name) || name.find('\0') != std::string_view::npos) {
    return std::unexpected(outsideError(name));
  }
  std::string slashed(name);
  for (char& c : slashed) {
    // Converted before the tests below, so that "\etc\x" and "..\x" are refused just like their
    // forward-slash forms.
    if (c == '\\') c = '/';
  }
  if (slashed.front() == '/' || driveForm(slashed)) return std::unexpected(outsideError(name));
  bool climbed = false;
  std::string clean = cleanRel(slashed, climbed);
  if (climbed || clean.empty()) return std::unexpected(outsideError(name));
  return clean;
}

EntryKind entryKind(std::string_view name, uint8_t opsys, uint32_t attrs) {
  // A trailing separator outranks the attributes, whatever system wrote them.
  if (!name.empty() && (name.back() == '/' || name.back() == '\\')) return EntryKind::kDir;
  constexpr uint8_t kUnix = 3;
  if (opsys == kUnix) {
    // Unix writers keep st_mode in the upper 16 bits. Types other than link and directory count as
    // files.
    mode_t type = (attrs >> 16) & S_IFMT;
    if (type == S_IFLNK) return EntryKind::kSymlink;
    if (type == S_IFDIR) return EntryKind::kDir;
    return EntryKind::kFile;
  }
  return (attrs & 0x10) ? EntryKind::kDir : EntryKind::kFile;
}

mode_t restoredMode(uint8_t opsys, uint32_t attrs) {
  constexpr uint8_t kUnix = 3;
  if (opsys == kUnix) {
    mode_t perm = (attrs >> 16) & 07777;
    // Only the owner's write bit and the execute bits survive: 0700 becomes 0644 | 0100 = 0744,
    // and 04777 becomes 0755 without its setuid bit. Zero permissions fall through to the DOS
    // read-only bit.
    if (perm != 0) return ((perm & S_IWUSR) ? 0644 : 0444) | (perm & 0111);
  }
  return (attrs & 0x01) ? 0444 : 0644;
}

Result<std::string> safeArchiveName(std::string_view name) {
  std::string t = TrimSpace(name);
  if (t.empty()) return std::unexpected(Error("пустое имя файла"));
  // "." and ".." are their own filenames and pass this test; cleanRel then gives an empty result
  // or sets climbed.
  std::string last = std::filesystem::path(t).filename().string();
  if (last != t || t.find_first_of("\\/:") != std::string::npos) {
    return std::unexpected(Errorf("имя должно быть без путей: {}", Quote(t)));
  }
  bool climbed = false;
  std::string clean = cleanRel(t, climbed);
  if (climbed || clean.empty() || clean == "." || clean == ".." || hasControl(t)) {
    return std::unexpected(Errorf("недопустимое имя: {}", Quote(t)));
  }
  return clean;
}

Result<std::string> readCapped(const std::filesystem::path& path, int64_t cap) {
  constexpr size_t kReadBlock = 64 * 1024;
  Z_ASSIGN_OR_RETURN(platform::Fd fd, platform::OpenRead(path));
  std::string out;
  std::vector<char> buf(kReadBlock);
  for (;;) {
    Z_ASSIGN_OR_RETURN(size_t n, platform::PreadFull(fd.get(), buf.data(), buf.size(), out.size(), path));
    if (n == 0) break;
    out.append(buf.data(), n);
    // Checked while reading, so a file that grows or lies about its size stays bounded.
    if (static_cast<int64_t>(out.size()) > cap) {
      return std::unexpected(Errorf("файл больше {} байт: {}", cap, path.string()));
    }
  }
  Z_RETURN_IF_ERROR(fd.Close(path));
  return out;
}

Result<FileDigest> hashFile(const Context& ctx, const std::filesystem::path& path) {
  Z_ASSIGN_OR_RETURN(platform::Fd fd, platform::OpenRead(path));
  platform::AdviseSequential(fd.get());
  auto d = hashFd(ctx, fd.get(), path);
  // Closed before either result is examined, so a failed hash still closes the file and both
  // errors are reported together.
  auto closed = fd.Close(path);
  if (!d || !closed) return std::unexpected(*Join({ErrorOf(d), ErrorOf(closed)}));
  return d;
}

Result<FileDigest> hashFd(const Context& ctx, int fd, const std::filesystem::path& path) {
  constexpr size_t kHashBlock = size_t{1} << 20;
  Z_ASSIGN_OR_RETURN(Sha256 sha, Sha256::New());
  std::vector<unsigned char> buf(kHashBlock);
  FileDigest d;
  for (;;) {
    Z_RETURN_IF_ERROR(ctx.Check());
    // d.size serves as the offset of the next read as well as the total. Cancellation is checked
    // once per 1 MiB block.
    Z_ASSIGN_OR_RETURN(size_t n, platform::PreadFull(fd, buf.data(), buf.size(), static_cast<uint64_t>(d.size), path));
    if (n == 0) break;
    sha.Update(buf.data(), n);
    d.size += static_cast<int64_t>(n);
  }
  d.sha256 = sha.HexDigest();
  return d;
}

bool sameDigest(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

}  // namespace zandoric::fsops

namespace zandoric::fsops {
namespace {

Error zipOpenError(const std::filesystem::path& path, int code) {
  zip_error_t ze;
  zip_error_init_with_code(&ze, code);
  // The text belongs to ze, so it is formatted into err before zip_error_fini releases it.
  Error err = Errorf("zip: open {}: {}", path.string(), zip_error_strerror(&ze));
  zip_error_fini(&ze);
  return err;
}

}  // namespace

Result<ZipReader> openZipReader(const std::filesystem::path& path, int flags) {
  int code = 0;
  zip_t* z = zip_open(path.c_str(), ZIP_RDONLY | flags, &code);
  if (z == nullptr) return std::unexpected(zipOpenError(path, code));
  return ZipReader(z);
}

Result<ZipReader> openZipReaderAt(int fd, const std::filesystem::path& shown, int flags) {
  // libzip closes the descriptor it is given, so it gets one of its own and the caller keeps fd.
  // If zip_fdopen fails, own still closes it.
  Z_ASSIGN_OR_RETURN(platform::Fd own, platform::ReopenRead(fd, shown));
  int code = 0;
  zip_t* z = zip_fdopen(own.get(), flags, &code);
  if (z == nullptr) return std::unexpected(zipOpenError(shown, code));
  (void)own.Release();  // libzip owns it now
  return ZipReader(z);
}

Status closeZipFile(ZipFile f) {
  // Released first, so that the handle's destructor does not close the entry a second time.
  int rc = zip_fclose(f.release());
  if (rc == 0) return Ok();
  zip_error_t ze;
  zip_error_init_with_code(&ze, rc);
  Error e = Errorf("zip: close entry: {}", zip_error_strerror(&ze));
  zip_error_fini(&ze);
  return std::unexpected(e);
}

Result<std::vector<std::string>> rawEntryNames(const std::filesystem::path& path) {
  Z_ASSIGN_OR_RETURN(platform::Fd fd, platform::OpenRead(path));
  Z_ASSIGN_OR_RETURN(DirectoryRecords dir, readDirectoryRecords(fd.get(), path));
  std::vector<std::string> names;
  names.reserve(dir.entries.size());
  // Directory order and duplicates are kept, and a NUL inside a name survives, which a C string
  // would cut short.
  for (auto& e : dir.entries) names.push_back(std::move(e.name));
  return names;
}

}  // namespace zandoric::fsops
