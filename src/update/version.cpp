/*
 * Reads, compares and cleans the version strings and file names the updater works with. Comparison
 * goes through the parser, which turns dotted text into a list of numbers, and the download path
 * goes through a cleaner that makes one folder name of a version. The functions share no state and
 * report bad input by their return value.
 */
#include <charconv>

#include "base/unicode.h"
#include "update/internal/update_internal.h"

namespace zandoric::update {

// Judges the trimmed name but hands nothing back, so " a.zip " passes with its blanks. A ".."
// anywhere is refused, even in "x..exe".
bool safeName(std::string_view name) {
  const std::string n = TrimSpace(name);
  if (n.empty() || n == "." || n == ".." || n.find("..") != std::string::npos) return false;
  // Both separators count: a name from the feed may have been written on Windows.
  return n.find_first_of("/\\") == std::string::npos;
}

std::optional<std::vector<uint64_t>> parseVersion(std::string_view version) {
  std::string v = TrimSpace(version);
  std::string_view s = v;
  if (!s.empty() && s.front() == 'v') s.remove_prefix(1);
  std::vector<uint64_t> out;
  while (true) {
    const size_t dot = s.find('.');
    std::string_view part = s.substr(0, dot);
    // The suffix is cut before the digit test: "0-beta" reads as 0, while "-2" leaves nothing and
    // is refused.
    part = part.substr(0, part.find_first_of("-+"));
    uint64_t n = 0;
    if (part.empty() || part.find_first_not_of("0123456789") != std::string_view::npos) {
      return std::nullopt;
    }
    auto [p, ec] = std::from_chars(part.data(), part.data() + part.size(), n);
    // Only a number too large for uint64 fails here, since the part is known to be digits.
    if (ec != std::errc() || p != part.data() + part.size()) return std::nullopt;
    out.push_back(n);
    if (dot == std::string_view::npos) break;
    s.remove_prefix(dot + 1);
  }
  return out;
}

int compareVersions(std::string_view a, std::string_view b) {
  // An unreadable version becomes an empty list and so equals "0.0".
  const std::vector<uint64_t> x = parseVersion(a).value_or(std::vector<uint64_t>{});
  const std::vector<uint64_t> y = parseVersion(b).value_or(std::vector<uint64_t>{});
  for (size_t i = 0; i < std::max(x.size(), y.size()); ++i) {
    // Missing places count as 0, which makes "1.2" equal to "1.2.0".
    const uint64_t p = i < x.size() ? x[i] : 0;
    const uint64_t q = i < y.size() ? y[i] : 0;
    if (p != q) return p < q ? -1 : 1;
  }
  return 0;
}

std::string lowerASCII(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

bool digitsAndDots(std::string_view version) {
  const std::string v = TrimSpace(version);
  return !v.empty() && v.find_first_not_of("0123456789.") == std::string::npos;
}

std::string updateVersionDir(std::string_view version) {
  std::string out;
  for (const char c : TrimSpace(version)) {
    // One "_" for a whole character, not one per byte of its UTF-8 form.
    if ((static_cast<unsigned char>(c) & 0xC0) == 0x80) continue;
    const bool keep =
        (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_';
    out.push_back(keep ? c : '_');
  }
  // "." and ".." would name the folder above or the folder itself.
  if (out.empty() || out.find_first_not_of('.') == std::string::npos) return "unknown";
  return out;
}

std::filesystem::path DownloadFolder(const std::filesystem::path& data_dir, std::string_view version) {
  return data_dir / "update" / updateVersionDir(version);
}

}  // namespace zandoric::update
