/*
 * Pins the exact Russian strings, percentages and run names that the status functions make from
 * sizes, progress values, archive batches, run rows and exclusion lists. The inputs are built by
 * hand in the tests, with batchOf supplying the filled archive batches, so no service or store has
 * to run. The last test looks at errors by sentinel and by identity as well as by text, because
 * callers need to tell the wrapped cause apart.
 */
#include "shellwindow/status_texts.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include "base/json.h"
#include "fsops/restore.h"
#include "shellwindow/contract.h"

namespace zandoric::shellwindow {
namespace {

TEST(StatusTextsTest, SizeEdges) {
  EXPECT_EQ(FormatSize(0), "0 КБ");
  EXPECT_EQ(FormatSize(512), "0 КБ");  // 0.5 rounds to even
  // 1536 bytes are 1.5 КБ, also a tie, and here the even neighbour is the higher one, 2.
  EXPECT_EQ(FormatSize(1536), "2 КБ");
  // 1048575 / 1024 is just under 1024 and rounds up to it, yet the unit stays КБ; one byte more
  // switches to МБ.
  EXPECT_EQ(FormatSize(1048575), "1024 КБ");
  EXPECT_EQ(FormatSize(1048576), "1.0 МБ");
  EXPECT_EQ(FormatSize(1572864), "1.5 МБ");
}

// The six values are positional: files done, files in total, bytes done, bytes in total, part,
// parts in total. {3, 10, 2000, 1000} must give 100 and not 30, which shows that a known byte
// total wins over the file counts.
TEST(StatusTextsTest, PercentRule) {
  struct Case {
    fsops::Progress p;
    int want;
  } cases[] = {
      {{0, 0, 0, 0, 0, 0}, 0},          {{5, 10, 0, 0, 0, 0}, 50},  // files when the bytes are unknown
      {{0, 0, 999, 1000, 0, 0}, 99},                                // truncated
      {{0, 0, 2000, 1000, 0, 0}, 100},                              // bytes above the total
      {{3, 10, 2000, 1000, 0, 0}, 100}, {{20, 10, 0, 0, 0, 0}, 100}, {{-5, 10, 0, 0, 0, 0}, 0},
  };
  for (const Case& c : cases) EXPECT_EQ(ProgressPercent(c.p), c.want);
}

TEST(StatusTextsTest, ProgressTexts) {
  EXPECT_EQ(FormatArchiveProgress({3, 0, 2048, 0, 0, 0}), "Архивация: файлов 3, 2 КБ");
  // A total of one part adds no part count to the text; it appears from two parts on.
  EXPECT_EQ(FormatArchiveProgress({3, 9, 2048, 0, 1, 1}), "Архивация: файлов 3/9, 2 КБ");
  EXPECT_EQ(FormatArchiveProgress({3, 9, 2097152, 0, 2, 4}), "Архивация: часть 2/4, файлов 3/9, 2.0 МБ");
  EXPECT_EQ(FormatRestoreProgress({1, 0, 0, 0, 0, 0}), "Распаковка: файлов 1, 0 КБ");
  EXPECT_EQ(FormatRestoreProgress({1, 2, 0, 0, 0, 0}), "Распаковка: файлов 1/2, 0 КБ");
  EXPECT_EQ(FormatRestoreProgress({1, 2, 0, 0, 1, 3}), "Распаковка: часть 1/3, файлов 1/2, 0 КБ");
}

app::ArchiveBatch batchOf(const std::string& archive, const std::string& manifest, int64_t parts) {
  app::ArchiveBatch b;
  app::ArchiveItem item;
  item.run.archive_path = archive;
  item.run.manifest_path = manifest;
  item.run.parts = parts;
  item.run.files = 12;
  // 3 МБ and 512 КБ make 3670016 bytes, which the summaries print as "3.5 МБ".
  item.run.size_bytes = 3 * 1024 * 1024 + 1024 * 512;
  b.items.push_back(item);
  return b;
}

TEST(StatusTextsTest, ArchiveSummaries) {
  EXPECT_EQ(ArchiveSummary(app::ArchiveBatch{}), "Архив не создан");
  EXPECT_EQ(ArchiveSummary(batchOf("/ws/0_bk/PROJ_A_1.zip", "/ws/0_bk/PROJ_A_1.json", 1)),
            "Архив: PROJ_A_1.zip — файлов 12, 3.5 МБ");
  // With several parts the name comes from the manifest, S.parts.json without its suffix, and not
  // from the volume S.z01.
  EXPECT_EQ(ArchiveSummary(batchOf("/ws/0_bk/S.z01", "/ws/0_bk/S.parts.json", 3)),
            "Архив: S — частей 3, файлов 12, 3.5 МБ");
  // A name that is exactly the suffix becomes empty; a shorter one stays.
  EXPECT_EQ(ArchiveSummary(batchOf("", "/ws/.parts.json", 2)), "Архив:  — частей 2, файлов 12, 3.5 МБ");
  EXPECT_EQ(WithoutPartsSuffix("parts.json"), "parts.json");
  EXPECT_EQ(WithoutPartsSuffix("a.parts.json"), "a");
  // The suffix counts only at the very end of the name, so one in the middle is kept.
  EXPECT_EQ(WithoutPartsSuffix("a.parts.json.bak"), "a.parts.json.bak");
}

TEST(StatusTextsTest, RestoreSummaries) {
  fsops::RestoreResult r;
  r.files = 4;
  r.size_bytes = 4096;
  EXPECT_EQ(RestoreSummary(r), "Распаковано: файлов 4, 4 КБ");
  r.parts = 2;
  r.total_parts = 3;
  // Warnings follow the size after " · " and are joined with "; ".
  r.warnings = {"часть 3 отсутствует", "пропущено 1"};
  EXPECT_EQ(RestoreSummary(r), "Распаковано: частей 2/3, файлов 4, 4 КБ · часть 3 отсутствует; пропущено 1");
}

TEST(StatusTextsTest, RunNamesAndLabels) {
  store::ArchiveRunSummary run;
  run.archive_path = "/ws/0_bk/A_1.zip";
  run.manifest_path = "/ws/0_bk/A_1.parts.json";
  run.parts = 1;
  run.files = 7;
  run.size_bytes = 2 * 1024 * 1024;
  run.created_at = Time::Now();
  EXPECT_EQ(ArchiveRunName(run), "A_1.zip");
  // From two parts on the name is taken from the manifest path, so A_1.zip gives way to A_1.
  run.parts = 2;
  EXPECT_EQ(ArchiveRunName(run), "A_1");
  run.manifest_path = "/ws/.parts.json";
  EXPECT_EQ(ArchiveRunName(run), "");
  run.manifest_path.clear();
  run.archive_path = "";
  EXPECT_EQ(ArchiveRunName(run), "");
  run.archive_path = ".";
  EXPECT_EQ(ArchiveRunName(run), "");

  // The expected time is built from the run's own created_at in local time, so the check holds in
  // any time zone.
  Time::Civil c = run.created_at.Local();
  std::string when = fmt::format("{:02}.{:02}.{:04} {:02}:{:02}", c.day, c.month, c.year, c.hour, c.minute);
  // parts is still 2 from above, which gives the label its last section; with 1 that section
  // disappears.
  EXPECT_EQ(ArchiveRunLabel(run), when + " · 7 файлов · 2.0 МБ · частей 2");
  run.parts = 1;
  EXPECT_EQ(ArchiveRunLabel(run), when + " · 7 файлов · 2.0 МБ");
}

TEST(StatusTextsTest, ExclusionListOf250) {
  std::vector<app::ArchiveExclusion> list;
  const char* reasons[] = {"delete", "profile", "unselected", "ignore"};
  for (int i = 0; i < 250; ++i) {
    // Odd entries get a project and the reasons repeat every four: entry 1 is PROJ_A/f1 with
    // "profile", entry 99 is PROJ_A/f99 with "ignore".
    list.push_back({i % 2 ? "PROJ_A" : "", "f" + std::to_string(i), false, reasons[i % 4]});
  }
  std::string text = ExclusionText(list);
  std::vector<std::string> lines;
  size_t start = 0;
  for (size_t nl; (nl = text.find('\n', start)) != std::string::npos; start = nl + 1) {
    lines.push_back(text.substr(start, nl - start));
  }
  // The text does not end in a newline, so the loop leaves the last line to be added here.
  lines.push_back(text.substr(start));
  // One count line, 100 exclusions and one line for the other 150 make 102. The assertion stops
  // the test before the indexes below could run past the end.
  ASSERT_EQ(lines.size(), 102u);
  EXPECT_EQ(lines[0], "Исключено: 250");
  EXPECT_EQ(lines[1], "f0 — удаление");
  EXPECT_EQ(lines[2], "PROJ_A/f1 — профиль проекта");
  EXPECT_EQ(lines[3], "f2 — папка не выбрана");
  EXPECT_EQ(lines[4], "PROJ_A/f3 — игнор");
  EXPECT_EQ(lines[100], "PROJ_A/f99 — игнор");
  EXPECT_EQ(lines[101], "… ещё 150");
  // An empty list gives no text at all, not a count of 0.
  EXPECT_EQ(ExclusionText({}), "");
  EXPECT_EQ(ExclusionText({{"", "x", true, "delete"}}), "Исключено: 1\nx — удаление");
}

TEST(StatusTextsTest, WrapRestoreErrorKeepsBothSentinels) {
  Error missing = Wrap("restore: ", fsops::kErrMissingPart);
  Error wrapped = WrapRestoreError(missing, false);
  EXPECT_TRUE(IsError(wrapped, kErrPartialRestore));
  EXPECT_TRUE(IsError(wrapped, fsops::kErrMissingPart));
  EXPECT_EQ(wrapped.Text(), "restore: missing parts: " + missing.Text());
  Error allowed = WrapRestoreError(missing, true);
  // With partial restore allowed the very same error comes back, not a copy with equal text.
  EXPECT_TRUE(allowed.SameAs(missing));
  EXPECT_FALSE(IsError(allowed, kErrPartialRestore));
  Error other("диск полон");
  EXPECT_TRUE(WrapRestoreError(other, false).SameAs(other));
}

}  // namespace
}  // namespace zandoric::shellwindow
