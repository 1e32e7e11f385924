/*
 * Makes file-system calls that a test can stop before they reach the kernel. A wrapper that takes
 * part first asks FaultOf, FaultOfAt or FaultOfFd; these turn a path, a folder-relative name or a
 * descriptor into one absolute path, which match compares with the registered faults under g_mu. A
 * nonzero answer becomes errno and -1, so the caller sees an ordinary failed call. ReadToEnd and
 * WriteFully go through the same switch, while TickTimer and FolderWatch wait in poll on
 * nonblocking kernel descriptors.
 */
#include "platform/sys.h"

#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/inotify.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <mutex>
#include <vector>

#include "base/write_fully.h"
#include "platform/dirfd.h"

namespace zandoric::platform::sys {
namespace fs = std::filesystem;

namespace {

// One registered fault: seen counts the matching calls, failed those it stopped. With nth 2 and
// times 1 the first matching call passes, the second gets err and later ones pass again.
struct Fault {
  int id;
  Call call;
  std::string prefix;
  int err;
  int nth;
  int times;
  int seen = 0;
  int failed = 0;
};

// The number of live faults, read without the lock so that calls cost next to nothing when no
// fault is set. The list itself is read and changed under g_mu.
std::atomic<int> g_armed{0};
std::mutex g_mu;
std::vector<Fault>& faults() {
  static std::vector<Fault> v;
  return v;
}

// Compares whole path components: the prefix /t/in covers /t/in and /t/in/a, but in /t/inner the
// character after the prefix is 'n', so it does not match. The equal-size test comes before the
// indexing, which needs a character behind the prefix.
bool under(const std::string& p, const std::string& prefix) {
  if (!p.starts_with(prefix)) return false;
  return p.size() == prefix.size() || prefix.ends_with('/') || p[prefix.size()] == '/';
}

// The first due fault, in order of registration, decides. One that has not reached its nth call,
// or has used up its times, still counts the call and lets the search go on; faults behind the one
// that answers do not see the call.
int match(Call call, const std::string& p) {
  std::lock_guard lock(g_mu);
  for (Fault& f : faults()) {
    if (f.call != call || !under(p, f.prefix)) continue;
    ++f.seen;
    if (f.seen < f.nth) continue;
    if (f.times != 0 && f.failed >= f.times) continue;
    ++f.failed;
    return f.err;
  }
  return 0;
}

// errno = e and -1, for a call the fault switch stops.
int refuse(int e) {
  errno = e;
  return -1;
}

}  // namespace

FaultForTest::FaultForTest(Call call, fs::path prefix, int err, int nth, int times) {
  static int next = 0;
  std::lock_guard lock(g_mu);
  // Ids are not reused, so a guard finds its own entry again in whatever order the guards end.
  id_ = ++next;
  // The kernel names open files by their real path: the prefix is matched in that form.
  std::error_code ec;
  fs::path real = fs::weakly_canonical(fs::absolute(prefix), ec);
  if (ec) real = fs::absolute(prefix).lexically_normal();
  faults().push_back(Fault{id_, call, real.string(), err, nth, times});
  g_armed.fetch_add(1);
}

FaultForTest::~FaultForTest() {
  std::lock_guard lock(g_mu);
  std::erase_if(faults(), [&](const Fault& f) { return f.id == id_; });
  g_armed.fetch_sub(1);
}

int FaultForTest::failed() const {
  std::lock_guard lock(g_mu);
  for (const Fault& f : faults()) {
    if (f.id == id_) return f.failed;
  }
  return 0;
}

int FaultOf(Call call, const fs::path& p) {
  if (g_armed.load(std::memory_order_relaxed) == 0) return 0;
  std::error_code ec;
  fs::path abs = fs::absolute(p, ec);
  // Normalising works on the text alone: /t/in/../x is looked up as /t/x. If no absolute path can
  // be made, p is matched as it was given.
  return match(call, (ec ? p : abs).lexically_normal().string());
}

namespace {

// The name the file open at fd had when it was opened (as the kernel keeps it).
fs::path openedName(int fd) {
  std::error_code ec;
  fs::path p = fs::read_symlink(DescriptorPath(fd), ec);
  return ec ? fs::path() : p;
}

}  // namespace

int FaultOfAt(Call call, int dirfd, const fs::path& name) {
  if (g_armed.load(std::memory_order_relaxed) == 0) return 0;
  if (dirfd == AT_FDCWD || name.is_absolute()) return FaultOf(call, name);
  // A relative name needs the folder's path, which is read back from the descriptor. If that
  // cannot be read, no fault applies and the real call goes ahead.
  const fs::path dir = openedName(dirfd);
  return dir.empty() ? 0 : FaultOf(call, dir / name);
}

int FaultOfFd(Call call, int fd) {
  if (g_armed.load(std::memory_order_relaxed) == 0) return 0;
  const fs::path p = openedName(fd);
  return p.empty() ? 0 : FaultOf(call, p);
}

Fd Open(const fs::path& p, int flags, mode_t mode) { return OpenAt(AT_FDCWD, p, flags, mode); }

Fd OpenAt(int dirfd, const fs::path& name, int flags, mode_t mode) {
  if (int e = FaultOfAt(Call::kOpen, dirfd, name)) return Fd(refuse(e));
  int fd;
  do {
    fd = ::openat(dirfd, name.c_str(), flags, mode);
  } while (fd < 0 && errno == EINTR);
  return Fd(fd);
}

Fd Dup(int fd) { return Fd(::fcntl(fd, F_DUPFD_CLOEXEC, 0)); }

int Stat(const fs::path& p, struct stat* st) {
  if (int e = FaultOf(Call::kStat, p)) return refuse(e);
  return ::stat(p.c_str(), st);
}

int Lstat(const fs::path& p, struct stat* st) {
  if (int e = FaultOf(Call::kStat, p)) return refuse(e);
  return ::lstat(p.c_str(), st);
}

int Fstat(int fd, struct stat* st) { return ::fstat(fd, st); }

int FstatAt(int dirfd, const fs::path& name, struct stat* st, int flags) {
  if (int e = FaultOfAt(Call::kStat, dirfd, name)) return refuse(e);
  return ::fstatat(dirfd, name.c_str(), st, flags);
}

int Access(const fs::path& p, int mode) {
  if (int e = FaultOf(Call::kStat, p)) return refuse(e);
  return ::access(p.c_str(), mode);
}

std::optional<std::string> ReadLink(const fs::path& p) {
  char buf[PATH_MAX];
  const ssize_t n = ::readlink(p.c_str(), buf, sizeof buf);
  // readlink does not report that it cut a target short, so a result that fills the buffer is
  // refused as possibly incomplete. It adds no terminating null either, hence the explicit length.
  if (n <= 0 || static_cast<size_t>(n) >= sizeof buf) return std::nullopt;
  return std::string(buf, static_cast<size_t>(n));
}

std::optional<std::string> ReadLinkAt(int dirfd, const fs::path& name) {
  char buf[PATH_MAX];
  const ssize_t n = ::readlinkat(dirfd, name.c_str(), buf, sizeof buf);
  if (n <= 0 || static_cast<size_t>(n) >= sizeof buf) return std::nullopt;
  return std::string(buf, static_cast<size_t>(n));
}

int SymlinkAt(const std::string& target, int dirfd, const fs::path& name) {
  if (int e = FaultOfAt(Call::kMkdir, dirfd, name)) return refuse(e);
  return ::symlinkat(target.c_str(), dirfd, name.c_str());
}

int Mkdir(const fs::path& p, mode_t mode) {
  if (int e = FaultOf(Call::kMkdir, p)) return refuse(e);
  return ::mkdir(p.c_str(), mode);
}

int MkdirAt(int dirfd, const fs::path& name, mode_t mode) {
  if (int e = FaultOfAt(Call::kMkdir, dirfd, name)) return refuse(e);
  return ::mkdirat(dirfd, name.c_str(), mode);
}

int Rmdir(const fs::path& p) {
  if (int e = FaultOf(Call::kRemove, p)) return refuse(e);
  return ::rmdir(p.c_str());
}

int Unlink(const fs::path& p) {
  if (int e = FaultOf(Call::kRemove, p)) return refuse(e);
  return ::unlink(p.c_str());
}

int UnlinkAt(int dirfd, const fs::path& name, int flags) {
  if (int e = FaultOfAt(Call::kRemove, dirfd, name)) return refuse(e);
  return ::unlinkat(dirfd, name.c_str(), flags);
}

int Rename(const fs::path& from, const fs::path& to) {
  // The fault is matched by the source name; one set on the target's folder alone does not stop a
  // rename.
  if (int e = FaultOf(Call::kRename, from)) return refuse(e);
  return ::rename(from.c_str(), to.c_str());
}

int RenameAt(int fromfd, const fs::path& from, int tofd, const fs::path& to) {
  if (int e = FaultOfAt(Call::kRename, fromfd, from)) return refuse(e);
  return ::renameat(fromfd, from.c_str(), tofd, to.c_str());
}

int ExchangeAt(int fromfd, const fs::path& from, int tofd, const fs::path& to) {
  if (int e = FaultOfAt(Call::kRename, fromfd, from)) return refuse(e);
  return ::renameat2(fromfd, from.c_str(), tofd, to.c_str(), RENAME_EXCHANGE);
}

int Chmod(const fs::path& p, mode_t mode) { return ::chmod(p.c_str(), mode); }

int Fchmod(int fd, mode_t mode) { return ::fchmod(fd, mode); }

int Futimens(int fd, const struct timespec& atime, const struct timespec& mtime) {
  const struct timespec times[2] = {atime, mtime};
  return ::futimens(fd, times);
}

// Ownership leaves fd before the close, so its destructor cannot close the same number again after
// another open has reused it. There is no retry on EINTR: Linux has already freed the descriptor
// by then.
int Close(Fd& fd) { return ::close(fd.Release()); }

ssize_t Read(int fd, void* buf, size_t n) {
  if (int e = FaultOfFd(Call::kRead, fd)) return refuse(e);
  ssize_t r;
  do {
    r = ::read(fd, buf, n);
  } while (r < 0 && errno == EINTR);
  return r;
}

int AddStatusFlags(int fd, int flags) {
  const int now = ::fcntl(fd, F_GETFL);
  if (now < 0) return -1;
  // F_SETFL replaces the whole set of status flags, so the present ones are read first and kept.
  return ::fcntl(fd, F_SETFL, now | flags);
}

std::optional<std::string> WorkingDir() {
  char buf[PATH_MAX];
  if (::getcwd(buf, sizeof buf) == nullptr) return std::nullopt;
  return std::string(buf);
}

pid_t ProcessId() { return ::getpid(); }

uid_t UserId() { return ::getuid(); }

int Flock(int fd, int op) {
  int rc;
  do {
    rc = ::flock(fd, op);
  } while (rc != 0 && errno == EINTR);
  return rc;
}

}  // namespace zandoric::platform::sys

