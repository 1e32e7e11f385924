/*
 * Tests backing up the catalogue with its settings, and swapping a backup in while the program,
 * its windows, its worker and command-line programs may be using the same files. The fixture keeps
 * one Shell on a catalogue in a temporary folder; most restore tests take a backup and then put a
 * marker table into the live catalogue, so the marker's presence later tells the old catalogue
 * from the restored one. Step hooks fail, pause or kill a restore at a named point, and the kills
 * run in child processes started from the DISABLED_ tests here. Results are checked through
 * sqlite3, zip and unzip, so they do not rest on the code under test. The hooks and environment
 * variables are process-wide.
 */
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <mutex>
#include <set>
#include <sstream>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/json.h"
#include "cmd/zandoric-ui/shell/backups.h"
#include "cmd/zandoric-ui/shell/catalogue_swap.h"
#include "cmd/zandoric-ui/shell/fakes_test.h"
#include "cmd/zandoric-ui/shell/project_windows.h"
#include "cmd/zandoric-ui/shell/shell.h"
#include "platform/fs.h"
#include "singleinstance/singleinstance.h"
#include "store/store.h"
#include "testing/testutil.h"
#include "testing/wait_file.h"

namespace zandoric::ui {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::StartsWith;
using testutil::HeldChild;
using testutil::ReadFile;
using testutil::RunProcess;
using testutil::TempDir;
using testutil::WriteFile;

// A sqlite3 shell with the catalogue open: the answer to a query proves the file is open.
HeldChild sqliteHolding(const fs::path& db) {
  return HeldChild({"sqlite3", db.string()}, "select count(*) from sqlite_master;\n");
}

// Opens the shell in SetUp without starting it. Tests may close and reopen it on the same folder
// to stand for the next start of the program.
class UIBackupTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The worker's lock lives in a runtime folder of this test alone.
    fs::create_directories(dir / "run");
    // A runtime folder is meant to be its user's alone, hence mode 0700.
    fs::permissions(dir / "run", fs::perms::owner_all);
    ::setenv("XDG_RUNTIME_DIR", (dir / "run").c_str(), 1);
    // Opened only after the runtime folder is set, so that whatever the shell locks is inside this
    // test's folder and a worker running on the same machine does not disturb it.
    Open();
  }
  void TearDown() override {
    // The shell is closed first, then the rename hook is cleared so that it cannot reach the next
    // test in this process.
    ui.reset();
    platform::SetRenameHookForTest(nullptr);
  }
  // Also used for reopening. Call ui.reset() first: the new shell is built before the assignment
  // drops the old one, so two would otherwise have the catalogue open at once.
  void Open() {
    auto u = Shell::Open(Context::Background(), {db, "bench-7", "1.0.76"});
    ASSERT_TRUE(u) << u.error().Text();
    ui = std::move(*u);
  }
  void Start() { ui->startup(Context::Background(), &host, nullptr); }
  // Runs in a process of its own, so it sees what is committed in the file and not the state of
  // the shell's connection. Rows come back one per line: a single value 1 reads "1\n".
  std::string Sql(const fs::path& file, const std::string& sql) {
    auto r = RunProcess({"sqlite3", file.string(), sql});
    EXPECT_EQ(r.exit_code, 0) << r.stderr;
    return r.stdout;
  }
  std::vector<journal::Event> Actions(std::string_view action) {
    // Keeps the order in which the journal returns its events; several tests pick an outcome by
    // its index.
    std::vector<journal::Event> out;
    auto ev = journal::ReadSince(dir / "data" / "journal", Time(), 3000);
    EXPECT_TRUE(ev);
    for (auto& e : *ev)
      if (e.action == action) out.push_back(e);
    return out;
  }
  // The names in the data folder that begin with prefix.
  std::vector<std::string> Named(std::string_view prefix) {
    // A folder is listed in no particular order, so compare by position only where a single name
    // is expected.
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(dir / "data")) {
      if (e.path().filename().string().starts_with(prefix)) out.push_back(e.path().filename().string());
    }
    return out;
  }
  // The catalogue the program has open works.
  void ExpectWorking() {
    // A failed ASSERT here leaves only this helper, and the calling test goes on.
    auto core = ui->core();
    ASSERT_TRUE(core);
    EXPECT_TRUE(core->Store().SchemaVersion(Context::Background()));
  }
  // A backup of the catalogue as it is now, then a mark in the live one that the backup lacks.
  fs::path BackupThenMark() {
    auto b = ui->backups().CreateBackup();
    EXPECT_TRUE(b) << b.error().Text();
    // Written by another process into the live file while the shell has it open. Reading 1 from
    // marker later means the old catalogue; a missing table means the backup's.
    Sql(db, "create table marker(x); insert into marker values(1);");
    return b ? fs::path(b->path) : fs::path();
  }

  // The backup zip with its catalogue changed by sql (or replaced by an empty file when sql
  // is empty) and its manifest rewritten to match, as a backup made elsewhere would be.
  fs::path Altered(const fs::path& zip, const std::string& name, const std::string& sql,
                   std::optional<int64_t> schema = std::nullopt) {
    // Unpacks the backup, changes the catalogue, brings the manifest into line and packs it again
    // under a name of its own, leaving the given zip as it was. The work folder carries the name
    // too, so several altered backups can be made in one test.
    const fs::path work = dir / ("alter-" + name);
    fs::create_directories(work);
    EXPECT_EQ(RunProcess({"unzip", "-qo", zip.string(), "-d", work.string()}).exit_code, 0);
    if (sql.empty()) {
      WriteFile(work / "zandoric.db", "");
    } else {
      Sql(work / "zandoric.db", sql);
    }
    Json m = Json::parse(ReadFile(work / "manifest.json"));
    // The schema version is changed only when asked for. Cases that damage the tables keep the
    // original number, so their refusal comes from the tables and not from the version.
    if (schema) m["schema_version"] = *schema;
    m["size_bytes"] = static_cast<int64_t>(fs::file_size(work / "zandoric.db"));
    // sha256sum prints 64 hex digits and then the file name, so the first 64 characters are the
    // digest. With size and digest matching again, a restore gets past those checks and reaches
    // the content of the database.
    m["sha256"] = RunProcess({"sha256sum", (work / "zandoric.db").string()}).stdout.substr(0, 64);
    WriteFile(work / "manifest.json", m.dump(2));
    const fs::path out = dir / (name + ".zip");
    // The -j option drops the folder part of the paths, so the entries lie at the root of the zip
    // as the restore expects.
    std::vector<std::string> argv{"zip", "-jq", out.string(), (work / "zandoric.db").string(),
                                  (work / "manifest.json").string()};
    // A backup holds ui.json only if that file existed when it was made.
    if (fs::exists(work / "ui.json")) argv.push_back((work / "ui.json").string());
    EXPECT_EQ(RunProcess(argv).exit_code, 0);
    return out;
  }

  TempDir dir;
  // Initialised from dir, so it must stay declared after it.
  fs::path db = dir / "data" / "zandoric.db";
  FakeHost host;
  std::unique_ptr<Shell> ui;
};

