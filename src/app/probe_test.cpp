#include "app/internal/probe.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <future>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "base/json.h"
#include "testing/testutil.h"

namespace zandoric::app {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testutil::TempDir;

// Waits (without sleeping) until every slot's call has returned.
void AwaitIdleSlots() {
  const auto give_up = std::chrono::steady_clock::now() + 60s;
  while (probeSlotsBusyForTest() != 0) {
    ASSERT_LT(std::chrono::steady_clock::now(), give_up) << "slots never came back";
    std::this_thread::yield();
  }
}

// Opens the FIFO for writing, which releases every reader blocked in open, once the probes'
// threads have reached it, and closes it when their calls have returned.
void ReleaseReaders(const fs::path& fifo) {
  const auto give_up = std::chrono::steady_clock::now() + 60s;
  int fd;
  while ((fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC)) < 0) {
    ASSERT_EQ(errno, ENXIO);  // no reader in open yet
    ASSERT_LT(std::chrono::steady_clock::now(), give_up) << "no reader ever opened the FIFO";
    std::this_thread::yield();
  }
  AwaitIdleSlots();
  ::close(fd);
}

// A blocking open of a FIFO without a writer stands for a share that does not answer.
TEST(Probes, HungCallsHoldTheirSlotsUntilTheyReturn) {
  TempDir tmp;
  const fs::path fifo = tmp / "share";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  testutil::WriteFile(tmp / "file", "data");
  AwaitIdleSlots();

  std::vector<std::future<Result<int>>> hung;
  for (int i = 0; i < 4; ++i) {
    hung.push_back(std::async(std::launch::async, [&] { return blockingFifoProbeForTest(fifo, 100ms); }));
  }
  for (auto& f : hung) {
    auto r = f.get();
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().SameAs(kErrResourceTimeout));
    EXPECT_EQ(r.error().Text(), "ресурс не отвечает");
  }
  EXPECT_EQ(probeSlotsBusyForTest(), 4);
  // A fifth probe fails at once, whatever its bound, without touching the path.
  auto fifth = statBounded(tmp / "file", 24h);
  ASSERT_FALSE(fifth);
  EXPECT_TRUE(fifth.error().SameAs(kErrResourceTimeout));

  ReleaseReaders(fifo);
  auto again = statBounded(tmp / "file", 10s);
  ASSERT_TRUE(again) << again.error().Text();
  EXPECT_EQ(again->st_size, 4);

  // A bound of zero gives up before a call that has not already answered.
  auto zero = blockingFifoProbeForTest(fifo, 0ns);
  ASSERT_FALSE(zero);
  EXPECT_TRUE(zero.error().SameAs(kErrResourceTimeout));
  ReleaseReaders(fifo);
}

// FIFOs named like hub documents cost nothing: each read is refused at once, no slot stays
// taken, and every probe after them works.
TEST(Probes, FifosAreRefusedWithoutHoldingASlot) {
  TempDir tmp;
  AwaitIdleSlots();
  for (int i = 0; i < 8; ++i) {
    const fs::path fifo = tmp / fmt::format("PC{}.json", i);
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    auto r = readFileBounded(fifo, 12s);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().Text(), "open " + fifo.string() + ": не обычный файл (канал)");
    platform::Fd dir(::open(tmp.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    auto at = readFileBoundedAt(dir.get(), fifo.filename().string(), fifo, 12s, 1 << 20);
    ASSERT_FALSE(at);
    EXPECT_EQ(at.error().Text(), "open " + fifo.string() + ": не обычный файл (канал)");
  }
  AwaitIdleSlots();
  testutil::WriteFile(tmp / "ok.json", "{}");
  auto ok = readFileBounded(tmp / "ok.json", 10s);
  ASSERT_TRUE(ok) << ok.error().Text();
  EXPECT_EQ(*ok, "{}");
}

TEST(Probes, StatAllGivesEachPathItsOwnOutcome) {
  TempDir tmp;
  testutil::WriteFile(tmp / "a", "x");
  fs::create_directory(tmp / "d");
  auto all = statAllBounded({tmp / "a", tmp / "missing", tmp / "d", tmp / "a" / "below"}, 10s);
  ASSERT_TRUE(all) << all.error().Text();
  ASSERT_EQ(all->size(), 4u);
  ASSERT_TRUE((*all)[0]);
  EXPECT_TRUE(S_ISREG((*all)[0]->st_mode));
  ASSERT_FALSE((*all)[1]);
  EXPECT_TRUE(IsError((*all)[1].error(), platform::kErrNotExist));
  ASSERT_TRUE((*all)[2]);
  EXPECT_TRUE(S_ISDIR((*all)[2]->st_mode));
  ASSERT_FALSE((*all)[3]);
  EXPECT_EQ(platform::ErrnoOf((*all)[3].error()), ENOTDIR);
  auto none = statAllBounded({}, 10s);
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());
}

