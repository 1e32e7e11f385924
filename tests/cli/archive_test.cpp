/*
 * Drives the command-line program as a child process and compares its exit code, output streams
 * and resulting files with what archive, stats and check-target should give. SetUp builds and
 * registers a workspace, which the tests then name by its folder title. Run ids, sizes and file
 * names are not known beforehand, so expected text is put together from the archive_runs rows that
 * Runs reads through sqlite3. Archives are also checked with unzip and sha256sum, independently of
 * the program's own verdict. Many messages are compared to the letter, so rewording one in the
 * program means changing it here too.
 */
#include <fstream>
#include <random>
#include <sstream>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "tests/cli/cli_fixture.h"

namespace zandoric::clitest {
namespace {

namespace fs = std::filesystem;

// The same seed gives the same bytes, so a failure can be repeated. Bytes this random hardly
// compress, which lets the part tests work out archive sizes from input sizes whatever the
// compression level.
std::string RandomBytes(size_t n, uint64_t seed) {
  std::mt19937_64 rng(seed);
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>(rng() & 0xFF);
  return s;
}

// The line breaks are dropped and a final one adds no empty line: "a\nb\n" gives two entries and
// an empty text gives none. Blank lines in the middle do count.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string l; std::getline(in, l);) out.push_back(l);
  return out;
}

// sha256sum prints 64 hex digits before the file name, and only those are kept. The check is
// EXPECT because gtest's ASSERT cannot be used in a function that returns a value; if the tool
// prints nothing, the result is an empty string and the caller's comparison fails.
std::string Sha256(const fs::path& p) {
  auto r = testutil::RunProcess({"sha256sum", p.string()});
  EXPECT_EQ(r.exit_code, 0) << r.stderr;
  return r.stdout.substr(0, 64);
}

// With -t unzip reads the entries and checks their CRCs without extracting, so a readable
// directory over damaged data still fails.
void ExpectUnzipOk(const fs::path& zip) {
  auto r = testutil::RunProcess({"unzip", "-tq", zip.string()});
  EXPECT_EQ(r.exit_code, 0) << zip << "\n" << r.stdout << r.stderr;
}

class ArchiveTest : public CliTest {
 protected:
  // The 0_bk_ folder exists before the workspace is added, and the tests expect the program to
  // report it as the archive folder. The Cyrillic names take non-ASCII paths through arguments,
  // catalogue and archives. If the add fails, the fatal assertion keeps the test body from
  // running.
  void SetUp() override {
    ws_ = Tmp() / "ws" / "Пролёт";
    fs::create_directories(ws_ / "0_bk_Пролёт");
    testutil::WriteFile(ws_ / "PROJ_A_V01" / "a.ap17", "project A");
    testutil::WriteFile(ws_ / "PROJ_A_V01" / "plc" / "станция.xml", "<station id=\"1\"/>\n");
    testutil::WriteFile(ws_ / "PROJ_B_V02" / "b.ap17", "project B");
    auto r = Run({"add", ws_.string()});
    ASSERT_EQ(r.exit_code, 0) << r.stderr;
  }
  fs::path Backup() const { return ws_ / "0_bk_Пролёт"; }

  // The members stand in the order of the columns in the query of Runs, which fills them by
  // position; change both together.
  struct RunRow {
    std::string id, archive_path, manifest_path, sha256;
    int64_t files = 0, size_bytes = 0, parts = 0;
  };
  // The recorded runs, oldest first.
  std::vector<RunRow> Runs() const {
    std::vector<RunRow> out;
    // Two runs made within one tick of created_at would tie, so rowid settles their order.
    for (const auto& l : Lines(Sql("select id, archive_path, manifest_path, sha256, files, size_bytes, parts "
                                   "from archive_runs order by created_at, rowid"))) {
      // sqlite3 separates columns with "|" by default, so the paths must not contain that
      // character. A row cut short, such as one whose last column is empty, gives fewer than 7
      // cells and is skipped before std::stoll could throw on it.
      std::vector<std::string> c;
      std::stringstream ss(l);
      for (std::string cell; std::getline(ss, cell, '|');) c.push_back(cell);
      if (c.size() < 7) continue;
      out.push_back({c[0], c[1], c[2], c[3], std::stoll(c[4]), std::stoll(c[5]), std::stoll(c[6])});
    }
    return out;
  }
  // The catalogue holds paths while the program prints bare file names, so the expected texts go
  // through this.
  static std::string Name(const std::string& path) { return fs::path(path).filename().string(); }

