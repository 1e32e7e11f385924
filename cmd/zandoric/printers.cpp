/*
 * Turns archive records into text lines on an Output. A batch prints its project and folder, then
 * one block per item, and hands the trash and copy reports of that item to their own printers,
 * which indent their lines to sit under it. A manifest is printed on its own, from header to parts
 * to files to warnings. The functions keep no state, and text taken from paths, names and errors
 * goes through Safe before it is printed.
 */
#include "cmd/zandoric/printers.h"
#include "base/json.h"

#include <filesystem>

namespace zandoric::cli {

namespace {

std::string LastElement(const std::string& path) {
  if (path.empty()) return "";
  return std::filesystem::path(path).filename().string();
}

}  // namespace

// A part set is titled by its part list without ".parts.json"; a single archive by its file.
std::string archiveTitle(const domain::ArchiveRun& run) {
  // A count below two, zero included, means a single archive. For a set, archive_path may name
  // just one part, so the title comes from the manifest instead.
  if (run.parts < 2) return LastElement(run.archive_path);
  std::string name = LastElement(run.manifest_path);
  // A manifest with another ending keeps its full name: "odd.json" gives "odd.json (комплект)".
  if (name.ends_with(".parts.json")) name.resize(name.size() - std::string_view(".parts.json").size());
  return name + " (комплект)";
}

std::string trashWords(std::string_view status) {
  if (status == app::kTrashNone) return "мусора нет";
  if (status == app::kTrashPending) return "в карантине";
  if (status == app::kTrashKept) return "оставлен в карантине";
  if (status == app::kTrashRecycled) return "отправлен в корзину";
  if (status == app::kTrashDeleted) return "удалён безвозвратно";
  if (status == app::kTrashRestored) return "файлы возвращены";
  if (status == app::kTrashSkipped) return "сбор пропущен (нет гарантированной корзины)";
  if (status == app::kTrashRecycleFailed) return "корзина не удалась, карантин сохранён";
  if (status == app::kTrashDeleteFailed) return "удаление не удалось, часть файлов осталась";
  if (status == app::kTrashRestoreFailed) return "не удалось вернуть файлы из карантина";
  // An unknown status is shown as it came, so a new one stays visible instead of turning into an
  // empty text.
  return std::string(status);
}

void printTrashReport(Output& out, const app::TrashReport& r) {
  if (!r.requested) return;
  out.Print("    мусор: {} файлов, {:.1f} МБ — {}\n", r.matched, MiB(r.bytes), trashWords(r.status));
  if (!r.error.empty()) out.Print("    ! {}\n", Safe(r.error));
}

void printArchiveBatch(Output& out, const app::ArchiveBatch& b) {
  out.Print("Проект: {}\n", Safe(b.project.title));
  out.Print("Папка архивов: {}\n", Safe(b.dest_dir));
  for (const auto& it : b.items) {
    const auto& run = it.run;
    out.Print("  {}  {} файлов, {:.1f} МБ\n", Safe(archiveTitle(run)), run.files, MiB(run.size_bytes));
    out.Print("    манифест: {}\n", Safe(LastElement(run.manifest_path)));
    if (run.parts > 1) out.Print("    частей: {}\n", run.parts);
    // The hint starts at 21 parts; a set of exactly 20 prints without it.
    if (run.parts > 20) out.Write("    ! частей больше 20 — проверьте размер части\n");
    out.Print("    run: {}\n", Safe(run.id));
    printTrashReport(out, it.trash);
    for (const auto& c : it.copies) printCopyReportLines(out, c);
  }
  for (const auto& w : b.warnings) out.Print("  ! {}\n", Safe(w));
}

void printCopyReportLines(Output& out, const app::CopyReport& c) {
  // The error is tested before the status, so a report that has both an error and the status
  // "pending" prints as failed. Both early returns also leave out the counts and warnings.
  if (!c.error.empty()) {
    out.Print("    копия {}: ошибка — {}\n", Safe(c.dest), Safe(c.error));
    return;
  }
  if (c.status == "pending") {
    out.Print("    копия: {} — в очереди на отправку\n", Safe(c.dest));
    return;
  }
  out.Print("    копия: {} ({} файлов, {:.1f} МБ)\n", Safe(c.dest), c.files, MiB(c.size_bytes));
  for (const auto& w : c.warnings) out.Print("      ! {}\n", Safe(w));
}

void printManifest(Output& out, const fsops::ManifestDetails& d) {
  out.Print("Архив: {} ({})\n", Safe(d.archive), d.kind == "partset" ? "комплект" : "один ZIP");
  out.Print("  проект: {} / {}\n", Safe(d.workspace), Safe(d.project_folder));
  out.Print("  создан: {}\n", Safe(formatLocalTimeText(d.created_at)));
  out.Print("  файлов: {}, размер: {:.1f} МБ", d.files, MiB(d.size_bytes));
  // The file line is left open above so that the part count can join it; the newline follows in
  // either case.
  if (d.parts > 1) out.Print(", частей: {}", d.parts);
  out.Write("\n");
  if (!d.note_file.empty()) out.Print("  примечание: {}\n", Safe(d.note_file));
  for (const auto& p : d.part_list)
    out.Print("  часть {}: {}, {:.1f} МБ, файлов {}\n", p.index, Safe(p.name), MiB(p.size_bytes), p.files);
  for (const auto& f : d.file_list) {
    out.Print("  {} — {} Б", Safe(f.path), f.size_bytes);
    // Part numbers start at 1 here, and 0 stands for a file without a part, as in a single ZIP.
    if (f.part > 0) out.Print(" (часть {})", f.part);
    out.Write("\n");
  }
  for (const auto& w : d.warnings) out.Print("  ! {}\n", Safe(w));
}

}  // namespace zandoric::cli
