/*
 * Reads and names the files of an archive set without trusting their type, size or name length:
 * documents are read up to a fixed limit, and long names are shortened for messages.
 */
#include "fsops/internal/set_member.h"

#include <cerrno>
#include <vector>

#include <fmt/format.h>

#include "fsops/manifest.h"
#include "platform/locked_file.h"
#include "platform/regular_file.h"

namespace zandoric::fsops {

Result<struct stat> statSetMember(const std::filesystem::path& path) { return platform::LstatRegular(path); }

Result<std::string> readSetDocument(const std::filesystem::path& path) {
  Z_ASSIGN_OR_RETURN(platform::RegularFile f, platform::OpenRegular(path));
  std::string out;
  std::vector<char> buf(64 * 1024);
  for (;;) {
    // The bytes gathered so far are the next offset; a read of zero bytes marks the end, so an
    // empty file gives an empty string.
    Z_ASSIGN_OR_RETURN(size_t n, platform::PreadFull(f.fd.get(), buf.data(), buf.size(), out.size(), path));
    if (n == 0) break;
    out.append(buf.data(), n);
    // Checked while reading, so a file that grows or lies about its size stays bounded.
    if (static_cast<int64_t>(out.size()) > kMaxDocumentBytes) {
      return std::unexpected(Errorf("файл больше {} байт: {}", kMaxDocumentBytes, path.string()));
    }
  }
  Z_RETURN_IF_ERROR(f.fd.Close(path));
  return out;
}

std::string shownName(std::string_view name) {
  constexpr size_t kWhole = 256, kStart = 200;
  if (name.size() <= kWhole) return std::string(name);
  // With one ASCII byte and 150 two-byte letters (301 bytes), byte 200 is a continuation byte, so
  // the cut moves back to 199.
  size_t cut = kStart;
  // Never inside a UTF-8 sequence.
  while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80) --cut;
  return fmt::format("{}… ({} байт)", name.substr(0, cut), name.size());
}

}  // namespace zandoric::fsops
