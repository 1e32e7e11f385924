/*
 * Tests creating backups end to end: each makes real zips in a temporary folder through the
 * fixture's app and then checks names, contents, trimming and leftovers. A fixed clock makes the
 * time stamps in names predictable, while rename and step hooks let a test act in the middle of a
 * backup. Limits, kills and competing writers need a second process, so the DISABLED_ tests serve
 * as child programs that parent tests start by name and steer through ZANDORIC_BACKUP_*
 * environment variables. Hooks and clock are set through free functions rather than on the app, so
 * they must be cleared before the next test.
 */
#include "app/backup.h"

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <future>
#include <set>
#include <thread>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "app/internal/backup.h"
#include "app/testutil/app_fixture.h"
#include "base/json.h"
#include "fsops/bundle.h"
#include "journal/journal.h"
#include "platform/fs.h"

namespace zandoric::app {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::StartsWith;
using testlib::AppTest;

// An unset variable reads as an empty string, so a child test needs one empty() check to see that
// no parent started it.
std::string EnvOr(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

// Sorted, because directory_iterator gives no defined order. Folders and dot names are listed too,
// so a leftover temporary entry shows up in a comparison. A missing folder gives an empty list.
std::vector<std::string> Names(const fs::path& dir) {
  std::vector<std::string> out;
  if (!fs::exists(dir)) return out;
  for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename());
  std::sort(out.begin(), out.end());
  return out;
}

// Failures come back as text instead of stopping the test, so a failed comparison prints the
// reason. A missing entry reads as "absent", which tests compare with directly.
std::string Entry(const fs::path& zip, std::string_view name) {
  auto r = fsops::BundleReader::Open(zip);
  if (!r) return "open: " + r.error().Text();
  auto i = r->Find(name);
  if (!i) return "absent";
  auto data = r->Read(*i, int64_t{1} << 30);
  return data ? *data : "read: " + data.error().Text();
}

// 2026-03-04 05:06:07 local time plus offset seconds.
Time LocalTime(int offset = 0) {
  Time::Civil c{2026, 3, 4, 5, 6, 7, 0};
  // The civil time is first read as if it were UTC, then the zone's offset at that moment is taken
  // off. In a zone three hours ahead, off is 10800 and 05:06:07 UTC becomes 02:06:07 UTC, which is
  // 05:06:07 on the local clock. File names carry local time, so this keeps the expected names the
  // same in other zones.
  Time utc = Time::FromCivilUTC(c);
  int off = 0;
  (void)utc.Local(&off);
  // The quarter second never shows in file names; the manifest test uses it to check how fractions
  // are printed.
  return Time::FromUnix(utc.UnixSec() - off + offset, 250000000);
}

class BackupTest : public AppTest {
 protected:
  void TearDown() override {
    // Cleared here as well as in the tests, since a failed ASSERT leaves the test body early. The
    // step hook is not covered: a test that sets it must clear it itself.
    SetBackupClockForTest(nullptr);
    platform::SetRenameHookForTest(nullptr);
    AppTest::TearDown();
  }
  void FixClock(Time t) {
    // The time is captured by value, so the clock outlives this call and stands still until the
    // next FixClock.
    SetBackupClockForTest([t] { return t; });
  }
  fs::path dir() const { return tmp / "backups"; }
};

// The first backup of a second has no number and the next one starts at _2. With the default limit
// of ten, twelve backups lose the plain name and _2, leaving _3 to _12.
TEST_F(BackupTest, NamesInOneSecondAndTrimmingByStampThenNumber) {
  FixClock(LocalTime());
  std::vector<std::string> paths;
  for (int i = 0; i < 12; ++i) {
    auto r = app.Maintenance().CreateBackup(ctx, dir().string());
    ASSERT_TRUE(r) << r.error().Text();
    paths.push_back(fs::path(r->path).filename());
  }
  EXPECT_EQ(paths[0], "Zandoric_backup_20260304_050607.zip");
  EXPECT_EQ(paths[1], "Zandoric_backup_20260304_050607_2.zip");
  EXPECT_EQ(paths[2], "Zandoric_backup_20260304_050607_3.zip");
  EXPECT_EQ(paths[11], "Zandoric_backup_20260304_050607_12.zip");
  // Twelve in one second: the two lowest numbers are the oldest ("_10" is newer than "_9").
  std::vector<std::string> want;
  for (int n = 3; n <= 12; ++n) want.push_back(fmt::format("Zandoric_backup_20260304_050607_{}.zip", n));
  // Sorted as text to match Names, where "_10" comes before "_3"; trimming itself must go by the
  // number.
  std::sort(want.begin(), want.end());
  EXPECT_EQ(Names(dir()), want);
}

TEST_F(BackupTest, EleventhTrimsTheOldestAndLeavesOtherNamesAlone) {
  fs::create_directories(dir());
  testutil::WriteFile(dir() / "Zandoric_auto_backup_20200101_000000.zip", "auto");
  testutil::WriteFile(dir() / "Zandoric_backup_notes.zip", "not one of ours");
  // Its 1999 stamp would make this the first file to be trimmed if the extension were matched
  // without regard to case.
  testutil::WriteFile(dir() / "Zandoric_backup_19990101_000000.ZIP", "other case");
  for (int i = 0; i < 11; ++i) {
    FixClock(LocalTime(i));
    auto r = app.Maintenance().CreateBackup(ctx, dir().string());
    ASSERT_TRUE(r) << r.error().Text();
  }
  auto names = Names(dir());
  // Ten kept backups plus the three files that trimming must not count or remove.
  EXPECT_EQ(names.size(), 13u);
  EXPECT_FALSE(fs::exists(dir() / "Zandoric_backup_20260304_050607.zip"));
  EXPECT_TRUE(fs::exists(dir() / "Zandoric_backup_20260304_050608.zip"));
  EXPECT_TRUE(fs::exists(dir() / "Zandoric_auto_backup_20200101_000000.zip"));
  EXPECT_TRUE(fs::exists(dir() / "Zandoric_backup_notes.zip"));
  EXPECT_TRUE(fs::exists(dir() / "Zandoric_backup_19990101_000000.ZIP"));

  // Keep 0 trims nothing.
  FixClock(LocalTime(100));
  ASSERT_TRUE(app.Maintenance().CreateBackupWith(ctx, dir().string(), BackupOptions{"", 0, {}}));
  // The 13 from before plus the new one, although ten backups were already there.
  EXPECT_EQ(Names(dir()).size(), 14u);
}

// A prefix is trimmed, characters such as ":", "/" and "*" become "_", and a joining "_" is added
// unless the prefix already ends in one. A blank prefix falls back to the default name.
TEST_F(BackupTest, PrefixForms) {
  FixClock(LocalTime());
  struct Case {
    std::string prefix, want;
  } cases[] = {
      {"  my:pre ", "my_pre_20260304_050607.zip"},
      {"done_", "done_20260304_050607.zip"},
      {"   ", "Zandoric_backup_20260304_050607.zip"},
      {"a/b*c", "a_b_c_20260304_050607.zip"},
  };
  for (const Case& c : cases) {
    auto r = app.Maintenance().CreateBackupWith(ctx, dir().string(), BackupOptions{c.prefix, 1, {}});
    ASSERT_TRUE(r) << r.error().Text();
    EXPECT_EQ(fs::path(r->path).filename(), c.want);
  }
}

TEST_F(BackupTest, ANameTakenBeforeTheCommitSurvives) {
  FixClock(LocalTime());
  fs::create_directories(dir());
  const fs::path first = dir() / "Zandoric_backup_20260304_050607.zip";
  int calls = 0;
  // The hook runs just before the rename and is given the target path. Writing a file there on the
  // first call imitates another program taking the name after it was found free. The backup must
  // then move on to _2 instead of replacing that file; the second call changes nothing.
  platform::SetRenameHookForTest([&](const fs::path&, const fs::path& to) {
    if (calls++ == 0) testutil::WriteFile(to, "another backup");
    return 0;
  });
  auto r = app.Maintenance().CreateBackup(ctx, dir().string());
  platform::SetRenameHookForTest(nullptr);
  ASSERT_TRUE(r) << r.error().Text();
  EXPECT_EQ(fs::path(r->path).filename(), "Zandoric_backup_20260304_050607_2.zip");
  EXPECT_EQ(testutil::ReadFile(first), "another backup");
  EXPECT_EQ(Names(dir()).size(), 2u);
}

TEST_F(BackupTest, ANameThatCannotBeTestedFailsAtOnce) {
  // Every candidate's test fails with "name too long": the search must not go on for ever.
  auto r = app.Maintenance().CreateBackupWith(ctx, dir().string(), BackupOptions{std::string(300, 'p'), 1, {}});
  ASSERT_FALSE(r);
  EXPECT_THAT(r.error().Text(), StartsWith("backup: "));
  EXPECT_THAT(r.error().Text(), HasSubstr("File name too long"));
  EXPECT_THAT(Names(dir()), IsEmpty());

  // A folder of spaces counts as no folder and is refused with its own message.
  auto blank = app.Maintenance().CreateBackup(ctx, "  ");
  ASSERT_FALSE(blank);
  EXPECT_EQ(blank.error().Text(), "backup: не указана папка");
}

TEST_F(BackupTest, ConfigurationFiles) {
  FixClock(LocalTime());
  testutil::WriteFile(tmp / "cfg" / "ui.json", "{\"ui\":true}");
  testutil::WriteFile(tmp / "cfg2" / "ui.json", "second");
  fs::create_directories(tmp / "cfg" / "folder");
  // Each pair is an entry name and a source path. The missing first source is skipped without
  // using up the name, so the second pair, once its name is trimmed, supplies ui.json. The later
  // duplicate is ignored, as are the missing worker.json and the pair with no name.
  auto r = app.Maintenance().CreateBackupWithFiles(ctx, dir().string(),
                                                   {{"ui.json", (tmp / "cfg" / "absent").string()},
                                                    {" ui.json ", (tmp / "cfg" / "ui.json").string()},
                                                    {"ui.json", (tmp / "cfg2" / "ui.json").string()},
                                                    {"worker.json", (tmp / "cfg" / "worker.json").string()},
                                                    {"", (tmp / "cfg" / "ui.json").string()}});
  ASSERT_TRUE(r) << r.error().Text();
  EXPECT_EQ(Entry(r->path, "ui.json"), "{\"ui\":true}");
  EXPECT_EQ(Entry(r->path, "worker.json"), "absent");
  auto names = fsops::BundleReader::Open(r->path);
  ASSERT_TRUE(names);
  // The order matters here: database first, then configuration files, with the manifest last.
  EXPECT_THAT(names->Names(), ElementsAre("zandoric.db", "ui.json", "manifest.json"));

  struct Bad {
    std::string name, want;
  } bad[] = {
      {"secrets.json", "backup: файл \"secrets.json\" не поддерживается"},
      {"UI.json", "backup: файл \"UI.json\" не поддерживается"},
      {"cfg/ui.json", "backup: недопустимое имя файла \"cfg/ui.json\""},
  };
  for (const Bad& b : bad) {
    // Starts without the folder, so whatever Names finds afterwards was left by the refused call.
    // The source file exists in each case, which leaves the name as the only ground for refusal.
    fs::remove_all(dir());
    auto f =
        app.Maintenance().CreateBackupWithFiles(ctx, dir().string(), {{b.name, (tmp / "cfg" / "ui.json").string()}});
    ASSERT_FALSE(f) << b.name;
    EXPECT_EQ(f.error().Text(), b.want);
    EXPECT_THAT(Names(dir()), IsEmpty());
  }
}

TEST_F(BackupTest, GoldenManifestAndJournalEvent) {
  const Time at = LocalTime();
  FixClock(at);
  testutil::WriteFile(tmp / "worker.json", "{}");
  testutil::WriteFile(tmp / "ui.json", "{}");
  auto j = journal::Journal::Open(tmp / "journal", {});
  ASSERT_TRUE(j);
  // The app gets a plain pointer while j keeps ownership, so the pointer is set back to null
  // before the journal is closed.
  app.Core().Journal = j->get();
  auto r = app.Maintenance().CreateBackupWithFiles(
      ctx, dir().string(), {{"worker.json", (tmp / "worker.json").string()}, {"ui.json", (tmp / "ui.json").string()}});
  ASSERT_TRUE(r) << r.error().Text();
  // Compared as exact text, so spacing and key order count. The files were passed with worker.json
  // first, yet the manifest lists them sorted. Doubled braces are fmt's escape for a single one.
  const std::string want = fmt::format(
      "{{\n"
      "  \"app_version\": \"1.0.76\",\n"
      "  \"schema_version\": {},\n"
      "  \"machine_id\": \"PC-01\",\n"
      "  \"created_at\": \"{}\",\n"
      "  \"db_file\": \"zandoric.db\",\n"
      "  \"config_files\": [\n"
      "    \"ui.json\",\n"
      "    \"worker.json\"\n"
      "  ],\n"
      "  \"size_bytes\": {},\n"
      "  \"sha256\": \"{}\"\n"
      "}}",
      *store::LatestSchemaVersion(), FormatRFC3339Nano(at), r->size_bytes, r->sha256);
  EXPECT_EQ(Entry(r->path, "manifest.json"), want);
  // Trailing zeros are dropped: 250000000 nanoseconds print as .25.
  EXPECT_THAT(FormatRFC3339Nano(at), ::testing::EndsWith(".25Z"));
  EXPECT_EQ(r->created_at, at);
  // size_bytes describes the database inside the zip, not the zip file; the next check reads the
  // entry to confirm it.
  EXPECT_NE(r->size_bytes, static_cast<int64_t>(fs::file_size(r->path)));
  EXPECT_EQ(static_cast<int64_t>(Entry(r->path, "zandoric.db").size()), r->size_bytes);
  EXPECT_EQ(r->sha256.size(), 64u);

  auto events = journal::ReadSince(tmp / "journal", Time(), 0);
  ASSERT_TRUE(events);
  // The backup's event is the second of the two, hence index 1 below.
  ASSERT_EQ(events->size(), 2u);
  EXPECT_EQ((*events)[1].action, "backup_create");
  EXPECT_EQ((*events)[1].result, "ok");
  EXPECT_EQ((*events)[1].numbers.at("bytes"), r->size_bytes);
  EXPECT_EQ((*events)[1].numbers.at("schema"), *store::LatestSchemaVersion());
  app.Core().Journal = nullptr;
  ASSERT_TRUE((*j)->Close());
}

TEST_F(BackupTest, DailyBackup) {
  FixClock(LocalTime());
  // A folder that does not exist yet: made.
  auto first = app.Maintenance().AutoBackup(ctx, dir().string(), 0);
  ASSERT_TRUE(first) << first.error().Text();
  // The second half of the pair tells whether a backup was made. When today's already exists the
  // call still succeeds, but with false and an empty path.
  EXPECT_TRUE(first->second);
  EXPECT_EQ(fs::path(first->first.path).filename(), "Zandoric_auto_backup_20260304_050607.zip");
  auto again = app.Maintenance().AutoBackup(ctx, dir().string(), 0);
  ASSERT_TRUE(again);
  EXPECT_FALSE(again->second);
  EXPECT_TRUE(again->first.path.empty());

  // Another day: a folder of today's name and an upper-case extension do not count.
  fs::path other = tmp / "other";
  fs::create_directories(other / "Zandoric_auto_backup_20260305_000000.zip");
  testutil::WriteFile(other / "Zandoric_auto_backup_20260305_000000.ZIP", "x");
  // One day later is 5 March, the date carried by the two decoys above.
  FixClock(LocalTime(86400));
  auto made = app.Maintenance().AutoBackup(ctx, other.string(), 0);
  ASSERT_TRUE(made) << made.error().Text();
  EXPECT_TRUE(made->second);
  // Today's date anywhere between the automatic prefix and ".zip" counts as today's backup, so
  // this call makes none.
  testutil::WriteFile(tmp / "third" / "Zandoric_auto_backup_x20260305y.zip", "any time");
  auto skipped = app.Maintenance().AutoBackup(ctx, (tmp / "third").string(), 0);
  ASSERT_TRUE(skipped);
  EXPECT_FALSE(skipped->second);

  // Keep 0 means seven: the eighth day's backup removes the oldest.
  for (int d = 1; d < 8; ++d) {
    FixClock(LocalTime(86400 * d));
    auto r = app.Maintenance().AutoBackup(ctx, dir().string(), 0);
    ASSERT_TRUE(r && r->second);
  }
  auto names = Names(dir());
  ASSERT_EQ(names.size(), 7u);
  // The backup of 4 March and the seven made in the loop, 5 to 11 March, are eight; keeping seven
  // drops 4 March.
  EXPECT_EQ(names.front(), "Zandoric_auto_backup_20260305_050607.zip");
}

// A child that writes one byte file limit below the snapshot's size and backs up.
TEST(BackupChild, DISABLED_FileSizeLimit) {
  const std::string db = EnvOr("ZANDORIC_BACKUP_DB"), out = EnvOr("ZANDORIC_BACKUP_DIR");
  if (db.empty()) GTEST_SKIP() << "run by FileSizeLimitLeavesNothing";
  const Context ctx = Context::Background();
  auto s = store::Store::Open(ctx, db);
  ASSERT_TRUE(s) << s.error().Text();
  App app(*s->get());
  app.Core().MachineID = "m1";
  app.Core().Logger = Logger::Discard();
  ::signal(SIGXFSZ, SIG_IGN);
  // SIGXFSZ is ignored above so that a write past the limit fails with an error instead of killing
  // the process. The hard limit is lowered too, and an unprivileged process cannot raise it again,
  // which is one reason this runs in a child.
  struct rlimit lim {};
  lim.rlim_cur = lim.rlim_max = 64 * 1024;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &lim), 0);
  auto r = app.Maintenance().CreateBackup(ctx, out);
  ASSERT_FALSE(r);
  // The parent looks for this line in the child's output.
  std::printf("error: %s\n", r.error().Text().c_str());
  ASSERT_TRUE((*s)->Close());
}

