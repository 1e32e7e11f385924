
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <vector>

#include "base/quote.h"
#include "base/unicode.h"
#include "fsops/internal/capped_read.h"
#include "fsops/internal/file_hash.h"
#include "fsops/internal/name_safety.h"
#include "fsops/internal/sha256.h"
#include "fsops/internal/zip_reader.h"
#include "platform/file_io.h"
#include "platform/fs.h"
#include "platform/locked_file.h"

namespace zandoric::fsops {
namespace {

Error outsideError(std::string_view rel) {
  return Errorf("trash: путь вне проекта: {}", Quote(rel));
}

// Lexical clean of a '/'-separated relative name. climbed is set when a ".." would leave
// the starting folder.
std::string cleanRel(std::string_view rel, bool& climbed) {
  std::vector<std::string_view> out;
  climbed = false;
  size_t i = 0;
  while (i <= rel.size()) {
    size_t j = rel.find('/', i);
    if (j == std::string_view::npos) j = rel.size();
    std::string_view part = rel.substr(i, j - i);
    if (part == "..") {
      if (out.empty()) {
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
  for (unsigned char c : s) {
    if (c < 0x20 || c == 0x7f) return true;
  }
  return false;
}

bool driveForm(std::string_view s) {
  return s.size() >= 2 && s[1] == ':' &&
         ((s[0] >= 'A' && s[0] <= 'Z') || (s[0] >= 'a' && s[0] <= 'z'));
}

}  // namespace

Result<std::filesystem::path> safeJoin(const std::filesystem::path& root, std::string_view rel) {
  if (rel.empty() || rel.front() == '/') return std::unexpected(outsideError(rel));
  bool climbed = false;
  std::string clean = cleanRel(rel, climbed);
  if (climbed || clean.empty()) return std::unexpected(outsideError(rel));
  return root / clean;
}

Result<std::string> entryKey(std::string_view name) {
  if (name.empty() || hasControl(name) || name.find('\0') != std::string_view::npos) {
    return std::unexpected(outsideError(name));
  }
  std::string slashed(name);
  for (char& c : slashed) {
    if (c == '\\') c = '/';
  }
  if (slashed.front() == '/' || driveForm(slashed)) return std::unexpected(outsideError(name));
  bool climbed = false;
  std::string clean = cleanRel(slashed, climbed);
  if (climbed || clean.empty()) return std::unexpected(outsideError(name));
  return clean;
}

EntryKind entryKind(std::string_view name, uint8_t opsys, uint32_t attrs) {
  if (!name.empty() && (name.back() == '/' || name.back() == '\\')) return EntryKind::kDir;
  constexpr uint8_t kUnix = 3;
  if (opsys == kUnix) {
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
    if (perm != 0) return (perm & S_IWUSR) ? 0644 : 0444;
  }
  return (attrs & 0x01) ? 0444 : 0644;
}

Result<std::string> safeArchiveName(std::string_view name) {
  std::string t = TrimSpace(name);
  if (t.empty()) return std::unexpected(Error("пустое имя файла"));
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
    Z_ASSIGN_OR_RETURN(size_t n, platform::PreadFull(fd, buf.data(), buf.size(),
                                                     static_cast<uint64_t>(d.size), path));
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

uint16_t le16(const unsigned char* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
uint32_t le32(const unsigned char* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
         (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}
uint64_t le64(const unsigned char* p) {
  return static_cast<uint64_t>(le32(p)) | (static_cast<uint64_t>(le32(p + 4)) << 32);
}

Status preadAll(int fd, unsigned char* buf, size_t n, uint64_t off,
                const std::filesystem::path& path) {
  Z_ASSIGN_OR_RETURN(size_t got, platform::PreadFull(fd, buf, n, off, path));
  if (got < n) return std::unexpected(Errorf("zip: {}: каталог архива повреждён", path.string()));
  return Ok();
}

}  // namespace

namespace {

Error zipOpenError(const std::filesystem::path& path, int code) {
  zip_error_t ze;
  zip_error_init_with_code(&ze, code);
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
  Z_ASSIGN_OR_RETURN(platform::Fd own, platform::ReopenRead(fd, shown));
  int code = 0;
  zip_t* z = zip_fdopen(own.get(), flags, &code);
  if (z == nullptr) return std::unexpected(zipOpenError(shown, code));
  (void)own.Release();  // libzip owns it now
  return ZipReader(z);
}

Status closeZipFile(ZipFile f) {
  int rc = zip_fclose(f.release());
  if (rc == 0) return Ok();
  zip_error_t ze;
  zip_error_init_with_code(&ze, rc);
  Error e = Errorf("zip: close entry: {}", zip_error_strerror(&ze));
  zip_error_fini(&ze);
  return std::unexpected(e);
}

Result<CentralDirectory> readCentralDirectory(int fd, const std::filesystem::path& path) {
  auto broken = [&] { return Errorf("zip: {}: каталог архива повреждён", path.string()); };
  Z_ASSIGN_OR_RETURN(struct stat st, platform::StatFd(fd, path));
  uint64_t size = static_cast<uint64_t>(st.st_size);
  if (size < 22) return std::unexpected(broken());
  uint64_t tailLen = std::min<uint64_t>(size, 65535 + 22);
  std::vector<unsigned char> tail(tailLen);
  Z_RETURN_IF_ERROR(preadAll(fd, tail.data(), tailLen, size - tailLen, path));
  int64_t eocd = -1;
  for (int64_t i = static_cast<int64_t>(tailLen) - 22; i >= 0; --i) {
    if (le32(&tail[i]) == 0x06054b50) {
      eocd = i;
      break;
    }
  }
  if (eocd < 0) return std::unexpected(broken());
  uint64_t eocdPos = size - tailLen + static_cast<uint64_t>(eocd);
  uint64_t count = le16(&tail[eocd + 10]);
  uint64_t cdSize = le32(&tail[eocd + 12]);
  uint64_t cdOff = le32(&tail[eocd + 16]);
  uint64_t cdEnd = eocdPos;
  if (count == 0xFFFF || cdSize == 0xFFFFFFFF || cdOff == 0xFFFFFFFF) {
    if (eocdPos < 20) return std::unexpected(broken());
    unsigned char loc[20];
    Z_RETURN_IF_ERROR(preadAll(fd, loc, 20, eocdPos - 20, path));
    if (le32(loc) != 0x07064b50) return std::unexpected(broken());
    uint64_t z64 = le64(loc + 8);
    unsigned char rec[56];
    if (z64 > size || size - z64 < 56) return std::unexpected(broken());
    Z_RETURN_IF_ERROR(preadAll(fd, rec, 56, z64, path));
    if (le32(rec) != 0x06064b50) return std::unexpected(broken());
    count = le64(rec + 32);
    cdSize = le64(rec + 40);
    cdOff = le64(rec + 48);
    cdEnd = z64;
  }
  if (cdSize > cdEnd) return std::unexpected(broken());
  // Data prepended to the archive shifts every offset; the directory ends where the end
  // records begin, as other readers assume too.
  uint64_t start = cdEnd - cdSize;
  const uint64_t shift = cdOff <= start ? start - cdOff : 0;
  std::vector<unsigned char> cd(cdSize);
  Z_RETURN_IF_ERROR(preadAll(fd, cd.data(), cdSize, start, path));
  CentralDirectory dir;
  dir.start = start;
  uint64_t pos = 0;
  while (pos + 46 <= cdSize && le32(&cd[pos]) == 0x02014b50) {
    const unsigned char* h = &cd[pos];
    uint64_t nameLen = le16(h + 28);
    uint64_t extraLen = le16(h + 30);
    uint64_t commentLen = le16(h + 32);
    if (cdSize - pos - 46 < nameLen) return std::unexpected(broken());
    CentralEntry e;
    e.name.assign(reinterpret_cast<const char*>(h + 46), nameLen);
    e.method = le16(h + 10);
    e.crc32 = le32(h + 16);
    e.compressed = le32(h + 20);
    e.uncompressed = le32(h + 24);
    e.local_offset = le32(h + 42);
    // The zip64 field holds, in this order, exactly the values whose 32-bit field is full.
    // A malformed field is left for the readers of the data to trip over.
    const unsigned char* x = h + 46 + nameLen;
    const unsigned char* xEnd = x + std::min<uint64_t>(extraLen, cdSize - pos - 46 - nameLen);
    while (xEnd - x >= 4) {
      uint16_t id = le16(x), len = le16(x + 2);
      if (xEnd - x - 4 < len) break;
      if (id == 0x0001) {
        const unsigned char* f = x + 4;
        const unsigned char* fEnd = f + len;
        for (uint64_t* v : {&e.uncompressed, &e.compressed, &e.local_offset}) {
          if (*v != 0xFFFFFFFF || fEnd - f < 8) continue;
          *v = le64(f);
          f += 8;
        }
      }
      x += 4 + len;
    }
    e.local_offset = e.local_offset > UINT64_MAX - shift ? UINT64_MAX : e.local_offset + shift;
    dir.entries.push_back(std::move(e));
    pos += 46 + nameLen + extraLen + commentLen;
  }
  if (dir.entries.size() != count) return std::unexpected(broken());
  return dir;
}

Result<std::vector<std::string>> rawEntryNames(const std::filesystem::path& path) {
  Z_ASSIGN_OR_RETURN(platform::Fd fd, platform::OpenRead(path));
  Z_ASSIGN_OR_RETURN(CentralDirectory dir, readCentralDirectory(fd.get(), path));
  std::vector<std::string> names;
  names.reserve(dir.entries.size());
  for (auto& e : dir.entries) names.push_back(std::move(e.name));
  return names;
}

}  // namespace zandoric::fsops
