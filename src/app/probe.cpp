#include "app/internal/probe.h"

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include <fmt/format.h>

#include "platform/dirfd.h"
#include "platform/regular_file.h"
#include "platform/sys.h"

namespace zandoric::app {

const Error kErrResourceTimeout("ресурс не отвечает");

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kSlots = 4;
// How long a thread keeps polling before it sleeps: long enough that a probe issued right
// after another (a caller walking a list of folders) finds its thread awake, short enough
// to cost nothing measurable while idle.
constexpr auto kWorkerSpin = std::chrono::microseconds(200);
constexpr auto kCallerSpin = std::chrono::microseconds(50);

inline void CpuRelax() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#else
  std::this_thread::yield();
#endif
}

// Tests: run by a slot's thread after each job, where a loaded machine may leave it unscheduled.
std::atomic<const std::function<void()>*> slotDoneHook{nullptr};

// One slot: a thread that runs one call at a time. busy is set by the caller that claims
// the slot and cleared by the job once the call has returned, before its outcome is handed
// over: a caller that makes its calls one after another never finds the slot of its own last
// call still taken, however late the slot's thread is scheduled again.
struct Slot {
  std::atomic<bool> busy{false};
  std::atomic<uint32_t> posted{0};
  std::function<void()> job;  // written by the claiming caller before posted moves

  void Run() {
    uint32_t seen = 0;
    for (;;) {
      const auto spin_until = Clock::now() + kWorkerSpin;
      while (posted.load(std::memory_order_acquire) == seen && Clock::now() < spin_until) {
        CpuRelax();
      }
      posted.wait(seen, std::memory_order_acquire);
      seen = posted.load(std::memory_order_acquire);
      // The job is moved out before it runs: once it frees the slot, the next claimer may
      // write job while this one is still handing its outcome over.
      std::function<void()> f = std::move(job);
      job = nullptr;
      f();
      if (auto hook = slotDoneHook.load(std::memory_order_acquire)) (*hook)();
    }
  }
};

// The process-wide pool, made on first use and never destroyed: a thread may be stuck in a
// system call on a dead share when the process exits, and must not be joined then.
struct Pool {
  Slot slots[kSlots];
  const pid_t owner = platform::sys::ProcessId();
  Pool() {
    for (Slot& s : slots) std::thread([&s] { s.Run(); }).detach();
  }
  Slot* Claim() {
    for (Slot& s : slots) {
      bool idle = false;
      if (s.busy.compare_exchange_strong(idle, true, std::memory_order_acquire)) return &s;
    }
    return nullptr;
  }
};

// A child made by fork has none of the parent's threads: it starts a pool of its own (the
// parent's, copied with the memory, is left alone).
Pool& ThePool() {
  static std::atomic<Pool*> pool{nullptr};
  static std::mutex mu;
  const pid_t me = platform::sys::ProcessId();
  Pool* p = pool.load(std::memory_order_acquire);
  if (p != nullptr && p->owner == me) return *p;
  std::lock_guard lock(mu);
  p = pool.load(std::memory_order_acquire);
  if (p == nullptr || p->owner != me) {
    p = new Pool();
    pool.store(p, std::memory_order_release);
  }
  return *p;
}

// The outcome of one call, handed from the slot's thread to the caller. A caller that gave
// up leaves it to the thread, which drops it after the call.
template <class T>
struct Outcome {
  std::atomic<bool> ready{false};
  std::mutex mu;
  std::condition_variable cv;
  std::optional<Result<T>> value;
};

// Hands call to a free slot; nullptr when every slot is busy.
template <class T>
std::shared_ptr<Outcome<T>> Post(std::function<Result<T>()> call) {
  Slot* slot = ThePool().Claim();
  if (slot == nullptr) return nullptr;
  auto out = std::make_shared<Outcome<T>>();
  slot->job = [slot, out, call = std::move(call)] {
    Result<T> r = call();
    slot->busy.store(false, std::memory_order_release);
    std::lock_guard lock(out->mu);
    out->value.emplace(std::move(r));
    out->ready.store(true, std::memory_order_release);
    out->cv.notify_one();
  };
  slot->posted.fetch_add(1, std::memory_order_release);
  slot->posted.notify_one();
  return out;
}

// The outcome of a posted call, or the timeout once the deadline has passed.
template <class T>
Result<T> Await(Outcome<T>& out, Clock::time_point deadline) {
  // Fast calls (a cached stat) come back within microseconds: poll briefly before sleeping.
  const auto spin_until = std::min(deadline, Clock::now() + std::chrono::duration_cast<Clock::duration>(kCallerSpin));
  while (!out.ready.load(std::memory_order_acquire) && Clock::now() < spin_until) CpuRelax();
  std::unique_lock lock(out.mu);
  if (!out.cv.wait_until(lock, deadline, [&] { return out.value.has_value(); })) {
    return std::unexpected(kErrResourceTimeout);
  }
  return std::move(*out.value);
}