TEST_F(BackupTest, FileSizeLimitLeavesNothing) {
  // A catalogue well past the limit.
  for (int i = 0; i < 400; ++i) {
    // The names alone come to 400 times 300, or 120000 characters, against the child's limit of
    // 65536 bytes.
    AddProject(fmt::format("p{:04}", i), fmt::format("Project {} {}", i, std::string(300, 'x')), "m1",
               fmt::format("/w/{}", i));
  }
  ASSERT_TRUE(store->Checkpoint(ctx));
  fs::create_directories(dir());
  // An unrelated file shows that cleaning up after the failure removes only what the backup
  // created.
  testutil::WriteFile(dir() / "keep.txt", "older");
  auto r = testutil::RunProcess(
      testutil::ChildTest("BackupChild.DISABLED_FileSizeLimit"), std::nullopt,
      {"ZANDORIC_BACKUP_DB=" + (tmp / "catalogue.db").string(), "ZANDORIC_BACKUP_DIR=" + dir().string()});
  EXPECT_EQ(r.exit_code, 0) << r.stdout << r.stderr;
  EXPECT_THAT(r.stdout, HasSubstr("error: backup: "));
  EXPECT_THAT(Names(dir()), ElementsAre("keep.txt"));
}

// A child that keeps inserting archive runs into the catalogue until told to stop.
TEST(BackupChild, DISABLED_InsertRuns) {
  const std::string db = EnvOr("ZANDORIC_BACKUP_DB");
  if (db.empty()) GTEST_SKIP() << "run by AnotherProcessWritingMeanwhile";
  const Context ctx = Context::Background();
  auto s = store::Store::Open(ctx, db);
  ASSERT_TRUE(s) << s.error().Text();
  const fs::path stop = EnvOr("ZANDORIC_BACKUP_STOP");
  // The count bounds the loop in case the parent never writes the stop file.
  for (int i = 0; !fs::exists(stop) && i < 200000; ++i) {
    domain::ArchiveRun r;
    r.id = fmt::format("child-{:06}", i);
    r.project_id = "p1";
    r.project_folder_id = "f1";
    r.status = "ok";
    r.level = "normal";
    r.archive_path = "/out/" + r.id + ".zip";
    r.created_at = Time::Now();
    ASSERT_TRUE((*s)->RecordArchiveRun(ctx, r));
  }
  ASSERT_TRUE((*s)->Close());
}

