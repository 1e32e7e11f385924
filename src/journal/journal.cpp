#include "journal/journal.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <queue>
#include <thread>

#include <fmt/format.h>

#include "base/unicode.h"
#include "journal/internal/session_files.h"
#include "platform/fs.h"
#include "platform/locked_file.h"
#include "platform/sys.h"

namespace zandoric::journal {

namespace fs = std::filesystem;

namespace {

constexpr int kMaxSessionNames = 100;
constexpr size_t kReadChunk = 64 * 1024;
constexpr size_t kMaxLine = 1024 * 1024;

std::string Stamp(const Time& t) {
  Time::Civil c = t.Local();
  return fmt::format("{:04d}{:02d}{:02d}-{:02d}{:02d}{:02d}", c.year, c.month, c.day, c.hour, c.minute, c.second);
}

// Creates the session file under the first free name of the stamp, opened for appending and
// locked while open, so a prune in another process leaves it alone.
Result<std::pair<platform::Fd, fs::path>> createSessionFile(const fs::path& dir, const Time& now) {
  const std::string stamp = Stamp(now);
  for (int n = 1; n <= kMaxSessionNames; ++n) {
    fs::path p = dir / (n == 1 ? stamp + ".jsonl" : fmt::format("{}_{}.jsonl", stamp, n));
    auto fd = platform::CreateLocked(p, 0600);
    if (!fd) {
      if (IsError(fd.error(), platform::kErrExist)) continue;
      return std::unexpected(Wrap("journal: create session: ", fd.error()));
    }
    if (platform::sys::AddStatusFlags(fd->get(), O_APPEND) != 0) {
      Error err = platform::ErrnoError("fcntl", p, errno);
      fd->Reset();
      platform::RemoveQuiet(p);
      return std::unexpected(Wrap("journal: create session: ", err));
    }
    return std::pair{std::move(*fd), std::move(p)};
  }
  return std::unexpected(Error("journal: cannot allocate session file"));
}

bool LowerEndsWithJsonl(std::string_view name) {
  constexpr std::string_view kExt = ".jsonl";
  if (name.size() < kExt.size()) return false;
  std::string tail = ToLower(name.substr(name.size() - kExt.size()));
  return tail == kExt;
}

int DaysIn(int year, int month) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  return month == 2 && leap ? 29 : kDays[month - 1];
}

// YYYYMMDD-HHMMSS in local time.
std::optional<Time> ParseStamp(std::string_view s) {
  if (s.size() != 15 || s[8] != '-') return std::nullopt;
  auto num = [&](size_t at, size_t len) -> int {
    int v = 0;
    for (size_t i = at; i < at + len; ++i) {
      if (s[i] < '0' || s[i] > '9') return -1;
      v = v * 10 + (s[i] - '0');
    }
    return v;
  };
  int year = num(0, 4), month = num(4, 2), day = num(6, 2);
  int hour = num(9, 2), minute = num(11, 2), second = num(13, 2);
  if (year < 0 || month < 1 || month > 12 || day < 1 || hour < 0 || hour > 23 || minute < 0 || minute > 59 ||
      second < 0 || second > 59 || day > DaysIn(year, month)) {
    return std::nullopt;
  }
  struct tm tm {};
  tm.tm_year = year - 1900;
  tm.tm_mon = month - 1;
  tm.tm_mday = day;
  tm.tm_hour = hour;
  tm.tm_min = minute;
  tm.tm_sec = second;
  tm.tm_isdst = -1;
  errno = 0;
  time_t t = ::mktime(&tm);
  if (t == static_cast<time_t>(-1) && errno != 0) return std::nullopt;
  return Time::FromUnix(static_cast<int64_t>(t));
}

// Reads a session file line by line and hands each complete line to fn. A line longer than
// kMaxLine is skipped up to its line feed, and the reading goes on after it. A file that
// cannot be opened or is not a regular file is skipped.
template <class Fn>
void ForEachLine(const fs::path& p, Fn&& fn) {
  platform::Fd fd = platform::sys::Open(p, O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (!fd.valid()) return;
  struct stat st {};
  if (platform::sys::Fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return;
  std::string buf;
  buf.reserve(kReadChunk * 2);
  bool skipping = false;  // inside an over-long line, until its line feed
  std::vector<char> chunk(kReadChunk);
  for (;;) {
    const ssize_t n = platform::sys::Read(fd.get(), chunk.data(), chunk.size());
    if (n <= 0) break;
    std::string_view data(chunk.data(), static_cast<size_t>(n));
    while (!data.empty()) {
      size_t lf = data.find('\n');
      if (lf == std::string_view::npos) {
        if (!skipping) {
          buf.append(data);
          if (buf.size() > kMaxLine) {
            skipping = true;
            buf.clear();
          }
        }
        break;
      }
      if (skipping) {
        skipping = false;
      } else if (buf.empty()) {
        if (lf <= kMaxLine) fn(data.substr(0, lf));
      } else {
        buf.append(data.substr(0, lf));
        if (buf.size() <= kMaxLine) fn(std::string_view(buf));
        buf.clear();
      }
      data.remove_prefix(lf + 1);
    }
  }
  if (!skipping && !buf.empty()) fn(std::string_view(buf));
}

bool Blank(std::string_view line) { return line.find_first_not_of(" \t\r") == std::string_view::npos; }

}  // namespace

Time sessionStart(std::string_view name, const Time& fallback, const Time& now) {
  std::string_view base = name;
  if (size_t dot = base.rfind('.'); dot != std::string_view::npos) base = base.substr(0, dot);
  if (size_t us = base.find('_'); us != std::string_view::npos && us > 0) base = base.substr(0, us);
  if (auto t = ParseStamp(base)) return *t;
  if (!fallback.IsZero()) return fallback;
  return now;
}

Result<std::vector<sessionFile>> sessionFiles(const fs::path& dir, const Time& now) {
  Z_ASSIGN_OR_RETURN(auto entries, platform::ListDir(dir));
  std::vector<sessionFile> out;
  for (auto& e : entries) {
    if (e.type == platform::EntryType::kDir || !LowerEndsWithJsonl(e.name)) continue;
    out.push_back({e.path, e.name, sessionStart(e.name, e.mtime, now), static_cast<int64_t>(e.size)});
  }
  return out;
}

std::vector<fs::path> sessionFilesSince(const fs::path& dir, const Time& since) {
  auto files = sessionFiles(dir, Time::Now());
  std::vector<fs::path> out;
  if (!files) return out;
  for (auto& f : *files) {
    if (!(f.start < since)) out.push_back(std::move(f.path));
  }
  std::sort(out.begin(), out.end(), [](const fs::path& a, const fs::path& b) { return a.native() < b.native(); });
  return out;
}

Result<std::unique_ptr<Journal>> Journal::Open(const fs::path& dir, const SessionHeader& header) {
  const std::string trimmed = TrimSpace(dir.native());
  if (trimmed.empty()) return std::unexpected(Error("journal: empty directory"));
  if (auto st = platform::MkdirAll(trimmed, 0700); !st) {
    return std::unexpected(Wrap("journal: create directory: ", st.error()));
  }
  const Time now = Time::Now();
  Z_ASSIGN_OR_RETURN(auto created, createSessionFile(trimmed, now));
  std::unique_ptr<Journal> j(new Journal());
  j->dir_ = trimmed;
  j->path_ = std::move(created.second);
  j->header_ = header;
  j->started_ = now;
  j->fd_.store(created.first.Release());

  Event head;
  head.time = now;
  head.kind = "session";
  head.version = header.Version;
  head.os = header.OS;
  head.machine = header.Machine;
  head.environment_id = header.EnvironmentID;
  head.process = header.Process;
  std::string line;
  AppendEncodedEvent(line, head);
  if (auto st = j->write(line); !st) {
    (void)j->Close();
    return std::unexpected(st.error());
  }
  return j;
}

Journal::~Journal() { (void)Close(); }

Status Journal::Append(const Event& ev) {
  if (fd_.load(std::memory_order_acquire) < 0) return std::unexpected(Error("journal: not open"));
  const Time time = ev.time.IsZero() ? Time::Now() : ev.time;
  const std::string_view kind = ev.kind.empty() ? std::string_view("action") : std::string_view(ev.kind);
  const std::string error = ev.error.empty() ? std::string() : trimText(ev.error);
  // Each thread encodes into a buffer of its own that lives on between calls, so an append
  // costs no allocation once the buffer has grown to the size of a line.
  thread_local std::string line;
  line.clear();
  AppendEncodedEventAs(line, ev, time, kind, error);
  Status st = write(line);
  if (line.capacity() > (std::size_t{1} << 20)) std::string().swap(line);
  return st;
}

bool Journal::hybridMutex::tryLock() {
  int free = 0;
  return state_.load(std::memory_order_relaxed) == 0 &&
         state_.compare_exchange_strong(free, 1, std::memory_order_acquire);
}

void Journal::hybridMutex::lock() {
  // About as long as one write call holds the lock: most waiters get it without a yield.
  for (int i = 0; i < 1000; ++i) {
    if (tryLock()) return;
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
  }
  const auto until = std::chrono::steady_clock::now() + std::chrono::microseconds(500);
  while (std::chrono::steady_clock::now() < until) {
    if (tryLock()) return;
    std::this_thread::yield();
  }
  // A holder stuck in a slow write (a full or remote disk): sleep until it is done.
  int c = state_.exchange(2, std::memory_order_acquire);
  while (c != 0) {
    state_.wait(2, std::memory_order_relaxed);
    c = state_.exchange(2, std::memory_order_acquire);
  }
}

void Journal::hybridMutex::unlock() {
  if (state_.exchange(0, std::memory_order_release) == 2) state_.notify_one();
}

Status Journal::write(std::string_view line) {
  std::lock_guard lock(mu_);
  const int fd = fd_.load(std::memory_order_relaxed);
  if (fd < 0) return std::unexpected(Error("journal: closed"));
  // After a write that stopped part-way the file ends inside a line; a line feed first keeps
  // this event off that torn line.
  if (torn_) {
    if (int err = platform::WriteFully(fd, "\n", 1)) {
      return std::unexpected(Wrap("journal: write: ", platform::ErrnoError("write", path_, err)));
    }
    torn_ = false;
  }
  size_t done = 0;
  if (int err = platform::WriteFully(fd, line.data(), line.size(), &done)) {
    torn_ = done > 0;
    return std::unexpected(Wrap("journal: write: ", platform::ErrnoError("write", path_, err)));
  }
  return Ok();
}

Status Journal::Close() {
  std::lock_guard lock(mu_);
  int fd = fd_.exchange(-1, std::memory_order_acq_rel);
  if (fd < 0) return Ok();
  platform::Fd owned(fd);
  return owned.Close(path_);
}

Result<std::vector<Event>> ReadSince(const fs::path& dir, const Time& since, int limit) {
  if (TrimSpace(dir.native()).empty()) return std::unexpected(Error("journal: empty directory"));
  // Events stay where they were decoded; ordering and the heap work on small keys.
  struct Key {
    Time time;
    uint64_t seq;  // read order
    size_t slot;   // index into events
  };
  // Ordered by time, then read order: the order of a stable sort by time.
  auto before = [](const Key& a, const Key& b) {
    if (a.time != b.time) return a.time < b.time;
    return a.seq < b.seq;
  };
  // With a limit only the newest `limit` events are kept: a min-heap whose top is the oldest
  // kept event, replaced whenever a newer one arrives.
  auto newer_on_top = [&](const Key& a, const Key& b) { return before(b, a); };
  std::vector<Event> events;
  std::vector<Key> keys;
  uint64_t seq = 0;
  for (const fs::path& p : sessionFilesSince(dir, Time())) {
    ForEachLine(p, [&](std::string_view line) {
      if (Blank(line)) return;
      auto ev = DecodeEvent(line);
      if (!ev) return;
      if (!since.IsZero() && ev->time < since) return;
      Key k{ev->time, seq++, events.size()};
      if (limit <= 0 || events.size() < static_cast<size_t>(limit)) {
        events.push_back(std::move(*ev));
        keys.push_back(k);
        if (limit > 0) std::push_heap(keys.begin(), keys.end(), newer_on_top);
        return;
      }
      if (!before(keys.front(), k)) return;
      std::pop_heap(keys.begin(), keys.end(), newer_on_top);
      k.slot = keys.back().slot;
      events[k.slot] = std::move(*ev);
      keys.back() = k;
      std::push_heap(keys.begin(), keys.end(), newer_on_top);
    });
  }
  std::sort(keys.begin(), keys.end(), before);
  std::vector<Event> out;
  out.reserve(keys.size());
  for (const Key& k : keys) out.push_back(std::move(events[k.slot]));
  return out;
}

Status Prune(const fs::path& dir, const Time& now, int maxSessions, std::chrono::nanoseconds maxAge, int64_t maxBytes) {
  const std::string trimmed = TrimSpace(dir.native());
  if (trimmed.empty()) return std::unexpected(Error("journal: empty directory"));
  auto files = sessionFiles(trimmed, now);
  if (!files) {
    if (IsError(files.error(), platform::kErrNotExist)) return Ok();
    return std::unexpected(files.error());
  }
  if (maxSessions <= 0) maxSessions = kDefaultMaxSessions;
  if (maxAge <= std::chrono::nanoseconds::zero()) maxAge = kDefaultMaxAge;
  if (maxBytes <= 0) maxBytes = kDefaultMaxBytes;
  std::sort(files->begin(), files->end(), [](const sessionFile& a, const sessionFile& b) {
    if (a.start != b.start) return a.start > b.start;
    return a.name > b.name;
  });
  std::vector<Error> errs;
  int64_t kept = 0;
  for (size_t i = 0; i < files->size(); ++i) {
    const sessionFile& f = (*files)[i];
    const bool keep =
        i == 0 || (i < static_cast<size_t>(maxSessions) && now.Sub(f.start) <= maxAge && f.size <= maxBytes - kept);
    if (keep) {
      kept += f.size;
      continue;
    }
    // The lock-respecting removal: a session file that its writer still holds open stays.
    struct stat st {};
    if (platform::sys::Lstat(f.path, &st) == 0 && !S_ISREG(st.st_mode)) {
      if (platform::sys::Unlink(f.path) != 0 && errno != ENOENT) {
        errs.push_back(platform::ErrnoError("remove", f.path, errno));
      }
      continue;
    }
    if (auto st2 = platform::RemoveUnlockedFile(f.path); !st2) errs.push_back(st2.error());
  }
  if (auto err = Join(errs)) return std::unexpected(*err);
  return Ok();
}

}  // namespace zandoric::journal
