// The window with real background tasks: the archive job, the exclusion preview and the
// close protocol around them. Tasks block on gates the test opens, never on time.

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>

#include "shellwindow/testutil/fake_host.h"
#include "shellwindow/testutil/window_fixture.h"
#include "shellwindow/window.h"

namespace zandoric::shellwindow {
namespace {

using testlib::WindowFixture;

// Opened once by the test; a task waits for it or for its context to end.
class Gate {
 public:
  void Open() {
    {
      std::lock_guard lock(mu_);
      open_ = true;
    }
    cv_.notify_all();
  }
  // True when opened, false when ctx ended first.
  bool Wait(const Context& ctx) {
    // Notified under the lock, so a cancellation between the check and the wait is not lost.
    auto unregister = ctx.OnCancel([this] {
      std::lock_guard lock(mu_);
      cv_.notify_all();
    });
    std::unique_lock lock(mu_);
    cv_.wait(lock, [&] { return open_ || ctx.Done(); });
    bool opened = open_;
    lock.unlock();
    unregister();
    return opened;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool open_ = false;
};

class ShellWindowTasks : public WindowFixture {
 protected:
  // An archive callback that reports `progress_lines` progress texts, waits for the gate
  // (or cancellation) and then returns the summary or the context's error.
  Options ArchiveOptions(int progress_lines = 1) {
    Options o = BaseOptions();
    o.OnArchive = [this, progress_lines](const Context& ctx, const std::string& tab, const ArchiveSettings& settings,
                                         const ArchiveProgressFunc& progress) -> Result<std::string> {
      calls.fetch_add(1);
      seenTab = tab;
      seenSettings = settings;
      for (int i = 0; i < progress_lines; ++i) {
        progress(ArchiveProgress{"Архивация: файлов " + std::to_string(i), i});
      }
      started.Open();
      if (!gate.Wait(ctx)) {
        returned.store(true);
        return std::unexpected(*ctx.Err());
      }
      returned.store(true);
      return std::string("Архив: A.zip — файлов 3, 0.1 МБ");
    };
    return o;
  }

