/*
 * Archives a small folder, then checks the commands that read an archive back: restore, manifest
 * and import. The fixture registers a workspace with one project folder of three files, and
 * Archive returns the run id that restore and manifest take. Each test makes its own runs, as a
 * single ZIP or as a set of parts, and compares the commands' text with the JSON form, the files
 * on disk or the database.
 */
#include <random>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "tests/cli/cli_fixture.h"

namespace zandoric::clitest {
namespace {

namespace fs = std::filesystem;

class RestoreTest : public CliTest {
 protected:
  void SetUp() override {
    ws_ = Tmp() / "ws" / "Р";
    fs::create_directories(ws_ / "0_bk_Р");
    testutil::WriteFile(ws_ / "A_V01" / "m.ap17", "x");
    // Incompressible, so that a 1 MB part size gives a set of three parts.
    std::mt19937_64 rng(7);
    // The size is above 1 MB counted either way, 1000000 or 1048576 bytes, so one part cannot hold
    // the file. The standard fixes the output of mt19937_64, so seed 7 gives the same numbers on
    // every run.
    std::string big(1500003, '\0');
    for (auto& c : big) c = static_cast<char>(rng() & 0xFF);
    testutil::WriteFile(ws_ / "A_V01" / "sub" / "big.bin", big);
    testutil::WriteFile(ws_ / "A_V01" / "заметка.txt", "hi\n");
    ASSERT_EQ(Run({"add", ws_.string()}).exit_code, 0);
  }
  // Archives the folder; the run id.
  std::string Archive(const std::vector<std::string>& flags) {
    // The caller's flags go after the project, because command flags follow the arguments.
    std::vector<std::string> words = {"-json", "archive", "Р"};
    words.insert(words.end(), flags.begin(), flags.end());
    auto r = Run(words);
    EXPECT_EQ(r.exit_code, 0) << r.stderr;
    return nlohmann::json::parse(r.stdout)["items"][0]["run"]["id"].get<std::string>();
  }
  fs::path ws_;
};

TEST_F(RestoreTest, RestoreGivesTheSameTree) {
  const std::string run = Archive({"-part-size", "1MB"});
  fs::path out = Tmp() / "out";
  auto r = Run({"restore", run, "-out", out.string()});
  ASSERT_EQ(r.exit_code, 0) << r.stderr;
  ASSERT_EQ(std::distance(fs::directory_iterator(out), fs::directory_iterator()), 1);
  // The directory's name is not known beforehand, so it is read from the single entry just
  // counted.
  fs::path got = fs::directory_iterator(out)->path();
  // A second restore gets its own folder, as -out takes an empty one. It supplies the exact
  // size_bytes from which the expected text is built.
  auto j = Run({"-json", "restore", run, "-out", (Tmp() / "out2").string()});
  ASSERT_EQ(j.exit_code, 0) << j.stderr;
  auto res = nlohmann::json::parse(j.stdout)["result"];
  ASSERT_EQ(res["total_parts"], 3);
  EXPECT_EQ(r.stdout, fmt::format("Распаковано: 3 файлов, {:.1f} МБ, частей 3 из 3\n  папка: {}\n",
                                  res["size_bytes"].get<int64_t>() / 1024.0 / 1024.0, got.string()));
  // diff -r exits with 0 only when both trees hold the same names and contents.
  auto diff = testutil::RunProcess({"diff", "-r", (ws_ / "A_V01").string(), (got / "A_V01").string()});
  EXPECT_EQ(diff.exit_code, 0) << diff.stdout;

  const std::string use = "usage: zandoric restore <run-id> -out <empty-dir> [-partial]\n";
  const std::string no_out = "укажите папку назначения: -out <empty-dir>\n";
  // An empty message means the wording is not checked. Blank spaces after -out count as no folder,
  // and out, already filled by the first restore, must still hold one entry at the end.
  const std::vector<std::pair<std::vector<std::string>, std::string>> errors = {
      {{"restore"}, use},
      {{"restore", run}, no_out},
      {{"restore", run, "-out", "   "}, no_out},
      {{"restore", run, "-out", out.string(), "extra"}, use},
      {{"restore", "нет-такого", "-out", out.string()}, ""},
  };
  for (const auto& [words, err] : errors) {
    auto e = Run(words);
    EXPECT_EQ(e.exit_code, 1) << words.back();
    EXPECT_EQ(e.stdout, "") << words.back();
    if (!err.empty()) {
      EXPECT_EQ(e.stderr, err) << words.back();
    }
  }
  EXPECT_EQ(std::distance(fs::directory_iterator(out), fs::directory_iterator()), 1);
}

TEST_F(RestoreTest, ManifestSingleAndSet) {
  const std::string single = Archive({"-note", "проверка"});
  auto r = Run({"manifest", single});
  ASSERT_EQ(r.exit_code, 0) << r.stderr;
  auto d = nlohmann::json::parse(Run({"-json", "manifest", single}).stdout);
  const std::string name = d["archive"];
  EXPECT_TRUE(r.stdout.starts_with("Архив: " + name + " (один ZIP)\n  проект: Р / A_V01\n  создан: ")) << r.stdout;
  EXPECT_NE(r.stdout.find("\n  файлов: 3, размер: "), std::string::npos) << r.stdout;
  // A single archive must not mention parts; the set below must give their count and name a part
  // for big.bin.
  EXPECT_EQ(r.stdout.find("частей"), std::string::npos) << r.stdout;
  EXPECT_EQ(r.stdout.find("часть"), std::string::npos) << r.stdout;
  EXPECT_NE(r.stdout.find("\n  A_V01/sub/big.bin — 1500003 Б\n"), std::string::npos) << r.stdout;
  EXPECT_NE(r.stdout.find("\n  примечание: "), std::string::npos) << r.stdout;

  const std::string set = Archive({"-part-size", "1MB"});
  r = Run({"manifest", set});
  ASSERT_EQ(r.exit_code, 0) << r.stderr;
  EXPECT_NE(r.stdout.find(" (комплект)\n"), std::string::npos) << r.stdout;
  EXPECT_NE(r.stdout.find(", частей: 3\n"), std::string::npos) << r.stdout;
  EXPECT_NE(r.stdout.find("\n  часть 2: "), std::string::npos) << r.stdout;
  EXPECT_NE(r.stdout.find("\n  A_V01/sub/big.bin — 1500003 Б (часть "), std::string::npos) << r.stdout;

  r = Run({"manifest"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.stderr, "usage: zandoric manifest <run-id>\n");
}

TEST_F(RestoreTest, ImportFindsTheSetsAgain) {
  Archive({});
  auto r = Run({"import", "Р"});
  ASSERT_EQ(r.exit_code, 0) << r.stderr;
  EXPECT_EQ(r.stdout, "Импорт истории: добавлено 0, уже было 1, пропущено 0\n");
  // A catalogue that forgot the project finds the set in the archive folder again.
  ASSERT_EQ(Run({"-yes", "delete", "Р"}).exit_code, 0);
  ASSERT_EQ(Run({"add", ws_.string()}).exit_code, 0);
  r = Run({"import", "Р", "-verify"});
  ASSERT_EQ(r.exit_code, 0) << r.stderr;
  EXPECT_TRUE(r.stdout.starts_with("Импорт истории: добавлено 1, уже было 0, пропущено 0\n")) << r.stdout;
  // The batch id shows that the row was rebuilt from the archive folder and is not left over from
  // the first archiving.
  EXPECT_EQ(Sql("select count(*) from archive_runs where batch_id = 'import'"), "1\n");
  r = Run({"import", "Р", "-verify", "x"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.stderr, "usage: zandoric import <id|title> [-verify]\n");
}

}  // namespace
}  // namespace zandoric::clitest
