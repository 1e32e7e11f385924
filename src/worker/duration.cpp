#include "worker/duration.h"

#include <limits>

#include "base/quote.h"

namespace zandoric::worker {
namespace {

Error invalid(std::string_view text) { return Errorf("time: invalid duration {}", Quote(text)); }

// Nanoseconds per unit at the front of s; 0 when there is no known unit.
uint64_t unitAt(std::string_view s, size_t& len) {
  struct U {
    std::string_view name;
    uint64_t ns;
  };
  static constexpr U units[] = {
      {"ns", 1},           {"us", 1000},      {"\xC2\xB5s", 1000},  // micro sign
      {"\xCE\xBCs", 1000},                                          // Greek small mu
      {"ms", 1000000},     {"s", 1000000000}, {"m", 60ull * 1000000000}, {"h", 3600ull * 1000000000},
  };
  for (const U& u : units) {
    if (s.starts_with(u.name)) {
      // "m" must not swallow the start of "ms".
      if (u.name == "m" && s.starts_with("ms")) continue;
      len = u.name.size();
      return u.ns;
    }
  }
  return 0;
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

Result<Duration> ParseDuration(std::string_view text) {
  std::string_view s = text;
  bool neg = false;
  if (!s.empty() && (s[0] == '-' || s[0] == '+')) {
    neg = s[0] == '-';
    s.remove_prefix(1);
  }
  if (s == "0") return Duration(0);
  if (s.empty()) return std::unexpected(invalid(text));

  // The sum in nanoseconds; one beyond int64's maximum is allowed for a negative result.
  constexpr uint64_t kMax = static_cast<uint64_t>(std::numeric_limits<int64_t>::max());
  // A negative span reaches one further than a positive one.
  const uint64_t limit = neg ? kMax + 1 : kMax;
  uint64_t total = 0;
  while (!s.empty()) {
    // Whole part.
    uint64_t whole = 0;
    bool overflow = false;
    size_t i = 0;
    while (i < s.size() && isDigit(s[i])) {
      if (whole > (limit - static_cast<uint64_t>(s[i] - '0')) / 10) overflow = true;
      if (!overflow) whole = whole * 10 + static_cast<uint64_t>(s[i] - '0');
      ++i;
    }
    const bool had_whole = i > 0;
    if (overflow) return std::unexpected(invalid(text));
    // Fraction: kept as digits scaled until they stop mattering.
    uint64_t frac = 0;
    double scale = 1;
    bool had_frac = false;
    if (i < s.size() && s[i] == '.') {
      ++i;
      size_t start = i;
      while (i < s.size() && isDigit(s[i])) {
        if (frac <= (kMax - 9) / 10) {
          frac = frac * 10 + static_cast<uint64_t>(s[i] - '0');
          scale *= 10;
        }
        ++i;
      }
      had_frac = i > start;
    }
    if (!had_whole && !had_frac) return std::unexpected(invalid(text));
    s.remove_prefix(i);
    size_t ulen = 0;
    const uint64_t unit = unitAt(s, ulen);
    if (unit == 0) {
      if (s.empty()) return std::unexpected(Errorf("time: missing unit in duration {}", Quote(text)));
      size_t j = 0;
      while (j < s.size() && s[j] != '.' && !isDigit(s[j])) ++j;
      return std::unexpected(Errorf("time: unknown unit {} in duration {}", Quote(s.substr(0, j)), Quote(text)));
    }
    s.remove_prefix(ulen);
    if (whole > limit / unit) return std::unexpected(invalid(text));
    uint64_t v = whole * unit;
    if (frac > 0) {
      // Fractions of a unit: in floating point, like the time library it follows.
      v += static_cast<uint64_t>(static_cast<double>(frac) * (static_cast<double>(unit) / scale));
      if (v > limit) return std::unexpected(invalid(text));
    }
    if (v > limit - total) return std::unexpected(invalid(text));
    total += v;
  }
  if (neg) return Duration(static_cast<int64_t>(0 - total));
  return Duration(static_cast<int64_t>(total));
}

std::string FormatDuration(Duration d) {
  // Digits are built from the right, as the magnitude in nanoseconds allows.
  const int64_t n = d.count();
  if (n == 0) return "0s";
  const bool neg = n < 0;
  uint64_t u = neg ? static_cast<uint64_t>(-(n + 1)) + 1 : static_cast<uint64_t>(n);

  auto fraction = [](uint64_t v, int prec, std::string& out) {
    // Writes v's last `prec` digits as a fraction without trailing zeros; returns v/10^prec.
    std::string digits;
    bool printed = false;
    for (int i = 0; i < prec; ++i) {
      const int digit = static_cast<int>(v % 10);
      printed = printed || digit != 0;
      if (printed) digits.insert(digits.begin(), static_cast<char>('0' + digit));
      v /= 10;
    }
    if (printed) out = "." + digits;
    return v;
  };

  std::string out;
  if (u < 1000000000ull) {
    std::string frac;
    int prec = 0;
    std::string unit;
    if (u < 1000) {
      return (neg ? "-" : "") + std::to_string(u) + "ns";
    } else if (u < 1000000) {
      prec = 3;
      unit = "\xC2\xB5s";
    } else {
      prec = 6;
      unit = "ms";
    }
    const uint64_t whole = fraction(u, prec, frac);
    out = std::to_string(whole) + frac + unit;
  } else {
    std::string frac;
    uint64_t secs = fraction(u, 9, frac);
    out = std::to_string(secs % 60) + frac + "s";
    const uint64_t mins = secs / 60;
    if (mins > 0) {
      out = std::to_string(mins % 60) + "m" + out;
      const uint64_t hours = mins / 60;
      if (hours > 0) out = std::to_string(hours) + "h" + out;
    }
  }
  return (neg ? "-" : "") + out;
}

Status DurationFlag::Set(std::string_view text) {
  auto d = ParseDuration(text);
  if (!d) return std::unexpected(d.error());
  *target_ = *d;
  return Ok();
}

}  // namespace zandoric::worker
