// The restore dialog over a fake host: the view records what the dialog shows, the folder
// picker and the missing-parts question wait for the test's answer, and the restore runs
// on a real task that blocks on its context, never on time.

#include "shellwindow/restore_dialog.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "shellwindow/testutil/fake_host.h"
#include "shellwindow/window.h"

namespace zandoric::shellwindow {
namespace {

// What the dialog showed; outlives the view, so a test can look after it closed.
struct Shown {
  int raises = 0;
  bool destroyed = false;
  RestoreDialogSpec spec;
  std::vector<std::string> rows;
  // -1 means that no row is selected.
  int row = -1;
  std::string details;
  // The whole history, oldest first, so tests can check lines that were replaced later; details
  // keeps just the latest text.
  std::vector<std::string> statuses;
  std::vector<int> progress;
  bool listEnabled = true;
  bool restoreEnabled = true;
  std::string closeText;
  std::vector<std::string> questions;
  // The unanswered missing-parts question. A test waits until it is set, then takes it out and
  // calls it.
  std::function<void(bool)> answer;
  // Not owned. It is the dialog itself, and becomes null when the view is destroyed.
  RestoreDialogEvents* events = nullptr;
};

class FakeView : public RestoreDialogView {
 public:
  explicit FakeView(std::shared_ptr<Shown> s) : s_(std::move(s)) {}
  ~FakeView() override {
    s_->destroyed = true;
    s_->events = nullptr;
  }
  void Raise() override { ++s_->raises; }
  void SetRows(const std::vector<std::string>& rows) override {
    s_->rows = rows;
    // New rows drop the selection, so a row of 0 afterwards proves that the dialog called
    // SelectRow.
    s_->row = -1;
  }
  void SelectRow(int row) override { s_->row = row; }
  void SetDetails(const std::string& text) override { s_->details = text; }
  void SetStatus(const std::string& text) override { s_->statuses.push_back(text); }
  void SetProgress(int percent) override { s_->progress.push_back(percent); }
  void EnableList(bool on) override { s_->listEnabled = on; }
  void EnableRestore(bool on) override { s_->restoreEnabled = on; }
  void SetCloseText(const std::string& text) override { s_->closeText = text; }
  void SetFixedTexts(const std::string& title, const std::string& prompt, const std::string& restoreText) override {
    s_->spec.title = title;
    s_->spec.prompt = prompt;
    s_->spec.restoreText = restoreText;
  }
  void AskPartial(const std::string& text, std::function<void(bool)> answer) override {
    s_->questions.push_back(text);
    s_->answer = std::move(answer);
  }

 private:
  std::shared_ptr<Shown> s_;
};

class RestoreHost : public testlib::FakeHost {
 public:
  std::unique_ptr<RestoreDialogView> CreateRestoreDialog(const RestoreDialogSpec& spec,
                                                         RestoreDialogEvents& events) override {
    // Counted before the failure check, so a refused attempt is counted too.
    ++creates;
    if (failCreate) return nullptr;
    // Each dialog gets its own record. The earlier one is freed once its view has gone, so a
    // reference to it must not be used after another dialog was created.
    shown = std::make_shared<Shown>();
    shown->spec = spec;
    // A view starts with the texts of its spec, so the loading status is the first entry of the
    // history.
    shown->closeText = spec.closeText;
    shown->statuses.push_back(spec.status);
    shown->events = &events;
    return std::make_unique<FakeView>(shown);
  }
  void SetInputEnabled(bool on) override { inputEnabled = on; }
  void PickFolder(const std::string& dialogTitle, const std::string& initial,
                  std::function<void(std::optional<std::string>)> done) override {
    pickTitle = dialogTitle;
    pickInitial = initial;
    // Held until the test answers it, which leaves the dialog in its picking state in between.
    pick = std::move(done);
  }

