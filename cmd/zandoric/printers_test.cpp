/*
 * Checks the exact text the archive printers produce. Records are filled in by hand and printed to
 * an Output built with -1, and the whole of Buffered() is compared with the expected lines, so a
 * change in spacing, order or wording fails a test. The cases cover titles, trash and copy
 * reports, a batch around the part limit, and manifests with control characters in their texts.
 */
#include "cmd/zandoric/printers.h"
#include "base/json.h"

#include <gtest/gtest.h>

namespace zandoric::cli {
namespace {

// Covers the three ways a title is formed: from the archive path for one part, from the part list
// with its ending cut off, and from a manifest with an unfamiliar ending, which is kept whole.
TEST(PrintersTest, ArchiveTitles) {
  domain::ArchiveRun single;
  single.parts = 1;
  single.archive_path = "/b/PROJ_V01_20251231_235959_pc_ab12cd34_dev.zip";
  single.manifest_path = "/b/PROJ_V01_20251231_235959_pc_ab12cd34_dev.manifest.json";
  EXPECT_EQ(archiveTitle(single), "PROJ_V01_20251231_235959_pc_ab12cd34_dev.zip");
  // The set starts as a copy of the single run, and its archive path names part 1 of 3, so a title
  // taken from the wrong path would show "_part01of03.zip".
  domain::ArchiveRun set = single;
  set.parts = 3;
  set.archive_path = "/b/PROJ_V01_20251231_235959_pc_ab12cd34_dev_part01of03.zip";
  set.manifest_path = "/b/PROJ_V01_20251231_235959_pc_ab12cd34_dev.parts.json";
  EXPECT_EQ(archiveTitle(set), "PROJ_V01_20251231_235959_pc_ab12cd34_dev (комплект)");
  set.manifest_path = "/b/odd.json";
  EXPECT_EQ(archiveTitle(set), "odd.json (комплект)");
}

TEST(PrintersTest, TrashAndCopyLines) {
  // The literal status words tie the constants used by trashWords to their spelling. The last pair
  // checks that an unknown status comes back unchanged.
  const std::vector<std::pair<std::string, std::string>> words = {
      {"none", "мусора нет"},
      {"pending", "в карантине"},
      {"kept", "оставлен в карантине"},
      {"recycled", "отправлен в корзину"},
      {"deleted", "удалён безвозвратно"},
      {"restored", "файлы возвращены"},
      {"skipped", "сбор пропущен (нет гарантированной корзины)"},
      {"recycle_failed", "корзина не удалась, карантин сохранён"},
      {"delete_failed", "удаление не удалось, часть файлов осталась"},
      {"restore_failed", "не удалось вернуть файлы из карантина"},
      {"odd", "odd"},
  };
  for (const auto& [status, want] : words) EXPECT_EQ(trashWords(status), want);

  Output out(-1);
  // A default report has not been requested, so it must add nothing; the expected text below
  // starts with the second report.
  app::TrashReport off;
  printTrashReport(out, off);
  app::TrashReport tr;
  tr.requested = true;
  tr.matched = 3;
  // This is 1572864 bytes, which prints as 1.5 МБ and so shows that the fraction is kept.
  tr.bytes = 3 * 1024 * 1024 / 2;
  tr.status = "recycle_failed";
  tr.error = "корзина недоступна";
  printTrashReport(out, tr);

  // The three copy reports take the three paths of the printer in turn: error, waiting in the
  // queue, and done with a warning.
  app::CopyReport failed;
  failed.dest = "/mnt/usb/Line7";
  failed.status = "failed";
  failed.error = "нет места";
  printCopyReportLines(out, failed);
  app::CopyReport queued;
  queued.dest = "/mnt/nas/Line7";
  queued.status = "pending";
  printCopyReportLines(out, queued);
  app::CopyReport done;
  done.dest = "/mnt/nas/Line7";
  done.status = "ok";
  done.files = 2;
  done.size_bytes = 10 * 1024 * 1024;
  done.warnings = {"уже было"};
  printCopyReportLines(out, done);
  EXPECT_EQ(out.Buffered(),
            "    мусор: 3 файлов, 1.5 МБ — корзина не удалась, карантин сохранён\n"
            "    ! корзина недоступна\n"
            "    копия /mnt/usb/Line7: ошибка — нет места\n"
            "    копия: /mnt/nas/Line7 — в очереди на отправку\n"
            "    копия: /mnt/nas/Line7 (2 файлов, 10.0 МБ)\n"
            "      ! уже было\n");
}

TEST(PrintersTest, BatchWithPartsAndWarnings) {
  app::ArchiveBatch b;
  b.project.title = "Линия";
  b.dest_dir = "/w/0_bk_Линия";
  // The two counts sit on either side of the limit: 20 parts must print no hint and 21 must print
  // one.
  for (int parts : {20, 21}) {
    app::ArchiveItem it;
    it.run.id = "run-" + std::to_string(parts);
    it.run.parts = parts;
    it.run.files = 40;
    it.run.size_bytes = 21 * 1024 * 1024;
    it.run.manifest_path = "/w/0_bk_Линия/S" + std::to_string(parts) + ".parts.json";
    b.items.push_back(it);
  }
  b.warnings = {"FAT32"};
  Output out(-1);
  printArchiveBatch(out, b);
  EXPECT_EQ(out.Buffered(),
            "Проект: Линия\nПапка архивов: /w/0_bk_Линия\n"
            "  S20 (комплект)  40 файлов, 21.0 МБ\n    манифест: S20.parts.json\n    частей: 20\n    run: run-20\n"
            "  S21 (комплект)  40 файлов, 21.0 МБ\n    манифест: S21.parts.json\n    частей: 21\n"
            "    ! частей больше 20 — проверьте размер части\n    run: run-21\n"
            "  ! FAT32\n");
}

TEST(PrintersTest, ManifestTextIsTerminalSafe) {
  fsops::ManifestDetails d;
  d.kind = "partset";
  d.archive = "S_V01_20251231_235959_pc_ab12cd34_dev";
  // The escape and bell bytes would set a terminal's title if printed raw. The expected text shows
  // them as the visible characters \x1b and \x07.
  d.workspace = "Линия\x1b]0;owned\x07";
  d.project_folder = "S_V01";
  // A time that cannot be read must come out as it was written.
  d.created_at = "not a time";
  d.files = 2;
  d.size_bytes = 2 * 1024 * 1024;
  d.parts = 2;
  d.note_file = "S.note.txt";
  d.part_list = {{1, "S_part01of02.zip", 1024 * 1024, "", 1}, {2, "S_part02of02.zip", 1024 * 1024, "", 1}};
  // The literal is split because a hex escape takes as many hex digits as follow: unsplit, the "1"
  // of "1m" would become part of \x9b. The two bytes are the UTF-8 form of the control character
  // U+009B, expected as \x9b.
  d.file_list = {{"S_V01/a\xc2\x9b"
                  "1m.txt",
                  10, 1},
                 {"S_V01/b.txt", 20, 2}};
  // A line break inside a warning must print as \x0a, or the warning could pass for two lines of
  // output.
  d.warnings = {"note\nline"};
  Output out(-1);
  printManifest(out, d);
  EXPECT_EQ(out.Buffered(),
            "Архив: S_V01_20251231_235959_pc_ab12cd34_dev (комплект)\n"
            "  проект: Линия\\x1b]0;owned\\x07 / S_V01\n"
            "  создан: not a time\n"
            "  файлов: 2, размер: 2.0 МБ, частей: 2\n"
            "  примечание: S.note.txt\n"
            "  часть 1: S_part01of02.zip, 1.0 МБ, файлов 1\n"
            "  часть 2: S_part02of02.zip, 1.0 МБ, файлов 1\n"
            "  S_V01/a\\x9b1m.txt — 10 Б (часть 1)\n"
            "  S_V01/b.txt — 20 Б (часть 2)\n"
            "  ! note\\x0aline\n");

  // A single archive leaves out the part count, the note and the part list, and its file with part
  // 0 has no part suffix. Unset texts leave their labels in place with nothing after them.
  fsops::ManifestDetails one;
  one.kind = "single";
  one.archive = "A.zip";
  one.files = 1;
  one.parts = 1;
  one.file_list = {{"A/x", 5, 0}};
  Output out1(-1);
  printManifest(out1, one);
  EXPECT_EQ(out1.Buffered(),
            "Архив: A.zip (один ZIP)\n  проект:  / \n  создан: \n  файлов: 1, размер: 0.0 МБ\n  A/x — 5 Б\n");
}

}  // namespace
}  // namespace zandoric::cli