TEST_F(BackupTest, AnotherProcessWritingMeanwhile) {
  AddProject("p1", "P", "m1", "/w/P");
  // The child's runs refer to p1 and f1, so both are stored before it starts.
  ASSERT_TRUE(store->UpsertProjectFolders(
      ctx, "p1", {domain::ProjectFolder{"f1", "p1", "PROJ_A", "PROJ_A", "", "active", {}, false, {}}}));
  const fs::path stop = tmp / "stop";
  // RunProcess returns only when the child has ended, so it waits on another thread while this one
  // makes the backup.
  auto child = std::async(std::launch::async, [&] {
    return testutil::RunProcess(
        testutil::ChildTest("BackupChild.DISABLED_InsertRuns"), std::nullopt,
        {"ZANDORIC_BACKUP_DB=" + (tmp / "catalogue.db").string(), "ZANDORIC_BACKUP_STOP=" + stop.string()});
  });
  // Wait for the child's first rows, then back up while it goes on.
  for (;;) {
    auto n = store->CountArchiveRunsByStatus(ctx, "p1", "ok");
    ASSERT_TRUE(n) << n.error().Text();
    if (*n > 50) break;
    std::this_thread::yield();
  }
  auto r = app.Maintenance().CreateBackup(ctx, dir().string());
  // Written before the result is checked: child.get() waits for the child to exit, and the child
  // goes on until it sees this file.
  testutil::WriteFile(stop, "");
  auto done = child.get();
  ASSERT_TRUE(r) << r.error().Text();
  EXPECT_EQ(done.exit_code, 0) << done.stdout << done.stderr;
  fs::create_directories(tmp / "work");
  // Checks the finished zip as a whole, since a snapshot taken between another process's writes
  // must still be a complete database.
  auto v = ValidateBackup(ctx, r->path, tmp / "work");
  ASSERT_TRUE(v) << v.error().Text();
  EXPECT_EQ(v->manifest.sha256, r->sha256);
}