TEST_F(UIBackupTest, FolderLastAndCreate) {
  EXPECT_EQ(ui->backups().BackupFolder(), (dir / "data" / "backups").string());
  auto none = ui->backups().LastBackup();
  ASSERT_TRUE(none) << none.error().Text();
  // Having no backup yet is an empty view and not an error.
  EXPECT_EQ(*none, BackupView{});
  WriteFile(dir / "data" / "ui.json", "{}");
  // With umask 022 a file or folder created with default modes would end as 0644 or 0755. The
  // modes 0600 and 0700 below therefore have to be set by the backup code itself.
  const mode_t umask_before = ::umask(022);
  Json made = CallMethod(*ui, "CreateBackup", nlohmann::json::array());
  ::umask(umask_before);
  ASSERT_EQ(made["ok"], true) << made.dump();
  const std::string path = made["value"]["path"];
  // A backup holds the whole catalogue: its user's alone.
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat((dir / "data" / "backups").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_THAT(fs::path(path).filename().string(), StartsWith("Zandoric_backup_"));
  EXPECT_THAT(made["value"]["created_at"].get<std::string>(), ::testing::EndsWith("Z"));
  // unzip -t reads the entries through and checks their checksums, with a program other than the
  // one that wrote them.
  EXPECT_EQ(RunProcess({"unzip", "-tq", path}).exit_code, 0);
  const std::string list = RunProcess({"unzip", "-Z1", path}).stdout;
  EXPECT_THAT(list, HasSubstr("ui.json"));
  // No worker.json exists in the data folder here, and the missing file is simply left out of the
  // backup.
  EXPECT_THAT(list, ::testing::Not(HasSubstr("worker.json")));
  auto last = ui->backups().LastBackup();
  ASSERT_TRUE(last);
  EXPECT_EQ(last->path, path);
  EXPECT_EQ(last->size_bytes, static_cast<int64_t>(fs::file_size(path)));
  EXPECT_EQ(Actions("backup_create").size(), 1u);
  EXPECT_EQ(ui->busyOps(), 0);
}

TEST_F(UIBackupTest, PickAndOpenTheFolder) {
  EXPECT_EQ(ui->backups().PickBackupFile().error().Text(), "UI ещё не готова");
  EXPECT_EQ(ui->backups().OpenBackupsFolder().error().Text(), "UI ещё не готова");
  Start();
  auto cancelled = ui->backups().PickBackupFile();
  ASSERT_TRUE(cancelled);
  // The fake host has no answer set, which stands for a dialog the user closed. It gives an empty
  // path, not an error, so the page can tell it from a failure.
  EXPECT_EQ(*cancelled, "");
  host.dialog_answer = "/x/b.zip";
  EXPECT_EQ(CallMethod(*ui, "PickBackupFile", nlohmann::json::array())["value"], "/x/b.zip");
  // Two dialogs for three calls: the one before Start was refused without asking the host.
  ASSERT_EQ(host.dialogs.size(), 2u);
  EXPECT_EQ(host.dialogs[0].kind, DialogKind::kOpenFile);
  EXPECT_EQ(host.dialogs[0].title, "Выберите бэкап базы Zandoric");
  ASSERT_EQ(host.dialogs[0].filters.size(), 1u);
  EXPECT_EQ(host.dialogs[0].filters[0].name, "Резервная копия Zandoric");
  EXPECT_EQ(host.dialogs[0].filters[0].pattern, "*.zip");
  EXPECT_EQ(host.dialogs[0].folder, "");

  // No session bus: the folder goes to the default program.
  ::setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + (dir / "no-bus").string()).c_str(), 1);
  ASSERT_TRUE(ui->backups().OpenBackupsFolder());
  // This test makes no backup itself, yet the folder must exist once it has been asked for, as a
  // file manager could not show it otherwise.
  EXPECT_TRUE(fs::is_directory(dir / "data" / "backups"));
  ASSERT_EQ(host.uris.size(), 1u);
  EXPECT_EQ(host.uris[0], FileURI(dir / "data" / "backups"));
}

TEST_F(UIBackupTest, AutoBackupOncePerDayOnItsOwnTask) {
  // Written before Start, because the automatic backup is decided at startup from the stored
  // settings.
  WriteFile(dir / "data" / "ui.json", R"({"auto_backup_enabled": true, "auto_backup_keep": 3})");
  Start();
  // The backup runs on its own task, so its file can be counted only after this wait.
  ui->backups().awaitAutoBackup();
  EXPECT_EQ(ui->busyOps(), 0);
  auto count = [&] {
    size_t n = 0;
    for (const auto& e : fs::directory_iterator(dir / "data" / "backups"))
      n += e.path().filename().string().starts_with("Zandoric_auto_backup_");
    return n;
  };
  EXPECT_EQ(count(), 1u);
  // Closes the program completely and starts it again on the same folder. The second start finds
  // the day's backup already made: one file remains, and the journal has one event, not two.
  ui->shutdown();
  ui.reset();
  Open();
  Start();
  ui->shutdown();
  EXPECT_EQ(count(), 1u);
  EXPECT_EQ(Actions("backup_auto").size(), 1u);
}