  int creates = 0;
  bool failCreate = false;
  bool inputEnabled = true;
  std::shared_ptr<Shown> shown;
  std::string pickTitle;
  // Differs from the empty string the dialog passes, so a test can tell that PickFolder was
  // called.
  std::string pickInitial = "unset";
  std::function<void(std::optional<std::string>)> pick;
};

struct RestoreCall {
  std::string tab;
  std::string target;
  bool allowPartial = false;
  std::string runID;
};

class RestoreDialogTest : public ::testing::Test {
 protected:
  Options BaseOptions() {
    Options o;
    o.Title = "Line7 — Zandoric";
    o.Root = "/ws";
    o.Tabs = {"/ws/A", "/ws/B"};
    o.Bounds = Rect{200, 150, 1300, 870};
    o.OnClose = [this](const State&) { ++closes; };
    // Runs on the loader task. The tests look at runsTab only after the loaded list's post has
    // run, which puts the write before the read.
    o.OnArchiveRuns = [this](const Context&, const std::string& tab) -> Result<std::vector<ArchiveRunInfo>> {
      runsTab = tab;
      return runs;
    };
    o.OnRestore = [this](const Context& ctx, const std::string& tab, const std::string& target,
                         const RestoreProgressFunc& progress, bool allow_partial,
                         const std::string& run_id) -> Result<std::string> {
      {
        // The restore task appends here while the test's thread may be counting in Calls().
        std::lock_guard lock(mu);
        calls.push_back(RestoreCall{tab, target, allow_partial, run_id});
      }
      // Called with the lock released: a restore that blocks until cancellation would otherwise
      // block Calls() as well.
      return restore(ctx, progress, allow_partial);
    };
    return o;
  }
  Window& Open(Options o) {
    w = std::make_unique<Window>(Context::Background(), std::move(o), host);
    host.Attach(w.get());
    w->Start();
    return *w;
  }
  // Opens the dialog and waits for its list.
  Shown& OpenLoaded() {
    w->ShowRestoreDialog();
    // Both conditions are needed: loadingRuns is also false before the posted opening has run.
    EXPECT_TRUE(host.RunUntil([&] { return w->restoreDlg && !w->loadingRuns; }));
    return *host.shown;
  }
  // Restore pressed and the picker answered with the folder.
  void StartRestore(const std::string& target) {
    host.shown->events->OnRestorePressed();
    ASSERT_TRUE(host.pick);
    // Emptied before the call, so the next ASSERT_TRUE on pick cannot be met by a picker already
    // answered. The call runs begin directly, so the dialog is busy when this helper returns.
    auto done = std::exchange(host.pick, nullptr);
    done(target);
  }
  size_t Calls() {
    std::lock_guard lock(mu);
    return calls.size();
  }
  void TearDown() override {
    // The tasks must end here: w is declared before runs, restore, mu and calls, so those members
    // are destroyed ahead of the window while a task could still be using them.
    if (w) w->Finish();
  }

