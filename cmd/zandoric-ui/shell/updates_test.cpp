/*
 * Tests the update service first alone on a fake seam, where a list of names shows the order of
 * its calls, and then inside a whole Shell, mostly through the page's CallMethod. Offers are
 * written to a temporary folder or answered by a local feed server. The launch hook only notes
 * that it was called, so no installer runs. Besides the returned values the tests look at what is
 * left on disk, in the journal and in the fake host's quit count.
 */
#include <gtest/gtest.h>

#include "app/runtime.h"
#include "base/json.h"
#include "cmd/zandoric-ui/shell/backups.h"
#include "cmd/zandoric-ui/shell/fakes_test.h"
#include "cmd/zandoric-ui/shell/settings.h"
#include "cmd/zandoric-ui/shell/shell.h"
#include "cmd/zandoric-ui/shell/updates.h"
#include "testing/testutil.h"
#include "update/testutil/feed.h"

namespace zandoric::ui {
namespace {

namespace fs = std::filesystem;
using testutil::ReadFile;
using testutil::TempDir;
using testutil::WriteFile;

constexpr char kSetup[] = "#!/bin/sh\nexit 0\n";

// The service on its own seam: the install asks the work count, then the backup, then hands
// over and records; a refusal of any of them stops it there.
TEST(UpdatesSeam, InstallAsksItsDepsInOrder) {
  TempDir dir;
  const fs::path data = dir / "data";
  WriteFile(dir / "feed" / "Zandoric-setup.exe", kSetup);
  auto key = update::testutil::MakeKey(dir.path(), "key");
  // The file and the hash in the offer both come from kSetup, so the download matches what the
  // offer promises.
  update::testutil::WriteOffer(dir / "feed", key,
                               update::testutil::OfferText("1.0.77", "Zandoric-setup.exe",
                                                           update::testutil::Sha256Hex(kSetup), "\"notes\": \"\""));
  FakeSeam seam;
  std::vector<std::string> asked;
  int32_t busy = 0;
  Status backup = Ok();
  // The callbacks capture by reference, so assigning busy or backup later changes what the same
  // service is told on its next install.
  Updates updates(seam, DataPaths{data / "zandoric.db"},
                  Updates::Deps{[&] {
                                  asked.push_back("busy");
                                  return busy;
                                },
                                [&] {
                                  asked.push_back("backup");
                                  return backup;
                                },
                                [&](std::chrono::steady_clock::time_point) { asked.push_back("record"); }});
  Updates::Hooks hooks;
  hooks.config = [&] {
    update::Config cfg;
    cfg.keys = key.public_b64;
    cfg.base_url = (dir / "feed").string();
    return cfg;
  };
  hooks.launch = [&](const update::SetupFile&, std::string_view) -> Status {
    asked.push_back("launch");
    return Ok();
  };
  updates.SetHooksForTest(hooks);

  // There is no host yet, so the check answers kNotReady without looking at the feed.
  EXPECT_EQ(updates.CheckUpdate().error, kNotReady);
  FakeHost host;
  seam.host_ = &host;
  ASSERT_TRUE(updates.CheckUpdate().available);
  EXPECT_EQ(updates.InstallUpdate().error().Text(), kNotReady);  // no catalogue
  auto st = app::Runtime::OpenCatalogue(Context::Background(), data / "zandoric.db");
  ASSERT_TRUE(st) << st.error().Text();
  seam.core_ = std::make_shared<app::Catalogue>(std::move(*st));

  // The refused install above got as far as asking the work count, so the list already holds an
  // entry and is emptied before each run.
  asked.clear();
  busy = 1;
  EXPECT_FALSE(updates.InstallUpdate());
  // A single entry shows that the refusal came at the first count, before the download and the
  // backup.
  EXPECT_EQ(asked, std::vector<std::string>{"busy"});
  busy = 0;
  asked.clear();
  backup = std::unexpected(Error("disk full"));
  EXPECT_EQ(updates.InstallUpdate().error().Text(), "резервная копия перед обновлением: disk full");
  EXPECT_EQ(asked, (std::vector<std::string>{"busy", "backup"}));
  backup = Ok();
  asked.clear();
  ASSERT_TRUE(updates.InstallUpdate());
  // The count is asked twice, before the download and again after the backup. The record comes
  // last because only an install handed over is journalled.
  EXPECT_EQ(asked, (std::vector<std::string>{"busy", "backup", "busy", "launch", "record"}));
  EXPECT_EQ(host.quits.load(), 1);

  ASSERT_TRUE(updates.SkipUpdate(" 1.0.77 "));
  EXPECT_EQ(loadUISettings(data / "ui.json")->skipped_version, "1.0.77");
  ASSERT_TRUE(seam.core_->Store().Close());
}

// Opens a Shell on a temporary data folder, with an offer of 1.0.77 waiting in the feed folder.
// SetUp does not start the window: each test calls Start() when it wants a host, which leaves room
// to test the answers given before that.
class UpdateMethodsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto u = Shell::Open(Context::Background(), {data / "zandoric.db", "bench-7", "1.0.76"});
    ASSERT_TRUE(u) << u.error().Text();
    ui = std::move(*u);
    key = update::testutil::MakeKey(dir.path(), "key");
    WriteFile(dir / "feed" / "Zandoric-setup.exe", kSetup);
    update::testutil::WriteOffer(
        dir / "feed", key,
        update::testutil::OfferText("1.0.77", "Zandoric-setup.exe", update::testutil::Sha256Hex(kSetup),
                                    "\"notes\": \"Быстрее\""));
    cfg.keys = key.public_b64;
    cfg.base_url = (dir / "feed").string();
    hooks();
  }
  // The offers come from cfg as it is at the call; before is run as the install asks for it.
  void hooks(std::function<void()> before = nullptr) {
    Updates::Hooks h;
    h.config = [this, before] {
      // The install asks for the config after its first work count and before the second, so work
      // begun here falls exactly between the two. A check asks for the config as well and would
      // run this too.
      if (before) before();
      return cfg;
    };
    h.launch = [this](const update::SetupFile& s, std::string_view version) -> Status {
      // The version arrives as a view, so it is kept as a string of its own.
      launched.emplace_back(s.path, std::string(version));
      return Ok();
    };
    ui->updates().SetHooksForTest(std::move(h));
  }
  void Start() { ui->startup(Context::Background(), &host, &windows); }
  fs::path setupPath() const { return data / "update" / "1.0.77" / "Zandoric-setup.exe"; }
  // Joins the journal's files in directory order, which is not specified, so the tests search the
  // text and do not compare it whole. No journal folder gives an empty string.
  std::string journalText() const {
    std::string out;
    if (!fs::exists(data / "journal")) return out;
    for (const auto& e : fs::directory_iterator(data / "journal")) out += ReadFile(e.path());
    return out;
  }
  size_t backups() const {
    if (!fs::is_directory(data / "backups")) return 0;
    return static_cast<size_t>(std::distance(fs::directory_iterator(data / "backups"), fs::directory_iterator()));
  }

