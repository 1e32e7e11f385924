#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/json.h"
#include "cmd/zandoric-ui/shell/fakes_test.h"
#include "cmd/zandoric-ui/shell/ui.h"
#include "platform/fs.h"
#include "singleinstance/singleinstance.h"
#include "testing/testutil.h"

extern char** environ;

namespace zandoric::ui {
namespace {

namespace fs = std::filesystem;
using testutil::ReadFile;
using testutil::RunProcess;
using testutil::TempDir;
using testutil::WriteFile;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// A child that holds something (a file open, a lock) until it is destroyed: it is running once
// it has answered its first line; closing its input ends it.
class HeldChild {
 public:
  HeldChild(std::vector<std::string> argv, const std::string& first_input) {
    int in[2], out[2];
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) return;
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, in[0], 0);
    posix_spawn_file_actions_adddup2(&fa, out[1], 1);
    std::vector<char*> args;
    for (auto& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    if (posix_spawnp(&pid_, args[0], &fa, nullptr, args.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&fa);
    ::close(in[0]);
    ::close(out[1]);
    in_ = in[1];
    out_ = out[0];
    (void)!::write(in_, first_input.data(), first_input.size());
    char c = 0;
    while (::read(out_, &c, 1) == 1 && c != '\n') answer_.push_back(c);
  }
  HeldChild(const HeldChild&) = delete;
  HeldChild& operator=(const HeldChild&) = delete;
  ~HeldChild() {
    ::close(in_);
    ::close(out_);
    if (pid_ > 0) ::waitpid(pid_, nullptr, 0);
  }
  pid_t pid() const { return pid_; }
  const std::string& answer() const { return answer_; }

 private:
  pid_t pid_ = -1;
  int in_ = -1, out_ = -1;
  std::string answer_;
};

// A sqlite3 shell with the catalogue open: the answer to a query proves the file is open.
HeldChild sqliteHolding(const fs::path& db) {
  return HeldChild({"sqlite3", db.string()}, "select count(*) from sqlite_master;\n");
}

class UIBackupTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The worker's lock lives in a runtime folder of this test alone.
    fs::create_directories(dir / "run");
    fs::permissions(dir / "run", fs::perms::owner_all);
    ::setenv("XDG_RUNTIME_DIR", (dir / "run").c_str(), 1);
    Open();
  }
  void TearDown() override {
    ui.reset();
    platform::SetRenameHookForTest(nullptr);
  }
  void Open() {
    auto u = UI::NewUI(Context::Background(), {db, "bench-7", "1.0.76"});
    ASSERT_TRUE(u) << u.error().Text();
    ui = std::move(*u);
  }
  void Start() { ui->startup(Context::Background(), &host, nullptr); }
  std::string Sql(const fs::path& file, const std::string& sql) {
    auto r = RunProcess({"sqlite3", file.string(), sql});
    EXPECT_EQ(r.exit_code, 0) << r.stderr;
    return r.stdout;
  }
  std::vector<journal::Event> Actions(std::string_view action) {
    std::vector<journal::Event> out;
    auto ev = journal::ReadSince(dir / "data" / "journal", Time(), 3000);
    EXPECT_TRUE(ev);
    for (auto& e : *ev)
      if (e.action == action) out.push_back(e);
    return out;
  }
  // The names in the data folder that begin with prefix.
  std::vector<std::string> Named(std::string_view prefix) {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(dir / "data")) {
      if (e.path().filename().string().starts_with(prefix)) out.push_back(e.path().filename().string());
    }
    return out;
  }
  // The catalogue the program has open works.
  void ExpectWorking() {
    auto core = ui->core();
    ASSERT_TRUE(core);
    EXPECT_TRUE(core->store->SchemaVersion(Context::Background()));
  }
  // A backup of the catalogue as it is now, then a mark in the live one that the backup lacks.
  fs::path BackupThenMark() {
    auto b = ui->CreateBackup();
    EXPECT_TRUE(b) << b.error().Text();
    Sql(db, "create table marker(x); insert into marker values(1);");
    return b ? fs::path(b->path) : fs::path();
  }

  TempDir dir;
  fs::path db = dir / "data" / "zandoric.db";
  FakeHost host;
  std::unique_ptr<UI> ui;
};

