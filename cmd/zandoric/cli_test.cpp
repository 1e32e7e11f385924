/*
 * Pins the exact texts that the command line shows and accepts: sizes, levels and lists, table
 * layout, escaped control characters, local times and the usage text. Parsing helpers are compared
 * through strings, so accepted values and error messages sit in the same case tables. The last
 * test drives Main itself with a deadline too short to meet, in a child process because Main can
 * end the process. Messages are compared in full, so rewording one in the code means changing it
 * here too.
 */
#include <sstream>

#include <gtest/gtest.h>

#include "base/json.h"
#include "base/unicode.h"
#include "cmd/zandoric/cli.h"
#include "cmd/zandoric/output.h"
#include "cmd/zandoric/parse.h"
#include "platform/interrupt.h"
#include "testing/testutil.h"

namespace zandoric::cli {
namespace {

// Folds both outcomes into one string: "9MB" gives "9437184", and a refused size gives its error
// text.
std::string SizeOutcome(std::string_view text) {
  auto r = parseSize(text);
  return r ? std::to_string(*r) : r.error().Text();
}

// Units are powers of 1024, with case and surrounding blanks ignored. Only a bare 0 or an empty
// text means zero; "00" and "0MB" are malformed. The ceiling is 2^62: 4294967296GB is 2^32 * 2^30
// and just fits, while one gigabyte more is too large. Twenty nines do not fit in 64 bits and
// count as malformed, not as too large.
TEST(ParseTest, PartSizes) {
  const std::string bad = ": укажите 9MB, 100MB, 1GB или байты";
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"9MB", "9437184"},
      {"  9mb ", "9437184"},
      {"1G", "1073741824"},
      {"100 MB", "104857600"},
      {"512", "512"},
      {"2k", "2048"},
      {"+3KB", "3072"},
      {"", "0"},
      {"0", "0"},
      {" 0 ", "0"},
      {"00", "неверный размер части \"00\"" + bad},
      {"0MB", "неверный размер части \"0MB\"" + bad},
      {"-5", "неверный размер части \"-5\"" + bad},
      {"1.5GB", "неверный размер части \"1.5GB\"" + bad},
      {"MB", "неверный размер части \"MB\"" + bad},
      {"10B", "неверный размер части \"10B\"" + bad},
      {"9 M B", "неверный размер части \"9 M B\"" + bad},
      {"1,000", "неверный размер части \"1,000\"" + bad},
      {" x ", "неверный размер части \" x \"" + bad},
      {"99999999999999999999", "неверный размер части \"99999999999999999999\"" + bad},
      {"4294967296GB", "4611686018427387904"},
      {"4294967297GB", "размер части слишком велик"},
      {"4611686018427387904", "4611686018427387904"},
      {"4611686018427387905", "размер части слишком велик"},
  };
  // The brackets make leading and trailing blanks visible in a failure message.
  for (const auto& [in, want] : cases) EXPECT_EQ(SizeOutcome(in), want) << "[" << in << "]";
}

// Levels ignore case and outer blanks, and 1, 6 and 9 stand for fast, normal and max. The error
// quotes the text as typed, so " best" keeps its blank.
TEST(ParseTest, LevelsListsAndRepeatableFlag) {
  const std::vector<std::pair<std::string, std::string>> levels = {
      {" MAX ", "max"},
      {"", "normal"},
      {"6", "normal"},
      {"1", "fast"},
      {"Fast", "fast"},
      {"9", "max"},
      {"store", "store"},
      {"0", "неизвестный уровень сжатия \"0\""},
      {"2", "неизвестный уровень сжатия \"2\""},
      {" best", "неизвестный уровень сжатия \" best\""},
  };
  for (const auto& [in, want] : levels) {
    auto r = parseLevel(in);
    EXPECT_EQ(r ? *r : r.error().Text(), want) << "[" << in << "]";
  }
  // Pieces are trimmed and empty ones dropped, but duplicates and their order stay; only a comma
  // separates.
  EXPECT_EQ(splitCSV("a, ,b,"), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(splitCSV("a;b"), (std::vector<std::string>{"a;b"}));
  EXPECT_EQ(splitCSV(" x , x "), (std::vector<std::string>{"x", "x"}));
  EXPECT_TRUE(splitCSV("").empty());
  EXPECT_TRUE(splitCSV("  ").empty());

  stringList l;
  ASSERT_TRUE(l.Set(" r1 "));
  ASSERT_TRUE(l.Set("r2"));
  // A blank value is refused and must leave the two earlier values untouched.
  auto empty = l.Set("  ");
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error().Text(), "пустой путь");
  EXPECT_EQ(l.values(), (std::vector<std::string>{"r1", "r2"}));
  EXPECT_EQ(l.String(), "r1, r2");
}

// Widths count code points: "Мост через реку" is 15 wide although it takes more bytes, so its
// column is padded to 17.
TEST(OutputTest, TableAlignsByCodePoints) {
  Table t;
  t.Row("ID\tНАЗВАНИЕ\tПАПОК\tПУТЬ");
  t.Row("{}\t{}\t{}\t{}", "p1", "Мост через реку", 3, "/w/мост");
  t.Row("{}\t{}\t{}\t{}", "project-22", "A", 12, "");
  // Empty cells still fill their columns: 12 + 17 + 7 puts "last" in column 37.
  t.Row("x\t\t\tlast");
  EXPECT_EQ(t.Render(),
            "ID          НАЗВАНИЕ         ПАПОК  ПУТЬ\n"
            "p1          Мост через реку  3      /w/мост\n"
            "project-22  A                12     \n"
            "x                                   last\n");
  EXPECT_EQ(Table().Render(), "");
}