// Child half of the kill test: a backup into the folder named by the environment that
// SIGKILLs itself at the named step.
TEST(BackupKillChild, DISABLED_Run) {
  const std::string at = EnvOr("ZANDORIC_BACKUP_KILL_AT");
  if (at.empty()) GTEST_SKIP() << "only run as a child process";
  const Context ctx = Context::Background();
  auto s = store::Store::Open(ctx, EnvOr("ZANDORIC_BACKUP_DB"));
  ASSERT_TRUE(s) << s.error().Text();
  App app(*s->get());
  app.Core().MachineID = "m1";
  app.Core().Logger = Logger::Discard();
  SetBackupStepHookForTest([at](std::string_view step) {
    // SIGKILL cannot be caught, so no destructor or cleanup code runs and the files stay as they
    // were at this step.
    if (step == at) ::raise(SIGKILL);
  });
  auto r = app.Maintenance().CreateBackup(ctx, EnvOr("ZANDORIC_BACKUP_DIR"));
  SetBackupStepHookForTest(nullptr);
  // Reached only if the named step never came; the parent expects a kill, so it fails and prints
  // this line.
  std::printf("RESULT %s\n", r ? "ok" : r.error().Text().c_str());
}

// A backup killed with its snapshot in the scratch folder, or with its zip complete under the
// temporary name, leaves them unlocked; the next backup into the folder sweeps them, so the
// folder holds the backups and nothing else.
TEST_F(BackupTest, AKilledBackupLeavesNothingAfterTheNextOne) {
  for (const std::string step : {"snapshot-taken", "zip-written"}) {
    SCOPED_TRACE(step);
    const fs::path d = tmp / ("kill-" + step);
    auto first = app.Maintenance().CreateBackup(ctx, d.string());
    ASSERT_TRUE(first) << first.error().Text();
    auto child = testutil::RunProcess(
        testutil::ChildTest("BackupKillChild.DISABLED_Run"), std::nullopt,
        {"ZANDORIC_BACKUP_KILL_AT=" + step, "ZANDORIC_BACKUP_DB=" + (tmp / "catalogue.db").string(),
         "ZANDORIC_BACKUP_DIR=" + d.string()});
    // A death by signal is reported as 128 plus its number, here 137.
    ASSERT_EQ(child.exit_code, 128 + SIGKILL) << child.stdout << child.stderr;
    const auto left = Names(d);
    // Proves that the kill left something behind; without it the final comparison could pass with
    // nothing to sweep.
    EXPECT_TRUE(std::any_of(left.begin(), left.end(), [](const std::string& n) { return n.starts_with(".backup-"); }))
        << ::testing::PrintToString(left);

    auto next = app.Maintenance().CreateBackup(ctx, d.string());
    ASSERT_TRUE(next) << next.error().Text();
    // Built from the returned paths, so it holds whether or not both backups fell in the same
    // second.
    std::vector<std::string> want{fs::path(first->path).filename().string(), fs::path(next->path).filename().string()};
    std::sort(want.begin(), want.end());
    EXPECT_EQ(Names(d), want);
    // The killed process had the catalogue open, so SQLite is asked whether the source database is
    // still sound.
    auto check = testutil::RunProcess({"sqlite3", (tmp / "catalogue.db").string(), "PRAGMA integrity_check"});
    EXPECT_EQ(check.stdout, "ok\n") << check.stderr;
  }
}