TEST_F(UIBackupTest, RefusalsLeaveTheCatalogueOpen) {
  const fs::path zip = BackupThenMark();
  // Before startup the restore is refused too, and this refusal is also journalled; it is the
  // first of the six counted below.
  EXPECT_EQ(ui->RestoreBackup(zip.string()).error().Text(), "UI ещё не готова");
  Start();
  EXPECT_EQ(ui->RestoreBackup("  ").error().Text(), "не выбран файл бэкапа");
  {
    // The restore must not swap the catalogue under running work. The inner scope ends the
    // operation again, so the next refusal has a different cause.
    auto busy = ui->beginWork();
    EXPECT_EQ(ui->RestoreBackup(zip.string()).error().Text(), "дождитесь завершения текущей операции");
    busy();
  }
  {
    // Another process holds the worker's lock file (flock, as the worker does).
    auto lock_dir = singleinstance::LockDir();
    ASSERT_TRUE(lock_dir);
    // flock takes the lock and runs a shell that prints "held" and then waits in cat, so the lock
    // lasts as long as the child's input stays open.
    HeldChild worker({"flock", "-x", (*lock_dir / "ZandoricWorker.lock").string(), "sh", "-c", "echo held; cat"}, "");
    // The answer shows that the lock is taken. Without this wait the restore could run before the
    // child had locked anything.
    ASSERT_EQ(worker.answer(), "held");
    EXPECT_EQ(ui->RestoreBackup(zip.string()).error().Text(),
              "остановите фоновый процесс (zandoric-worker) перед восстановлением базы");
  }
  // The refusal kept nothing: the lock is free again.
  EXPECT_TRUE(singleinstance::Acquire("ZandoricWorker"));
  ExpectWorking();
  // The marker shows that the live catalogue is still the one from before, and the two name checks
  // that neither a copy aside nor a work folder was left.
  EXPECT_EQ(Sql(db, "select x from marker;"), "1\n");
  EXPECT_TRUE(Named("zandoric.db.bak-").empty());
  EXPECT_TRUE(Named(".restore-").empty());

  // A digest that does not match, or a schema newer than this program's, is refused before
  // anything closes.
  const int64_t latest = *store::LatestSchemaVersion();
  // Each case changes one key of an otherwise sound manifest, so the error can come only from that
  // key.
  struct Case {
    std::string key;
    Json value;
    std::string want;
  } cases[] = {
      {"sha256", std::string(64, '0'), "бэкап: SHA-256 базы не совпадает с manifest.json"},
      {"schema_version", latest + 1, fmt::format("бэкап: схема {} новее поддерживаемой {}", latest + 1, latest)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.key);
    const fs::path bad = dir / (c.key + ".zip");
    fs::copy_file(zip, bad);
    Json m = Json::parse(RunProcess({"unzip", "-p", bad.string(), "manifest.json"}).stdout);
    m[c.key] = c.value;
    fs::create_directories(dir / c.key);
    WriteFile(dir / c.key / "manifest.json", m.dump(2));
    // zip replaces the entry of the same name in the copied archive. The database inside stays as
    // it was and no longer agrees with the manifest.
    ASSERT_EQ(RunProcess({"zip", "-jq", bad.string(), (dir / c.key / "manifest.json").string()}).exit_code, 0);
    auto before = ui->core();
    EXPECT_EQ(ui->RestoreBackup(bad.string()).error().Text(), c.want);
    // The same core object, not just a working one: the refusal came before the catalogue was
    // closed and opened again.
    EXPECT_EQ(ui->core(), before);
    ExpectWorking();
    EXPECT_TRUE(Named(".restore-").empty());
  }

  auto outcomes = Actions("backup_restore");
  // Six calls were refused: before startup, blank path, running work, worker lock, wrong digest
  // and newer schema. They appear in call order, so index 1 is the blank path.
  ASSERT_EQ(outcomes.size(), 6u);
  for (const auto& e : outcomes) {
    EXPECT_EQ(e.result, "error");
    EXPECT_EQ(e.machine, ui->machineName());
  }
  EXPECT_EQ(outcomes[1].error, "не выбран файл бэкапа");
}

TEST_F(UIBackupTest, ALiveProjectWindowRefusesTheRestore) {
  const fs::path zip = BackupThenMark();
  fs::create_directories(dir / "locks");
  ::setenv("ZANDORIC_WINDOW_LOCK_DIR", (dir / "locks").c_str(), 1);
  ui->windows().SetWindowProgramForTest(ZANDORIC_FAKE_WINDOW);
  ui->windows().SetWindowLockDirForTest(dir / "locks");
  Start();
  fs::create_directories(dir / "Proj");
  auto w = ui->core()->App().Projects().AddWorkspace(Context::Background(), (dir / "Proj").string());
  ASSERT_TRUE(w) << w.error().Text();
  ASSERT_TRUE(ui->windows().OpenWindow(w->project.id));
  // The process id comes from the same list of live windows that the shell keeps; at(0) throws if
  // the window did not come up.
  const pid_t pid = ui->windows().liveProjectPIDs().at(0);

  auto before = ui->core();
  // A project window is a process of its own with its own use of the catalogue, so the restore
  // refuses instead of replacing the file under it.
  EXPECT_EQ(ui->RestoreBackup(zip.string()).error().Text(), "закройте окна проектов перед восстановлением базы");
  EXPECT_EQ(ui->core(), before);
  ExpectWorking();
  EXPECT_EQ(Sql(db, "select x from marker;"), "1\n");
  EXPECT_TRUE(Named("zandoric.db.bak-").empty());
  EXPECT_TRUE(Named(".restore-").empty());
  EXPECT_TRUE(singleinstance::Acquire("ZandoricWorker"));  // not kept by the refusal

  // Once the window has ended the restore goes on.
  const size_t changes = host.Count("windows-changed");
  ::kill(pid, SIGKILL);
  // The events were counted before the kill, so a change reported at once is not missed. Waiting
  // for it makes sure the shell has noticed the end of the window before the restore is tried
  // again.
  ASSERT_TRUE(host.WaitFor("windows-changed", changes + 1));
  auto r = ui->RestoreBackup(zip.string());
  ASSERT_TRUE(r) << r.error().Text();
  // One refusal and one success.
  EXPECT_EQ(Actions("backup_restore").size(), 2u);
}