  // The order matters: data is built from dir, and ui, which is given pointers to host and
  // windows, is declared after them and so destroyed first.
  TempDir dir;
  fs::path data = dir / "data";
  FakeHost host;
  FakeWindows windows;
  std::unique_ptr<Shell> ui;
  update::testutil::Key key;
  update::Config cfg;
  std::vector<std::pair<fs::path, std::string>> launched;
};

TEST_F(UpdateMethodsTest, CheckThenInstallBacksUpLaunchesJournalsAndQuits) {
  Json before = CallMethod(*ui, "CheckUpdate", nlohmann::json::array());
  // A check that is not ready still returns a value with the error inside it, while a refused
  // install puts its error at the top level of the answer.
  EXPECT_EQ(before["value"], (Json{{"available", false}, {"current", "1.0.76"}, {"error", std::string(kNotReady)}}));

  Start();
  // Gives the backup a file with a known name, looked for in the archive listing below.
  WriteFile(data / "ui.json", R"({"language": "en"})");
  Json view = CallMethod(*ui, "CheckUpdate", nlohmann::json::array());
  EXPECT_EQ(
      view,
      (Json{{"ok", true},
            {"value", {{"available", true}, {"current", "1.0.76"}, {"version", "1.0.77"}, {"notes", "Быстрее"}}}}))
      << view.dump();

  Json done = CallMethod(*ui, "InstallUpdate", nlohmann::json::array());
  EXPECT_EQ(done, (Json{{"ok", true}, {"value", nullptr}})) << done.dump();
  ASSERT_EQ(launched.size(), 1u);
  EXPECT_EQ(launched[0].first, setupPath());
  EXPECT_EQ(launched[0].second, "1.0.77");
  EXPECT_EQ(ReadFile(setupPath()), kSetup);
  EXPECT_EQ(backups(), 1u);
  // Exactly one backup was counted above, so the first directory entry is the one just made.
  auto zip = fs::directory_iterator(data / "backups")->path();
  auto t = testutil::RunProcess({"unzip", "-l", zip.string()});
  EXPECT_NE(t.stdout.find("ui.json"), std::string::npos) << t.stdout;
  EXPECT_NE(journalText().find("\"action\":\"update_install\""), std::string::npos) << journalText();
  EXPECT_EQ(host.quits.load(), 1);
}