TEST_F(UIBackupTest, FolderLastAndCreate) {
  EXPECT_EQ(ui->BackupFolder(), (dir / "data" / "backups").string());
  auto none = ui->LastBackup();
  ASSERT_TRUE(none) << none.error().Text();
  EXPECT_EQ(*none, BackupView{});
  WriteFile(dir / "data" / "ui.json", "{}");
  const mode_t umask_before = ::umask(022);
  Json made = CallMethod(*ui, "CreateBackup", nlohmann::json::array());
  ::umask(umask_before);
  ASSERT_EQ(made["ok"], true) << made.dump();
  const std::string path = made["value"]["path"];
  // A backup holds the whole catalogue: its user's alone.
  struct stat st{};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat((dir / "data" / "backups").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_THAT(fs::path(path).filename().string(), StartsWith("Zandoric_backup_"));
  EXPECT_THAT(made["value"]["created_at"].get<std::string>(), ::testing::EndsWith("Z"));
  EXPECT_EQ(RunProcess({"unzip", "-tq", path}).exit_code, 0);
  const std::string list = RunProcess({"unzip", "-Z1", path}).stdout;
  EXPECT_THAT(list, HasSubstr("ui.json"));
  EXPECT_THAT(list, ::testing::Not(HasSubstr("worker.json")));
  auto last = ui->LastBackup();
  ASSERT_TRUE(last);
  EXPECT_EQ(last->path, path);
  EXPECT_EQ(last->size_bytes, static_cast<int64_t>(fs::file_size(path)));
  EXPECT_EQ(Actions("backup_create").size(), 1u);
  EXPECT_EQ(ui->busyOps(), 0);
}

TEST_F(UIBackupTest, PickAndOpenTheFolder) {
  EXPECT_EQ(ui->PickBackupFile().error().Text(), "UI ещё не готова");
  EXPECT_EQ(ui->OpenBackupsFolder().error().Text(), "UI ещё не готова");
  Start();
  auto cancelled = ui->PickBackupFile();
  ASSERT_TRUE(cancelled);
  EXPECT_EQ(*cancelled, "");
  host.dialog_answer = "/x/b.zip";
  EXPECT_EQ(CallMethod(*ui, "PickBackupFile", nlohmann::json::array())["value"], "/x/b.zip");
  ASSERT_EQ(host.dialogs.size(), 2u);
  EXPECT_EQ(host.dialogs[0].kind, DialogKind::kOpenFile);
  EXPECT_EQ(host.dialogs[0].title, "Выберите бэкап базы Zandoric");
  ASSERT_EQ(host.dialogs[0].filters.size(), 1u);
  EXPECT_EQ(host.dialogs[0].filters[0].name, "Резервная копия Zandoric");
  EXPECT_EQ(host.dialogs[0].filters[0].pattern, "*.zip");
  EXPECT_EQ(host.dialogs[0].folder, "");

  // No session bus: the folder goes to the default program.
  ::setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + (dir / "no-bus").string()).c_str(), 1);
  ASSERT_TRUE(ui->OpenBackupsFolder());
  EXPECT_TRUE(fs::is_directory(dir / "data" / "backups"));
  ASSERT_EQ(host.uris.size(), 1u);
  EXPECT_EQ(host.uris[0], FileURI(dir / "data" / "backups"));
}

