/*
 * Tests how RunBound takes and releases its marks, how CallMethod words its refusals, and which
 * marks and timeouts the bridge's rows carry. BoundFrameTest opens a shell over a temporary data
 * folder and installs a keep-awake that counts, but leaves startup to Start(), so a test can also
 * make calls before it. The method table, the keep-awake and the default logger belong to the
 * process and not to a shell. Tests that call bridge methods by name therefore register the rows
 * first, and whoever replaces a global puts it back.
 */
#include "cmd/zandoric-ui/bridge/frame.h"

#include <gtest/gtest.h>

#include <atomic>
#include <latch>
#include <map>
#include <stdexcept>
#include <thread>

#include "base/json.h"
#include "base/log.h"
#include "cmd/zandoric-ui/shell/fakes_test.h"
#include "cmd/zandoric-ui/shell/settings.h"
#include "fsops/restore.h"
#include "testing/testutil.h"

namespace zandoric::ui::bridge {
namespace {

using namespace std::chrono_literals;
using testutil::ReadFile;
using testutil::TempDir;

// Counts the marks held and notes what was still held when each was released.
class CountingAwake : public KeepAwake {
 public:
  // Takes the fixture's pointer by reference and reads it only at a release, so the fixture has to
  // outlive this object.
  explicit CountingAwake(Shell*& ui) : ui_(ui) {}
  // The release captures this, so the object must live until the release has run. It reads busyOps
  // before lowering the count, which records whether the busy mark was still up at that moment.
  CancelFunc Acquire(std::string_view) override {
    held.fetch_add(1);
    return [this] {
      busy_at_release = ui_->busyOps();
      held.fetch_sub(1);
    };
  }
  std::atomic<int> held{0};
  // Stays -1 until a release has run, which no real count of operations can equal.
  int busy_at_release = -1;

 private:
  Shell*& ui_;
};

class BoundFrameTest : public ::testing::Test {
 protected:
  // Opens the shell without starting it: until Start() runs there is no host, and methods marked
  // kMarkShell are refused.
  void SetUp() override {
    auto u = Shell::Open(Context::Background(), {dir.path() / "data" / "zandoric.db", "m-1", "dev"});
    ASSERT_TRUE(u) << u.error().Text();
    ui = std::move(*u);
    raw = ui.get();
    // raw is set before this line because the counter looks through it at each release.
    awake = std::make_shared<CountingAwake>(raw);
    SetKeepAwake(awake);
  }
  void TearDown() override {
    // Clears the global before the fixture goes; otherwise it would keep a counter whose ui_
    // refers to a destroyed member.
    SetKeepAwake(nullptr);
    ASSERT_TRUE(ui->Close());
  }
  void Start() { ui->startup(Context::Background(), &host, &windows); }