// A live backup's scratch folder and zip hold their locks: another backup into the same
// folder leaves them alone.
TEST_F(BackupTest, TheSweepLeavesALiveBackupAlone) {
  const fs::path d = tmp / "live";
  // Empty means the hook never ran the inner backup, which the assertion below tells apart from
  // one that failed.
  std::optional<Result<BackupResult>> inner;
  std::vector<std::string> seen;
  bool entered = false;
  SetBackupStepHookForTest([&](std::string_view step) {
    // The inner backup reaches this step as well; the flag stops the hook from starting another
    // one without end. Both backups run on one thread, so the locks must hold between two backups
    // of the same process.
    if (step != "zip-written" || std::exchange(entered, true)) return;
    seen = Names(d);
    inner = app.Maintenance().CreateBackup(ctx, d.string());
  });
  auto outer = app.Maintenance().CreateBackup(ctx, d.string());
  SetBackupStepHookForTest(nullptr);
  ASSERT_TRUE(outer) << outer.error().Text();
  ASSERT_TRUE(inner && *inner) << (inner ? inner->error().Text() : "not run");
  // The outer backup's scratch folder and zip were both there while the inner one ran.
  EXPECT_EQ(std::count_if(seen.begin(), seen.end(), [](const std::string& n) { return n.starts_with(".backup-"); }), 2)
      << ::testing::PrintToString(seen);
  EXPECT_THAT(Entry(outer->path, "manifest.json"), HasSubstr("\"sha256\""));
  std::vector<std::string> want{fs::path(outer->path).filename().string(),
                                fs::path((*inner)->path).filename().string()};
  std::sort(want.begin(), want.end());
  EXPECT_EQ(Names(d), want);
}

}  // namespace
}  // namespace zandoric::app