TEST_F(UIBackupTest, RestoreSwapsTheCatalogueAndKeepsTheOldOne) {
  WriteFile(dir / "data" / "ui.json", R"({"language": "en"})");
  const fs::path zip = BackupThenMark();
  // The backup was taken with English settings and the live file now says Russian, so the language
  // shows which file is in place afterwards.
  WriteFile(dir / "data" / "ui.json", R"({"language": "ru"})");
  WriteFile(dir / "data" / "worker.json", "{}");
  Start();
  auto before = ui->core();
  // The path is given with a space on either side. The result must name it without them, which
  // shows that it is trimmed before use.
  Json j = CallMethod(*ui, "RestoreBackup", nlohmann::json::array({" " + zip.string() + " "}));
  ASSERT_EQ(j["ok"], true) << j.dump();
  const Json& v = j["value"];
  EXPECT_EQ(v["path"], zip.string());
  // The copy aside is named by date and time to the second. There is no number at the end because
  // no other copy has that name yet.
  EXPECT_THAT(v["backup_path"].get<std::string>(), ::testing::MatchesRegex(".*/zandoric\\.db\\.bak-[0-9]{8}_[0-9]{6}"));
  EXPECT_EQ(v["schema_version"], *store::LatestSchemaVersion());
  EXPECT_EQ(v["machine_id"], ui->core()->App().Core().MachineName);
  // The old catalogue lies whole under the aside name; the new one, without the mark, is open.
  const std::string old = v["backup_path"];
  EXPECT_EQ(Sql(old, "pragma integrity_check;"), "ok\n");
  EXPECT_EQ(Sql(old, "select x from marker;"), "1\n");
  // A successful restore publishes a new core, while before keeps the old object alive for the
  // checks further down.
  EXPECT_NE(ui->core(), before);
  ExpectWorking();
  EXPECT_EQ(Sql(db, "pragma integrity_check;"), "ok\n");
  EXPECT_EQ(Sql(db, "select count(*) from sqlite_master where name = 'marker';"), "0\n");
  EXPECT_TRUE(Named(".restore-").empty());
  // The backup's settings came back; the worker's file it lacked stays.
  EXPECT_EQ(ReadFile(dir / "data" / "ui.json"), R"({"language": "en"})");
  // The restored settings are readable and writable by their user alone, whatever the zip entry
  // says.
  EXPECT_EQ(fs::status(dir / "data" / "ui.json").permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_EQ(ReadFile(dir / "data" / "worker.json"), "{}");
  // A call that loaded the old core finishes on it, and it reads the restored catalogue.
  EXPECT_TRUE(before->Store().SchemaVersion(Context::Background()));
  auto projects = before->Store().ListProjects(Context::Background(), ui->machine());
  ASSERT_TRUE(projects) << projects.error().Text();
  // The pending record and the prepared settings file exist only for the time between the two
  // halves of a restore. One left behind would make the next start take the restore for
  // unfinished.
  EXPECT_FALSE(fs::exists(db.string() + ".restore-pending"));
  EXPECT_FALSE(fs::exists(dir / "data" / "ui.json.restore"));
  auto outcomes = Actions("backup_restore");
  ASSERT_EQ(outcomes.size(), 1u);
  EXPECT_EQ(outcomes[0].result, "ok");
  EXPECT_EQ(ui->busyOps(), 0);
}

TEST_F(UIBackupTest, AFailedCopyLeavesTheOldCatalogueAndSettings) {
  WriteFile(dir / "data" / "ui.json", R"({"language": "en"})");
  const fs::path zip = BackupThenMark();
  WriteFile(dir / "data" / "ui.json", R"({"language": "ru"})");
  Start();
  // The copy fails once at "locked" and once at "aside". Both must undo the same things, and the
  // second round also shows that a failed restore does not stand in the way of the next.
  for (const char* at : {"locked", "aside"}) {
    SCOPED_TRACE(at);
    // The error returned by the hook takes the place of a failed disk operation at that step, and
    // the restore adds its own prefix to it.
    store::SetReplaceStepHookForTest([&](const char* step) -> Status {
      if (std::string_view(step) == at) return std::unexpected(Error("disk gone"));
      return Ok();
    });
    auto r = ui->RestoreBackup(zip.string());
    // Cleared before the assertions, since a failed ASSERT would leave the test with a hook that
    // refers to its local variables.
    store::SetReplaceStepHookForTest(nullptr);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().Text(), "копирование базы: disk gone");
    ExpectWorking();
    EXPECT_EQ(Sql(db, "select x from marker;"), "1\n");
    EXPECT_TRUE(Named("zandoric.db.bak-").empty());
    EXPECT_TRUE(Named(".restore-").empty());
    EXPECT_TRUE(Named("zandoric.db.restore-pending").empty());
    EXPECT_TRUE(Named("ui.json.restore").empty());
    // The catalogue and the settings belong together: if the catalogue was not replaced, the
    // backup's English settings must not come in either.
    EXPECT_EQ(ReadFile(dir / "data" / "ui.json"), R"({"language": "ru"})");
  }
  EXPECT_EQ(Actions("backup_restore").at(0).result, "error");
}

TEST_F(UIBackupTest, AnOlderSchemaComesBackUpgraded) {
  const fs::path zip = BackupThenMark();
  Start();
  // The backup's catalogue taken one migration back, its manifest rewritten to match.
  const fs::path older =
      Altered(zip, "older", "DROP TABLE pending_receives; DELETE FROM schema_migrations WHERE version = 38;", 37);
  auto r = ui->RestoreBackup(older.string());
  ASSERT_TRUE(r) << r.error().Text();
  // The result reports the backup's own schema, 37, while the open catalogue is already at the
  // latest. The migrations therefore ran after the file had been put in place.
  EXPECT_EQ(r->schema_version, 37);
  ExpectWorking();
  EXPECT_EQ(*ui->core()->Store().SchemaVersion(Context::Background()), *store::LatestSchemaVersion());
  // The table dropped from the backup is there again, so the upgrade really ran and did not just
  // raise the number.
  EXPECT_EQ(Sql(db, "select count(*) from sqlite_master where name = 'pending_receives';"), "1\n");
}

// Four threads query without pause while the catalogue is replaced three times. They fetch the
// core anew on each pass, so a query may run on the old core or the new one, and neither may
// return an error.
TEST_F(UIBackupTest, CallsDuringTheRestoreNeverMeetAClosedCatalogue) {
  const fs::path zip = BackupThenMark();
  Start();
  std::atomic<bool> stop{false};
  std::atomic<int> ok{0};
  std::mutex mu;
  std::vector<std::string> errors;
  std::vector<std::thread> calls;
  for (int t = 0; t < 4; ++t) {
    calls.emplace_back([&] {
      while (!stop.load()) {
        auto core = ui->core();
        auto r = core->Store().ListProjects(Context::Background(), ui->machine());
        if (r) {
          ok.fetch_add(1);
        } else {
          std::lock_guard lock(mu);
          errors.push_back(r.error().Text());
        }
      }
    });
  }
  while (ok.load() < 10) std::this_thread::yield();
  // The wait above lets at least ten queries succeed first, so the callers are known to be running
  // when the first restore begins.
  for (int i = 0; i < 3; ++i) {
    auto r = ui->RestoreBackup(zip.string());
    ASSERT_TRUE(r) << r.error().Text();
  }
  stop.store(true);
  for (auto& c : calls) c.join();
  EXPECT_THAT(errors, ::testing::IsEmpty());
  ExpectWorking();
  EXPECT_EQ(Sql(db, "select count(*) from sqlite_master where name = 'marker';"), "0\n");
}