  TempDir dir;
  FakeHost host;
  FakeWindows windows;
  std::unique_ptr<Shell> ui;
  Shell* raw = nullptr;
  std::shared_ptr<CountingAwake> awake;
};

// The ways a bound body can end: a value, an error, a deadline that runs out, a cancellation or an
// exception.
enum class Outcome { kSuccess, kError, kDeadline, kCancel, kThrow };

// Runs 7 mark sets against 5 outcomes, 35 calls in all. Inside the body the counters must show
// exactly the marks asked for, and after the call they must be back at zero however the body
// ended.
TEST_F(BoundFrameTest, EveryWayOutReleasesEveryMark) {
  Start();
  const unsigned markSets[] = {0,
                               kMarkBusy,
                               kMarkCancelable,
                               kMarkAwake,
                               kMarkBusy | kMarkAwake,
                               kMarkCancelable | kMarkAwake,
                               kMarkTimed | kMarkBusy};
  const Outcome outcomes[] = {Outcome::kSuccess, Outcome::kError, Outcome::kDeadline, Outcome::kCancel,
                              Outcome::kThrow};
  for (unsigned marks : markSets) {
    for (Outcome o : outcomes) {
      SCOPED_TRACE(::testing::Message() << "marks " << marks << " outcome " << int(o));
      // Reset for each run, so that a value left by the run before cannot satisfy the order check
      // below.
      awake->busy_at_release = -1;
      // Only the deadline case gets a short limit. The other cases have 30 s, so a slow machine
      // does not turn them into deadlines.
      const auto timeout = o == Outcome::kDeadline ? 10ms : std::chrono::milliseconds(30s);
      bool ran = false;
      auto r = RunBound(*ui, "Synthetic", marks, timeout, [&](Call& c) -> Result<Json> {
        ran = true;
        // A cancelable call counts as busy too: kMarkCancelable alone gives busyOps 1 and
        // cancelableOps 1, while kMarkBusy alone gives 1 and 0.
        const bool busy = marks & (kMarkBusy | kMarkCancelable);
        EXPECT_EQ(ui->busyOps(), busy ? 1 : 0);
        EXPECT_EQ(ui->cancelableOps(), (marks & kMarkCancelable) ? 1u : 0u);
        EXPECT_EQ(awake->held.load(), (marks & kMarkAwake) ? 1 : 0);
        EXPECT_EQ(c.core, ui->core());
        switch (o) {
          case Outcome::kSuccess: return Json("готово");
          case Outcome::kError: return std::unexpected(Error("служба: отказ"));
          // Wait blocks until the context ends, so Err holds the deadline error by the time it is
          // dereferenced.
          case Outcome::kDeadline: c.ctx.Wait(); return std::unexpected(*c.ctx.Err());
          case Outcome::kCancel:
            // With the cancelable mark the shell can reach this call's context, and the cancel has
            // taken effect when cancelActiveOperation returns, since Err is read at once. Without
            // the mark the shell has nothing to cancel, so the body returns kErrCanceled itself.
            // Both paths must give the same text.
            if (marks & kMarkCancelable) {
              ui->cancelActiveOperation();
              return std::unexpected(*c.ctx.Err());
            }
            return std::unexpected(kErrCanceled);
          // RunBound has to turn the exception into an error that carries its what() text; it must
          // not escape to the caller.
          case Outcome::kThrow: throw std::runtime_error("view failed");
        }
        return Json();
      });
      // Guards the expectations inside the body: if RunBound refused the call, they would be
      // skipped without a sound.
      EXPECT_TRUE(ran);
      EXPECT_EQ(ui->busyOps(), 0);
      EXPECT_EQ(ui->cancelableOps(), 0u);
      EXPECT_EQ(awake->held.load(), 0);
      // The keep-awake mark goes before the busy mark.
      if ((marks & kMarkAwake) && (marks & (kMarkBusy | kMarkCancelable))) {
        // A value of 1 means the busy mark was still held when the keep-awake was released; 0
        // would mean the reverse order, and -1 that no release ran.
        EXPECT_EQ(awake->busy_at_release, 1);
      }
      switch (o) {
        case Outcome::kSuccess:
          ASSERT_TRUE(r);
          EXPECT_EQ(r->TakeDocument(), Json("готово"));
          break;
        case Outcome::kError:
          ASSERT_FALSE(r);
          EXPECT_EQ(r.error().Text(), "служба: отказ");
          break;
        case Outcome::kDeadline:
          ASSERT_FALSE(r);
          EXPECT_TRUE(IsError(r.error(), kErrDeadlineExceeded)) << r.error().Text();
          break;
        case Outcome::kCancel:
          ASSERT_FALSE(r);
          EXPECT_EQ(r.error().Text(), "context canceled");
          break;
        case Outcome::kThrow:
          ASSERT_FALSE(r);
          EXPECT_EQ(r.error().Text(), "view failed");
          break;
      }
    }
  }
}

TEST_F(BoundFrameTest, ShellMethodsWaitForStartUp) {
  RegisterBridgeMethods();
  int ran = 0;
  // The refusal comes from the kMarkShell mark inside RunBound, before the body, which is why ran
  // stays 0.
  auto r = RunBound(*ui, "PickFolder", kMarkShell, kNoTimeout, [&](Call&) -> Result<Json> {
    ++ran;
    return Json("");
  });
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Text(), "UI ещё не готова");
  EXPECT_EQ(ran, 0);
  // The same refusal by way of the table: PickFolder and CopyText carry kMarkShell in their rows,
  // and the error text arrives in the envelope.
  EXPECT_EQ(CallMethod(*ui, "PickFolder", nlohmann::json::array({"/"})),
            (Json{{"ok", false}, {"error", "UI ещё не готова"}}));
  EXPECT_EQ(CallMethod(*ui, "CopyText", nlohmann::json::array({"x"})),
            (Json{{"ok", false}, {"error", "UI ещё не готова"}}));
  EXPECT_TRUE(host.dialogs.empty());
  // Methods without the mark work before start-up.
  EXPECT_EQ(CallMethod(*ui, "ListProjects", nlohmann::json::array()), (Json{{"ok", true}, {"value", Json::array()}}));
  Start();
  EXPECT_EQ(CallMethod(*ui, "CopyText", nlohmann::json::array({"текст"}))["ok"], true);
  EXPECT_EQ(host.clipboard, "текст");
}

TEST_F(BoundFrameTest, BeforeStartUpOnlyTheShellMethodsAreRefused) {
  RegisterBridgeMethods();
  using nlohmann::json;
  // The first five methods have kMarkShell in their rows and get the start-up error. The last
  // three lack it, so their answers come from further inside.
  struct Case {
    const char* method;
    json args;
    Json want;
  } cases[] = {
      {"ArchiveProject", json::array({{{"ref", "p"}}}), Json{{"ok", false}, {"error", "UI ещё не готова"}}},
      {"PreviewArchiveExclusions", json::array({{{"ref", "p"}}}), Json{{"ok", false}, {"error", "UI ещё не готова"}}},
      {"PickRestoreFolder", json::array(), Json{{"ok", false}, {"error", "UI ещё не готова"}}},
      {"ExportTrashTemplates", json::array({"p"}), Json{{"ok", false}, {"error", "UI ещё не готова"}}},
      {"ImportTrashTemplates", json::array({"p"}), Json{{"ok", false}, {"error", "UI ещё не готова"}}},
      // These run: the service or the method itself answers.
      {"RestoreArchiveRun", json::array({"r-1", "/tmp", {{"partial", false}}}),
       Json{{"ok", false}, {"error", "запуск архивации \"r-1\" не найден"}}},
      {"EjectStorage", json::array({"  "}), Json{{"ok", false}, {"error", "не задан путь хранилища"}}},
      {"ValidateTrashMasks", json::array({json::array({"*.tmp"}), json::array()}),
       Json{{"ok", true}, {"value", nullptr}}},
  };
  for (const auto& c : cases) EXPECT_EQ(CallMethod(*ui, c.method, c.args), c.want) << c.method;
  // Neither the refusals nor the calls that ran may touch the host, and the counters are back at
  // zero although RestoreArchiveRun held a cancelable mark.
  EXPECT_TRUE(host.dialogs.empty());
  EXPECT_TRUE(host.events.empty());
  EXPECT_EQ(ui->busyOps(), 0);
  EXPECT_EQ(ui->cancelableOps(), 0u);
}

TEST_F(BoundFrameTest, TimingLineOnlyWithDebug) {
  auto file = Logger::OpenFile(dir.path() / "t.log");
  ASSERT_TRUE(file);
  const Logger before = DefaultLogger();
  // The file logger follows the shared level variable, so applyDebugLogs can switch the debug
  // lines on and off while it is installed.
  SetDefaultLogger(file->WithLevelVar(LogLevelVar()));
  auto body = [](Call&) -> Result<Json> { return Json(); };
  ASSERT_TRUE(RunBound(*ui, "Quiet", kMarkTimed, 30s, body));
  applyDebugLogs(true);
  ASSERT_TRUE(RunBound(*ui, "Loud", kMarkTimed, 30s, body));
  // Runs with debug on but without kMarkTimed, so its absence from the log shows that the mark is
  // needed as well as the level.
  ASSERT_TRUE(RunBound(*ui, "Untimed", 0, 30s, body));
  // Level and logger are global, so both are put back before the file closes; later tests would
  // otherwise log to a closed file.
  applyDebugLogs(false);
  SetDefaultLogger(before);
  ASSERT_TRUE(file->Close());
  const std::string log = ReadFile(dir.path() / "t.log");
  EXPECT_EQ(log.find("Quiet"), std::string::npos) << log;
  EXPECT_EQ(log.find("Untimed"), std::string::npos) << log;
  EXPECT_NE(log.find("msg=\"ui timing\" op=Loud duration_ms="), std::string::npos) << log;
}

TEST_F(BoundFrameTest, MissingPartCodeOnlyForTheSentinel) {
  // The first row carries the sentinel inside a wrapped error, the second only similar words. The
  // envelope's code must come from the error chain and not from the text. Added rows stay in the
  // table for the rest of the process.
  AddMethods({{"TestMissingPart",
               [](Shell&, const nlohmann::json&) -> Result<Json> {
                 return std::unexpected(Wrap("restore: ", Error("часть 2 не найдена", {fsops::kErrMissingPart})));
               }},
              {"TestPartWord", [](Shell&, const nlohmann::json&) -> Result<Json> {
                 return std::unexpected(Error("restore: пропущена часть 2"));
               }}});
  Json a = CallMethod(*ui, "TestMissingPart", nlohmann::json::array());
  EXPECT_EQ(a["ok"], false);
  EXPECT_EQ(a["code"], "missing_part");
  Json b = CallMethod(*ui, "TestPartWord", nlohmann::json::array());
  // Comparing the whole envelope also proves that there is no code key.
  EXPECT_EQ(b, (Json{{"ok", false}, {"error", "restore: пропущена часть 2"}}));
}

TEST_F(BoundFrameTest, ArgumentsThatDoNotDecodeCallNothing) {
  RegisterBridgeMethods();
  // The count before the bad calls, compared again at the end to show that AddBinder added
  // nothing.
  const size_t binders = CallMethod(*ui, "Binders", nlohmann::json::array())["value"].size();
  struct Case {
    const char* method;
    nlohmann::json args;
    const char* error;
  };
  // Positions in the messages count from 1 and leave out the Call parameter: AddBinder binds one
  // text, so three arguments read as 1 expected, 3 received. A list is checked element by element,
  // a fraction such as 1.5 is not an integer, and a wrong object field is named by its key.
  const Case cases[] = {
      {"AddBinder", nlohmann::json::array({"a", "b", "c"}),
       "неверные аргументы AddBinder: ожидается аргументов: 1, получено: 3"},
      {"RenameBinder", nlohmann::json::array({"id", 5}),
       "неверные аргументы RenameBinder: аргумент 2: ожидается текст"},
      {"ReorderPinboards", nlohmann::json::array({"g1"}),
       "неверные аргументы ReorderPinboards: аргумент 1: ожидается список текстов"},
      {"ReorderPinboards", nlohmann::json::array({nlohmann::json::array({"g1", 2})}),
       "неверные аргументы ReorderPinboards: аргумент 1: ожидается список текстов"},
      {"SetArchiveOptions", nlohmann::json::array({"p", "normal", "x"}),
       "неверные аргументы SetArchiveOptions: аргумент 3: ожидается целое число"},
      {"MoveBinder", nlohmann::json::array({"b", 1.5}),
       "неверные аргументы MoveBinder: аргумент 2: ожидается целое число"},
      {"NoSuchMethod", nlohmann::json::array(), "неизвестный метод \"NoSuchMethod\""},
      {"SendSelectedCopies", nlohmann::json::array({"p", "r-1"}),
       "неверные аргументы SendSelectedCopies: аргумент 2: ожидается список текстов"},
      {"SetHubRetention", nlohmann::json::array({"p", {{"keep", "2"}}}),
       "неверные аргументы SetHubRetention: поле keep: ожидается целое число"},
      {"ArchivePresence", nlohmann::json::array({"p", nlohmann::json::array()}),
       "неверные аргументы ArchivePresence: аргумент 2: ожидается объект"},
      {"PreviewTrash", nlohmann::json::array({"p", nlohmann::json::array(), nlohmann::json::array()}),
       "неверные аргументы PreviewTrash: ожидается аргументов: 4, получено: 3"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.method);
    EXPECT_EQ(CallMethod(*ui, c.method, c.args), (Json{{"ok", false}, {"error", c.error}}));
  }
  // Nothing was stored by the refused calls.
  EXPECT_EQ(CallMethod(*ui, "Binders", nlohmann::json::array())["value"].size(), binders);
  EXPECT_EQ(ui->busyOps(), 0);
}

}  // namespace
}  // namespace zandoric::ui::bridge