  fs::path ws_;
};

TEST_F(ArchiveTest, SingleArchivesText) {
  auto r = Run({"archive", "Пролёт", "-note", "-x"});
  ASSERT_EQ(r.exit_code, 0) << r.stderr;
  // Without -folders both project folders are archived, hence two runs. The text is rebuilt in the
  // order of Runs, so the program must also print them oldest first.
  auto runs = Runs();
  ASSERT_EQ(runs.size(), 2u);
  std::string want = "Проект: Пролёт\nПапка архивов: " + Backup().string() + "\n";
  for (const auto& run : runs) {
    // Sizes are shown in units of 1024 * 1024 bytes with one decimal, so these tiny archives, well
    // under 50 KB, print as 0.0.
    want += fmt::format("  {}  {} файлов, {:.1f} МБ\n", Name(run.archive_path), run.files,
                        run.size_bytes / 1024.0 / 1024.0);
    want += "    манифест: " + Name(run.manifest_path) + "\n";
    want += "    run: " + run.id + "\n";
    ExpectUnzipOk(run.archive_path);
    EXPECT_EQ(Sha256(run.archive_path), run.sha256);
  }
  EXPECT_EQ(r.stdout, want);
  EXPECT_EQ(r.stderr, "");
  // A value that starts with a dash is still the value of -note.
  EXPECT_EQ(Sql("select distinct note from archive_runs"), "-x\n");
}

TEST_F(ArchiveTest, PartSetsEachPartVerified) {
  // Three files of 716800 bytes make 2150400 bytes that barely compress, more than the 1048576 of
  // one part, so the run must be split.
  for (int i = 0; i < 3; ++i)
    testutil::WriteFile(ws_ / "PROJ_A_V01" / fmt::format("data{}.bin", i), RandomBytes(700 << 10, i));
  // The lower-case "v01" has to select PROJ_A_V01 and leave PROJ_B_V02 alone, which the single
  // recorded run confirms.
  auto r = Run({"archive", "Пролёт", "-folders", "v01", "-part-size", "1MB", "-level", "fast"});
  ASSERT_EQ(r.exit_code, 0) << r.stderr;
  auto runs = Runs();
  ASSERT_EQ(runs.size(), 1u);
  const RunRow& run = runs[0];
  ASSERT_GT(run.parts, 1);
  // For a part set the recorded manifest is the list of parts. The suffix is asserted first
  // because the 11 characters of ".parts.json" are cut off below, and the subtraction would wrap
  // around on a shorter name.
  std::string list = Name(run.manifest_path);
  ASSERT_TRUE(list.ends_with(".parts.json")) << list;
  EXPECT_EQ(r.stdout, fmt::format("Проект: Пролёт\nПапка архивов: {}\n  {} (комплект)  {} файлов, {:.1f} МБ\n"
                                  "    манифест: {}\n    частей: {}\n    run: {}\n",
                                  Backup().string(), list.substr(0, list.size() - 11), run.files,
                                  run.size_bytes / 1024.0 / 1024.0, list, run.parts, run.id));
  // The value is copied out of the temporary document. A missing "parts" key would give null,
  // whose size is 0, and the count check would stop the test.
  auto parts = nlohmann::json::parse(testutil::ReadFile(run.manifest_path))["parts"];
  ASSERT_EQ(static_cast<int64_t>(parts.size()), run.parts);
  for (const auto& p : parts) {
    fs::path zip = Backup() / p["name"].get<std::string>();
    ExpectUnzipOk(zip);
    EXPECT_EQ(Sha256(zip), p["sha256"].get<std::string>());
    // The limit holds for the whole zip file on disk, its headers included, not just for the data
    // packed into it.
    EXPECT_LE(fs::file_size(zip), 1u << 20);
  }
  // A part size of 0 or an empty one is a single archive.
  for (const std::string& size : {std::string(" 0 "), std::string()}) {
    // The empty size still travels as a word of its own, so -part-size does have a value. V02
    // holds only b.ap17, hence the count of 1 in the text.
    r = Run({"archive", "Пролёт", "-folders", "V02", "-part-size", size});
    ASSERT_EQ(r.exit_code, 0) << r.stderr;
    EXPECT_EQ(r.stdout.find("частей"), std::string::npos) << r.stdout;
    EXPECT_NE(r.stdout.find(".zip  1 файлов"), std::string::npos) << r.stdout;
  }
}

// Twenty parts print the count; twenty-one add the warning.
TEST_F(ArchiveTest, TwentyAgainstTwentyOneParts) {
  // Two files of 40 KB do not fit into a 50KB part, and "store" leaves them uncompressed, so n
  // data files give n parts. The empty m.ap17 must not add a part of its own.
  for (int n : {20, 21}) {
    fs::path f = ws_ / fmt::format("MANY{}_V01", n);
    testutil::WriteFile(f / "m.ap17", "");
    for (int i = 0; i < n; ++i) testutil::WriteFile(f / fmt::format("d{:02d}.bin", i), RandomBytes(40 << 10, i));
  }
  ASSERT_EQ(Run({"folders", "Пролёт"}).exit_code, 0);  // refresh the new folders
  for (int n : {20, 21}) {
    auto r =
        Run({"archive", "Пролёт", "-folders", fmt::format("MANY{}_V01", n), "-part-size", "50KB", "-level", "store"});
    ASSERT_EQ(r.exit_code, 0) << r.stderr;
    auto lines = Lines(r.stdout);
    // Six lines: project, archive folder, set, manifest, part count, run id. The warning comes
    // between the last two, so it is lines[5] and moves the run id to lines[6].
    ASSERT_EQ(lines.size(), n == 20 ? 6u : 7u) << r.stdout;
    EXPECT_EQ(lines[4], fmt::format("    частей: {}", n)) << r.stdout;
    if (n == 21) {
      EXPECT_EQ(lines[5], "    ! частей больше 20 — проверьте размер части");
    }
  }
}

TEST_F(ArchiveTest, ArgumentErrors) {
  const std::string use =
      "usage: zandoric archive <id|title|path> [-out dir] [-level store|fast|normal|max] [-folders a,b] [-note text]\n";
  const std::string bad_size = "неверный размер части \"9X\": укажите 9MB, 100MB, 1GB или байты\n";
  // Builds the error for a flag that stands where the command expects its argument; it names both
  // the command and the flag.
  auto where = [](const std::string& word, const std::string& flag) {
    return "usage: zandoric " + word + ": \"" + flag +
           "\" стоит на месте аргумента; флаги команды ставятся после её аргументов, общие флаги (-db, "
           "-machine, -json, -yes) — перед командой\n";
  };
  // For code 0 the prefix is looked for on standard output, otherwise on standard error. For code
  // 1 it is the whole message.
  struct Case {
    std::vector<std::string> words;
    int code;
    std::string err_prefix;
  };
  // Code 1 is a refusal by the command, 2 a flag that cannot be parsed, 0 a request for help. The
  // second case has two faults and pins that the part size is judged before the level. 4294967297
  // is 2^32 + 1, which would pass as 1 if cut to 32 bits. After -trash-keep, "extra" is a leftover
  // word, because a boolean flag does not take the next word as its value.
  const std::vector<Case> cases = {
      {{"archive"}, 1, use},
      {{"archive", "Пролёт", "-part-size", "9X", "-level", "best"}, 1, bad_size},
      {{"archive", "Пролёт", "-level", "best"}, 1, "неизвестный уровень сжатия \"best\"\n"},
      {{"archive", "Пролёт", "-part-size", "4294967297GB"}, 1, "размер части слишком велик\n"},
      // Words left after the flags are refused before anything runs.
      {{"archive", "Пролёт", "-folders", "a", "b", "-level", "max"}, 1, use},
      {{"archive", "Пролёт", "-trash-keep", "extra"}, 1, use},
      {{"archive", "Пролёт", "-x"}, 2, "flag provided but not defined: -x\nUsage of archive:\n"},
      {{"archive", "Пролёт", "-out"}, 2, "flag needs an argument: -out\nUsage of archive:\n"},
      {{"archive", "Пролёт", "-trash-keep=maybe"},
       2,
       "invalid boolean value \"maybe\" for -trash-keep: parse error\nUsage of archive:\n"},
      {{"archive", "Пролёт", "-h"}, 0, "Usage of archive:\n"},
      {{"archive", "Пролёт", "--help"}, 0, "Usage of archive:\n"},
      {{"archive", "-help"}, 0, "Usage of archive:\n"},
      {{"restore", "-h"}, 0, "Usage of restore:\n  restore <run-id> -out <empty-dir> [-partial]\n"},
      {{"archive", "-level", "max", "Пролёт"}, 1, where("archive", "-level")},
      {{"stats", "Пролёт", "-verify", "x"}, 1, "usage: zandoric stats <id|title> [-verify]\n"},
      {{"stats", "Пролёт", "-nope"}, 2, "flag provided but not defined: -nope\nUsage of stats:\n"},
      {{"check-target", "Пролёт"}, 1, "usage: zandoric check-target <id|title> <path>\n"},
      {{"archive", "нет"}, 1, "проект \"нет\" не найден\n"},
  };
  for (const auto& c : cases) {
    std::string joined;
    for (const auto& w : c.words) joined += " " + w;
    auto r = Run(c.words);
    EXPECT_EQ(r.exit_code, c.code) << joined;
    // Help is what was asked for: on standard output.
    const std::string& shown = c.code == 0 ? r.stdout : r.stderr;
    EXPECT_EQ(c.code == 0 ? r.stderr : r.stdout, "") << joined;
    EXPECT_TRUE(shown.starts_with(c.err_prefix)) << joined << "\n" << shown;
    // Messages with code 2 and help texts go on with the flag listing, so only their beginning is
    // compared.
    if (c.code == 1) {
      EXPECT_EQ(r.stderr, c.err_prefix) << joined;
    }
  }
  // The listing shows each flag with its help and default.
  auto r = Run({"archive", "Пролёт", "-h"});
  EXPECT_NE(r.stdout.find("  -level string\n    \tstore|fast|normal|max (default \"normal\")\n"), std::string::npos);
  EXPECT_NE(r.stdout.find("  -trash-keep\n    \tна носителе без корзины оставить мусор в карантине\n"),
            std::string::npos);
  // None of the cases above may have recorded a run or left a file, not even those that failed
  // late.
  EXPECT_EQ(Sql("select count(*) from archive_runs"), "0\n");
  EXPECT_TRUE(fs::is_empty(Backup()));
}

// The trash rules of the job come back unchanged, after nothing was printed.
TEST_F(ArchiveTest, TrashConfirmationFromTheService) {
  testutil::WriteFile(ws_ / "PROJ_A_V01" / "old.bak", "b");
  // Permanent deletion is requested with no confirmation given, so the command must stop with the
  // matching file still in place.
  auto r = Run({"archive", "Пролёт", "-folders", "V01", "-trash", "*.bak", "-trash-delete"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.stdout, "");
  EXPECT_EQ(r.stderr, "PROJ_A_V01: trash: безвозвратное удаление требует подтверждения\n");
  EXPECT_TRUE(fs::exists(ws_ / "PROJ_A_V01" / "old.bak"));
}

TEST_F(ArchiveTest, StatsAndCheckTarget) {
  auto r = Run({"stats", "Пролёт"});
  ASSERT_EQ(r.exit_code, 0) << r.stderr;
  auto lines = Lines(r.stdout);
  ASSERT_GE(lines.size(), 3u) << r.stdout;
  EXPECT_EQ(lines[0], "Папка архивов: " + Backup().string());
  EXPECT_EQ(lines[1], "  наших: 0 (валидных 0), sidecar: 0");
  EXPECT_EQ(lines[2], "  чужих: 0, всего файлов: 0, объём: 0.0 МБ");

  // One archive brings two files, the zip and its sidecar. With readme.txt that makes the three
  // files counted below, of which only readme.txt is foreign.
  ASSERT_EQ(Run({"archive", "Пролёт", "-folders", "V02"}).exit_code, 0);
  testutil::WriteFile(Backup() / "readme.txt", "not ours");
  r = Run({"stats", "Пролёт", "-verify"});
  ASSERT_EQ(r.exit_code, 0) << r.stderr;
  lines = Lines(r.stdout);
  ASSERT_GE(lines.size(), 3u) << r.stdout;
  EXPECT_EQ(lines[1], "  наших: 1 (валидных 1), sidecar: 1");
  EXPECT_TRUE(lines[2].starts_with("  чужих: 1, всего файлов: 3, объём: ")) << lines[2];

  r = Run({"check-target", "Пролёт", Backup().string()});
  ASSERT_EQ(r.exit_code, 0) << r.stderr;
  EXPECT_EQ(r.stdout, "Папка: " + Backup().string() +
                          " (exists=true, blocked=false)\n  своих: 1, чужих проектов: 0, без id: 0, чужих файлов: 1\n");
  // A folder that does not exist is a valid answer, not an error: exit code 0 with exists=false.
  r = Run({"check-target", "Пролёт", (Tmp() / "nowhere").string()});
  ASSERT_EQ(r.exit_code, 0) << r.stderr;
  EXPECT_TRUE(r.stdout.starts_with("Папка: " + (Tmp() / "nowhere").string() + " (exists=false, blocked=false)\n"))
      << r.stdout;
}

// A bad part is named in the text, and the whole report is printed before the command fails.
TEST_F(ArchiveTest, StatsVerifyNamesABadPartAndFails) {
  // Two files of 716800 bytes exceed one part of 1048576, so there is a second part to damage.
  for (int i = 0; i < 2; ++i)
    testutil::WriteFile(ws_ / "PROJ_A_V01" / fmt::format("data{}.bin", i), RandomBytes(700 << 10, i));
  ASSERT_EQ(Run({"archive", "Пролёт", "-folders", "v01", "-part-size", "1MB"}).exit_code, 0);
  auto parts = nlohmann::json::parse(testutil::ReadFile(Runs()[0].manifest_path))["parts"];
  ASSERT_GE(parts.size(), 2u);
  const std::string bad = parts[1]["name"];
  // The report names the set by the part's name up to "_part", then the part itself.
  const std::string base = bad.substr(0, bad.find("_part"));
  std::string bytes = testutil::ReadFile(Backup() / bad);
  // Flipping one bit in the middle keeps the length, so the damage shows in the content only and
  // not in the file size.
  bytes[bytes.size() / 2] ^= 0x20;
  fs::remove(Backup() / bad);
  testutil::WriteFile(Backup() / bad, bytes);

  auto r = Run({"stats", "Пролёт", "-verify"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.stderr, "stats: ошибок в отчёте: 1\n");
  auto lines = Lines(r.stdout);
  ASSERT_EQ(lines.size(), 5u) << r.stdout;
  // The whole set counts as one archive, so a single bad part brings the valid count to 0.
  EXPECT_EQ(lines[1], "  наших: 1 (валидных 0), sidecar: 1");
  EXPECT_EQ(lines[4], "  ! " + base + ": " + bad + ": sha256 не совпал");
  // The same under -json: the document, then the failure.
  r = Run({"-json", "stats", "Пролёт", "-verify"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(nlohmann::json::parse(r.stdout)["inventory"]["valid_archives"], 0);
  EXPECT_EQ(r.stderr, "stats: ошибок в отчёте: 1\n");
  // Without -verify the part's digest is not read: nothing fails.
  EXPECT_EQ(Run({"stats", "Пролёт"}).exit_code, 0);
}

}  // namespace
}  // namespace zandoric::clitest