TEST_F(UIBackupTest, ACatalogueOfAnotherShapeIsRefusedBeforeAnythingChanges) {
  WriteFile(dir / "data" / "ui.json", R"({"language": "en"})");
  const fs::path zip = BackupThenMark();
  WriteFile(dir / "data" / "ui.json", R"({"language": "ru"})");
  Start();
  const std::string refused = "бэкап: база не похожа на каталог Zandoric: ";
  // The cases add an object, replace one by another kind under the same name, remove one, or
  // change a definition. The "versions" case removes migration 5 but leaves the highest, so
  // looking at the top number alone would not notice it. The last two have no migration table at
  // all, one being an empty file.
  struct Case {
    std::string name;
    std::string sql;  // "" for an empty file
    std::string want;
  } cases[] = {
      {"trigger", "CREATE TRIGGER rename_all AFTER INSERT ON archive_runs BEGIN UPDATE projects SET title = 'x'; END;",
       "лишний объект: trigger rename_all"},
      {"view", "DROP TABLE pending_receives; CREATE VIEW pending_receives AS SELECT 1 AS id;",
       "view вместо table: pending_receives"},
      {"foreign_table", "CREATE TABLE notes(x);", "лишний объект: table notes"},
      {"index", "CREATE INDEX by_title ON projects(title);", "лишний объект: index by_title"},
      {"virtual", "CREATE VIRTUAL TABLE docs USING fts5(body);", "лишний объект: table docs"},
      {"missing", "DROP TABLE pending_receives;", "нет объекта: table pending_receives"},
      {"column", "ALTER TABLE projects ADD COLUMN extra TEXT;", "определение таблицы projects отличается"},
      {"versions", "DELETE FROM schema_migrations WHERE version = 5;",
       fmt::format("schema_migrations: версии не те, что даёт схема {}", *store::LatestSchemaVersion())},
      {"not_a_catalogue",
       "PRAGMA writable_schema = ON; DELETE FROM sqlite_schema; PRAGMA writable_schema = OFF; VACUUM; "
       "CREATE TABLE things(x);",
       "нет таблицы schema_migrations"},
      {"empty", "", "нет таблицы schema_migrations"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The manifest is made to match the damaged database, so the digest check passes and only the
    // comparison of the schema can refuse it.
    const fs::path bad = Altered(zip, c.name, c.sql);
    auto before = ui->core();
    auto r = ui->RestoreBackup(bad.string());
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().Text(), refused + c.want);
    // Refused before the swap: the core is the same object, the marker is still there, and the
    // settings stay Russian although the backup holds English ones.
    EXPECT_EQ(ui->core(), before);
    ExpectWorking();
    EXPECT_EQ(Sql(db, "select x from marker;"), "1\n");
    EXPECT_TRUE(Named("zandoric.db.bak-").empty());
    EXPECT_TRUE(Named(".restore-").empty());
    EXPECT_EQ(ReadFile(dir / "data" / "ui.json"), R"({"language": "ru"})");
  }
  // The untouched backup still goes in.
  ASSERT_TRUE(ui->RestoreBackup(zip.string()));
}

TEST_F(UIBackupTest, RestoresInOneSecondKeepTheirOwnCopiesAndTheOldestGo) {
  const fs::path zip = BackupThenMark();
  Start();
  // Older copies beyond the ten kept, and every name of the next few seconds taken, as by
  // restores a moment ago.
  for (int i = 0; i < 12; ++i) WriteFile(fmt::format("{}.bak-20200101_0000{:02}", db.string(), i), "old");
  const Time now = Time::Now();
  std::set<std::string> taken;
  // Takes seven names, from one second ago to five seconds ahead, so the restores below find the
  // plain name in use even if the clock moves on meanwhile. At 12:00:00, for example, the names
  // from 11:59:59 to 12:00:05 are gone.
  for (int d = -1; d <= 5; ++d) {
    const std::string name = asidePrefix(db, Time::FromUnix(now.UnixSec() + d));
    WriteFile(name, "taken");
    taken.insert(name);
  }
  std::set<std::string> made;
  for (int i = 0; i < 2; ++i) {
    auto r = ui->RestoreBackup(zip.string());
    ASSERT_TRUE(r) << r.error().Text();
    // The plain name counts as the first, so a clash continues at 002. Two restores in one second
    // get 002 and 003; if the second falls into the next second, it gets 002 again under another
    // time.
    EXPECT_THAT(r->backup_path, ::testing::MatchesRegex(".*/zandoric\\.db\\.bak-[0-9]{8}_[0-9]{6}-00[23]"));
    EXPECT_FALSE(taken.contains(r->backup_path));
    // insert reports false for a name already in the set, so this fails if the second restore
    // reused the first one's copy.
    EXPECT_TRUE(made.insert(r->backup_path).second);
    EXPECT_EQ(Sql(r->backup_path, "pragma integrity_check;"), "ok\n");
  }
  // 12 old copies, 7 taken names and 2 new copies make 21, which must be cut down to the number
  // kept.
  EXPECT_EQ(Named("zandoric.db.bak-").size(), static_cast<size_t>(kAsideKeep));
  // Seven taken names and two restores leave room for the newest old copy only.
  EXPECT_THAT(Named("zandoric.db.bak-2020"), ::testing::ElementsAre("zandoric.db.bak-20200101_000011"));
  for (const auto& m : made) EXPECT_TRUE(fs::exists(m)) << m;
}

TEST_F(UIBackupTest, TheMachineFollowsTheRestoredCatalogue) {
  const fs::path zip = BackupThenMark();
  Start();
  ASSERT_EQ(ui->machine(), "bench-7");
  // The backup's catalogue knows this machine (by its fingerprint) under another record.
  const fs::path other = Altered(zip, "other_machine",
                                 "UPDATE environments SET id = 'restored-env', display_name = 'Restored' "
                                 "WHERE id = 'bench-7';");
  auto r = ui->RestoreBackup(other.string());
  ASSERT_TRUE(r) << r.error().Text();
  // The shell was opened with the id bench-7. After the restore it must take the id found in the
  // new catalogue, since the rows there belong to restored-env.
  EXPECT_EQ(ui->machine(), "restored-env");
  // The id is held by the shell, by the core and in what the page is told, and the three have to
  // agree.
  EXPECT_EQ(ui->core()->App().Core().MachineID, "restored-env");
  EXPECT_EQ(ui->core()->App().Core().MachineName, "Restored");
  EXPECT_EQ(CallMethod(*ui, "AboutInfo", nlohmann::json::array())["value"]["environment_id"], "restored-env");
  // The program's own journal lines name it as the catalogue does from now on.
  EXPECT_EQ(Actions("backup_restore").back().machine, ui->machineName());
}

// ---- Restores and saves killed on the way ----