TEST_F(UIBackupTest, AutoBackupOncePerDayOnItsOwnTask) {
  WriteFile(dir / "data" / "ui.json", R"({"auto_backup_enabled": true, "auto_backup_keep": 3})");
  Start();
  ui->awaitAutoBackup();
  EXPECT_EQ(ui->busyOps(), 0);
  auto count = [&] {
    size_t n = 0;
    for (const auto& e : fs::directory_iterator(dir / "data" / "backups"))
      n += e.path().filename().string().starts_with("Zandoric_auto_backup_");
    return n;
  };
  EXPECT_EQ(count(), 1u);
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
  EXPECT_EQ(ui->RestoreBackup(zip.string()).error().Text(), "UI ещё не готова");
  Start();
  EXPECT_EQ(ui->RestoreBackup("  ").error().Text(), "не выбран файл бэкапа");
  {
    auto busy = ui->beginWork();
    EXPECT_EQ(ui->RestoreBackup(zip.string()).error().Text(), "дождитесь завершения текущей операции");
    busy();
  }
  {
    // Another process holds the worker's lock file (flock, as the worker does).
    auto lock_dir = singleinstance::LockDir();
    ASSERT_TRUE(lock_dir);
    HeldChild worker({"flock", "-x", (*lock_dir / "ZandoricWorker.lock").string(), "sh", "-c", "echo held; cat"}, "");
    ASSERT_EQ(worker.answer(), "held");
    EXPECT_EQ(ui->RestoreBackup(zip.string()).error().Text(),
              "остановите фоновый процесс (zandoric-worker) перед восстановлением базы");
  }
  // The refusal kept nothing: the lock is free again.
  EXPECT_TRUE(singleinstance::Acquire("ZandoricWorker"));
  {
    HeldChild shell = sqliteHolding(db);
    ASSERT_GT(shell.pid(), 0);
    ASSERT_FALSE(shell.answer().empty());
    auto r = ui->RestoreBackup(zip.string());
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().Text(),
              fmt::format("база открыта другой программой (pid {}); закройте её перед восстановлением базы",
                          shell.pid()));
  }
  ExpectWorking();
  EXPECT_EQ(Sql(db, "select x from marker;"), "1\n");
  EXPECT_TRUE(Named("zandoric.db.bak-").empty());
  EXPECT_TRUE(Named(".restore-").empty());

  // A digest that does not match, or a schema newer than this program's, is refused before
  // anything closes.
  const int64_t latest = *store::LatestSchemaVersion();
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
    ASSERT_EQ(RunProcess({"zip", "-jq", bad.string(), (dir / c.key / "manifest.json").string()}).exit_code, 0);
    auto before = ui->core();
    EXPECT_EQ(ui->RestoreBackup(bad.string()).error().Text(), c.want);
    EXPECT_EQ(ui->core(), before);
    ExpectWorking();
    EXPECT_TRUE(Named(".restore-").empty());
  }

  auto outcomes = Actions("backup_restore");
  ASSERT_EQ(outcomes.size(), 7u);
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
  ui->SetWindowProgramForTest(ZANDORIC_FAKE_WINDOW);
  ui->SetWindowLockDirForTest(dir / "locks");
  Start();
  fs::create_directories(dir / "Proj");
  auto w = ui->core()->app.Projects().AddWorkspace(Context::Background(), (dir / "Proj").string());
  ASSERT_TRUE(w) << w.error().Text();
  ASSERT_TRUE(ui->OpenWindow(w->project.id));
  const pid_t pid = ui->liveProjectPIDs().at(0);

  auto before = ui->core();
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
  ASSERT_TRUE(host.WaitFor("windows-changed", changes + 1));
  auto r = ui->RestoreBackup(zip.string());
  ASSERT_TRUE(r) << r.error().Text();
  EXPECT_EQ(Actions("backup_restore").size(), 2u);
}