TEST(OutputTest, SafeEscapesControls) {
  EXPECT_EQ(Safe("plain Проект <&>"), "plain Проект <&>");
  EXPECT_EQ(Safe("a\x1b[2Jb\tc\nd\x7f"), "a\\x1b[2Jb\\x09c\\x0ad\\x7f");
  // U+009B is valid UTF-8 in two bytes and prints as its code point. The literal is split because
  // "\x9b" would otherwise take the digits 3 and 1 into the escape.
  EXPECT_EQ(Safe("c1:\xc2\x9b"
                 "31m"),
            "c1:\\x9b31m");
  EXPECT_EQ(Safe("bad:\xff"), "bad:\\xff");
  EXPECT_EQ(SafeLines("line1\nline2\x1b"), "line1\nline2\\x1b");
}

TEST(OutputTest, LocalTimes) {
  // This is 2025-12-31T23:59:59Z. The expected text is built from the local fields, so the test
  // holds in any time zone.
  Time t = Time::FromUnix(1767225599);
  Time::Civil c = t.Local();
  std::string want = fmt::format("{:02d}.{:02d}.{:04d} {:02d}:{:02d}", c.day, c.month, c.year, c.hour, c.minute);
  EXPECT_EQ(formatLocalTime(t), want);
  EXPECT_EQ(formatLocalTimeText("2025-12-31T23:59:59Z"), want);
  EXPECT_EQ(formatLocalTimeText("2025-12-31T23:59:59.123456789Z"), want);
  EXPECT_EQ(formatLocalTimeText("вчера"), "вчера");
  EXPECT_EQ(formatLocalTimeText(""), "");
}

TEST(UsageTest, FiftyTwoLinesAndColumns) {
  std::vector<std::string> lines;
  std::istringstream in{std::string(kUsageText)};
  for (std::string l; std::getline(in, l);) lines.push_back(l);
  ASSERT_EQ(lines.size(), 52u);
  // usage() adds the final newline itself.
  EXPECT_FALSE(kUsageText.ends_with("\n"));
  EXPECT_EQ(lines[0], "Zandoric M1 — ядро и CLI");
  EXPECT_EQ(lines[2], "  zandoric-cli [-db path] [-machine id] [-json] [-yes] <команда> [аргументы] [флаги]");
  EXPECT_EQ(lines[4], "Команды:");
  // Descriptions of add, list and open and the continuation line start in column 21.
  for (int i : {5, 6, 8, 10}) {
    EXPECT_EQ(lines[i][19], ' ') << lines[i];
    EXPECT_NE(lines[i][20], ' ') << lines[i];
  }
  EXPECT_EQ(lines[5], "  add <path>        зарегистрировать рабочую папку и найти папки проекта");
  // synopsisOf recognises a continuation line by its twenty leading blanks, so this indent is more
  // than layout.
  EXPECT_EQ(lines[10].substr(0, 21), std::string(20, ' ') + "[");
  // This synopsis fills all twenty columns, which pushes its description to column 22 and keeps it
  // out of the loop above.
  EXPECT_EQ(lines[7], "  folders <id|title> папки проекта и версии");
  EXPECT_EQ(lines[37], "  manifest <run-id>  полный sidecar-манифест и список файлов");
  EXPECT_EQ(lines[44], "  close <id|title>  пометить окно закрытым");
  EXPECT_EQ(lines[45], "  delete <id|title> -yes  удалить проект из конфигурации (файлы не трогаются)");
  for (int i = 5; i <= 45; ++i) EXPECT_TRUE(lines[i].starts_with("  ")) << i;
  EXPECT_EQ(lines[46], "");
  EXPECT_EQ(lines[47], "Флаги:");
  EXPECT_EQ(lines[48],
            "  -db       путь к SQLite (по умолчанию Zandoric/zandoric.db в $LOCALAPPDATA, иначе в $XDG_DATA_HOME, "
            "иначе в ~/.local/share)");
  EXPECT_EQ(lines[49], "  -machine  идентификатор машины (по умолчанию hostname)");
  EXPECT_EQ(lines[50], "  -json     вывод JSON");
  EXPECT_EQ(lines[51], "  -yes      подтвердить необратимое действие (delete, hub-clean)");
}

// The deadline is a parameter of the frame: a command that outlives it is cancelled and
// reported like any failure.
void RunListWithDeadline(const std::string& db, std::chrono::nanoseconds deadline) {
  (void)platform::BlockInterruptSignals();
  // argv points into these strings, so the vector must not change once the pointers are taken.
  std::vector<std::string> words = {"zandoric-cli", "-db", db, "list"};
  std::vector<char*> argv;
  for (auto& w : words) argv.push_back(w.data());
  FrameOptions opts;
  opts.deadline = deadline;
  std::exit(Main(static_cast<int>(argv.size()), argv.data(), opts));
}

// One nanosecond has passed before the list can finish; the child must then exit with 1 and name
// the cause on stderr.
TEST(FrameDeathTest, InjectedDeadlineCancels) {
  testutil::TempDir dir;
  std::string db = (dir / "data/zandoric.db").string();
  EXPECT_EXIT(RunListWithDeadline(db, std::chrono::nanoseconds(1)), ::testing::ExitedWithCode(1),
              "context deadline exceeded");
}

}  // namespace
}  // namespace zandoric::cli