  RestoreHost host;
  std::unique_ptr<Window> w;
  // One run of each shape: archive with label, label alone, archive alone.
  std::vector<ArchiveRunInfo> runs = {
      {"r1", "2026-12-01 10:00 · файлов 3, 0.1 МБ", "Line7_20261201.zip", "перед сдачей"},
      {"r2", "2026-11-30 09:00 · файлов 2", "", ""},
      {"r3", "", "Line7_20261129.zip", ""},
  };
  std::string runsTab;
  std::function<Result<std::string>(const Context&, const RestoreProgressFunc&, bool)> restore =
      [](const Context&, const RestoreProgressFunc&, bool) -> Result<std::string> {
    return std::string("Распаковано: файлов 3");
  };
  // A restore that ends only when it is cancelled.
  static Result<std::string> untilCancelled(const Context& ctx, const RestoreProgressFunc&, bool) {
    // Blocks until the context ends, so Err() holds an error when it is read.
    ctx.Wait();
    return std::unexpected(*ctx.Err());
  }
  std::mutex mu;
  std::vector<RestoreCall> calls;
  int closes = 0;
};

TEST(RestoreLayoutTest, TheControlsAtScaleOneAndOneAndAHalf) {
  RestoreLayout l = ComputeRestoreLayout(720, 500, 1);
  EXPECT_EQ(l.header, (Rect{14, 14, 706, 34}));
  EXPECT_EQ(l.list, (Rect{14, 40, 706, 278}));
  EXPECT_EQ(l.details, (Rect{14, 286, 706, 388}));
  EXPECT_EQ(l.progress, (Rect{14, 396, 706, 412}));
  // Top edge: 456 for the button row, less 34 for the status and a gap of 6, gives 416.
  EXPECT_EQ(l.status, (Rect{14, 416, 706, 450}));
  EXPECT_EQ(l.restore, (Rect{416, 456, 558, 486}));
  EXPECT_EQ(l.close, (Rect{564, 456, 706, 486}));
  RestoreLayout big = ComputeRestoreLayout(1080, 750, 1.5);
  // At 1.5 the button row starts at 750 - 21 - 45 = 684 and the progress bar at 594; the list
  // keeps 594 - 153 - 12 - 21 - 30 - 9 - 12 = 357, from 60 to 417.
  EXPECT_EQ(big.list, (Rect{21, 60, 1059, 417}));
  EXPECT_EQ(big.close, (Rect{1059 - 213, 750 - 21 - 45, 1059, 750 - 21}));
  // A short client area keeps a list of at least 80.
  EXPECT_EQ(ComputeRestoreLayout(720, 300, 1).list.Height(), 80);
}

TEST(RestoreLayoutTest, TheDialogIsCentredAndClampedToTheWorkArea) {
  const Rect parent{100, 100, 1300, 900};
  // Without a work area the parent decides: 100 + (1200 - 720) / 2 = 340 and 100 + (800 - 500) / 2
  // = 250.
  EXPECT_EQ(RestoreDialogBounds(parent, 1, std::nullopt), (Rect{340, 250, 1060, 750}));
  // The size fits, yet the position changes: (1920 - 720) / 2 = 600 and (1040 - 500) / 2 = 270.
  EXPECT_EQ(RestoreDialogBounds(parent, 1, Rect{0, 0, 1920, 1040}), (Rect{600, 270, 1320, 770}));
  EXPECT_EQ(RestoreDialogBounds(parent, 2, Rect{0, 0, 1024, 768}), (Rect{20, 20, 1004, 748}));
}

TEST_F(RestoreDialogTest, ListsTheRunsAndASecondOpenRaisesTheOneDialog) {
  // The label holds markup, which must come through as plain text, and the byte FF, which is not
  // UTF-8 and must become U+FFFD.
  runs.push_back({"r4", "<b>x</b>\xff", "", "note\x01"});
  Window& win = Open(BaseOptions());
  win.ShowRestoreDialog();
  host.RunPosted();
  ASSERT_TRUE(win.restoreDlg);
  EXPECT_FALSE(host.inputEnabled);
  EXPECT_EQ(host.shown->spec.title, "Распаковка архива");
  EXPECT_EQ(host.shown->spec.layout, ComputeRestoreLayout(720, 500, 1));
  ASSERT_TRUE(host.RunUntil([&] { return !win.loadingRuns; }));
  Shown& s = *host.shown;
  EXPECT_EQ(runsTab, "/ws/A");
  EXPECT_EQ(s.rows,
            (std::vector<std::string>{"Line7_20261201.zip · 2026-12-01 10:00 · файлов 3, 0.1 МБ",
                                      "2026-11-30 09:00 · файлов 2", "Line7_20261129.zip", "<b>x</b>\xEF\xBF\xBD"}));
  EXPECT_EQ(s.row, 0);
  EXPECT_EQ(s.details,
            "Архив: Line7_20261201.zip\n2026-12-01 10:00 · файлов 3, 0.1 МБ\nПримечание: перед "
            "сдачей\nRun: r1");
  EXPECT_TRUE(s.restoreEnabled);
  EXPECT_EQ(s.statuses.back(), "Доступно архивов: 4");
  // A run without an archive name repeats its label on the first two lines.
  s.events->OnSelectionChanged(1);
  EXPECT_EQ(win.restoreDlg->selected, 1);
  EXPECT_EQ(s.details, "Архив: 2026-11-30 09:00 · файлов 2\n2026-11-30 09:00 · файлов 2\nRun: r2");
  // The view's way of saying that the selection is gone.
  s.events->OnSelectionChanged(-1);
  EXPECT_EQ(s.details, "");
  EXPECT_FALSE(s.restoreEnabled);
  // Selects row 1 again, so the check after the second opening would notice a reload, which
  // selects row 0.
  s.events->OnSelectionChanged(1);

  win.HandleCommand(static_cast<int>(Command::kRestore));
  host.RunPosted();
  EXPECT_EQ(host.creates, 1);
  // Once from Create and once from the second request.
  EXPECT_EQ(s.raises, 2);
  EXPECT_EQ(win.restoreDlg->selected, 1);

  // No restore is running, so the dialog closes within this call and no post needs to run.
  s.events->OnCancelOrClose();
  EXPECT_FALSE(win.restoreDlg);
  EXPECT_TRUE(s.destroyed);
  EXPECT_TRUE(host.inputEnabled);
}

TEST_F(RestoreDialogTest, WhatOpensNoDialog) {
  // setup changes the options and the host before the window exists; before changes the window
  // once it has started. Either may be null.
  struct Case {
    const char* name;
    std::function<void(Options&, RestoreHost&)> setup;
    std::function<void(Window&)> before;
    std::string status;
    bool error;
    int creates;
  };
  const std::vector<Case> cases = {
      {"no callbacks", [](Options& o, RestoreHost&) { o.OnRestore = nullptr; }, nullptr, "Распаковка не подключена",
       true, 0},
      {"archiving", nullptr, [](Window& win) { win.archiving = true; }, "Другая операция уже идёт", false, 0},
      {"window fails", [](Options&, RestoreHost& h) { h.failCreate = true; }, nullptr,
       "Не удалось открыть окно распаковки", true, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    host.creates = 0;
    host.failCreate = false;
    Options o = BaseOptions();
    if (c.setup) c.setup(o, host);
    Window& win = Open(o);
    if (c.before) c.before(win);
    win.ShowRestoreDialog();
    host.RunPosted();
    EXPECT_FALSE(win.restoreDlg);
    EXPECT_FALSE(win.loadingRuns);
    // A refused window still counts as one attempt; the other cases must return before asking the
    // host.
    EXPECT_EQ(host.creates, c.creates);
    EXPECT_EQ(win.lastAction, c.status);
    EXPECT_EQ(win.statusError, c.error);
    win.archiving = false;
    win.Finish();
    w.reset();
  }
}

// The list of a closed dialog is dropped, also when a newer dialog waits for its own.
TEST_F(RestoreDialogTest, ClosedBeforeTheListGivesDialogClosed) {
  Options o = BaseOptions();
  std::promise<void> release;
  // Shared, because two loaders wait on the same release.
  std::shared_future<void> released = release.get_future().share();
  std::atomic<int> loads{0};
  std::promise<void> firstEntered;
  o.OnArchiveRuns = [&](const Context&, const std::string&) -> Result<std::vector<ArchiveRunInfo>> {
    // Numbers the loaders in the order they enter, and the number becomes the RunID, so the final
    // check can tell whose list was shown.
    const int n = loads.fetch_add(1);
    if (n == 0) firstEntered.set_value();
    released.wait();
    return std::vector<ArchiveRunInfo>{{"r" + std::to_string(n), "run " + std::to_string(n), "", ""}};
  };
  Window& win = Open(o);
  win.ShowRestoreDialog();
  host.RunPosted();
  EXPECT_EQ(win.lastAction, "Загрузка списка архивов…");
  EXPECT_TRUE(win.QueryBusy());
  // Loading does not make the dialog busy, so it closes at once although its loader is still
  // blocked. That clears loadingRuns, without which the second opening would be refused.
  host.shown->events->OnCancelOrClose();
  EXPECT_EQ(win.lastAction, "Окно распаковки закрыто");
  EXPECT_FALSE(win.loadingRuns);
  EXPECT_TRUE(host.inputEnabled);

  // The second dialog must not open before the first loader has taken number 0; otherwise the two
  // could swap their run ids.
  firstEntered.get_future().wait();
  win.ShowRestoreDialog();
  host.RunPosted();
  ASSERT_TRUE(win.restoreDlg);
  Shown& second = *host.shown;
  // Frees both loaders together, so their posts may arrive in either order and the generation has
  // to tell them apart.
  release.set_value();
  // The first loader's result cannot end this wait: with another generation it leaves loadingRuns
  // alone.
  ASSERT_TRUE(host.RunUntil([&] { return !win.loadingRuns; }));
  ASSERT_EQ(second.rows.size(), 1u);
  // The second loader's run is "r1", whatever order the two ended in.
  EXPECT_EQ(win.restoreDlg->runs[0].RunID, "r1");
  EXPECT_EQ(second.statuses.back(), "Доступно архивов: 1");
  win.Finish();  // both loaders joined while what they wait on still exists
}

TEST_F(RestoreDialogTest, ACancelledPickerKeepsTheSelection) {
  Window& win = Open(BaseOptions());
  Shown& s = OpenLoaded();
  s.events->OnSelectionChanged(2);
  s.events->OnRestorePressed();
  EXPECT_EQ(host.pickTitle, "Куда распаковать архив");
  EXPECT_EQ(host.pickInitial, "");
  // No folder, which is how the picker reports that it was cancelled.
  std::exchange(host.pick, nullptr)(std::nullopt);
  EXPECT_FALSE(win.restoreDlg->busy);
  EXPECT_FALSE(win.restoring);
  EXPECT_EQ(win.restoreDlg->selected, 2);
  EXPECT_TRUE(s.restoreEnabled);
  EXPECT_EQ(Calls(), 0u);
}

TEST_F(RestoreDialogTest, ARestoreShowsClampedProgressAndItsSummary) {
  restore = [](const Context&, const RestoreProgressFunc& progress, bool) -> Result<std::string> {
    // Percentages outside 0 to 100 on purpose, one on each side.
    progress(RestoreProgress{"Распаковка: 1 из 2", -5});
    progress(RestoreProgress{"Распаковка: 2 из 2", 150});
    return std::string("Распаковано: файлов 2, 0.1 МБ");
  };
  Window& win = Open(BaseOptions());
  Shown& s = OpenLoaded();
  // Drops the 0 that Create set, so the list below covers the restore alone.
  s.progress.clear();
  StartRestore("/tmp/target");
  // These checks hold however far the task has got, because Finish, which undoes the state, runs
  // from a post on this thread.
  EXPECT_TRUE(win.restoring);
  EXPECT_TRUE(win.QueryBusy());
  EXPECT_FALSE(s.listEnabled);
  EXPECT_FALSE(s.restoreEnabled);
  EXPECT_EQ(s.closeText, "Отмена");
  EXPECT_EQ(s.details, "Архив: Line7_20261201.zip\nКуда: /tmp/target");
  ASSERT_TRUE(host.RunUntil([&] { return !win.restoring; }));
  // 0 from begin, -5 raised to 0, 150 lowered to 100, then 100 from Finish.
  EXPECT_EQ(s.progress, (std::vector<int>{0, 0, 100, 100}));
  // The last four entries are the start text, two progress lines and the summary.
  EXPECT_EQ(s.statuses[s.statuses.size() - 4], "Распаковка…");
  EXPECT_EQ(s.statuses[s.statuses.size() - 3], "Распаковка: 1 из 2");
  EXPECT_EQ(s.statuses.back(), "Распаковано: файлов 2, 0.1 МБ");
  EXPECT_EQ(win.lastAction, "Распаковано: файлов 2, 0.1 МБ");
  EXPECT_TRUE(s.listEnabled);
  EXPECT_TRUE(s.restoreEnabled);
  EXPECT_EQ(s.closeText, "Закрыть");
  ASSERT_EQ(Calls(), 1u);
  EXPECT_EQ(calls[0].tab, "/ws/A");
  EXPECT_EQ(calls[0].target, "/tmp/target");
  EXPECT_EQ(calls[0].runID, "r1");
  EXPECT_FALSE(calls[0].allowPartial);
  // closeAfter was not set, so the dialog stays open with the result.
  EXPECT_TRUE(win.restoreDlg);
}

// An open dialog follows a change of the window's language: its fixed texts, its details and
// the status made from its own texts; a service's progress line stays as it came, and the
// details of a restore under way name its target in the new language.
TEST_F(RestoreDialogTest, AnOpenDialogFollowsANewLanguage) {
  // Keeps the restore running, so the second half can change the language while the dialog is
  // busy.
  restore = untilCancelled;
  Window& win = Open(BaseOptions());
  Shown& s = OpenLoaded();
  for (const std::string lang : {"en", "zh-CN"}) {
    SCOPED_TRACE(lang);
    const NativeStrings& t = NativeStringsFor(lang);
    win.SetLanguage(lang);
    EXPECT_EQ(s.spec.title, t.DialogTitle);
    EXPECT_EQ(s.spec.prompt, t.DialogPrompt);
    EXPECT_EQ(s.spec.restoreText, t.DialogRestore);
    EXPECT_EQ(s.closeText, t.DialogClose);
    // Three runs are listed. The comparison needs a text that ends with its "%d", since whatever
    // followed would be missing from the expected string.
    EXPECT_EQ(s.statuses.back(), t.DialogAvailable.substr(0, t.DialogAvailable.find("%d")) + "3");
    EXPECT_TRUE(s.details.starts_with(t.DialogArchive + " Line7_20261201.zip\n")) << s.details;
    // Outside a restore Retranslate goes through updateDetails, which enables the button for the
    // selected run.
    EXPECT_TRUE(s.restoreEnabled);
  }
  win.SetLanguage("ru");
  StartRestore("/tmp/target");
  win.SetLanguage("en");
  EXPECT_EQ(s.closeText, "Cancel");
  EXPECT_EQ(s.statuses.back(), NativeStringsFor("en").DialogRestoring);
  EXPECT_EQ(s.details, NativeStringsFor("en").DialogArchive + " Line7_20261201.zip\n" +
                           NativeStringsFor("en").DialogTarget + ": /tmp/target");
  // While busy, the change of language must not take the updateDetails path, which would turn the
  // button on.
  EXPECT_FALSE(s.restoreEnabled);
  // Ends the blocked restore; the dialog then closes from Finish.
  s.events->OnCancelOrClose();
  ASSERT_TRUE(host.RunUntil([&] { return !win.restoreDlg; }));
}

TEST_F(RestoreDialogTest, EscapeDuringARestoreCancelsAndClosesAtTheTasksEnd) {
  restore = untilCancelled;
  Window& win = Open(BaseOptions());
  Shown& s = OpenLoaded();
  StartRestore("/tmp/target");
  s.events->OnCancelOrClose();
  EXPECT_EQ(s.statuses.back(), "Отмена распаковки…");
  // Still open: the request has only set closeAfter and cancelled the context.
  EXPECT_TRUE(win.restoreDlg);
  EXPECT_TRUE(win.restoreDlg->closeAfter);
  ASSERT_TRUE(host.RunUntil([&] { return !win.restoreDlg; }));
  EXPECT_TRUE(s.destroyed);
  EXPECT_FALSE(win.restoring);
  // Set by Finish just before it closes the dialog, and kept because closing replaces the loading
  // text alone.
  EXPECT_EQ(win.lastAction, "Распаковка: context canceled");
  EXPECT_TRUE(host.inputEnabled);
}

TEST_F(RestoreDialogTest, MissingPartsAskOnce) {
  for (bool yes : {false, true}) {
    SCOPED_TRACE(yes ? "yes" : "no");
    // Needs no lock: in the first round no task has started, and later the previous window has
    // already been finished.
    calls.clear();
    restore = [](const Context&, const RestoreProgressFunc&, bool partial) -> Result<std::string> {
      // Fails until partial restoring is allowed, so success is possible only through a yes and a
      // second call.
      if (!partial) return std::unexpected(kErrPartialRestore);
      return std::string("Распаковано частично: частей 2 из 3");
    };
    Window& win = Open(BaseOptions());
    Shown& s = OpenLoaded();
    StartRestore("/tmp/target");
    // The task is now held by its wait for an answer, and the restore goes no further until one is
    // given.
    ASSERT_TRUE(host.RunUntil([&] { return s.answer != nullptr; }));
    EXPECT_EQ(s.questions, (std::vector<std::string>{"В архиве не хватает частей.\nРаспаковать доступные части?"}));
    std::exchange(s.answer, nullptr)(yes);
    ASSERT_TRUE(host.RunUntil([&] { return !win.restoring; }));
    EXPECT_EQ(s.questions.size(), 1u);
    if (yes) {
      ASSERT_EQ(Calls(), 2u);
      EXPECT_TRUE(calls[1].allowPartial);
      EXPECT_EQ(s.statuses.back(), "Распаковано частично: частей 2 из 3");
      EXPECT_EQ(s.progress.back(), 100);
    } else {
      EXPECT_EQ(Calls(), 1u);
      // After a no, the first call's error remains the outcome, behind the dialog's error prefix.
      EXPECT_EQ(s.statuses.back(), "Распаковка: restore: missing parts");
      EXPECT_EQ(s.progress.back(), 0);
    }
    win.Finish();
    w.reset();
  }
}

// The window closes during a restore: the dialog is not updated, the window closes once
// the task has ended, and the state is saved once.
TEST_F(RestoreDialogTest, TheWindowClosingDuringARestoreEndsCleanly) {
  restore = untilCancelled;
  Window& win = Open(BaseOptions());
  Shown& s = OpenLoaded();
  StartRestore("/tmp/target");
  win.OnCloseRequest();
  EXPECT_TRUE(win.closing);
  EXPECT_TRUE(host.hidden);
  ASSERT_TRUE(host.RunUntil([&] { return host.destroyed; }));
  // The start text is still the last one: Finish saw the window closing and returned before
  // updating the view.
  EXPECT_EQ(s.statuses.back(), "Распаковка…");
  EXPECT_TRUE(s.destroyed);
  EXPECT_FALSE(win.restoreDlg);
  EXPECT_EQ(closes, 1);
  win.Finish();
  // The earlier close already delivered the state, so Finish must not call OnClose again.
  EXPECT_EQ(closes, 1);
}

TEST_F(RestoreDialogTest, TheWindowClosingDuringTheQuestionEndsCleanly) {
  restore = [](const Context&, const RestoreProgressFunc&, bool) -> Result<std::string> {
    return std::unexpected(kErrPartialRestore);
  };
  Window& win = Open(BaseOptions());
  Shown& s = OpenLoaded();
  StartRestore("/tmp/target");
  // From here the restore depends on an answer that the test withholds, so the cancellation must
  // be what releases it.
  ASSERT_TRUE(host.RunUntil([&] { return s.answer != nullptr; }));
  win.OnCloseRequest();
  ASSERT_TRUE(host.RunUntil([&] { return host.destroyed; }));
  EXPECT_TRUE(s.destroyed);
  // An answer that comes after its dialog has gone reaches nothing.
  std::exchange(s.answer, nullptr)(true);
  win.Finish();
  // Runs whatever was still posted, so a leftover that reached for the closed dialog would show up
  // here.
  host.RunPosted();
  // The late yes must not have started the second, partial call.
  EXPECT_EQ(Calls(), 1u);
  EXPECT_EQ(closes, 1);
}

}  // namespace
}  // namespace zandoric::shellwindow