TEST(Probes, StartedLooksGiveTheBoundedCallsOutcomes) {
  TempDir tmp;
  testutil::WriteFile(tmp / "a", "x");
  fs::create_directory(tmp / "d");
  testutil::WriteFile(tmp / "d" / "b", "y");
  // Two folders in turn, a blank, a relative name and a folder named with a trailing slash.
  const std::vector<std::string> paths = {(tmp / "a").string(),       (tmp / "d" / "b").string(),
                                          (tmp / "missing").string(), "",
                                          "no-such-relative-name",    (tmp / "d").string() + "/"};
  auto bounded = statAllBounded(paths, 10s);
  StatAllStarted looks(paths);
  ASSERT_TRUE(looks.Started());
  auto started = looks.Wait(10s);
  ASSERT_TRUE(bounded && started);
  ASSERT_EQ(started->size(), paths.size());
  const bool want[] = {true, true, false, false, false, true};
  for (size_t i = 0; i < paths.size(); ++i) {
    EXPECT_EQ(bool((*started)[i]), want[i]) << i;
    EXPECT_EQ(bool((*bounded)[i]), want[i]) << i;
  }
  EXPECT_TRUE(S_ISDIR((*started)[5]->st_mode));
  EXPECT_TRUE(IsError((*started)[2].error(), platform::kErrNotExist));
  // The outcome is taken once.
  auto again = looks.Wait(10s);
  ASSERT_FALSE(again);
  EXPECT_TRUE(IsError(again.error(), kErrResourceTimeout));
}

// With every slot held by a call that hangs, a look waits for a slot until it gives up,
// however long each refused try takes (a long list takes a while to hand over), and once a
// slot is free it gives the real outcome.
TEST(Probes, ALookWaitingForASlotWaitsUntilItGivesUp) {
  TempDir tmp;
  testutil::WriteFile(tmp / "a.zip", "x");
  const fs::path fifo = tmp / "share";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  AwaitIdleSlots();
  for (int i = 0; i < 4; ++i) EXPECT_FALSE(blockingFifoProbeForTest(fifo, 0ns));
  ASSERT_EQ(probeSlotsBusyForTest(), 4);
  // A hundred thousand paths, a list that takes a while to hand over.
  const std::vector<std::string> paths(100000, (tmp / "a.zip").string());
  const auto start = std::chrono::steady_clock::now();
  auto none = statAllWaitingForSlot(Context::Background(), paths, start + 300ms);
  EXPECT_GE(std::chrono::steady_clock::now() - start, 299ms);
  ASSERT_FALSE(none);
  EXPECT_TRUE(IsError(none.error(), kErrResourceTimeout));
  // An ended context stops the wait at once.
  auto [ended, cancel] = WithCancel(Context::Background());
  cancel();
  auto stopped = statAllWaitingForSlot(ended, paths, std::chrono::steady_clock::now() + 60s);
  ASSERT_FALSE(stopped);
  EXPECT_TRUE(IsError(stopped.error(), kErrResourceTimeout));
  // A look waiting while the slots come back.
  auto waiting = std::async(std::launch::async, [&] {
    return statAllWaitingForSlot(Context::Background(), paths, std::chrono::steady_clock::now() + 60s);
  });
  ReleaseReaders(fifo);
  auto found = waiting.get();
  ASSERT_TRUE(found) << found.error().Text();
  ASSERT_EQ(found->size(), paths.size());
  EXPECT_TRUE(std::all_of(found->begin(), found->end(), [](const auto& st) { return st.has_value(); }));
}

TEST(Probes, SystemErrorsPassUnchanged) {
  TempDir tmp;
  const fs::path missing = tmp / "missing";
  auto st = statBounded(missing, 10s);
  ASSERT_FALSE(st);
  EXPECT_TRUE(IsError(st.error(), platform::kErrNotExist)) << st.error().Text();
  auto dir = readDirBounded(missing, 10s);
  ASSERT_FALSE(dir);
  EXPECT_TRUE(IsError(dir.error(), platform::kErrNotExist));
  auto file = readFileBounded(missing, 10s);
  ASSERT_FALSE(file);
  EXPECT_TRUE(IsError(file.error(), platform::kErrNotExist));
  EXPECT_FALSE(file.error().SameAs(kErrResourceTimeout));

  fs::create_directory(tmp / "folder");
  auto folder = readFileBounded(tmp / "folder", 10s);
  ASSERT_FALSE(folder);
  EXPECT_EQ(folder.error().Text(), "open " + (tmp / "folder").string() + ": не обычный файл (папка)");
  testutil::WriteFile(tmp / "target", "x");
  fs::create_symlink(tmp / "target", tmp / "link");
  EXPECT_FALSE(readFileBounded(tmp / "link", 10s));
  auto through = statBounded(tmp / "link", 10s);  // stat follows the link
  ASSERT_TRUE(through);
  EXPECT_TRUE(S_ISREG(through->st_mode));
}

