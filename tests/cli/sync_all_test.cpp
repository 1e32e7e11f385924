#include <algorithm>
#include <sstream>

#include <nlohmann/json.hpp>

#include "tests/cli/cli_fixture.h"

namespace zandoric::clitest {
namespace {

namespace fs = std::filesystem;

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string l; std::getline(in, l);) out.push_back(l);
  return out;
}

// A project with two archived runs and a storage registered after them, so the copies are
// queued by the synchronisation's backfill.
class SyncAllTest : public CliTest {
 protected:
  void SetUp() override {
    const fs::path ws = Tmp() / "ws" / "Мост";
    fs::create_directories(ws / "0_bk_Мост");
    testutil::WriteFile(ws / "A_V01" / "m.ap17", "x");
    testutil::WriteFile(ws / "B_V02" / "m.ap17", "y");
    ASSERT_EQ(Run({"add", ws.string()}).exit_code, 0);
    auto r = Run({"archive", "Мост"});
    ASSERT_EQ(r.exit_code, 0) << r.stderr;
    AddStorage("USB");
  }
  std::string AddStorage(const std::string& label) {
    fs::create_directories(Tmp() / label);
    auto r = Run({"storage-add", "Мост", label, (Tmp() / label).string()});
    EXPECT_EQ(r.exit_code, 0) << r.stderr;
    return (Tmp() / label).string();
  }
  // The progress lines of a send to one storage: one per run, in the send's order.
  static void ExpectProgress(const std::vector<std::string>& lines, const std::string& dest) {
    ASSERT_EQ(lines.size(), 2u);
    std::vector<std::string> folders;
    for (size_t i = 0; i < lines.size(); ++i) {
      const std::string head = "  [" + std::to_string(i + 1) + "/2] ", tail = " → " + dest;
      ASSERT_TRUE(lines[i].starts_with(head) && lines[i].ends_with(tail)) << lines[i];
      folders.push_back(lines[i].substr(head.size(), lines[i].size() - head.size() - tail.size()));
    }
    std::sort(folders.begin(), folders.end());
    EXPECT_EQ(folders, (std::vector<std::string>{"A_V01", "B_V02"}));
  }
};

// Under -json the progress goes to standard error and standard output is one document; in text
// the progress comes first on standard output, then the report's lines, hub lines only with a hub.
TEST_F(SyncAllTest, JsonThenText) {
  auto r = Run({"-json", "sync-all", "Мост"});
  ASSERT_EQ(r.exit_code, 0) << r.stderr;
  ExpectProgress(Lines(r.stderr), (Tmp() / "USB").string());
  auto doc = nlohmann::json::parse(r.stdout);  // throws unless stdout is exactly one document
  EXPECT_EQ(doc["project"]["title"], "Мост");
  EXPECT_EQ(doc["backfill"]["queued"], 2);
  EXPECT_EQ(doc["copies"]["synced"], 2);
  EXPECT_EQ(doc["copies"]["failed"], 0);
  EXPECT_EQ(doc["storages"]["storages"].size(), 1u);
  EXPECT_FALSE(doc.contains("pulled"));
  EXPECT_FALSE(doc.contains("published"));
  EXPECT_FALSE(doc.contains("warnings"));

  // Nothing left to send: no progress, the backfill finds the copies made.
  r = Run({"sync-all", "Мост", "-verify"});
  ASSERT_EQ(r.exit_code, 0) << r.stderr;
  EXPECT_EQ(r.stderr, "");
  EXPECT_EQ(r.stdout,
            "Очередь копий: добавлено 0, уже было 2, пропущено 0\n"
            "Копии: отправлено 0, ошибок 0\n"
            "Хранилищ проверено: 1\n");

  const std::string usb2 = AddStorage("USB2");
  fs::create_directories(Tmp() / "hub");
  ASSERT_EQ(Run({"hub-set", "Мост", (Tmp() / "hub").string()}).exit_code, 0);
  // The machine name is published to other machines; a control character in it prints escaped.
  Sql("update environments set display_name = 'A' || char(27) || '[2J'");
  std::string usb2_id = Sql("select id from project_storages where label = 'USB2'");
  if (usb2_id.ends_with('\n')) usb2_id.pop_back();
  // The value is trimmed; only the new storage is sent to.
  r = Run({"sync-all", "Мост", "-storage", " " + usb2_id + " "});
  ASSERT_EQ(r.exit_code, 0) << r.stderr;
  EXPECT_EQ(r.stderr, "");
  auto lines = Lines(r.stdout);
  ASSERT_EQ(lines.size(), 7u) << r.stdout;
  ExpectProgress({lines[0], lines[1]}, usb2);
  EXPECT_EQ(lines[2], "Из hub: получено 0, уже было 0, ошибок 0");
  EXPECT_EQ(lines[3], "Очередь копий: добавлено 2, уже было 0, пропущено 0");
  EXPECT_EQ(lines[4], "Копии: отправлено 2, ошибок 0");
  EXPECT_EQ(lines[5], "Хранилищ проверено: 2");
  EXPECT_EQ(lines[6], "Hub: опубликовано (A\\x1b[2J)");
}

