/*
 * Converts between instants, calendar fields and RFC 3339 text. An instant is whole seconds since
 * 1970 plus nanoseconds from 0 to 999,999,999; FromUnix establishes that range, and the other
 * factories and the arithmetic go through it. Formatting takes the fields from UTC or Local,
 * writes them with FormatCivil and then appends the fraction and the zone. Parsing runs the other
 * way: it fills a Civil, converts it as if it were UTC and subtracts the zone offset.
 */
#include "base/time.h"

#include <time.h>

#include <limits>

#include <fmt/format.h>

#include "base/quote.h"

namespace zandoric {
namespace {

constexpr int64_t kNsPerSec = 1'000'000'000;
constexpr int64_t kSecPerDay = 86'400;
constexpr std::string_view kLayout = "2006-01-02T15:04:05Z07:00";

// Rounds towards minus infinity where C++ division rounds towards zero. One second before 1970 is
// thus day -1 with 86399 seconds left, not day 0 with a negative remainder.
int64_t FloorDiv(int64_t a, int64_t b) {
  int64_t q = a / b;
  if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
  return q;
}

// Clamps instead of wrapping: 64-bit nanoseconds reach only about 292 years to either side of
// zero.
int64_t SaturateNs(__int128 v) {
  constexpr __int128 lo = std::numeric_limits<int64_t>::min();
  constexpr __int128 hi = std::numeric_limits<int64_t>::max();
  return static_cast<int64_t>(v < lo ? lo : (v > hi ? hi : v));
}

// Days since 1970-01-01 of a proleptic Gregorian date (H. Hinnant's algorithm), valid for
// every year an int64 can carry here, the year 1 included.
int64_t DaysFromCivil(int64_t y, int m, int d) {
  // Years are counted from March, which puts the leap day last; January and February belong to the
  // year before. For 1970-01-01, y becomes 1969, era 4, yoe 369, doy 306 and doe 135080; 4 *
  // 146097 + 135080 - 719468 is 0.
  y -= m <= 2;
  const int64_t era = FloorDiv(y, 400);
  const int64_t yoe = y - era * 400;
  // (153 * n + 2) / 5 is the number of days before the n-th month from March: 0, 31, 61 and so on.
  const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

// The inverse of DaysFromCivil, with the same March-based year inside a 400-year era of 146097
// days.
void CivilFromDays(int64_t z, int64_t& y, int& m, int& d) {
  z += 719468;
  const int64_t era = FloorDiv(z, 146097);
  const int64_t doe = z - era * 146097;
  // Takes the leap days out before dividing by 365. The last term matters on the final day of an
  // era: 146096 - 100 + 4 - 1 gives year 399, where 146000 / 365 would give 400.
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const int64_t mp = (5 * doy + 2) / 153;
  d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  y = yoe + era * 400 + (m <= 2);
}

bool IsLeap(int64_t y) { return y % 4 == 0 && (y % 100 != 0 || y % 400 == 0); }

// m must be 1 to 12, as it indexes the table; Parse checks the month before it gets here.
int DaysIn(int m, int64_t y) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && IsLeap(y) ? 29 : kDays[m - 1];
}

// The sign is written apart from the padding, so -5 becomes -0005; {:04d} alone would count the
// sign and give -005.
std::string FormatYear(int64_t y) { return y < 0 ? fmt::format("-{:04d}", -y) : fmt::format("{:04d}", y); }

std::string FormatCivil(const Time::Civil& c) {
  // The usual instants written digit by digit: a list view formats one per row.
  const auto inRange = [](int v, int lo, int hi) { return v >= lo && v <= hi; };
  // The digit writer handles just four-digit years and two-digit fields, so anything else goes to
  // the general format below. Second 60 is let through because the C library may report a leap
  // second.
  if (c.year >= 0 && c.year <= 9999 && inRange(c.month, 1, 12) && inRange(c.day, 1, 31) && inRange(c.hour, 0, 23) &&
      inRange(c.minute, 0, 59) && inRange(c.second, 0, 60)) {
    // The separators are already in place; only the digit positions are overwritten.
    char b[19] = {'0', '0', '0', '0', '-', '0', '0', '-', '0', '0', 'T', '0', '0', ':', '0', '0', ':', '0', '0'};
    const auto two = [&](int at, int v) {
      b[at] = static_cast<char>('0' + v / 10);
      b[at + 1] = static_cast<char>('0' + v % 10);
    };
    const int y = static_cast<int>(c.year);
    two(0, y / 100);
    two(2, y % 100);
    two(5, c.month);
    two(8, c.day);
    two(11, c.hour);
    two(14, c.minute);
    two(17, c.second);
    return std::string(b, sizeof b);
  }
  return fmt::format("{}-{:02d}-{:02d}T{:02d}:{:02d}:{:02d}", FormatYear(c.year), c.month, c.day, c.hour, c.minute,
                     c.second);
}

// Parser of the RFC 3339 form with the error wording of the usual layout-based parsers:
// "parsing time "<text>" as "<layout>": cannot parse "<rest>" as "<element>"".
class RFC3339Parser {
 public:
  // The parser keeps a view, so the text must outlive it.
  explicit RFC3339Parser(std::string_view text) : s_(text) {}