TEST(Probes, ReadFileCapAndListing) {
  TempDir tmp;
  testutil::WriteFile(tmp / "d" / "b", std::string(10, 'b'));
  testutil::WriteFile(tmp / "d" / "a", std::string(11, 'a'));
  testutil::WriteFile(tmp / "d" / "empty", "");
  fs::create_directory(tmp / "d" / "C");
  auto exact = readFileBounded(tmp / "d" / "b", 10s, 10);
  ASSERT_TRUE(exact) << exact.error().Text();
  EXPECT_EQ(*exact, std::string(10, 'b'));
  auto over = readFileBounded(tmp / "d" / "a", 10s, 10);
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error().Text(), "файл больше 10 байт: " + (tmp / "d" / "a").string());
  auto empty = readFileBounded(tmp / "d" / "empty", 10s);
  ASSERT_TRUE(empty);
  EXPECT_EQ(*empty, "");
  std::string big(3 << 20, 'z');
  testutil::WriteFile(tmp / "big", big);
  auto whole = readFileBounded(tmp / "big", 10s);
  ASSERT_TRUE(whole);
  EXPECT_EQ(*whole, big);

  auto list = readDirBounded(tmp / "d", 10s);
  ASSERT_TRUE(list) << list.error().Text();
  std::vector<std::string> names;
  for (auto& e : *list) names.push_back(e.name);
  EXPECT_THAT(names, ::testing::ElementsAre("C", "a", "b", "empty"));
  EXPECT_EQ((*list)[0].type, platform::EntryType::kDir);
}

// A child forked from a process with running threads may only make async-signal-safe calls;
// the sanitizers' allocators hold locks across fork, so the child can hang there: the
// sanitizer lanes build the test without this case (a skip would fail their run in CI).
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
TEST(Probes, ForkedChildHasItsOwnPool) {
  TempDir tmp;
  testutil::WriteFile(tmp / "f", "x");
  ASSERT_TRUE(statBounded(tmp / "f", 10s));  // the parent's pool exists
  pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    auto r = statBounded(tmp / "f", 10s);
    ::_exit(r && probeSlotsBusyForTest() <= 1 ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}
#endif

// A caller whose calls come one after another finds its last call's slot free as soon as
// the call has answered, even while the slot's thread is not scheduled again (held here after
// each job): on a loaded machine the fifth of five quick reads was refused as if every slot
// were taken.
TEST(Probes, AnAnsweredCallHasFreedItsSlot) {
  TempDir tmp;
  testutil::WriteFile(tmp / "f", "x");
  AwaitIdleSlots();
  // Static: a slot's thread may still be leaving the hook when the test has ended.
  static std::atomic<int> released{0};
  static std::atomic<int> held{0};
  static const std::function<void()> hold = [] {
    const int n = held.fetch_add(1) + 1;
    for (int r = released.load(); r < n; r = released.load()) released.wait(r);
  };
  setProbeSlotDoneHookForTest(&hold);
  struct Release {
    std::atomic<int>& released;
    ~Release() {
      setProbeSlotDoneHookForTest(nullptr);
      released.store(1 << 30);
      released.notify_all();
    }
  } release{released};
  for (int i = 1; i <= 12; ++i) {
    auto r = statBounded(tmp / "f", 10s);
    ASSERT_TRUE(r) << i << ": " << r.error().Text();
    EXPECT_EQ(probeSlotsBusyForTest(), 0) << "after call " << i;
    released.store(i);
    released.notify_all();
  }
}

TEST(Probes, ManyThreadsShareFourSlots) {
  TempDir tmp;
  testutil::WriteFile(tmp / "f", "x");
  AwaitIdleSlots();
  std::atomic<int> ok{0}, busy{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 16; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 200; ++i) {
        auto r = statBounded(tmp / "f", 10s);
        if (r) {
          ok.fetch_add(1);
        } else {
          EXPECT_TRUE(r.error().SameAs(kErrResourceTimeout));
          busy.fetch_add(1);
        }
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(ok + busy, 3200);
  EXPECT_GT(ok, 0);
  AwaitIdleSlots();
}

}  // namespace
}  // namespace zandoric::app