// Copies that fail and a storage that cannot be checked: the report whole, then the failure.
TEST_F(SyncAllTest, FailuresEndWithExitOne) {
  const fs::path usb = Tmp() / "USB";
  fs::remove_all(usb);
  testutil::WriteFile(usb, "a file where the storage was");
  auto r = Run({"sync-all", "Мост"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_NE(r.stdout.find("\nКопии: отправлено 0, ошибок 2\n"), std::string::npos) << r.stdout;
  EXPECT_NE(r.stdout.find("\nХранилищ проверено: 1\n"), std::string::npos) << r.stdout;
  EXPECT_EQ(r.stderr, "sync-all: ошибок в отчёте: 3\n");
  r = Run({"-json", "sync-all", "Мост"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(nlohmann::json::parse(r.stdout)["copies"]["failed"], 2);
  EXPECT_TRUE(r.stderr.ends_with("sync-all: ошибок в отчёте: 3\n")) << r.stderr;
}

TEST_F(SyncAllTest, ArgumentsAndFlags) {
  const std::string use = "usage: zandoric sync-all <id|title> [-verify] [-run <run-id>] [-storage <storage-id>]\n";
  struct Case {
    std::vector<std::string> words;
    int code;
    std::string err_prefix;
  };
  const std::vector<Case> cases = {
      {{"sync-all"}, 1, use},
      {{"sync-all", "Мост", "x"}, 1, use},
      {{"sync-all", "Мост", "-verify", "false"}, 1, use},
      {{"sync-all", "Мост", "-run", "a", "b", "-storage", "c"}, 1, use},
      {{"sync-all", "Мост", "-run", ""}, 2, "invalid value \"\" for flag -run: пустой путь\nUsage of sync-all:\n"},
      {{"sync-all", "Мост", "-storage", " "},
       2,
       "invalid value \" \" for flag -storage: пустой путь\nUsage of sync-all:\n"},
      {{"sync-all", "Мост", "-nope"}, 2, "flag provided but not defined: -nope\nUsage of sync-all:\n"},
      {{"sync-all", "Нет такого"}, 1, "проект \"Нет такого\" не найден\n"},
  };
  for (const auto& c : cases) {
    auto r = Run(c.words);
    EXPECT_EQ(r.exit_code, c.code) << c.words.back();
    EXPECT_EQ(r.stdout, "") << c.words.back();
    EXPECT_TRUE(r.stderr.starts_with(c.err_prefix)) << r.stderr;
    if (c.code == 1) {
      EXPECT_EQ(r.stderr, c.err_prefix);
    }
  }
  // None of the refused calls reached the synchronisation: nothing was queued.
  EXPECT_EQ(Sql("select count(*) from archive_copies"), "0\n");

  // Both run ids reach the synchronisation, in order; a control character in a value is escaped.
  auto r = Run({"sync-all", "Мост", "-run", "a", "-run", " b\x1b[31m "});
  ASSERT_EQ(r.exit_code, 0) << r.stderr;
  EXPECT_EQ(r.stdout,
            "Очередь копий: добавлено 0, уже было 0, пропущено 0\n"
            "Копии: отправлено 0, ошибок 0\n"
            "Хранилищ проверено: 1\n"
            "  ! запуск не найден: a\n"
            "  ! запуск не найден: b\\x1b[31m\n");
}

}  // namespace
}  // namespace zandoric::clitest
