#pragma once

#include <chrono>
#include <compare>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/error.h"

namespace zandoric {

// An instant with nanosecond precision. The default value is the zero time (midnight UTC,
// 1 January of the year 1), which the catalogue and records use as "no time".
class Time {
 public:
  Time() = default;

  static Time Now();
  static Time FromUnix(int64_t sec, int64_t nsec = 0);  // nsec normalised into [0, 1e9)
  static Time FromUnixNano(int64_t ns);
  static Time FromUnixMilli(int64_t ms);
  // system_clock cannot reach the year 1: the zero time maps to time_point::min() and back,
  // other instants outside its range saturate.
  static Time FromSysTime(std::chrono::system_clock::time_point tp);

  bool IsZero() const { return sec_ == kZeroSec && nsec_ == 0; }
  int64_t UnixSec() const { return sec_; }
  int32_t Nanosecond() const { return nsec_; }
  int64_t UnixNano() const;  // saturates outside the int64 nanosecond range
  int64_t UnixMilli() const;
  std::chrono::system_clock::time_point ToSysTime() const;

  Time Add(std::chrono::nanoseconds d) const;
  std::chrono::nanoseconds Sub(const Time& earlier) const;  // saturating
  Time Truncate(std::chrono::nanoseconds unit) const;       // toward the zero time

  auto operator<=>(const Time&) const = default;
  bool operator==(const Time&) const = default;

  // Civil fields in UTC.
  struct Civil {
    int64_t year;
    int month, day, hour, minute, second;
    int32_t nsec;
  };
  Civil UTC() const;
  // Civil fields in the local time zone; *offset_sec (when given) receives the zone's offset
  // east of UTC in seconds.
  Civil Local(int* offset_sec = nullptr) const;
  // Out-of-range fields carry over (month 13 is January of the next year, second 60 the
  // next minute).
  static Time FromCivilUTC(const Civil& c);

  static constexpr int64_t kZeroSec = -62135596800LL;  // 0001-01-01T00:00:00Z

 private:
  int64_t sec_ = kZeroSec;  // seconds since the Unix epoch
  int32_t nsec_ = 0;
};

// RFC 3339 in UTC with up to nine fraction digits, trailing zeros dropped, no fraction when
// it is zero ("2024-05-01T10:00:00.12Z"). The zero time writes "0001-01-01T00:00:00Z".
std::string FormatRFC3339Nano(const Time& t);
// RFC 3339 in UTC, whole seconds, "Z" (manifests and part lists).
std::string FormatRFC3339(const Time& t);
// RFC 3339 in the local time zone with its numeric offset, whole seconds (view records).
std::string FormatLocalRFC3339(const Time& t);
// The same with up to nine fraction digits, trailing zeros dropped (journal events).
std::string FormatLocalRFC3339Nano(const Time& t);

// Catalogue time codec: FormatRFC3339Nano, except that the zero time is "".
std::string EncodeTime(const Time& t);
// "" reads as the zero time; otherwise ParseRFC3339.
Result<Time> DecodeTime(std::string_view text);

// Parses RFC 3339 with "Z" or a numeric offset and any number of fraction digits (beyond
// nine are truncated). Failure: "timestamp %q: <cause>".
Result<Time> ParseRFC3339(std::string_view text);

}  // namespace zandoric