TEST(UIBackupChild, DISABLED_KilledRestore) {
  // Not a test by itself: the DISABLED_ prefix keeps it out of a normal run, and KillAt starts it
  // in a child process. The environment variables carry its parameters and must be set, as a null
  // result from getenv cannot be made into a path or string.
  const fs::path db = std::getenv("RESTORE_DB");
  const std::string at = std::getenv("RESTORE_KILL_AT");
  auto u = Shell::Open(Context::Background(), {db, "bench-7", "1.0.76"});
  ASSERT_TRUE(u) << u.error().Text();
  FakeHost host;
  (*u)->startup(Context::Background(), &host, nullptr);
  // The step names come from two layers, the shell's restore and the store's copy. Both hooks
  // compare with the same name, so the parent need not know which layer announces it.
  SetRestoreStepHookForTest([&](const char* step) {
    // SIGKILL cannot be caught, so no destructor or cleanup runs and the files stay as they are at
    // this step, as after a crash.
    if (at == step) ::raise(SIGKILL);
  });
  store::SetReplaceStepHookForTest([&](const char* step) -> Status {
    if (at == step) ::raise(SIGKILL);
    return Ok();
  });
  auto r = (*u)->RestoreBackup(std::getenv("RESTORE_ZIP"));
  // Comes to this only if the named step was never reached. The child then does not die from the
  // signal, and the parent's check of the exit code reports it.
  ASSERT_TRUE(r) << r.error().Text();
}

// Child process for the test of leftover temporaries. It dies in the rename hook when the settings
// file is the target, after the temporary has been written and before it has taken the final name.
TEST(UIBackupChild, DISABLED_KilledSave) {
  const fs::path path = std::getenv("SAVE_PATH");
  platform::SetRenameHookForTest([&](const fs::path&, const fs::path& to) {
    if (to == path) ::raise(SIGKILL);
    return 0;
  });
  UISettings s;
  (void)saveUISettings(path, s);
}

// Starts its tests from the folder of a killed restore, with no shell open. Each test then calls
// Open() to see how the next start of the program clears up.
class UIKilledRestoreTest : public UIBackupTest {
 protected:
  // A restore of a backup holding the English settings, killed at the step, with the
  // program closed meanwhile; live_sql runs on the live catalogue after the backup.
  void KillAt(const char* step, const std::string& live_sql = "") {
    WriteFile(dir / "data" / "ui.json", R"({"language": "en"})");
    // Taken between the two writes of ui.json, so the backup says English and the live folder
    // Russian.
    zip = BackupThenMark();
    if (!live_sql.empty()) Sql(db, live_sql);
    WriteFile(dir / "data" / "ui.json", R"({"language": "ru"})");
    // The child must be the one program that has this catalogue open, as a restored machine has
    // one shell running.
    ui.reset();
    auto r = RunProcess(
        testutil::ChildTest("UIBackupChild.DISABLED_KilledRestore"), std::nullopt,
        {"RESTORE_DB=" + db.string(), "RESTORE_ZIP=" + zip.string(), std::string("RESTORE_KILL_AT=") + step});
    // 128 + 9 = 137 stands for death by SIGKILL. Another code means that the child failed earlier
    // or passed the step without being killed.
    ASSERT_EQ(r.exit_code, 128 + SIGKILL) << r.stdout << r.stderr;
    ASSERT_EQ(Named(".restore-").size(), 1u);  // left by the killed process
  }
  // Kept so that a test can restore the same backup again after the killed attempt.
  fs::path zip;
};

TEST_F(UIKilledRestoreTest, BetweenTheHalvesTheNextStartPutsTheSettingsInPlace) {
  // Killed when the new catalogue is in place but the settings are not. The checks before Open()
  // show exactly this half-done state: no marker, yet still Russian settings.
  KillAt("catalogue");
  EXPECT_EQ(Sql(db, "pragma integrity_check; select count(*) from sqlite_master where name = 'marker';"), "ok\n0\n");
  EXPECT_EQ(ReadFile(dir / "data" / "ui.json"), R"({"language": "ru"})");
  Open();
  // The catalogue has already changed, so going back is not possible; the start finishes the
  // restore with the settings prepared for it.
  EXPECT_EQ(ReadFile(dir / "data" / "ui.json"), R"({"language": "en"})");
  EXPECT_TRUE(Named("zandoric.db.restore-pending").empty());
  EXPECT_TRUE(Named("ui.json.restore").empty());
  EXPECT_TRUE(Named(".restore-").empty());
  // The copy of the old catalogue is not a leftover. It must stay after the cleanup, whole and
  // with its marker.
  ASSERT_EQ(Named("zandoric.db.bak-").size(), 1u);
  EXPECT_EQ(Sql(dir / "data" / Named("zandoric.db.bak-")[0], "pragma integrity_check; select x from marker;"),
            "ok\n1\n");
}

TEST_F(UIKilledRestoreTest, WhileTheCopyAsideIsWrittenNoCopyTakesItsNameAndTheNextStartSweepsIt) {
  // Large enough that the copy aside is killed part way.
  KillAt("aside part", "create table bulk(b); insert into bulk values (randomblob(3000000));");
  // A copy gets its .bak- name only once complete, so whoever finds such a name can rely on its
  // content.
  EXPECT_THAT(Named("zandoric.db.bak-"), ::testing::IsEmpty());
  // The part written lies in the restore's own folder.
  std::vector<fs::path> parts;
  for (const auto& e : fs::directory_iterator(dir / "data" / Named(".restore-").at(0))) {
    if (e.path().extension() == ".part") parts.push_back(e.path());
  }
  ASSERT_EQ(parts.size(), 1u);
  // Smaller than the catalogue, which proves that the kill came in the middle of the copy. Without
  // the 3,000,000 random bytes it could be finished too soon.
  EXPECT_LT(fs::file_size(parts[0]), fs::file_size(db));
  EXPECT_EQ(Sql(db, "pragma integrity_check; select x from marker; select length(b) from bulk;"), "ok\n1\n3000000\n");
  Open();
  EXPECT_TRUE(Named(".restore-").empty());
  EXPECT_TRUE(Named("zandoric.db.restore-pending").empty());
  // The catalogue was never replaced here, so the prepared settings are dropped, unlike after a
  // kill between the halves.
  EXPECT_EQ(ReadFile(dir / "data" / "ui.json"), R"({"language": "ru"})");
  // The next restore keeps the whole catalogue aside.
  Start();
  auto r = ui->RestoreBackup(zip.string());
  ASSERT_TRUE(r) << r.error().Text();
  // Just the copy of the completed restore: the broken attempt left nothing under this kind of
  // name.
  EXPECT_THAT(Named("zandoric.db.bak-"), ::testing::ElementsAre(fs::path(r->backup_path).filename().string()));
  EXPECT_EQ(Sql(r->backup_path, "pragma integrity_check; select x from marker; select length(b) from bulk;"),
            "ok\n1\n3000000\n");
}