TEST_F(UpdateMethodsTest, InstallRefusals) {
  // Nothing checked yet.
  EXPECT_EQ(CallMethod(*ui, "InstallUpdate", nlohmann::json::array())["error"], "обновление недоступно");
  // An offer, but the window has not started.
  update::Info offered;
  offered.available = true;
  offered.version = "1.0.77";
  // Set directly because a check without a host returns before it stores an offer.
  ui->updates().SetUpdateInfoForTest(offered);
  EXPECT_EQ(CallMethod(*ui, "InstallUpdate", nlohmann::json::array())["error"], kNotReady);

  Start();
  ASSERT_TRUE(ui->updates().CheckUpdate().available);
  // Busy before the download: nothing is fetched.
  CancelFunc work = ui->beginWork();
  EXPECT_EQ(CallMethod(*ui, "InstallUpdate", nlohmann::json::array())["error"],
            "дождитесь завершения текущей операции");
  EXPECT_FALSE(fs::exists(data / "update"));
  work();

  // Work that starts while the setup downloads holds the hand-off; the download stays.
  CancelFunc during;
  hooks([&] { during = ui->beginWork(); });
  EXPECT_EQ(CallMethod(*ui, "InstallUpdate", nlohmann::json::array())["error"],
            "дождитесь завершения текущей операции");
  EXPECT_EQ(ReadFile(setupPath()), kSetup);
  during();
  // These hold for both refusals above: neither one reached the launch, the quit or the journal.
  EXPECT_TRUE(launched.empty());
  EXPECT_EQ(host.quits.load(), 0);
  EXPECT_EQ(journalText().find("update_install"), std::string::npos);

  // A check that fails forgets the offer.
  cfg.base_url = (dir / "nowhere").string();
  // Puts back a config hook without the callback; the check below would otherwise begin another
  // piece of work.
  hooks();
  EXPECT_FALSE(ui->updates().CheckUpdate().error.empty());
  // The offer is tested before anything else, so this error shows that the failed check replaced
  // the stored one.
  EXPECT_EQ(CallMethod(*ui, "InstallUpdate", nlohmann::json::array())["error"], "обновление недоступно");
}