Clock::time_point deadlineIn(std::chrono::nanoseconds bound) {
  if (bound < std::chrono::nanoseconds::zero()) bound = std::chrono::nanoseconds::zero();
  return Clock::now() + std::chrono::duration_cast<Clock::duration>(bound);
}

template <class T>
Result<T> Bounded(std::chrono::nanoseconds bound, std::function<Result<T>()> call) {
  auto out = Post<T>(std::move(call));
  if (out == nullptr) return std::unexpected(kErrResourceTimeout);
  return Await(*out, deadlineIn(bound));
}

}  // namespace

Result<struct stat> statBounded(const std::filesystem::path& path, std::chrono::nanoseconds bound) {
  return Bounded<struct stat>(
      bound, [path]() -> Result<struct stat> {
        struct stat st {};
        if (platform::sys::Stat(path, &st) != 0) {
          return std::unexpected(platform::ErrnoError("stat", path, errno));
        }
        return st;
      });
}

namespace {

// stat of each path, following links. The paths of one folder, given one after another, are
// looked up in that folder opened once: each look walks one name, not the whole path. A
// folder that cannot be opened leaves its paths to a plain stat, which gives each its error.
std::vector<Result<struct stat>> statAll(const std::vector<std::string>& paths) {
  std::vector<Result<struct stat>> out;
  out.reserve(paths.size());
  std::string folder;
  platform::Fd dir;
  bool opened = false;
  for (const std::string& p : paths) {
    struct stat st {};
    const size_t slash = p.rfind('/');
    int rc;
    if (slash != std::string::npos && slash + 1 < p.size()) {
      const std::string_view parent(p.data(), slash == 0 ? 1 : slash);
      if (!opened || parent != folder) {
        folder.assign(parent);
        dir = platform::sys::Open(folder, O_PATH | O_DIRECTORY | O_CLOEXEC);
        opened = true;
      }
      rc = dir.valid() ? platform::sys::FstatAt(dir.get(), p.substr(slash + 1), &st, 0) : platform::sys::Stat(p, &st);
    } else {
      rc = platform::sys::Stat(p, &st);
    }
    if (rc != 0) {
      out.push_back(std::unexpected(platform::ErrnoError("stat", p, errno)));
    } else {
      out.push_back(st);
    }
  }
  return out;
}

}  // namespace

Result<std::vector<Result<struct stat>>> statAllBounded(const std::vector<std::string>& paths,
                                                        std::chrono::nanoseconds bound) {
  return StatAllStarted(paths).Wait(bound);
}

struct StatAllStarted::State {
  std::shared_ptr<Outcome<std::vector<Result<struct stat>>>> out;
};

StatAllStarted::StatAllStarted(const std::vector<std::string>& paths) : state_(std::make_unique<State>()) {
  auto held = std::make_shared<const std::vector<std::string>>(paths);
  state_->out = Post<std::vector<Result<struct stat>>>([held]() -> Result<std::vector<Result<struct stat>>> {
    return statAll(*held);
  });
}

StatAllStarted::~StatAllStarted() = default;
StatAllStarted::StatAllStarted(StatAllStarted&&) noexcept = default;
StatAllStarted& StatAllStarted::operator=(StatAllStarted&&) noexcept = default;

bool StatAllStarted::Started() const { return state_ && state_->out != nullptr; }

Result<std::vector<Result<struct stat>>> StatAllStarted::Wait(std::chrono::nanoseconds bound) {
  if (!Started()) return std::unexpected(kErrResourceTimeout);
  auto out = std::move(state_->out);
  return Await(*out, deadlineIn(bound));
}

