/*
 * Covers moving unwanted files aside while archiving, the templates that hold such patterns, and
 * the preview of parts. Archiving with -trash and -trash-keep moves matching files into a
 * quarantine named by the run id, and the trash command later acts on that run. The quarantine
 * tests compare the printed text, the files on disk and the trash_status column, so a message that
 * disagrees with the real state fails. Templates go through add, export, import and remove, with
 * the exported file imported twice.
 */
#include <nlohmann/json.hpp>

#include "tests/cli/cli_fixture.h"

namespace zandoric::clitest {
namespace {

namespace fs = std::filesystem;

class TrashTest : public CliTest {
 protected:
  void SetUp() override {
    ws_ = Tmp() / "ws" / "Т";
    fs::create_directories(ws_ / "0_bk_Т");
    testutil::WriteFile(ws_ / "A_V01" / "m.ap17", "x");
    // The one file made here that the pattern *.bak picks for the quarantine.
    testutil::WriteFile(ws_ / "A_V01" / "old.bak", "b");
    ASSERT_EQ(Run({"add", ws_.string()}).exit_code, 0);
  }
  fs::path ws_;
};

// A kept quarantine waits for a decision; RESTORE in any letter case puts the files back.
TEST_F(TrashTest, RestoreAKeptQuarantine) {
  auto r = Run({"-json", "archive", "Т", "-trash", "*.bak", "-trash-keep"});
  ASSERT_EQ(r.exit_code, 0) << r.stderr;
  const std::string run = nlohmann::json::parse(r.stdout)["items"][0]["run"]["id"];
  ASSERT_FALSE(fs::exists(ws_ / "A_V01" / "old.bak"));

  // A missing action gives the usage line and an unknown one is named as typed; none of the three
  // refusals may bring the file back.
  const std::vector<std::pair<std::vector<std::string>, std::string>> errors = {
      {{"trash"}, "usage: zandoric trash <run-id> <retry|keep|restore>\n"},
      {{"trash", run}, "usage: zandoric trash <run-id> <retry|keep|restore>\n"},
      {{"trash", run, "Oops"}, "неизвестное действие \"Oops\": retry, keep или restore\n"},
  };
  for (const auto& [words, err] : errors) {
    auto e = Run(words);
    EXPECT_EQ(e.exit_code, 1);
    EXPECT_EQ(e.stdout, "");
    EXPECT_EQ(e.stderr, err);
  }
  EXPECT_FALSE(fs::exists(ws_ / "A_V01" / "old.bak"));

  r = Run({"-json", "trash", run, "RESTORE"});
  ASSERT_EQ(r.exit_code, 0) << r.stderr;
  // The action is printed in lower case however it was typed, and as text even under -json.
  EXPECT_EQ(r.stdout, "Карантин " + run + ": restore\n");
  EXPECT_EQ(testutil::ReadFile(ws_ / "A_V01" / "old.bak"), "b");
  EXPECT_EQ(Sql("select trash_status from archive_runs"), "restored\n");
}

// A file put back by hand before the restore is named, and its copy stays in the quarantine,
// which stays listed.
TEST_F(TrashTest, RestoreNamesAFileAlreadyBack) {
  testutil::WriteFile(ws_ / "A_V01" / "new.bak", "n");
  auto r = Run({"-json", "archive", "Т", "-trash", "*.bak", "-trash-keep"});
  ASSERT_EQ(r.exit_code, 0) << r.stderr;
  const std::string run = nlohmann::json::parse(r.stdout)["items"][0]["run"]["id"];
  // This file has the same content as the quarantined one and still blocks it: restore leaves what
  // is already in place. new.bak has no such clash and goes back.
  testutil::WriteFile(ws_ / "A_V01" / "old.bak", "b");
  r = Run({"trash", run, "restore"});
  ASSERT_EQ(r.exit_code, 0) << r.stderr;
  EXPECT_EQ(r.stdout, "Карантин " + run + ": restore\n  уже на месте, оставлен в карантине: old.bak\n");
  EXPECT_EQ(testutil::ReadFile(ws_ / "A_V01" / "new.bak"), "n");
  // One file left behind keeps the whole run at kept, not restored.
  EXPECT_EQ(Sql("select trash_status from archive_runs"), "kept\n");
  EXPECT_EQ(testutil::ReadFile(ws_ / "A_V01" / "_Zandoric_quarantine" / run / "old.bak"), "b");
}

TEST_F(TrashTest, TemplatesRoundTrip) {
  auto r = Run({"trash-templates", "Т"});
  ASSERT_EQ(r.exit_code, 0) << r.stderr;
  EXPECT_TRUE(r.stdout.starts_with("  temp — ")) << r.stdout;
  // " *:" follows the name of a template the user added, as the listing after the add shows, so
  // none may appear yet.
  EXPECT_EQ(r.stdout.find(" *:"), std::string::npos) << r.stdout;

  // An exclusion list before the three words is no flag: it is the name.
  r = Run({"trash-template-add", "Т", "Мой", "*.bak, ,*.tmp", "-exclude", "keep.bak"});
  ASSERT_EQ(r.exit_code, 0) << r.stderr;
  auto list = nlohmann::json::parse(Run({"-json", "trash-templates", "Т"}).stdout);
  const auto& mine = list.back();
  EXPECT_EQ(mine["name"], "Мой");
  // The list is split at commas, trimmed, and its blank item dropped: three items become two.
  EXPECT_EQ(mine["patterns"], nlohmann::json::array({"*.bak", "*.tmp"}));
  EXPECT_EQ(mine["exclude"], nlohmann::json::array({"keep.bak"}));
  const std::string id = mine["id"];
  EXPECT_EQ(r.stdout, "Шаблон сохранён: Мой (" + id + ")\n");
  r = Run({"trash-templates", "Т"});
  EXPECT_TRUE(r.stdout.ends_with("  " + id + " — Мой *: *.bak, *.tmp\n")) << r.stdout;
  r = Run({"trash-template-add", "Т", "X", "*.a", "extra"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.stderr, "usage: zandoric trash-template-add <id|title> <name> <patterns> [-exclude a,b]\n");

  fs::path file = Tmp() / "templates.json";
  r = Run({"trash-template-export", "Т", file.string()});
  ASSERT_EQ(r.exit_code, 0) << r.stderr;
  // Only the added template is exported; temp, listed before the add, is not counted.
  EXPECT_EQ(r.stdout, "Экспортировано шаблонов: 1 → " + file.string() + "\n");
  EXPECT_EQ(nlohmann::json::parse(testutil::ReadFile(file))["schema"], "zandoric.trash-templates/1");

  r = Run({"trash-template-import", "Т", file.string()});
  ASSERT_EQ(r.exit_code, 0) << r.stderr;
  EXPECT_EQ(r.stdout, "Импортировано: 0, пропущено: 1\n  ! уже есть: Мой\n");

  r = Run({"-json", "trash-template-remove", "Т", id});
  ASSERT_EQ(r.exit_code, 0) << r.stderr;
  EXPECT_EQ(r.stdout, "Шаблон удалён.\n");
  r = Run({"trash-template-remove", "Т", "no-such-id"});
  EXPECT_EQ(r.stdout, "Шаблон удалён.\n");

  // The same file is imported after the removal, so the name skipped before is now taken.
  r = Run({"-json", "trash-template-import", "Т", file.string()});
  ASSERT_EQ(r.exit_code, 0) << r.stderr;
  EXPECT_EQ(nlohmann::json::parse(r.stdout)["imported"], nlohmann::json::array({"Мой"}));
}

TEST_F(TrashTest, PartsPreview) {
  auto r = Run({"parts", "Т"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.stderr, "укажите -part-size, например 9MB\n");
  // Both values are wrong and the message names the size, so the size is checked before the level.
  r = Run({"parts", "Т", "-part-size", "x", "-level", "0"});
  EXPECT_EQ(r.stderr, "неверный размер части \"x\": укажите 9MB, 100MB, 1GB или байты\n");
  r = Run({"parts", "Т", "-part-size", "1MB", "-level", "0"});
  EXPECT_EQ(r.stderr, "неизвестный уровень сжатия \"0\"\n");
  r = Run({"parts", "Т", "-part-size", "1MB", "-folders", "V01"});
  ASSERT_EQ(r.exit_code, 0) << r.stderr;
  EXPECT_TRUE(r.stdout.starts_with("Проект: Т\n  A_V01: частей 1, файлов 2, оценка ")) << r.stdout;
  EXPECT_NE(r.stdout.find("\n    часть 1: 0.0 МБ, файлов 2 — A_V01/m.ap17, A_V01/old.bak\n"), std::string::npos)
      << r.stdout;
}

}  // namespace
}  // namespace zandoric::clitest