  Result<Time> Parse() {
    Time::Civil c{};
    int64_t v = 0;
    if (!Digits(4, "2006", v)) return Fail();
    c.year = v;
    if (!Lit('-') || !Digits(2, "01", v)) return Fail();
    if (v < 1 || v > 12) return Range("month");
    c.month = static_cast<int>(v);
    if (!Lit('-') || !Digits(2, "02", v)) return Fail();
    // Only stored for now: the upper limit depends on the month and year and is checked at the
    // end, after the check for extra text.
    c.day = static_cast<int>(v);
    if (!Lit('T') || !Digits(2, "15", v)) return Fail();
    if (v > 23) return Range("hour");
    c.hour = static_cast<int>(v);
    if (!Lit(':') || !Digits(2, "04", v)) return Fail();
    if (v > 59) return Range("minute");
    c.minute = static_cast<int>(v);
    if (!Lit(':') || !Digits(2, "05", v)) return Fail();
    if (v > 59) return Range("second");
    c.second = static_cast<int>(v);
    // A dot with no digit after it is not consumed, so it fails below as a bad zone.
    if (pos_ + 1 < s_.size() && s_[pos_] == '.' && IsDigit(s_[pos_ + 1])) {
      ++pos_;
      int32_t ns = 0;
      int n = 0;
      for (; pos_ < s_.size() && IsDigit(s_[pos_]); ++pos_, ++n) {
        // Digits past the ninth are read but dropped, so the fraction is truncated and ns stays
        // within 32 bits.
        if (n < 9) ns = ns * 10 + (s_[pos_] - '0');
      }
      // Scales a short fraction to nanoseconds: .5 is 5 followed by eight zeros.
      for (; n < 9; ++n) ns *= 10;
      c.nsec = ns;
    }
    int offset = 0;
    // Set by hand, because the zone is read without Digits or Lit, which otherwise name the
    // element for Fail.
    elem_ = "Z07:00";
    if (pos_ < s_.size() && s_[pos_] == 'Z') {
      ++pos_;
    } else {
      // The sign and hh:mm take six characters; this check is what makes the fixed indexes into z
      // valid.
      if (pos_ + 6 > s_.size()) return Fail();
      char sign = s_[pos_];
      std::string_view z = s_.substr(pos_ + 1, 5);
      if ((sign != '+' && sign != '-') || !IsDigit(z[0]) || !IsDigit(z[1]) || z[2] != ':' || !IsDigit(z[3]) ||
          !IsDigit(z[4]))
        return Fail();
      int hh = (z[0] - '0') * 10 + (z[1] - '0');
      int mm = (z[3] - '0') * 10 + (z[4] - '0');
      if (hh > 23) return Range("time zone offset hour");
      if (mm > 59) return Range("time zone offset minute");
      offset = (hh * 3600 + mm * 60) * (sign == '-' ? -1 : 1);
      pos_ += 6;
    }
    if (pos_ != s_.size())
      return std::unexpected(Error(fmt::format("parsing time {}: extra text: {}", Quote(s_), Quote(s_.substr(pos_)))));
    if (c.day < 1 || c.day > DaysIn(c.month, c.year)) return Range("day");
    // The fields are local to the offset, so it is subtracted: 12:00+02:00 is 10:00Z.
    return Time::FromCivilUTC(c).Add(std::chrono::seconds(-offset));
  }

 private:
  static bool IsDigit(char ch) { return ch >= '0' && ch <= '9'; }

  // Reads exactly n digits. On failure pos_ stays at the start of the element, so Fail quotes the
  // text from there.
  bool Digits(int n, std::string_view elem, int64_t& v) {
    elem_ = elem;
    if (pos_ + n > s_.size()) return false;
    v = 0;
    for (int k = 0; k < n; ++k) {
      char ch = s_[pos_ + k];
      if (!IsDigit(ch)) return false;
      v = v * 10 + (ch - '0');
    }
    pos_ += n;
    return true;
  }

  bool Lit(char ch) {
    lit_ = ch;
    // elem_ points into the parser itself; a view of the parameter would dangle by the time Fail
    // reads it.
    elem_ = std::string_view(&lit_, 1);
    if (pos_ >= s_.size() || s_[pos_] != ch) return false;
    ++pos_;
    return true;
  }