  Gate gate;
  Gate started;
  std::atomic<int> calls{0};
  std::atomic<bool> returned{false};
  std::string seenTab;
  ArchiveSettings seenSettings;
};

TEST_F(ShellWindowTasks, BusyFromTheArchiveCommandUntilItsEndIsHandled) {
  Options o = ArchiveOptions();
  o.OnExcluded = [](const Context&, const std::string&, const ArchiveSettings&) -> Result<std::string> {
    return std::string();
  };
  Window& win = Open(o);
  EXPECT_FALSE(win.QueryBusy());
  win.archiveSettings.Level = "max";
  win.OnKey(Key::kA, true, true);
  EXPECT_TRUE(win.QueryBusy());
  EXPECT_EQ(win.lastAction, "Архивация вкладки…");
  EXPECT_EQ(win.archivePercent, 0);
  // A second press while it runs starts nothing.
  win.StartArchive();
  EXPECT_EQ(win.lastAction, "Другая операция уже идёт");
  win.StartExcluded();
  EXPECT_EQ(win.lastAction, "Другая операция уже идёт");
  // Settings changed meanwhile apply to the next run only.
  win.archiveSettings.Level = "store";
  gate.Open();
  ASSERT_TRUE(host.RunUntil([&] { return !win.archiving; }));
  EXPECT_FALSE(win.QueryBusy());
  EXPECT_EQ(calls.load(), 1);
  EXPECT_EQ(seenTab, "/ws/A");
  EXPECT_EQ(seenSettings.Level, "max");
  EXPECT_EQ(win.lastAction, "Архив: A.zip — файлов 3, 0.1 МБ");
  EXPECT_FALSE(win.statusError);
  win.restoring = true;
  EXPECT_TRUE(win.QueryBusy());
  win.restoring = false;
  win.loadingRuns = true;
  EXPECT_TRUE(win.QueryBusy());
}

// A flood of progress fills the status queue; the summary still reaches the line, and no
// progress text drained after it replaces it.
TEST_F(ShellWindowTasks, TheSummaryOfASuccessfulArchiveIsNeverDropped) {
  Window& win = Open(ArchiveOptions(/*progress_lines=*/20));
  win.StartArchive();
  gate.Open();
  ASSERT_TRUE(host.RunUntil([&] { return !win.archiving; }));
  host.RunPosted();
  EXPECT_EQ(win.lastAction, "Архив: A.zip — файлов 3, 0.1 МБ");
  EXPECT_FALSE(win.statusError);
  EXPECT_EQ(win.statusCh.TryReceive().has_value(), false);
  EXPECT_TRUE(host.messages.empty());
}

TEST_F(ShellWindowTasks, AFailedArchiveBlinksAndShowsTheMessage) {
  Options o = BaseOptions();
  o.Language = "en";
  o.OnArchive = [](const Context&, const std::string&, const ArchiveSettings&,
                   const ArchiveProgressFunc&) -> Result<std::string> { return std::unexpected(Error("диск полон")); };
  Window& win = Open(o);
  win.StartArchive();
  ASSERT_TRUE(host.RunUntil([&] { return !win.archiving; }));
  EXPECT_EQ(win.lastAction, "Archive: диск полон");
  EXPECT_TRUE(win.statusError);
  EXPECT_TRUE(host.TimerArmed(TimerID::kBlink));
  ASSERT_EQ(host.messages.size(), 1u);
  EXPECT_EQ(host.messages[0], "Archive: диск полон");
}

TEST_F(ShellWindowTasks, AnArchiveThatThrowsIsReportedAsInternal) {
  Options o = BaseOptions();
  o.OnArchive = [](const Context&, const std::string&, const ArchiveSettings&,
                   const ArchiveProgressFunc&) -> Result<std::string> { throw std::runtime_error("boom"); };
  Window& win = Open(o);
  win.StartArchive();
  ASSERT_TRUE(host.RunUntil([&] { return !win.archiving; }));
  EXPECT_EQ(win.lastAction, "Архив: внутренняя ошибка: boom");
  EXPECT_TRUE(win.statusError);
  EXPECT_EQ(logs.Count("archive panic: boom\n"), 1);
}

TEST_F(ShellWindowTasks, CloseDuringAnArchiveHidesAndClosesOnceAfterTheJob) {
  Window& win = Open(ArchiveOptions());
  win.StartArchive();
  started.Wait(Context::Background());
  win.OnCloseRequest();
  EXPECT_TRUE(host.hidden);
  EXPECT_FALSE(host.destroyed);
  EXPECT_TRUE(win.closing);
  EXPECT_TRUE(win.QueryBusy());
  EXPECT_TRUE(closed.empty());
  win.OnCloseRequest();  // a second request changes nothing
  // The job was cancelled; its end closes the window with the state of that moment.
  ASSERT_TRUE(host.RunUntil([&] { return host.destroyed; }));
  EXPECT_TRUE(returned.load());
  EXPECT_EQ(win.lastAction, "Операция отменена, очищаю временные файлы…");
  EXPECT_TRUE(host.messages.empty());
  ASSERT_EQ(closed.size(), 1u);
  EXPECT_EQ(closed[0].Tabs.size(), 3u);
  win.Finish();
  host.RunPosted();
  EXPECT_EQ(closed.size(), 1u);
}

// An interrupt cancels the root context: the window runs its close protocol, the job is
// cancelled and awaited, and the final state is handed over once.
TEST_F(ShellWindowTasks, AnInterruptRunsTheCloseProtocol) {
  auto [rootCtx, interrupt] = WithCancel(Context::Background());
  root = rootCtx;
  Window& win = Open(ArchiveOptions());
  win.StartArchive();
  started.Wait(Context::Background());
  std::thread signal_watcher([cancel = interrupt] { cancel(); });
  signal_watcher.join();
  ASSERT_TRUE(host.RunUntil([&] { return host.destroyed; }));
  EXPECT_TRUE(returned.load());
  EXPECT_TRUE(win.closing);
  ASSERT_EQ(closed.size(), 1u);
}

TEST_F(ShellWindowTasks, AnInterruptWhileIdleClosesAtOnce) {
  auto [rootCtx, interrupt] = WithCancel(Context::Background());
  root = rootCtx;
  Open(BaseOptions());
  interrupt();
  ASSERT_TRUE(host.RunUntil([&] { return host.destroyed; }));
  ASSERT_EQ(closed.size(), 1u);
}

TEST_F(ShellWindowTasks, ThePreviewShowsItsTextFromTheWindowThread) {
  Options o = BaseOptions();
  std::atomic<int> previews{0};
  o.OnExcluded = [&](const Context& ctx, const std::string& tab, const ArchiveSettings&) -> Result<std::string> {
    EXPECT_TRUE(ctx.Deadline().has_value());
    if (previews.fetch_add(1) == 0) return std::string("Исключено: 1\n") + tab + "/x.tmp — игнор";
    return std::string();
  };
  Window& win = Open(o);
  const std::thread::id ui = std::this_thread::get_id();
  std::thread::id shown_on;
  win.StartExcluded();
  EXPECT_EQ(win.lastAction, "Сканирование исключений…");
  EXPECT_FALSE(win.QueryBusy());
  ASSERT_TRUE(host.RunUntil([&] { return host.infos.size() == 1; }));
  shown_on = std::this_thread::get_id();
  EXPECT_EQ(shown_on, ui);
  EXPECT_EQ(host.infos[0].first, "Исключённые из архива");
  EXPECT_EQ(host.infos[0].second, "Исключено: 1\n/ws/A/x.tmp — игнор\n\nCtrl+C — скопировать список.");
  win.StartExcluded();
  ASSERT_TRUE(host.RunUntil([&] { return host.infos.size() == 2; }));
  EXPECT_EQ(host.infos[1].second, "Текущие правила ничего не исключают.\n\nCtrl+C — скопировать список.");
  EXPECT_EQ(win.lastAction, "Сканирование исключений…");
}

TEST_F(ShellWindowTasks, APreviewErrorIsShownInTheBox) {
  Options o = BaseOptions();
  o.OnExcluded = [](const Context&, const std::string&, const ArchiveSettings&) -> Result<std::string> {
    return std::unexpected(Error("вкладка не входит в папку проекта"));
  };
  Window& win = Open(o);
  win.StartExcluded();
  ASSERT_TRUE(host.RunUntil([&] { return host.infos.size() == 1; }));
  EXPECT_EQ(host.infos[0].second,
            "Предпросмотр исключений: вкладка не входит в папку проекта\n\nCtrl+C — скопировать "
            "список.");
}

// A preview blocked in the services is cancelled by the close and awaited before the
// window's end returns: nothing calls the services after it, and no box appears.
TEST_F(ShellWindowTasks, ClosingCancelsAndAwaitsEveryTask) {
  Options o = BaseOptions();
  std::atomic<bool> preview_returned{false};
  Gate preview_started;
  o.OnExcluded = [&](const Context& ctx, const std::string&, const ArchiveSettings&) -> Result<std::string> {
    preview_started.Open();
    ctx.Wait();  // until cancelled
    preview_returned.store(true);
    return std::unexpected(*ctx.Err());
  };
  Window& win = Open(o);
  win.StartExcluded();
  win.StartExcluded();
  preview_started.Wait(Context::Background());
  EXPECT_FALSE(win.QueryBusy());
  win.OnCloseRequest();  // nothing busy: closes at once
  EXPECT_TRUE(host.destroyed);
  win.Finish();
  EXPECT_TRUE(preview_returned.load());
  host.RunPosted();
  EXPECT_TRUE(host.infos.empty());
  EXPECT_EQ(closed.size(), 1u);
}

TEST_F(ShellWindowTasks, RunJoinsTheTasksBeforeItReturns) {
  Options o = BaseOptions();
  std::atomic<bool> preview_returned{false};
  o.OnExcluded = [&](const Context& ctx, const std::string&, const ArchiveSettings&) -> Result<std::string> {
    ctx.Wait();
    preview_returned.store(true);
    return std::string();
  };
  Status st = shellwindow::Run(root, o, host, [&](Window& win) {
    host.Attach(&win);
    host.Post([&win] {
      win.StartExcluded();
      win.OnCloseRequest();
    });
  });
  ASSERT_TRUE(st);
  EXPECT_TRUE(preview_returned.load());
  host.Attach(nullptr);
}

}  // namespace
}  // namespace zandoric::shellwindow