TEST_F(UpdateMethodsTest, AFailedBackupStartsNoInstaller) {
  Start();
  ASSERT_TRUE(ui->updates().CheckUpdate().available);
  // A plain file where the backup folder belongs makes the backup itself fail, with no fake
  // involved.
  WriteFile(data / "backups", "not a folder");
  Json r = CallMethod(*ui, "InstallUpdate", nlohmann::json::array());
  EXPECT_TRUE(r["error"].get<std::string>().starts_with("резервная копия перед обновлением: ")) << r.dump();
  EXPECT_TRUE(launched.empty());
  EXPECT_FALSE(fs::exists(setupPath().parent_path() / "install-update.sh"));
  // The setup was fetched before the backup was tried, and the failure leaves it in place.
  EXPECT_EQ(ReadFile(setupPath()), kSetup);
  EXPECT_EQ(host.quits.load(), 0);
}

TEST_F(UpdateMethodsTest, SkipUpdateKeepsTheOtherSettings) {
  // A blank version trims to nothing and is refused before the settings are touched, hence no file
  // afterwards.
  EXPECT_EQ(CallMethod(*ui, "SkipUpdate", nlohmann::json::array({" "}))["error"], "пустая версия");
  EXPECT_FALSE(fs::exists(data / "ui.json"));
  UISettings s;
  // Two fields besides the skipped version, to show that the whole loaded record is written back
  // and not just the one field.
  s.language = "en";
  s.check_updates = false;
  ASSERT_TRUE(saveUISettings(data / "ui.json", s));
  EXPECT_EQ(CallMethod(*ui, "SkipUpdate", nlohmann::json::array({" 1.0.77 "}))["ok"], true);
  auto back = loadUISettings(data / "ui.json");
  ASSERT_TRUE(back);
  EXPECT_EQ(back->skipped_version, "1.0.77");
  EXPECT_EQ(back->language, "en");
  EXPECT_FALSE(back->check_updates);
  // Broken JSON has to end the call at the load, with the settings error passed through to the
  // page.
  WriteFile(data / "ui.json", "{broken");
  EXPECT_TRUE(CallMethod(*ui, "SkipUpdate", nlohmann::json::array({"1.0.78"}))["error"].get<std::string>().starts_with(
      "settings: "));
}

TEST_F(UpdateMethodsTest, CheckFailuresAreLoggedByKind) {
  fs::create_directories(dir / "srv");
  update::testutil::FeedServer server(dir / "srv");
  ASSERT_TRUE(server.ok());
  // Only the busy path has a route. The other one asked for below has none, which is where its 404
  // comes from.
  server.SetRoutes({{"/busy/latest.json", {{"status", 429}}}});
  cfg.ca_file = server.ca();
  Start();

  auto file = Logger::OpenFile(dir / "t.log");
  ASSERT_TRUE(file);
  // The default logger is shared by the whole process, so the previous one is put back before
  // anything is asserted, and the file is closed before it is read.
  const Logger before = DefaultLogger();
  SetDefaultLogger(*file);
  cfg.base_url = server.Url("/busy");
  hooks();
  update::UpdateView busy = ui->updates().CheckUpdate();
  cfg.base_url = server.Url("/gone");
  hooks();
  update::UpdateView gone = ui->updates().CheckUpdate();
  SetDefaultLogger(before);
  ASSERT_TRUE(file->Close());

  // A rate limit is no error to the page: the text stays empty and retry_later is set. The 404 is
  // passed on as text and logged as a warning.
  EXPECT_TRUE(busy.retry_later);
  EXPECT_EQ(busy.error, "");
  EXPECT_EQ(gone.error, "update: latest.json: HTTP 404");
  const std::string log = ReadFile(dir / "t.log");
  EXPECT_NE(log.find(R"(level=INFO msg="update check rate limited")"), std::string::npos) << log;
  EXPECT_NE(log.find(R"(level=WARN msg="update check" error="update: latest.json: HTTP 404")"), std::string::npos)
      << log;
}

}  // namespace
}  // namespace zandoric::ui
