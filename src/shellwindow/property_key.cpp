/*
 * Converts a property key to its text form and back. The parser moves one cursor, pos, through the
 * text: hexField and literal advance it past what they accept, so their calls must follow the
 * order of the fields. The first mismatch ends the parse without a key.
 */
#include "shellwindow/property_key.h"

#include <fmt/format.h>

namespace zandoric::shellwindow {
namespace {

int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// A scanf-style field: one to width hexadecimal digits from pos, which moves past them.
std::optional<uint32_t> hexField(std::string_view s, size_t& pos, int width) {
  uint32_t v = 0;
  int n = 0;
  while (n < width && pos < s.size() && hexDigit(s[pos]) >= 0) {
    v = v << 4 | uint32_t(hexDigit(s[pos]));
    ++pos;
    ++n;
  }
  if (n == 0) return std::nullopt;
  return v;
}

bool literal(std::string_view s, size_t& pos, char c) {
  if (pos >= s.size() || s[pos] != c) return false;
  ++pos;
  return true;
}

}  // namespace

std::string propertyKeyID(const PropertyKey& k) {
  const auto& d = k.FmtID.Data4;
  return fmt::format("{:08X}-{:04X}-{:04X}-{:02X}{:02X}-{:02X}{:02X}{:02X}{:02X}{:02X}{:02X}-{}", k.FmtID.Data1,
                     k.FmtID.Data2, k.FmtID.Data3, d[0], d[1], d[2], d[3], d[4], d[5], d[6], d[7], k.Pid);
}

std::optional<PropertyKey> parsePropertyKeyID(std::string_view s) {
  PropertyKey k;
  size_t pos = 0;
  auto d1 = hexField(s, pos, 8);
  // An overlong field fails here: the ninth digit of a nine-digit first field stands where the
  // hyphen must be.
  if (!d1 || !literal(s, pos, '-')) return std::nullopt;
  auto d2 = hexField(s, pos, 4);
  if (!d2 || !literal(s, pos, '-')) return std::nullopt;
  auto d3 = hexField(s, pos, 4);
  if (!d3 || !literal(s, pos, '-')) return std::nullopt;
  k.FmtID.Data1 = *d1;
  k.FmtID.Data2 = uint16_t(*d2);
  k.FmtID.Data3 = uint16_t(*d3);
  for (int i = 0; i < 8; ++i) {
    // The hyphen after the first two bytes splits Data4 as in A5F1-02608C9EEBAC.
    if (i == 2 && !literal(s, pos, '-')) return std::nullopt;
    auto b = hexField(s, pos, 2);
    if (!b) return std::nullopt;
    k.FmtID.Data4[i] = uint8_t(*b);
  }
  if (!literal(s, pos, '-')) return std::nullopt;
  // The property id: decimal digits that fit 32 bits.
  uint64_t pid = 0;
  size_t start = pos;
  while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9') {
    pid = pid * 10 + uint64_t(s[pos] - '0');
    // Tested after each digit, so pid is at most UINT32_MAX before the next multiplication and the
    // 64-bit value cannot wrap, however long the run of digits.
    if (pid > UINT32_MAX) return std::nullopt;
    ++pos;
  }
  if (pos == start) return std::nullopt;
  k.Pid = uint32_t(pid);
  return k;
}

}  // namespace zandoric::shellwindow