TEST_F(UIKilledRestoreTest, BeforeTheCatalogueTheNextStartDropsWhatWasPrepared) {
  // The backup has been checked, but nothing of the live data has changed yet, so the start only
  // has to remove the work folder.
  KillAt("validated");
  Open();
  EXPECT_EQ(Sql(db, "select x from marker;"), "1\n");
  EXPECT_EQ(ReadFile(dir / "data" / "ui.json"), R"({"language": "ru"})");
  EXPECT_TRUE(Named(".restore-").empty());
  EXPECT_TRUE(Named("zandoric.db.bak-").empty());
  // A pending record whose catalogue never went in is dropped with its prepared files.
  ui.reset();
  // Both files are written by hand, as if a restore had prepared settings and died. The stamp is
  // made up, so it belongs to no catalogue that was put in, and the start must not move the
  // English settings into place.
  WriteFile(dir / "data" / "ui.json.restore", R"({"language": "en"})");
  WriteFile(db.string() + ".restore-pending", R"({"stamp": 12345, "files": ["ui.json"]})");
  Open();
  EXPECT_EQ(ReadFile(dir / "data" / "ui.json"), R"({"language": "ru"})");
  EXPECT_TRUE(Named("ui.json.restore").empty());
  EXPECT_TRUE(Named("zandoric.db.restore-pending").empty());
}

TEST_F(UIBackupTest, AKilledSavesTemporaryGoesAtTheNextStartAndALiveOneStays) {
  const fs::path path = dir / "data" / "ui.json";
  auto r = RunProcess(testutil::ChildTest("UIBackupChild.DISABLED_KilledSave"), std::nullopt,
                      {"SAVE_PATH=" + path.string()});
  ASSERT_EQ(r.exit_code, 128 + SIGKILL) << r.stdout << r.stderr;
  ASSERT_EQ(Named(".ui-").size(), 1u);
  // A temporary of the same pattern that is still in use by this running process. The cleanup must
  // tell it from the killed child's file, or it would delete a save in progress.
  auto live = platform::TempFile::Create(dir / "data", ".ui-", ".json");
  ASSERT_TRUE(live);
  ui.reset();
  Open();
  // The dead child's file is gone and the live one is left.
  EXPECT_THAT(Named(".ui-"), ::testing::ElementsAre(live->path().filename().string()));
  // And at the next save.
  ASSERT_EQ(
      RunProcess(testutil::ChildTest("UIBackupChild.DISABLED_KilledSave"), std::nullopt, {"SAVE_PATH=" + path.string()})
          .exit_code,
      128 + SIGKILL);
  // The live temporary and one newly left by the second killed child.
  ASSERT_EQ(Named(".ui-").size(), 2u);
  Start();
  // Saving clears up as well, so leftovers do not have to wait for the next start. Its own
  // temporary is gone too, having become ui.json.
  ASSERT_TRUE(ui->SaveSettings(UISettings{}));
  EXPECT_THAT(Named(".ui-"), ::testing::ElementsAre(live->path().filename().string()));
}

// ---- A restore beside other programs writing the catalogue ----

// A restore holds the catalogue's write lock for as long as its copies take, which for a
// large catalogue is longer than the busy wait of other programs' writes: a zandoric-cli add
// started while it holds the lock waits for it and goes into the restored catalogue.
TEST_F(UIBackupTest, ACommandLineWriteWaitsForARestoreThatHoldsTheCatalogue) {
  const fs::path zip = BackupThenMark();
  Start();
  const fs::path ws = dir / "ws";
  WriteFile(ws / "src" / "a.txt", "a");
  fs::create_directories(ws / "0_bk_archive");
  const fs::path out = dir / "cli";
  fs::create_directories(out);
  // May be called before the command has created the file; the stream then reads nothing and the
  // text is empty.
  auto err_text = [&] {
    std::ifstream in(out / "stderr");
    return std::string(std::istreambuf_iterator<char>(in), {});
  };
  constexpr std::string_view kWaiting = "waiting for a catalogue restore";
  std::optional<testutil::ProcessResult> add;
  std::thread cli;
  // Destroying a thread that is still joinable ends the process. The guard is declared after cli
  // and so runs before it, also when an ASSERT leaves the test early.
  struct Join {
    std::thread& t;
    ~Join() {
      if (t.joinable()) t.join();
    }
  } join{cli};
  // The lock is held from here to the copy's commit; the restore goes on once the add is
  // seen waiting, or has ended.
  store::SetReplaceStepHookForTest([&](const char* step) -> Status {
    // The restore passes several steps; the command is started at just one of them, while the
    // write lock is held.
    if (std::string_view(step) != "aside") return Ok();
    cli = std::thread([&] {
      // In sh -c the first argument after the script becomes $0, here the stderr file, and the
      // rest are the command. exec replaces the shell, and the file can be read while the command
      // is still waiting.
      add = RunProcess({"sh", "-c", "exec \"$@\" 2>\"$0\"", (out / "stderr").string(), ZANDORIC_CLI_PROGRAM, "-db",
                        db.string(), "-machine", "cli-1", "add", ws.string()});
      WriteFile(out / "ended", "");
    });
    // Waits for either the message or the end of the command. If the command did not wait at all,
    // the second condition lets the restore go on, and the checks on the text fail instead of the
    // test hanging.
    EXPECT_TRUE(testutil::WaitInFolder(
        out, [&] { return err_text().find(kWaiting) != std::string::npos || fs::exists(out / "ended"); }));
    return Ok();
  });
  auto r = ui->RestoreBackup(zip.string());
  store::SetReplaceStepHookForTest(nullptr);
  ASSERT_TRUE(r) << r.error().Text();
  // Joinable shows that the hook ran. Joining comes before reading add, which the other thread
  // writes without a lock.
  ASSERT_TRUE(cli.joinable());
  cli.join();
  ASSERT_TRUE(add);
  EXPECT_EQ(add->exit_code, 0) << err_text();
  EXPECT_THAT(err_text(), HasSubstr(kWaiting));
  // Two counts: 0 for the marker, so this is the restored catalogue, and 1 for the added folder,
  // so the waiting write went into it and not into the old file.
  EXPECT_EQ(Sql(db,
                "select count(*) from sqlite_master where name = 'marker';"
                "select count(*) from project_locations where path = '" +
                    ws.string() + "';"),
            "0\n1\n");
}