namespace zandoric::ui::bridge {
namespace {

// Two long calls sit waiting while 16 threads call list methods. The lists must finish although
// the long calls are still held, and one cancel must then end both.
TEST_F(BoundFrameTest, TheClosePathCancelsBothLongCallsWhileListsRun) {
  RegisterBridgeMethods();
  Start();
  // Each long body counts down once it is running, so after the wait both marks are surely held.
  std::latch started(2);
  std::vector<std::thread> longs;
  std::vector<std::string> errors(2);
  for (int i = 0; i < 2; ++i) {
    longs.emplace_back([&, i] {
      // The names are only labels here: the body is the lambda, and neither an archive nor a
      // restore takes place.
      auto r = RunBound(*ui, i ? "RestoreArchiveRun" : "ArchiveProject", kMarkCancelable, kLongClass,
                        [&](Call& c) -> Result<Json> {
                          started.count_down();
                          c.ctx.Wait();
                          return std::unexpected(*c.ctx.Err());
                        });
      // Each thread writes its own element of a vector sized beforehand, so no lock is needed; the
      // joins below come before the read.
      errors[i] = r ? "" : r.error().Text();
    });
  }
  std::vector<std::thread> lists;
  std::atomic<int> ok{0};
  for (int i = 0; i < 16; ++i) {
    lists.emplace_back([&, i] {
      for (int k = 0; k < 5; ++k)
        ok += CallMethod(*ui, i % 2 ? "Binders" : "ListProjects", nlohmann::json::array())["ok"] == true;
    });
  }
  // Without this wait the count could be below 2, and a cancel could come before a call has its
  // mark, leaving that call to wait for its deadline.
  started.wait();
  EXPECT_EQ(ui->cancelableOps(), 2u);
  for (auto& t : lists) t.join();
  // 16 threads with 5 calls each make 80 successes.
  EXPECT_EQ(ok.load(), 80);
  ui->cancelActiveOperation();
  for (auto& t : longs) t.join();
  // This text, and not the deadline error, shows that the cancel ended both calls.
  EXPECT_EQ(errors, (std::vector<std::string>{"context canceled", "context canceled"}));
  EXPECT_EQ(ui->busyOps(), 0);
  EXPECT_EQ(ui->cancelableOps(), 0u);
}

}  // namespace
}  // namespace zandoric::ui::bridge