  std::unexpected<Error> Fail() const {
    return std::unexpected(Error(fmt::format("parsing time {} as {}: cannot parse {} as {}", Quote(s_), Quote(kLayout),
                                             Quote(s_.substr(pos_)), Quote(elem_))));
  }

  std::unexpected<Error> Range(std::string_view what) const {
    return std::unexpected(Error(fmt::format("parsing time {}: {} out of range", Quote(s_), what)));
  }

  std::string_view s_;
  size_t pos_ = 0;
  std::string_view elem_;
  char lit_ = 0;
};

}  // namespace

Time Time::Now() {
  timespec ts{};
  ::clock_gettime(CLOCK_REALTIME, &ts);
  return FromUnix(ts.tv_sec, ts.tv_nsec);
}

// Accepts an nsec of any size or sign and carries the whole seconds over: (0, -1) becomes second
// -1 with 999,999,999 ns.
Time Time::FromUnix(int64_t sec, int64_t nsec) {
  Time t;
  int64_t carry = FloorDiv(nsec, kNsPerSec);
  t.sec_ = sec + carry;
  t.nsec_ = static_cast<int32_t>(nsec - carry * kNsPerSec);
  return t;
}

Time Time::FromUnixNano(int64_t ns) { return FromUnix(0, ns); }

Time Time::FromUnixMilli(int64_t ms) {
  // Floored, so -1 ms is second -1 plus 999 ms.
  int64_t sec = FloorDiv(ms, 1000);
  return FromUnix(sec, (ms - sec * 1000) * 1'000'000);
}

Time Time::FromSysTime(std::chrono::system_clock::time_point tp) {
  // The clock's minimum stands for the zero Time, matching ToSysTime, so the zero value survives a
  // round trip.
  if (tp == std::chrono::system_clock::time_point::min()) return Time();
  return FromUnixNano(std::chrono::duration_cast<std::chrono::nanoseconds>(tp.time_since_epoch()).count());
}

// The product is taken in 128 bits, since it can exceed 64 bits before it is clamped.
int64_t Time::UnixNano() const { return SaturateNs(static_cast<__int128>(sec_) * kNsPerSec + nsec_); }

// nsec_ is never negative, so this rounds down before 1970 as well.
int64_t Time::UnixMilli() const { return sec_ * 1000 + nsec_ / 1'000'000; }

std::chrono::system_clock::time_point Time::ToSysTime() const {
  using std::chrono::system_clock;
  if (IsZero()) return system_clock::time_point::min();
  __int128 ns = static_cast<__int128>(sec_) * kNsPerSec + nsec_;
  using Dur = system_clock::duration;
  // Converts to the clock's own tick, whatever its period; with a nanosecond clock the factors
  // cancel out.
  __int128 ticks = ns * Dur::period::den / (Dur::period::num * kNsPerSec);
  constexpr __int128 lo = std::numeric_limits<Dur::rep>::min();
  constexpr __int128 hi = std::numeric_limits<Dur::rep>::max();
  ticks = ticks < lo ? lo : (ticks > hi ? hi : ticks);
  return system_clock::time_point(Dur(static_cast<Dur::rep>(ticks)));
}

Time Time::Add(std::chrono::nanoseconds d) const {
  int64_t n = d.count();
  // The nanosecond sum may be negative or pass one second; FromUnix carries it.
  return FromUnix(sec_ + n / kNsPerSec, nsec_ + n % kNsPerSec);
}

std::chrono::nanoseconds Time::Sub(const Time& earlier) const {
  __int128 d = static_cast<__int128>(sec_ - earlier.sec_) * kNsPerSec + (nsec_ - earlier.nsec_);
  return std::chrono::nanoseconds(SaturateNs(d));
}

// Rounds down to a multiple of unit counted from kZeroSec, not from 1970. A unit of zero or less
// returns the time unchanged, which also keeps the remainder below from dividing by zero.
Time Time::Truncate(std::chrono::nanoseconds unit) const {
  if (unit.count() <= 0) return *this;
  __int128 since_zero = static_cast<__int128>(sec_ - kZeroSec) * kNsPerSec + nsec_;
  __int128 rem = since_zero % unit.count();
  // The remainder takes the sign of the dividend; without this step, times before kZeroSec would
  // round up.
  if (rem < 0) rem += unit.count();
  since_zero -= rem;
  __int128 sec = since_zero / kNsPerSec, ns = since_zero % kNsPerSec;
  if (ns < 0) {
    ns += kNsPerSec;
    --sec;
  }
  return FromUnix(static_cast<int64_t>(sec) + kZeroSec, static_cast<int64_t>(ns));
}

Time::Civil Time::UTC() const {
  Civil c{};
  // Floored, so rem lies between 0 and 86399 for times before 1970 too.
  int64_t days = FloorDiv(sec_, kSecPerDay);
  int64_t rem = sec_ - days * kSecPerDay;
  CivilFromDays(days, c.year, c.month, c.day);
  c.hour = static_cast<int>(rem / 3600);
  c.minute = static_cast<int>(rem / 60 % 60);
  c.second = static_cast<int>(rem % 60);
  c.nsec = nsec_;
  return c;
}

Time::Civil Time::Local(int* offset_sec) const {
  time_t tt = static_cast<time_t>(sec_);
  tm lt{};
  // The call fails when the year does not fit in tm; the UTC fields are then paired with offset 0
  // so that both still agree.
  if (::localtime_r(&tt, &lt) == nullptr) {
    if (offset_sec) *offset_sec = 0;
    return UTC();
  }
  if (offset_sec) *offset_sec = static_cast<int>(lt.tm_gmtoff);
  // tm counts years from 1900 and months from 0.
  return Civil{
      static_cast<int64_t>(lt.tm_year) + 1900, lt.tm_mon + 1, lt.tm_mday, lt.tm_hour, lt.tm_min, lt.tm_sec, nsec_};
}

// Fields outside their usual range carry over: month 13 becomes January of the next year, and day
// 0 the last day of the month before, because days are counted on from the first.
Time Time::FromCivilUTC(const Civil& c) {
  int64_t month0 = static_cast<int64_t>(c.month) - 1;
  int64_t year = c.year + FloorDiv(month0, 12);
  int month = static_cast<int>(month0 - FloorDiv(month0, 12) * 12) + 1;
  int64_t days = DaysFromCivil(year, month, 1) + (c.day - 1);
  int64_t sec = days * kSecPerDay + int64_t{c.hour} * 3600 + int64_t{c.minute} * 60 + c.second;
  return FromUnix(sec, c.nsec);
}

namespace {

// ".123" for the nonzero fraction digits of nsec, "" for none.
void AppendFraction(std::string& out, int32_t nsec) {
  if (nsec == 0) return;
  std::string frac = fmt::format("{:09d}", nsec);
  // 120000000 becomes .12; nsec is not zero here, so at least one digit is left.
  frac.erase(frac.find_last_not_of('0') + 1);
  out += '.';
  out += frac;
}

// offset is in seconds east of UTC: 19800 is 330 minutes and gives +05:30.
void AppendOffset(std::string& out, int offset) {
  if (offset == 0) {
    out += 'Z';
    return;
  }
  int minutes = offset / 60;  // a zone offset's odd seconds are not representable here
  char sign = minutes < 0 ? '-' : '+';
  if (minutes < 0) minutes = -minutes;
  // The fixed buffer has room for two hour digits; larger offsets take the general format.
  if (minutes / 60 < 100) {
    const char b[6] = {sign, static_cast<char>('0' + minutes / 600),     static_cast<char>('0' + minutes / 60 % 10),
                       ':',  static_cast<char>('0' + minutes % 60 / 10), static_cast<char>('0' + minutes % 10)};
    out.append(b, sizeof b);
    return;
  }
  out += fmt::format("{}{:02d}:{:02d}", sign, minutes / 60, minutes % 60);
}

}  // namespace

std::string FormatRFC3339Nano(const Time& t) {
  Time::Civil c = t.UTC();
  std::string out = FormatCivil(c);
  AppendFraction(out, c.nsec);
  out += 'Z';
  return out;
}

// The fraction is cut off, not rounded.
std::string FormatRFC3339(const Time& t) { return FormatCivil(t.UTC()) + "Z"; }

std::string FormatLocalRFC3339(const Time& t) {
  int offset = 0;
  Time::Civil c = t.Local(&offset);
  std::string out = FormatCivil(c);
  AppendOffset(out, offset);
  return out;
}

std::string FormatLocalRFC3339Nano(const Time& t) {
  int offset = 0;
  Time::Civil c = t.Local(&offset);
  std::string out = FormatCivil(c);
  AppendFraction(out, c.nsec);
  AppendOffset(out, offset);
  return out;
}

// The zero Time is stored as empty text, which DecodeTime turns back into the zero Time.
std::string EncodeTime(const Time& t) { return t.IsZero() ? std::string() : FormatRFC3339Nano(t); }

Result<Time> DecodeTime(std::string_view text) {
  if (text.empty()) return Time();
  return ParseRFC3339(text);
}

Result<Time> ParseRFC3339(std::string_view text) {
  auto r = RFC3339Parser(text).Parse();
  // Puts the quoted input in front of the parser's own message.
  if (!r) return std::unexpected(Wrap(fmt::format("timestamp {}: ", Quote(text)), r.error()));
  return r;
}

}  // namespace zandoric
