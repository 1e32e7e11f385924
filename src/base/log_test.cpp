/*
 * Drives the logger through files in a temporary directory: lines are written, the sink is closed,
 * and the text is read back and compared. Close has to come before the read, because it flushes
 * the sink. Timestamps differ on each run, so Rest checks their shape, strips them and leaves the
 * part that can be compared exactly. The console form needs no sink and is checked directly on a
 * fixed instant.
 */
#include "base/log.h"

#include <regex>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "testing/testutil.h"

namespace zandoric {
namespace {

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string l; std::getline(in, l);) out.push_back(l);
  return out;
}

// The text after "time=... " of a line.
std::string Rest(const std::string& line) {
  // Static, so the pattern is compiled once although Rest runs for 800 lines in the threading
  // test.
  static const std::regex kTime(R"(^time=\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}(Z|[+-]\d\d:\d\d) )");
  std::smatch m;
  // A malformed stamp comes back as text that matches no expectation, so the failing check prints
  // the offending line.
  if (!std::regex_search(line, m, kTime)) return "bad time: " + line;
  return m.suffix();
}

// Covers level filtering, quoting, copies that share one sink, dropping after Close, appending on
// reopen and the failure to open.
TEST(LogTest, LineFormatAndLevels) {
  testutil::TempDir dir;
  auto path = dir / "zandoric.log";
  auto log = Logger::OpenFile(path, LogLevel::kInfo);
  ASSERT_TRUE(log) << log.error().Text();
  log->Debug("hidden");
  // 1 << 40 is 1099511627776, which does not fit in 32 bits, so a narrowing overload would show up
  // here.
  log->Info("start", {Attr("version", "1.0.76"), Attr("files", 12), Attr("big", int64_t{1} << 40)});
  log->Warn("recycle failed",
            {Attr("path", std::filesystem::path("/tmp/a b/c")), Attr("error", Error("recycle: \"x\"\nsecond line")),
             Attr("empty", ""), Attr("ok", false), Attr("ru", "Проект")});
  Logger copy = *log;  // shares the file
  copy.Error("archive failed", {Attr("k=v", std::string("a=b")), Attr("bad", "\xff")});
  ASSERT_TRUE(log->Close());
  // The sink was closed through the other logger, yet this copy must drop its line too.
  copy.Error("after close");
  // Closing a sink that is already closed must still report success.
  ASSERT_TRUE(copy.Close());

  auto lines = Lines(testutil::ReadFile(path));
  // Three lines remain of five calls: the debug line is below the minimum and the last one came
  // after Close.
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(Rest(lines[0]), "level=INFO msg=start version=1.0.76 files=12 big=1099511627776");
  EXPECT_EQ(
      Rest(lines[1]),
      R"(level=WARN msg="recycle failed" path="/tmp/a b/c" error="recycle: \"x\"\nsecond line" empty="" ok=false ru=Проект)");
  // The key is quoted as well, since a bare k=v=... would hide where the key ends.
  EXPECT_EQ(Rest(lines[2]), R"(level=ERROR msg="archive failed" "k=v"="a=b" bad="\xff")");

  // Appends to an existing file.
  auto again = Logger::OpenFile(path, LogLevel::kDebug);
  ASSERT_TRUE(again);
  again->Debug("shown");
  ASSERT_TRUE(again->Close());
  lines = Lines(testutil::ReadFile(path));
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(Rest(lines[3]), "level=DEBUG msg=shown");

  EXPECT_FALSE(Logger::OpenFile(dir / "no/such/dir/x.log"));
}

TEST(LogTest, SharedLevelVariable) {
  testutil::TempDir dir;
  auto path = dir / "zandoric.log";
  auto file = Logger::OpenFile(path);
  ASSERT_TRUE(file);
  auto level = std::make_shared<std::atomic<LogLevel>>(LogLevel::kInfo);
  Logger log = file->WithLevelVar(level);
  Logger copy = log;
  log.Debug("hidden");
  // The copy was made before this store and must still see the new level, because both loggers
  // hold the same variable.
  level->store(LogLevel::kDebug);
  copy.Debug("shown");
  level->store(LogLevel::kInfo);
  log.Debug("hidden again");
  log.Info("info");
  // Closes the sink that `file` opened; WithLevelVar does not make a new one.
  ASSERT_TRUE(log.Close());
  auto lines = Lines(testutil::ReadFile(path));
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(Rest(lines[0]), "level=DEBUG msg=shown");
  EXPECT_EQ(Rest(lines[1]), "level=INFO msg=info");
}

// Four threads write 200 lines each; a torn or merged line would change the count of 800 or fail
// the pattern.
TEST(LogTest, ConcurrentLinesStayWhole) {
  testutil::TempDir dir;
  auto log = *Logger::OpenFile(dir / "t.log");
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < 200; ++i) log.Info("tick", {Attr("thread", t), Attr("i", i)});
    });
  for (auto& th : threads) th.join();
  ASSERT_TRUE(log.Close());
  auto lines = Lines(testutil::ReadFile(dir / "t.log"));
  ASSERT_EQ(lines.size(), 800u);
  static const std::regex kLine(R"(level=INFO msg=tick thread=\d i=\d+)");
  for (const auto& l : lines) ASSERT_TRUE(std::regex_match(Rest(l), kLine)) << l;
}

TEST(LogTest, DefaultLoggerAndDiscard) {
  testutil::TempDir dir;
  // Kept so that the process-wide logger can be put back; later tests would otherwise log to a
  // closed file.
  Logger before = DefaultLogger();
  SetDefaultLogger(*Logger::OpenFile(dir / "d.log"));
  DefaultLogger().Info("via default");
  Logger().Error("dropped");
  Logger::Discard().Error("dropped");
  ASSERT_TRUE(DefaultLogger().Close());
  SetDefaultLogger(before);
  auto lines = Lines(testutil::ReadFile(dir / "d.log"));
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(Rest(lines[0]), R"(level=INFO msg="via default")");
}

TEST(LogTest, ConsoleLine) {
  // The 999 ms must be cut off, not rounded up into the next second.
  Time t = Time::FromUnix(1767225599, 999'000'000);  // 2025-12-31T23:59:59.999Z
  Time::Civil c = t.Local();
  // Built from the local fields, so the expectation holds in whatever time zone the test runs.
  std::string stamp =
      fmt::format("{:04d}/{:02d}/{:02d} {:02d}:{:02d}:{:02d}", c.year, c.month, c.day, c.hour, c.minute, c.second);
  EXPECT_EQ(FormatConsoleLine(t, LogLevel::kError, "close db",
                              {Attr("error", Error("disk I/O error")), Attr("n", 3), Attr("ru", "Проект")}),
            stamp + " ERROR close db error=\"disk I/O error\" n=3 ru=Проект\n");
  // The escape byte must come out as the text \x1b, so a logged value cannot change the terminal's
  // colours.
  EXPECT_EQ(FormatConsoleLine(t, LogLevel::kWarn, "x", {Attr("empty", ""), Attr("esc", "\x1b[31m")}),
            stamp + " WARN x empty=\"\" esc=\"\\x1b[31m\"\n");
}

}  // namespace
}  // namespace zandoric
