#include "shellwindow/size_text.h"

#include <fmt/format.h>

#include <string_view>
#include <vector>

namespace zandoric::shellwindow {
namespace {

const std::string& bytesForm(uint64_t n, const NativeStrings& s) {
  if (n == 1) return s.SizeByte;
  const uint64_t last = n % 10, lastTwo = n % 100;
  if (last >= 2 && last <= 4 && (lastTwo < 12 || lastTwo > 14)) return s.SizeBytesFew;
  return s.SizeBytes;
}

std::vector<std::string_view> units(const NativeStrings& s) {
  std::vector<std::string_view> out;
  std::string_view rest = s.SizeUnits;
  while (!rest.empty()) {
    const size_t sp = rest.find(' ');
    if (sp != 0) out.push_back(rest.substr(0, sp));
    if (sp == std::string_view::npos) break;
    rest.remove_prefix(sp + 1);
  }
  return out;
}

}  // namespace

std::string FileSizeText(uint64_t bytes, const NativeStrings& s) {
  if (bytes < 1024) return FillText(bytesForm(bytes, s), std::to_string(bytes));
  const std::vector<std::string_view> u = units(s);
  // Tenths of the unit, rounded; a value that rounds up to 1024.0 takes the next unit.
  double unit = 1024;
  size_t i = 0;
  uint64_t tenths = 0;
  for (;; ++i, unit *= 1024) {
    tenths = static_cast<uint64_t>(static_cast<double>(bytes) / unit * 10 + 0.5);
    if (tenths < 10240 || i + 1 >= u.size()) break;
  }
  // A no-break space before the unit, as GLib writes it, so that the two never part.
  std::string text = fmt::format("{}{}{}\u00A0", tenths / 10, s.DecimalPoint, tenths % 10);
  if (i < u.size()) text += u[i];
  return text;
}

}  // namespace zandoric::shellwindow
