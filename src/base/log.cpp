/*
 * Turns leveled messages with key=value attributes into single lines and sends them to standard
 * error, to an append-only file or nowhere. A Logger is a small value: its copies share one Sink,
 * whose mutex orders writes against closing, so closing a file log through one copy silences the
 * others. Log drops what is below the level, formats outside the lock, then hands the finished
 * line to the sink. A process-wide default sits behind its own mutex and is given out as a copy.
 */
#include "base/log.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <fmt/format.h>

#include "base/owned_fd.h"
#include "base/quote.h"
#include "base/time.h"
#include "base/unicode.h"
#include "base/write_fully.h"

namespace zandoric {

// `fd` is the number written to, while `file` owns a descriptor only for kFile; standard error is
// borrowed and so never closed here.
struct Logger::Sink {
  enum class Kind { kDiscard, kStderr, kFile };
  Kind kind = Kind::kDiscard;
  mutable std::mutex mu;
  int fd = -1;   // guarded by mu; -1 once closed
  OwnedFd file;  // the log file of kFile, closed with the sink

  void Write(const std::string& line) {
    std::lock_guard lock(mu);
    // After Close, lines from remaining copies are dropped silently.
    if (fd < 0) return;
    // One write per line so that processes appending to one file do not interleave lines.
    (void)WriteFully(fd, line.data(), line.size());
  }
};

namespace {

// A value is written bare unless it would be ambiguous to read back: empty, holding spaces,
// '=', quotes or anything unprintable.
bool NeedsQuoting(std::string_view s) {
  if (s.empty()) return true;
  for (size_t i = 0; i < s.size();) {
    unsigned char b = static_cast<unsigned char>(s[i]);
    if (b < 0x80) {
      if (b <= ' ' || b == '=' || b == '"' || b == 0x7F) return true;
      ++i;
      continue;
    }
    auto r = DecodeRune(s, i);
    if (!r.valid) return true;
    std::string one(s.substr(i, r.width));
    // Quote adds two quote marks, so a longer result means the rune was escaped; a rune that trims
    // to nothing is a space beyond ASCII.
    if (Quote(one).size() != one.size() + 2 || TrimSpace(one).empty()) return true;
    i += r.width;
  }
  return false;
}

void AppendText(std::string& out, std::string_view s) {
  if (NeedsQuoting(s))
    out += Quote(s);
  else
    out += s;
}

const char* LevelName(LogLevel l) {
  switch (l) {
    case LogLevel::kDebug: return "DEBUG";
    case LogLevel::kInfo: return "INFO";
    case LogLevel::kWarn: return "WARN";
    case LogLevel::kError: return "ERROR";
  }
  return "INFO";
}

// Local time with milliseconds, cut rather than rounded, and the zone offset. An offset of -12600
// seconds gives -210 minutes; the sign is taken off first, so 210 / 60 and 210 % 60 print as
// -03:30.
std::string LogTime(const Time& t) {
  int offset = 0;
  Time::Civil c = t.Local(&offset);
  std::string out = fmt::format("{:04d}-{:02d}-{:02d}T{:02d}:{:02d}:{:02d}.{:03d}", c.year, c.month, c.day, c.hour,
                                c.minute, c.second, c.nsec / 1'000'000);
  if (offset == 0) return out + "Z";
  int minutes = offset / 60;
  char sign = minutes < 0 ? '-' : '+';
  if (minutes < 0) minutes = -minutes;
  return out + fmt::format("{}{:02d}:{:02d}", sign, minutes / 60, minutes % 60);
}

// The console form: the local time as the standard logger of a console program writes it,
// then the level, the bare message and the attributes as in the file form.
std::string ConsoleTime(const Time& t) {
  Time::Civil c = t.Local();
  return fmt::format("{:04d}/{:02d}/{:02d} {:02d}:{:02d}:{:02d}", c.year, c.month, c.day, c.hour, c.minute, c.second);
}

std::mutex g_default_mu;

// Allocated once and never deleted, so logging from static destructors still finds it. Callers
// hold g_default_mu for as long as they use the reference.
Logger& DefaultSlot() {
  static Logger* slot = new Logger(Logger::Stderr());
  return *slot;
}

}  // namespace

LogAttr Attr(std::string key, std::string_view value) { return {std::move(key), std::string(value)}; }
LogAttr Attr(std::string key, const std::string& value) { return {std::move(key), value}; }
// Without this overload a string literal would pick the bool one, since pointer to bool is a
// standard conversion. Null becomes the empty text.
LogAttr Attr(std::string key, const char* value) { return {std::move(key), value ? value : ""}; }
LogAttr Attr(std::string key, int64_t value) { return {std::move(key), fmt::format("{}", value)}; }
LogAttr Attr(std::string key, bool value) { return {std::move(key), value ? "true" : "false"}; }
LogAttr Attr(std::string key, const Error& err) { return {std::move(key), err.Text()}; }
LogAttr Attr(std::string key, const std::filesystem::path& value) { return {std::move(key), value.string()}; }
LogAttr Attr(std::string key, double value) { return {std::move(key), fmt::format("{}", value)}; }

Logger Logger::Stderr(LogLevel min) {
  auto s = std::make_shared<Sink>();
  s->kind = Sink::Kind::kStderr;
  s->fd = STDERR_FILENO;
  return Logger(std::move(s), min);
}

Result<Logger> Logger::OpenFile(const std::filesystem::path& path, LogLevel min) {
  OwnedFd file(::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600));
  if (!file.valid()) return std::unexpected(Errorf("open log {}: {}", Quote(path.string()), std::strerror(errno)));
  auto s = std::make_shared<Sink>();
  s->kind = Sink::Kind::kFile;
  // The number is read before the move gives ownership to the sink.
  s->fd = file.get();
  s->file = std::move(file);
  return Logger(std::move(s), min);
}

