#pragma once

#include <atomic>
#include <concepts>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"
#include "base/time.h"

namespace zandoric {

enum class LogLevel { kDebug = -4, kInfo = 0, kWarn = 4, kError = 8 };

// One key=value attribute of a log line.
struct LogAttr {
  std::string key;
  std::string value;
};
LogAttr Attr(std::string key, std::string_view value);
LogAttr Attr(std::string key, const char* value);
LogAttr Attr(std::string key, const std::string& value);
LogAttr Attr(std::string key, int64_t value);
LogAttr Attr(std::string key, bool value);
LogAttr Attr(std::string key, const Error& err);
LogAttr Attr(std::string key, const std::filesystem::path& value);
LogAttr Attr(std::string key, double value);
// Any other integer type (int, size_t, ...), which would otherwise be ambiguous between
// the int64_t and bool forms.
template <std::integral T>
requires(!std::same_as<T, bool> && !std::same_as<T, int64_t>) LogAttr Attr(std::string key, T value) {
  return {std::move(key), std::to_string(value)};
}

// A structured logger, one line per call. A file gets time=... level=INFO msg="..." key=value ...;
// standard error gets the console form of FormatConsoleLine.
// Thread-safe; copies share the sink.
class Logger {
 public:
  // Discards everything, like Discard().
  Logger() = default;

  // Writes to standard error.
  static Logger Stderr(LogLevel min = LogLevel::kInfo);
  // Appends to a file (created 0600: a log names paths and machines); a logger that discards everything when it cannot
  // be opened.
  static Result<Logger> OpenFile(const std::filesystem::path& path, LogLevel min = LogLevel::kInfo);
  // Discards everything (tests).
  static Logger Discard();

  // The same sink, its minimum level read from `level` at every line: a program that lets its
  // user switch debug lines on and off shares one variable between all copies.
  Logger WithLevelVar(std::shared_ptr<const std::atomic<LogLevel>> level) const;

  void Log(LogLevel level, std::string_view msg, std::vector<LogAttr> attrs = {}) const;
  void Debug(std::string_view msg, std::vector<LogAttr> attrs = {}) const {
    Log(LogLevel::kDebug, msg, std::move(attrs));
  }
  void Info(std::string_view msg, std::vector<LogAttr> attrs = {}) const {
    Log(LogLevel::kInfo, msg, std::move(attrs));
  }
  void Warn(std::string_view msg, std::vector<LogAttr> attrs = {}) const {
    Log(LogLevel::kWarn, msg, std::move(attrs));
  }
  void Error(std::string_view msg, std::vector<LogAttr> attrs = {}) const {
    Log(LogLevel::kError, msg, std::move(attrs));
  }

  // Flushes and closes a file sink; later lines are dropped.
  Status Close() const;

  struct Sink;

 private:
  explicit Logger(std::shared_ptr<Sink> s, LogLevel min) : sink_(std::move(s)), min_(min) {}
  std::shared_ptr<Sink> sink_;
  LogLevel min_ = LogLevel::kInfo;
  std::shared_ptr<const std::atomic<LogLevel>> level_;  // when set, replaces min_
};

// "2025/12/31 23:59:59 INFO message key=value ...\n": local time, the level in capitals, the
// message as it is, the attributes quoted as in the file form.
std::string FormatConsoleLine(const Time& t, LogLevel level, std::string_view msg, const std::vector<LogAttr>& attrs);

// The process-wide default logger (standard error until replaced).
Logger DefaultLogger();
void SetDefaultLogger(Logger l);

}  // namespace zandoric