namespace zandoric::ui::bridge {
namespace {

TEST(BridgeTableTest, RowsCarryTheirMarksAndJoinTheShellTable) {
  RegisterBridgeMethods();
  std::map<std::string, const BoundMethod*> rows;
  // emplace refuses a name it already has, so a row bound twice fails here under its name.
  for (const auto& m : BridgeMethods()) EXPECT_TRUE(rows.emplace(m.name, &m).second) << m.name;
  // The full number of bridge rows; adding or removing a row means changing it.
  EXPECT_EQ(rows.size(), 101u);
  for (const auto& [name, m] : rows) EXPECT_TRUE(Methods().contains(name)) << name;
  // The shell's own rows are still there.
  EXPECT_TRUE(Methods().contains("AppVersion"));
  // The marks and limits that callers depend on, with 0s standing for kNoTimeout. A row left out
  // of this list is checked only by the count and by its presence in the shell's table.
  struct Want {
    const char* name;
    unsigned marks;
    std::chrono::milliseconds timeout;
  } want[] = {
      {"ListProjects", kMarkTimed, 30s},
      {"Pinboards", kMarkTimed, 30s},
      {"OpenProject", kMarkTimed, 30s},
      {"AddBinder", 0, 30s},
      {"PickFolder", kMarkShell, 0s},
      {"CopyText", kMarkShell, 0s},
      {"RebindProjectFolder", kMarkShell, 30s},
      {"ScanOrphans", kMarkBusy, 120s},
      {"CleanupOrphans", kMarkBusy, 120s},
      {"DeleteArchiveRecord", 0, 30s},
      {"ArchiveProject", kMarkCancelable | kMarkShell, 1800s},
      {"PreviewArchiveExclusions", kMarkCancelable | kMarkShell, 1800s},
      {"EnsureProjectArchiveFolder", 0, 30s},
      {"ArchiveManifest", 0, 30s},
      {"PreviewParts", kMarkBusy, 1800s},
      {"ArchiveFolder", kMarkBusy | kMarkTimed, 300s},
      {"ImportArchives", kMarkBusy, 300s},
      {"RestoreArchiveRun", kMarkCancelable, 1800s},
      {"PickRestoreFolder", kMarkShell, 0s},
      {"CheckArchiveTarget", 0, 300s},
      {"Archives", kMarkTimed, 30s},
      {"Storages", kMarkTimed, 30s},
      {"AddStorage", 0, 30s},
      {"SetStorageFlags", 0, 30s},
      {"RemoveStorage", 0, 30s},
      {"CompareStorageArchives", 0, 1800s},
      {"EnqueueStorageArchives", 0, 1800s},
      {"PendingReceives", 0, 1800s},
      {"ProcessStorageReceives", 0, 1800s},
      {"ProcessStorageReceivesWithProgress", 0, 1800s},
      {"RetryStorageReceives", 0, 1800s},
      {"CancelStorageReceives", 0, 1800s},
      {"ClearFinishedStorageReceives", 0, 1800s},
      {"PullStorageArchives", 0, 1800s},
      {"CheckStorages", 0, 1800s},
      {"SyncAll", kMarkBusy | kMarkAwake, 1800s},
      {"SetHub", 0, 30s},
      {"SetHubRetention", 0, 30s},
      {"InspectHubInbox", 0, 1800s},
      {"CleanupHubInbox", 0, 1800s},
      {"PublishHub", kMarkBusy, 1800s},
      {"ReadHub", kMarkBusy, 1800s},
      {"StageHub", kMarkBusy, 1800s},
      {"PullHub", kMarkBusy, 1800s},
      {"ArchivePresence", 0, 1800s},
      {"Copies", 0, 30s},
      {"RetryCopy", 0, 1800s},
      {"PendingCopies", 0, 30s},
      {"Delivery", kMarkTimed, 30s},
      {"SyncPendingCopies", kMarkBusy | kMarkAwake, 1800s},
      {"SendSelectedCopies", kMarkBusy | kMarkAwake, 1800s},
      {"CancelPendingCopies", 0, 30s},
      {"TrashTemplates", 0, 30s},
      {"SaveTrashTemplate", 0, 30s},
      {"DeleteTrashTemplate", 0, 30s},
      {"ExportTrashTemplates", kMarkShell, 0s},
      {"ImportTrashTemplates", kMarkShell, 0s},
      {"TrashRules", 0, 30s},
      {"SaveTrashRule", 0, 30s},
      {"DeleteTrashRule", 0, 30s},
      {"ValidateTrashMasks", 0, 0s},
      {"ProjectPolicy", 0, 30s},
      {"SetProjectPolicy", 0, 30s},
      {"PendingTrash", 0, 30s},
      {"RetryTrash", 0, 1800s},
      {"KeepTrash", 0, 30s},
      {"RestoreTrash", 0, 1800s},
      {"PreviewTrash", 0, 300s},
      {"EjectStorage", 0, 0s},
  };
  for (const auto& w : want) {
    // Has to stop the test, because operator[] on a missing name would insert a null pointer that
    // the next lines dereference.
    ASSERT_TRUE(rows.contains(w.name)) << w.name;
    EXPECT_EQ(rows[w.name]->marks, w.marks) << w.name;
    EXPECT_EQ(rows[w.name]->timeout, w.timeout) << w.name;
  }
}

}  // namespace
}  // namespace zandoric::ui::bridge