TEST_F(UIBackupTest, RestoreSwapsTheCatalogueAndKeepsTheOldOne) {
  WriteFile(dir / "data" / "ui.json", R"({"language": "en"})");
  const fs::path zip = BackupThenMark();
  WriteFile(dir / "data" / "ui.json", R"({"language": "ru"})");
  WriteFile(dir / "data" / "worker.json", "{}");
  Start();
  auto before = ui->core();
  Json j = CallMethod(*ui, "RestoreBackup", nlohmann::json::array({" " + zip.string() + " "}));
  ASSERT_EQ(j["ok"], true) << j.dump();
  const Json& v = j["value"];
  EXPECT_EQ(v["path"], zip.string());
  EXPECT_THAT(v["backup_path"].get<std::string>(), ::testing::MatchesRegex(".*/zandoric\\.db\\.bak-[0-9]{8}_[0-9]{6}"));
  EXPECT_EQ(v["schema_version"], *store::LatestSchemaVersion());
  EXPECT_EQ(v["machine_id"], ui->core()->app.Core().MachineName);
  // The old catalogue lies whole under the aside name; the new one, without the mark, is open.
  const std::string old = v["backup_path"];
  EXPECT_EQ(Sql(old, "pragma integrity_check;"), "ok\n");
  EXPECT_EQ(Sql(old, "select x from marker;"), "1\n");
  EXPECT_NE(ui->core(), before);
  ExpectWorking();
  EXPECT_EQ(Sql(db, "pragma integrity_check;"), "ok\n");
  EXPECT_EQ(Sql(db, "select count(*) from sqlite_master where name = 'marker';"), "0\n");
  EXPECT_TRUE(Named(".restore-").empty());
  // The backup's settings came back; the worker's file it lacked stays.
  EXPECT_EQ(ReadFile(dir / "data" / "ui.json"), R"({"language": "en"})");
  EXPECT_EQ(fs::status(dir / "data" / "ui.json").permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_EQ(ReadFile(dir / "data" / "worker.json"), "{}");
  // A call that loaded the old core meets the closed catalogue's error, not a crash.
  EXPECT_FALSE(before->store->SchemaVersion(Context::Background()));
  auto outcomes = Actions("backup_restore");
  ASSERT_EQ(outcomes.size(), 1u);
  EXPECT_EQ(outcomes[0].result, "ok");
  EXPECT_EQ(ui->busyOps(), 0);
}

TEST_F(UIBackupTest, AFailedCommitPutsTheOldCatalogueBack) {
  const fs::path zip = BackupThenMark();
  Start();
  platform::SetRenameHookForTest([&](const fs::path&, const fs::path& to) { return to == db ? EIO : 0; });
  auto r = ui->RestoreBackup(zip.string());
  platform::SetRenameHookForTest(nullptr);
  ASSERT_FALSE(r);
  EXPECT_THAT(r.error().Text(), StartsWith("копирование базы: "));
  ExpectWorking();
  EXPECT_EQ(Sql(db, "select x from marker;"), "1\n");
  EXPECT_TRUE(Named("zandoric.db.bak-").empty());
  EXPECT_TRUE(Named(".restore-").empty());
  EXPECT_EQ(Actions("backup_restore").at(0).result, "error");
}

TEST_F(UIBackupTest, AnOlderSchemaComesBackUpgraded) {
  const fs::path zip = BackupThenMark();
  Start();
  // The backup's catalogue taken one migration back, its manifest rewritten to match.
  const fs::path work = dir / "older";
  fs::create_directories(work);
  ASSERT_EQ(RunProcess({"unzip", "-q", zip.string(), "-d", work.string()}).exit_code, 0);
  Sql(work / "zandoric.db", "DROP TABLE pending_receives; DELETE FROM schema_migrations WHERE version = 38;");
  Json m = Json::parse(ReadFile(work / "manifest.json"));
  m["schema_version"] = 37;
  m["size_bytes"] = static_cast<int64_t>(fs::file_size(work / "zandoric.db"));
  m["sha256"] = RunProcess({"sha256sum", (work / "zandoric.db").string()}).stdout.substr(0, 64);
  WriteFile(work / "manifest.json", m.dump(2));
  const fs::path older = dir / "older.zip";
  ASSERT_EQ(RunProcess({"zip", "-jq", older.string(), (work / "zandoric.db").string(),
                        (work / "manifest.json").string()})
                .exit_code,
            0);
  auto r = ui->RestoreBackup(older.string());
  ASSERT_TRUE(r) << r.error().Text();
  EXPECT_EQ(r->schema_version, 37);
  ExpectWorking();
  EXPECT_EQ(*ui->core()->store->SchemaVersion(Context::Background()), *store::LatestSchemaVersion());
  EXPECT_EQ(Sql(db, "select count(*) from sqlite_master where name = 'pending_receives';"), "1\n");
}

TEST_F(UIBackupTest, CallsDuringTheSwapUseOneCoreOrMeetTheClosedCatalogue) {
  const fs::path zip = BackupThenMark();
  Start();
  std::atomic<bool> stop{false};
  std::atomic<int> ok{0}, failed{0};
  std::vector<std::thread> calls;
  for (int t = 0; t < 4; ++t) {
    calls.emplace_back([&] {
      while (!stop.load()) {
        auto core = ui->core();
        if (core->store->SchemaVersion(Context::Background())) {
          ok.fetch_add(1);
        } else {
          failed.fetch_add(1);
        }
      }
    });
  }
  auto r = ui->RestoreBackup(zip.string());
  stop.store(true);
  for (auto& c : calls) c.join();
  ASSERT_TRUE(r) << r.error().Text();
  ExpectWorking();
  EXPECT_EQ(Sql(db, "select count(*) from sqlite_master where name = 'marker';"), "0\n");
}

}  // namespace
}  // namespace zandoric::ui