Result<std::vector<Result<struct stat>>> statAllWaitingForSlot(const Context& ctx,
                                                               const std::vector<std::string>& paths,
                                                               Clock::time_point giveUp) {
  // The list is copied once for all the tries: a try that finds no slot costs nothing more.
  auto held = std::make_shared<const std::vector<std::string>>(paths);
  for (;;) {
    auto out = Post<std::vector<Result<struct stat>>>([held]() -> Result<std::vector<Result<struct stat>>> {
      return statAll(*held);
    });
    if (out != nullptr) return Await(*out, giveUp);
    if (Clock::now() + std::chrono::milliseconds(1) >= giveUp || ctx.Err()) {
      return std::unexpected(kErrResourceTimeout);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

Result<std::vector<platform::WalkEntry>> readDirBounded(const std::filesystem::path& path,
                                                        std::chrono::nanoseconds bound) {
  return Bounded<std::vector<platform::WalkEntry>>(bound, [path] { return platform::ListDir(path); });
}

namespace {

// The folder descriptor a bounded call works relative to, its own copy: a call that
// outlives its caller's bound must still find it open, and never a number reused since.
struct HeldDir {
  platform::Fd fd;
  int get() const { return fd.valid() ? fd.get() : AT_FDCWD; }
};

Result<std::shared_ptr<HeldDir>> holdDir(int dirfd, const std::filesystem::path& shown) {
  auto held = std::make_shared<HeldDir>();
  if (dirfd == AT_FDCWD) return held;
  held->fd = platform::sys::Dup(dirfd);
  if (!held->fd.valid()) return std::unexpected(platform::ErrnoError("open", shown, errno));
  return held;
}

// Reads a regular file of at most cap bytes. It is opened O_NOFOLLOW|O_NONBLOCK and checked
// with fstat before anything is read, so a FIFO or device named like a document costs
// nothing and never holds the slot.
Result<std::string> readRegularAt(int dirfd, const std::string& name, const std::filesystem::path& path, int64_t cap) {
  Z_ASSIGN_OR_RETURN(platform::RegularFile f, platform::OpenRegularAt(dirfd, name, path));
  const struct stat& st = f.st;
  // At most cap + 1 bytes are read, whatever the file claims, so a larger (or growing)
  // file is refused without being held whole.
  std::string out;
  const int64_t want = cap < 0 ? 1 : cap + 1;
  out.resize(static_cast<size_t>(std::min<int64_t>(want, st.st_size + 1)));
  size_t have = 0;
  for (;;) {
    if (have == out.size()) {
      if (static_cast<int64_t>(have) >= want) break;
      out.resize(static_cast<size_t>(std::min<int64_t>(want, static_cast<int64_t>(have) * 2 + 4096)));
    }
    ssize_t n = platform::sys::Read(f.fd.get(), out.data() + have, out.size() - have);
    if (n < 0) return std::unexpected(platform::ErrnoError("read", path, errno));
    if (n == 0) break;
    have += static_cast<size_t>(n);
  }
  out.resize(have);
  if (static_cast<int64_t>(have) > cap) {
    return std::unexpected(Errorf("файл больше {} байт: {}", cap, path.string()));
  }
  return out;
}

}  // namespace

Result<std::string> readFileBounded(const std::filesystem::path& path, std::chrono::nanoseconds bound, int64_t cap) {
  return Bounded<std::string>(bound, [path, cap]() { return readRegularAt(AT_FDCWD, path.string(), path, cap); });
}

Result<std::string> readFileBoundedAt(int dirfd, const std::string& name, const std::filesystem::path& shown,
                                      std::chrono::nanoseconds bound, int64_t cap) {
  Z_ASSIGN_OR_RETURN(auto held, holdDir(dirfd, shown));
  return Bounded<std::string>(bound,
                              [held, name, shown, cap]() { return readRegularAt(held->get(), name, shown, cap); });
}

Result<struct stat> lstatBoundedAt(int dirfd, const std::string& name, const std::filesystem::path& shown,
                                   std::chrono::nanoseconds bound) {
  Z_ASSIGN_OR_RETURN(auto held, holdDir(dirfd, shown));
  return Bounded<struct stat>(
      bound, [ held, name, shown ]() -> Result<struct stat> {
        struct stat st {};
        if (platform::sys::FstatAt(held->get(), name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
          return std::unexpected(platform::ErrnoError("stat", shown, errno));
        }
        return st;
      });
}

Result<std::vector<platform::DirEntry>> readDirBoundedAt(int dirfd, const std::filesystem::path& shown,
                                                         std::chrono::nanoseconds bound) {
  Z_ASSIGN_OR_RETURN(auto held, holdDir(dirfd, shown));
  return Bounded<std::vector<platform::DirEntry>>(
      bound, [held, shown]() { return platform::ListDirAt(held->get(), ".", shown, {}); });
}

Result<platform::Fd> openDirBoundedAt(int dirfd, const std::string& name, const std::filesystem::path& shown,
                                      std::chrono::nanoseconds bound, bool follow) {
  Z_ASSIGN_OR_RETURN(auto held, holdDir(dirfd, shown));
  return Bounded<platform::Fd>(bound, [held, name, shown, follow]() -> Result<platform::Fd> {
    const int flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC | (follow ? 0 : O_NOFOLLOW);
    platform::Fd fd = platform::sys::OpenAt(held->get(), name, flags);
    if (!fd.valid()) {
      // O_NOFOLLOW on a link gives ELOOP; to callers it is simply not a folder.
      return std::unexpected(platform::ErrnoError("open", shown, errno == ELOOP ? ENOTDIR : errno));
    }
    return fd;
  });
}

Result<int> blockingFifoProbeForTest(const std::filesystem::path& fifo, std::chrono::nanoseconds bound) {
  return Bounded<int>(bound, [fifo]() -> Result<int> {
    const platform::Fd fd = platform::sys::Open(fifo, O_RDONLY | O_CLOEXEC);
    if (!fd.valid()) return std::unexpected(platform::ErrnoError("open", fifo, errno));
    return 0;
  });
}

void setProbeSlotDoneHookForTest(const std::function<void()>* hook) {
  slotDoneHook.store(hook, std::memory_order_release);
}

int probeSlotsBusyForTest() {
  int n = 0;
  for (Slot& s : ThePool().slots) n += s.busy.load(std::memory_order_acquire);
  return n;
}

}  // namespace zandoric::app