namespace zandoric::platform {

Result<std::string> ReadToEnd(int fd, const std::filesystem::path& p, size_t cap) {
  std::string out;
  char buf[16384];
  for (;;) {
    const ssize_t n = sys::Read(fd, buf, sizeof buf);
    if (n < 0) return std::unexpected(ErrnoError("read", p, errno));
    if (n == 0) break;
    out.append(buf, static_cast<size_t>(n));
    // Tested after a whole chunk has been added, so the result may pass cap by up to 16384 bytes.
    // A file of exactly cap bytes goes on to the read that returns 0.
    if (out.size() > cap) break;
  }
  return out;
}

int WriteFully(int fd, const void* data, size_t n, size_t* written) {
  // Zeroed before the fault check, so a write stopped there reports that no bytes went out.
  if (written != nullptr) *written = 0;
  if (int e = sys::FaultOfFd(sys::Call::kWrite, fd)) return e;
  const int e = zandoric::WriteFully(fd, data, n, std::nullopt, written);
  return e == kWriteTookNothing ? EIO : e;
}

Result<TickTimer> TickTimer::Start(std::chrono::nanoseconds period) {
  Fd timer(::timerfd_create(CLOCK_BOOTTIME, TFD_CLOEXEC | TFD_NONBLOCK));
  if (!timer.valid()) return std::unexpected(ErrnoError("timerfd_create", "", errno));
  Fd wake(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  if (!wake.valid()) return std::unexpected(ErrnoError("eventfd", "", errno));
  itimerspec spec{};
  const int64_t ns = period.count();
  // A period of 1.5 s is 1500000000 ns: tv_sec 1 and tv_nsec 500000000. The first tick comes one
  // period after the start. The period must not be 0, since timerfd takes a zero it_value as
  // disarming the timer.
  spec.it_interval.tv_sec = ns / 1000000000;
  spec.it_interval.tv_nsec = ns % 1000000000;
  spec.it_value = spec.it_interval;
  if (::timerfd_settime(timer.get(), 0, &spec, nullptr) != 0) {
    return std::unexpected(ErrnoError("timerfd_settime", "", errno));
  }
  return TickTimer(std::move(timer), std::move(wake));
}

TickTimer::Woken TickTimer::Wait(int timeout_ms) const {
  pollfd fds[2] = {{timer_.get(), POLLIN, 0}, {wake_.get(), POLLIN, 0}};
  const int r = ::poll(fds, 2, timeout_ms);
  // A signal ends the wait early as kTimeout, so that result does not prove that timeout_ms has
  // passed.
  if (r < 0) return errno == EINTR ? Woken::kTimeout : Woken::kError;
  if (r == 0) return Woken::kTimeout;
  // A tick goes before a wake-up; one that came together with it is left for the next Wait. The
  // read returns the number of expired periods and resets it: five missed periods give n = 5 and
  // one kTick. If another Wait took the count first, the nonblocking read fails and the wake-up is
  // looked at instead.
  if (fds[0].revents & POLLIN) {
    uint64_t n = 0;
    if (::read(timer_.get(), &n, sizeof n) == static_cast<ssize_t>(sizeof n)) return Woken::kTick;
  }
  if (fds[1].revents & POLLIN) return Woken::kWakeUp;
  return Woken::kTimeout;
}

void TickTimer::WakeUp() const {
  const uint64_t one = 1;
  const ssize_t n = ::write(wake_.get(), &one, sizeof one);
  (void)n;
}

FolderWatch::FolderWatch(const std::filesystem::path& dir) : fd_(::inotify_init1(IN_CLOEXEC | IN_NONBLOCK)) {
  if (!fd_.valid()) return;
  ::inotify_add_watch(fd_.get(), dir.c_str(),
                      IN_CREATE | IN_MODIFY | IN_CLOSE_WRITE | IN_MOVED_TO | IN_DELETE | IN_ATTRIB);
}

void FolderWatch::Wait(int timeout_ms) const {
  if (!fd_.valid()) return;
  pollfd p{fd_.get(), POLLIN, 0};
  (void)::poll(&p, 1, timeout_ms);
  alignas(inotify_event) char buf[4096];
  // Reads until the queue is empty without looking at the events; any left over would make the
  // next poll return at once for an old change.
  while (::read(fd_.get(), buf, sizeof buf) > 0) {
  }
}

}  // namespace zandoric::platform
