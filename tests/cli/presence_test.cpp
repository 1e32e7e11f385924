/*
 * Checks the presence command, which reports where the archives of a project's runs are found. The
 * fixture builds the catalogue through the store, without archiving anything, and adds a hub file
 * that reads as written by another machine. The tests then run the command and compare its text,
 * JSON, limits and error messages with that known data. The run times, the time of the hub's check
 * and the empty disk folder together explain the states expected.
 */
#include <nlohmann/json.hpp>

#include <fmt/format.h>

#include "domain/records.h"
#include "store/store.h"
#include "tests/cli/cli_fixture.h"

namespace zandoric::clitest {
namespace {

namespace fs = std::filesystem;

// Project "Proj" written straight into the catalogue with 52 successful runs of folder F1,
// one local storage (an empty folder) and a hub holding another machine's file.
class PresenceTest : public CliTest {
 protected:
  void SetUp() override {
    fs::create_directories(DB().parent_path());
    const Context ctx = Context::Background();
    auto st = store::Store::Open(ctx, DB());
    ASSERT_TRUE(st) << st.error().Text();
    store::Store& s = **st;
    domain::Project p;
    p.id = "p1";
    p.title = "Proj";
    p.status = "active";
    ASSERT_TRUE(s.CreateProject(ctx, p, {"p1", "elsewhere", "/w/Proj", true, Time::Now()}, {}, {}));
    domain::ProjectFolder f;
    f.id = "f1";
    f.project_id = "p1";
    f.rel_path = "F1";
    f.name = "F1";
    f.state = "active";
    f.last_seen = Time::Now();
    ASSERT_TRUE(s.UpsertProjectFolders(ctx, "p1", {f}));
    // The 52 runs are two more than the default limit of 50, so the default must drop r01 and r02.
    for (int i = 1; i <= 52; ++i) {
      domain::ArchiveRun r;
      r.id = fmt::format("r{:02}", i);
      r.project_id = "p1";
      r.project_folder_id = "f1";
      r.batch_id = "b";
      r.status = "ok";
      r.level = "normal";
      r.files = 2;
      r.parts = 1;
      // Multiplying before halving keeps the half: 3145728 / 2 is 1572864 bytes, printed as 1.5
      // МБ, while 3 / 2 first would give 1 МБ.
      r.size_bytes = 3 * 1024 * 1024 / 2;
      // Runs are a minute apart. The base is 22:13:20 UTC on 14.11.2023, so r52 falls at 23:05:20
      // and r51 at 23:04:20, the times the text test expects.
      r.created_at = Time::FromUnix(1'700'000'000 + i * 60);
      r.archive_path = "/arch/Proj_" + r.id + ".zip";
      ASSERT_TRUE(s.RecordArchiveRun(ctx, r));
    }
    disk_ = Tmp() / "disk";
    fs::create_directories(disk_);
    domain::Storage d;
    d.id = "s1";
    d.project_id = "p1";
    d.label = "Disk";
    d.path = disk_.string();
    d.kind = "local";
    d.enabled = true;
    d.copy_enabled = true;
    d.created_at = d.updated_at = Time::Now();
    ASSERT_TRUE(s.AddStorage(ctx, d));
    const fs::path hub = Tmp() / "hub";
    ASSERT_TRUE(s.SetProjectHubPath(ctx, "p1", hub.string()));
    ASSERT_TRUE(s.Close());

    // The label carries a terminal control sequence, as a hostile peer might write.
    nlohmann::json machine = {
        {"schema", "zandoric.hub.machine/1"},
        {"machine", "B"},
        {"project_key", "proj"},
        {"project_id", "p1"},
        {"checked_at", "2023-11-14T22:30:00Z"},
        {"storages",
         {{{"id", "s9"},
           {"label", "USB\x1b[31m"},
           {"path", "/media/usb"},
           {"enabled", true},
           {"reachable", true},
           {"snapshot", true},
           {"checked_at", "2023-11-14T22:30:00Z"},
           {"archives", {{{"run_id", "r52"}, {"name", "Proj_r52.zip"}, {"rel_path", "in/Proj_r52.zip"}}}}}}}};
    testutil::WriteFile(hub / "proj" / "machines" / "B.json", machine.dump());
  }
  fs::path disk_;
};

TEST_F(PresenceTest, TextAndJson) {
  auto r = Run({"presence", "Proj", "-limit", "2"});
  ASSERT_EQ(r.exit_code, 0) << r.stderr;
  EXPECT_TRUE(r.stdout.starts_with("Состояние архивов: Proj (")) << r.stdout;
  // The first line is checked by its prefix only and cut off here; the rest must match exactly.
  // With no newline at all, npos + 1 wraps to 0 and the whole output is compared.
  const std::string body = r.stdout.substr(r.stdout.find('\n') + 1);
  EXPECT_EQ(body, "  Disk → " + disk_.string() +
                      ": online\n"
                      "  B / USB\\x1b[31m → /media/usb: online\n"
                      "* 14.11.2023 23:05  F1  r52  2 файлов, 1.5 МБ\n"
                      "    - Disk\n"
                      "    + USB\\x1b[31m\n"
                      "  14.11.2023 23:04  F1  r51  2 файлов, 1.5 МБ\n"
                      "    - Disk\n"
                      "    ? USB\\x1b[31m\n");

  r = Run({"-json", "presence", "Proj", "-verify", "-limit", "2"});
  ASSERT_EQ(r.exit_code, 0) << r.stderr;
  const auto j = nlohmann::json::parse(r.stdout);
  ASSERT_EQ(j["storages"].size(), 2u);
  EXPECT_EQ(j["storages"][1]["id"], "hub:B:s9");
  EXPECT_EQ(j["storages"][1]["remote"], true);
  EXPECT_EQ(j["runs"][0]["locations"][1]["rel_path"], "in/Proj_r52.zip");
  // r51 is missing on the empty disk but unknown on the hub storage, whose list lacks it and dates
  // from 22:30, before the run was made.
  EXPECT_EQ(j["runs"][1]["locations"][0]["state"], "missing");
  EXPECT_EQ(j["runs"][1]["locations"][1]["state"], "unknown");

  // A limit of 0 (and none at all) shows the newest 50.
  for (const std::vector<std::string>& words : {std::vector<std::string>{"-json", "presence", "Proj", "-limit", "0"},
                                                std::vector<std::string>{"-json", "presence", "Proj"}}) {
    r = Run(words);
    ASSERT_EQ(r.exit_code, 0) << r.stderr;
    const auto all = nlohmann::json::parse(r.stdout);
    ASSERT_EQ(all["runs"].size(), 50u);
    // The list runs from the newest down, so index 49 is run 52 - 49 = 3.
    EXPECT_EQ(all["runs"][49]["run_id"], "r03");
  }
}

TEST_F(PresenceTest, UsageAndErrors) {
  const std::string use = "usage: zandoric presence <id|title> [-verify] [-limit N]\n";
  for (const std::vector<std::string>& words :
       {std::vector<std::string>{"presence"}, std::vector<std::string>{"presence", "Proj", "extra"}}) {
    auto r = Run(words);
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.stdout, "");
    EXPECT_EQ(r.stderr, use);
  }
  // A flag value that cannot be read exits with 2, while a wrong number of arguments or an unknown
  // project exits with 1.
  auto r = Run({"presence", "Proj", "-limit", "many"});
  EXPECT_EQ(r.exit_code, 2);
  EXPECT_NE(r.stderr.find("сколько запусков показать"), std::string::npos) << r.stderr;
  r = Run({"presence", "nope"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.stderr, "проект \"nope\" не найден\n");
}

}  // namespace
}  // namespace zandoric::clitest