Logger Logger::Discard() { return Logger(std::make_shared<Sink>(), LogLevel::kError); }

// The copy shares this logger's sink but reads its threshold from `level` at each call, so a
// change there takes effect without a new logger. A null `level` falls back to `min_`.
Logger Logger::WithLevelVar(std::shared_ptr<const std::atomic<LogLevel>> level) const {
  Logger l = *this;
  l.level_ = std::move(level);
  return l;
}

namespace {

// " key=value" for each attribute, then the line's end.
void appendAttrs(std::string& line, const std::vector<LogAttr>& attrs) {
  for (const auto& a : attrs) {
    line.push_back(' ');
    // Keys follow the same quoting rule as values.
    AppendText(line, a.key);
    line.push_back('=');
    AppendText(line, a.value);
  }
  line.push_back('\n');
}

}  // namespace

std::string FormatConsoleLine(const Time& t, LogLevel level, std::string_view msg, const std::vector<LogAttr>& attrs) {
  std::string line = ConsoleTime(t);
  line.push_back(' ');
  line += LevelName(level);
  line.push_back(' ');
  line += msg;
  appendAttrs(line, attrs);
  return line;
}

void Logger::Log(LogLevel level, std::string_view msg, std::vector<LogAttr> attrs) const {
  if (!sink_ || sink_->kind == Sink::Kind::kDiscard) return;
  // Relaxed order is enough: the level guards no other data.
  if (level < (level_ ? level_->load(std::memory_order_relaxed) : min_)) return;
  if (sink_->kind == Sink::Kind::kStderr) {
    sink_->Write(FormatConsoleLine(Time::Now(), level, msg, attrs));
    return;
  }
  std::string line = "time=";
  line += LogTime(Time::Now());
  line += " level=";
  line += LevelName(level);
  line += " msg=";
  AppendText(line, msg);
  appendAttrs(line, attrs);
  sink_->Write(line);
}

Status Logger::Close() const {
  if (!sink_ || sink_->kind != Sink::Kind::kFile) return Ok();
  std::lock_guard lock(sink_->mu);
  if (sink_->fd < 0) return Ok();
  // Cleared before closing, so that even a failed close leaves no copy writing to a number the
  // system may reuse.
  sink_->fd = -1;
  if (int e = sink_->file.CloseNow()) return std::unexpected(Errorf("close log: {}", std::strerror(e)));
  return Ok();
}

Logger DefaultLogger() {
  std::lock_guard lock(g_default_mu);
  return DefaultSlot();
}

void SetDefaultLogger(Logger l) {
  std::lock_guard lock(g_default_mu);
  // Copies handed out earlier keep their old sink, which lives until the last of them is gone.
  DefaultSlot() = std::move(l);
}

}  // namespace zandoric