// Six restores between the commands of a zandoric-cli loop of adds and archives; with
// ZANDORIC_RESTORE_SOAK_SECONDS set, restores go on for that long (the soak).
TEST_F(UIBackupTest, RestoresBesideACommandLineLoopLoseNothingItCommitted) {
  const char* seconds_env = std::getenv("ZANDORIC_RESTORE_SOAK_SECONDS");
  // Unset gives 0, and the test then makes its six restores only.
  const int seconds = seconds_env != nullptr ? std::atoi(seconds_env) : 0;
  const fs::path zip = BackupThenMark();
  Start();
  // An sqlite3 shell that keeps the catalogue open over the restores.
  HeldChild shell = sqliteHolding(db);
  // The answer shows that the catalogue was open in that process before the first restore.
  ASSERT_FALSE(shell.answer().empty());

  // An add that exited 0. The number of restores finished at its start tells which copies aside
  // can hold it.
  struct Add {
    std::string path;
    int restores_before = 0;  // restores finished when the command started
  };
  // The counters are read by both threads and so are atomic. The two vectors are written by the
  // loop thread alone and read only after it has been joined.
  std::atomic<int> restores{0};
  std::atomic<bool> stop{false};
  std::atomic<int> commands{0};
  std::vector<Add> added;
  std::vector<std::string> failures;
  // A command of several transactions whose first ones a restore replaced meanwhile finds its
  // own rows gone: its project is not found, or its folders have no project. Nothing else
  // fails.
  auto restoredAway = [](const std::string& err) {
    return err.find("не найден") != std::string::npos || err.find("FOREIGN KEY constraint failed") != std::string::npos;
  };
  std::thread loop([&] {
    for (int i = 0; !stop.load(); ++i) {
      const fs::path ws = dir / fmt::format("ws{}", i);
      fs::create_directories(ws / "src");
      fs::create_directories(ws / "0_bk_archive");
      WriteFile(ws / "src" / "a.txt", "a");
      // Read before the command starts. With 2 restores finished, copies 0 and 1 are older than
      // this add, so it can only be in copy 2 or later, or in the live catalogue.
      const int before = restores.load();
      auto r = RunProcess({ZANDORIC_CLI_PROGRAM, "-db", db.string(), "-machine", "cli-1", "add", ws.string()});
      if (r.exit_code == 0) {
        added.push_back({ws.string(), before});
      } else if (!restoredAway(r.stderr)) {
        // An add that failed because a restore took its rows away is expected and is not recorded
        // as added. Other errors are kept and fail the test at the end.
        failures.push_back(r.stderr);
      }
      if (i % 3 == 0) {
        auto a = RunProcess(
            {ZANDORIC_CLI_PROGRAM, "-db", db.string(), "-machine", "cli-1", "archive", ws.filename().string()});
        if (a.exit_code != 0 && !restoredAway(a.stderr)) failures.push_back(a.stderr);
      }
      // Counts a pass of the loop whether its commands succeeded or not, so that waiting for
      // progress cannot hang on an expected failure.
      commands.fetch_add(1);
    }
  });
  // A failed assertion below still ends the loop before the test returns.
  struct Join {
    // The flag must be set before the join, as the loop runs until it sees it.
    std::atomic<bool>& stop;
    std::thread& t;
    ~Join() {
      stop.store(true);
      if (t.joinable()) t.join();
    }
  } join{stop, loop};
  // Waits until n more passes have ended. The first may already have been running at the call, so
  // with n = 2 the second is sure to have begun afterwards.
  auto wait_commands = [&](int n) {
    const int target = commands.load() + n;
    while (commands.load() < target) std::this_thread::yield();
  };
  // Each restore's copy aside, kept here by a second name beyond the pruning of old ones.
  fs::create_directories(dir / "kept");
  std::vector<fs::path> asides;
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  // With zero seconds the end time has already passed and k < 6 alone decides; a longer time adds
  // restores beyond the six.
  for (int k = 0; k < 6 || std::chrono::steady_clock::now() < until; ++k) {
    wait_commands(2);
    auto r = ui->RestoreBackup(zip.string());
    ASSERT_TRUE(r) << r.error().Text();
    asides.push_back(dir / "kept" / fmt::format("{:05}", k));
    // A hard link is a second name for the same file, so the data stays when a later restore
    // removes the old .bak- name. It also costs no copying during a long soak.
    fs::create_hard_link(r->backup_path, asides.back());
    // Raised only after the copy is in the list. An add that starts in between notes one restore
    // fewer, which just makes the search below begin one copy earlier.
    restores.fetch_add(1);
  }
  // At least one whole pass now starts after the last restore, which the check on after_last
  // relies on.
  wait_commands(2);
  stop.store(true);
  loop.join();

  EXPECT_THAT(failures, ::testing::IsEmpty());
  EXPECT_EQ(Sql(db, "pragma integrity_check;"), "ok\n");
  // One path per output line, gathered into a set for quick lookups.
  auto paths_in = [&](const fs::path& file) {
    std::set<std::string> out;
    std::istringstream in(Sql(file, "select path from project_locations;"));
    for (std::string line; std::getline(in, line);) out.insert(line);
    return out;
  };
  std::vector<std::set<std::string>> aside_paths;
  for (const auto& a : asides) {
    SCOPED_TRACE(a.string());
    EXPECT_EQ(Sql(a, "pragma integrity_check;"), "ok\n");
    aside_paths.push_back(paths_in(a));
  }
  const auto live = paths_in(db);
  // Every add that exited 0 is in the live catalogue, or in the copy of a restore that
  // followed its start.
  ASSERT_FALSE(added.empty());
  int after_last = 0;
  for (const Add& a : added) {
    SCOPED_TRACE(a.path);
    bool found = live.contains(a.path);
    // Copies from before the command's start are left out: finding the path there would prove
    // nothing about where this commit went.
    for (size_t k = static_cast<size_t>(a.restores_before); !found && k < aside_paths.size(); ++k) {
      found = aside_paths[k].contains(a.path);
    }
    EXPECT_TRUE(found);
    if (a.restores_before == restores.load()) {
      ++after_last;
      // No restore followed this add, so no copy aside can hold it and it must be in the live
      // catalogue.
      EXPECT_TRUE(live.contains(a.path));
    }
  }
  // Keeps the stricter check above from passing without having been applied to a single add.
  EXPECT_GT(after_last, 0);
  if (seconds > 0) {
    std::printf("soak: %d restores, %d commands, %zu adds committed, %d after the last restore\n", restores.load(),
                commands.load(), added.size(), after_last);
  }
  // The shell that held the catalogue open reads the restored one.
  EXPECT_EQ(shell.Ask("select count(*) from sqlite_master where name = 'marker';"), "0");
}

}  // namespace
}  // namespace zandoric::ui
