#pragma once

// The text form of a shell property key, the id of a view's columns and sort keys as the
// window saves them: "%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X-%d" (the format id's
// fields in upper-case hexadecimal, then the property id in decimal), without braces.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace zandoric::shellwindow {

struct GUID {
  uint32_t Data1 = 0;
  uint16_t Data2 = 0;
  uint16_t Data3 = 0;
  std::array<uint8_t, 8> Data4{};
  bool operator==(const GUID&) const = default;
};

struct PropertyKey {
  GUID FmtID;
  uint32_t Pid = 0;
  bool operator==(const PropertyKey&) const = default;
};

std::string propertyKeyID(const PropertyKey& key);

// Reads the text with the same format: each hexadecimal field takes digits of either case,
// at most its width; the property id decimal digits that fit 32 bits. A key only when all
// twelve fields were read; what follows the property id is not examined.
std::optional<PropertyKey> parsePropertyKeyID(std::string_view text);

}  // namespace zandoric::shellwindow
