/*
 * Carries out the commands that archive a project, inspect an archive folder or target, import
 * archive history, restore a run and show its manifest. Each handler checks its words, makes one
 * call to the app's Archives() or History() service and prints the result, either as one JSON
 * document or as Russian text. The first word is the command itself, so args[1] is the project or
 * run. Strings from reports that are printed here as text pass through Safe.
 */
#include <filesystem>

#include "app/archive.h"
#include "app/history.h"
#include "base/json.h"
#include "base/unicode.h"
#include "cmd/zandoric/cli.h"
#include "cmd/zandoric/parse.h"
#include "cmd/zandoric/printers.h"
#include "fsops/restore.h"

namespace zandoric::cli {

Status Cli::runArchive(const Context& ctx, const Args& args) {
  const std::string use =
      "usage: zandoric archive <id|title|path> [-out dir] [-level store|fast|normal|max] [-folders a,b] [-note text]";
  CommandFlags flags(*this, "archive", use);
  FlagSet& fs = flags.set();
  std::string* out = fs.String("out", "", "папка назначения");
  std::string* level = fs.String("level", "normal", "store|fast|normal|max");
  std::string* folders = fs.String("folders", "", "имена или версии через запятую");
  std::string* note = fs.String("note", "", "примечание к архиву");
  std::string* trash = fs.String("trash", "", "шаблоны мусора через запятую; включает карантин и корзину");
  std::string* trash_exclude = fs.String("trash-exclude", "", "исключения для мусора через запятую");
  std::string* ignore = fs.String("ignore", "", "шаблоны, которые не включать в архив (политика игнора)");
  bool* trash_keep = fs.Bool("trash-keep", false, "на носителе без корзины оставить мусор в карантине");
  std::string* alias = fs.String("machine-alias", "", "псевдоним машины в имени архива");
  bool* trash_delete = fs.Bool("trash-delete", false, "безвозвратно удалить мусор после успешного архива");
  bool* confirm_delete = fs.Bool("confirm-delete", false, "подтвердить безвозвратное удаление");
  std::string* part_size = fs.String("part-size", "", "размер части: 9MB, 100MB, 1GB или байты; пусто — один ZIP");
  // Must come before args[1] or app is used: it returns the usage error when fewer than two words
  // were given, and kErrHelp when help was asked for, in which case app is null.
  Z_RETURN_IF_ERROR(flags.Parse(args, 2));
  // Size and level are converted before the service is called, so a bad value ends the command
  // before any archiving starts.
  Z_ASSIGN_OR_RETURN(int64_t size, parseSize(*part_size));
  Z_ASSIGN_OR_RETURN(std::string lvl, parseLevel(*level));

  app::ArchiveOptions opts;
  opts.FolderRefs = splitCSV(*folders);
  opts.Level = lvl;
  opts.OutDir = *out;
  opts.Note = *note;
  opts.PartSize = size;
  opts.TrashPatterns = splitCSV(*trash);
  opts.TrashExclude = splitCSV(*trash_exclude);
  opts.IgnorePatterns = splitCSV(*ignore);
  opts.MachineAlias = *alias;
  opts.TrashKeep = *trash_keep;
  opts.TrashDelete = *trash_delete;
  // Deletion and its confirmation travel as two separate options; this handler does not compare
  // them, so the decision about one without the other belongs to ArchiveProject.
  opts.TrashDeleteConfirmed = *confirm_delete;

  // The call yields a batch and a status together, so a failed run can still carry finished items.
  // The options are moved in and must not be read afterwards.
  auto [batch, st] = app->Archives().ArchiveProject(ctx, args[1], std::move(opts));
  if (!st) {
    // Folders archived before the failing one keep their runs: show them, then the error.
    if (!batch.items.empty()) printArchiveBatch(Stdout(), batch);
    return st;
  }
  if (json) {
    printJSON(ToJson(batch));
    return Ok();
  }
  printArchiveBatch(Stdout(), batch);
  return Ok();
}

// Prints the whole report first and only then turns the failure count into the command's status,
// in text and JSON mode alike, so a failing check never hides its details.
Status Cli::runStats(const Context& ctx, const Args& args) {
  const std::string use = "usage: zandoric stats <id|title> [-verify]";
  CommandFlags flags(*this, "stats", use);
  bool* verify = flags.set().Bool("verify", false, "проверить SHA-256 архивов");
  Z_RETURN_IF_ERROR(flags.Parse(args, 2));
  app::ArchiveFolderOptions opts;
  opts.verify = *verify;
  Z_ASSIGN_OR_RETURN(auto rep, app->Archives().ArchiveFolder(ctx, args[1], opts));
  // Sets of ours that failed a check, and manifests or part lists that could not be taken.
  int64_t failures = static_cast<int64_t>(rep.inventory.problems.size());
  // Each invalid set adds one to the problems counted above: two problems and three sets, one of
  // them invalid, give 2 + 1 = 3. Entries in inventory.warnings are printed but not counted.
  for (const auto& f : rep.inventory.ours) failures += f.valid ? 0 : 1;
  if (json) {
    printJSON(ToJson(rep));
    return reportFailures("stats", failures);
  }
  // Problems and warnings name files that other machines wrote.
  Output& out = Stdout();
  const auto& inv = rep.inventory;
  out.Print("Папка архивов: {}\n", Safe(rep.path));
  // For a folder that does not exist only its path and the inventory warnings are printed, while
  // the returned status still uses the full failure count.
  if (inv.exists) {
    out.Print("  наших: {} (валидных {}), sidecar: {}", inv.our_archives, inv.valid_archives, inv.sidecars);
    // These two counts extend the line begun above and appear only when above zero; the line break
    // is written separately after them.
    if (rep.mismatched > 0) out.Print(", чужого проекта: {}", rep.mismatched);
    if (rep.unknown > 0) out.Print(", без id: {}", rep.unknown);
    out.Write("\n");
    out.Print("  чужих: {}, всего файлов: {}, объём: {:.1f} МБ\n", inv.foreign_files, inv.total_files,
              MiB(inv.total_bytes));
    // A zero volume size leaves the free space line out instead of showing 0 of 0 GB.
    if (inv.volume_bytes != 0)
      out.Print("  свободно: {:.1f} ГБ из {:.1f} ГБ\n", GiB(static_cast<int64_t>(inv.free_bytes)),
                GiB(static_cast<int64_t>(inv.volume_bytes)));
    for (const auto& f : inv.ours) {
      if (f.valid) continue;
      // An invalid set without warnings gets this general line, so every set counted as a failure
      // is named at least once in the output.
      if (f.warnings.empty()) out.Print("  ! {}: не прошёл проверку\n", Safe(f.name));
      for (const auto& w : f.warnings) out.Print("  ! {}: {}\n", Safe(f.name), Safe(w));
    }
    for (const auto& p : inv.problems) out.Print("  ! {}\n", Safe(p));
  }
  // Kept outside the exists branch so that these warnings are shown for an absent folder too.
  for (const auto& w : inv.warnings) out.Print("  ! {}\n", Safe(w));
  return reportFailures("stats", failures);
}

// A blocked target is an answer, not an error: the command succeeds whenever the check itself
// could run, so callers must read the printed result and not rely on the exit code.
Status Cli::runCheckTarget(const Context& ctx, const Args& args) {
  // Three words are needed: the command, the project and the path. There is no flag set here to
  // check the count.
  if (args.size() < 3) return std::unexpected(Error("usage: zandoric check-target <id|title> <path>"));
  Z_ASSIGN_OR_RETURN(auto c, app->Archives().CheckArchiveTarget(ctx, args[1], args[2]));
  if (json) {
    printJSON(ToJson(c));
    return Ok();
  }
  Output& out = Stdout();
  out.Print("Папка: {} (exists={}, blocked={})\n", Safe(c.path), c.exists, c.blocked);
  out.Print("  своих: {}, чужих проектов: {}, без id: {}, чужих файлов: {}\n", c.matched, c.mismatched, c.unknown,
            c.foreign_files);
  for (const auto& w : c.warnings) out.Print("  ! {}\n", Safe(w));
  return Ok();
}

Status Cli::runImport(const Context& ctx, const Args& args) {
  const std::string use = "usage: zandoric import <id|title> [-verify]";
  CommandFlags flags(*this, "import", use);
  bool* verify = flags.set().Bool("verify", false, "проверить SHA-256 перед импортом");
  Z_RETURN_IF_ERROR(flags.Parse(args, 2));
  app::ArchiveFolderOptions opts;
  opts.verify = *verify;
  auto [rep, st] = app->History().ImportArchives(ctx, args[1], opts);
  // Unlike runArchive, a failure here drops the report and returns only the error.
  if (!st) return st;
  if (json) {
    printJSON(ToJson(rep));
    return Ok();
  }
  Output& out = Stdout();
  out.Print("Импорт истории: добавлено {}, уже было {}, пропущено {}\n", rep.imported, rep.existing, rep.skipped);
  // Skipped archives and warnings are only reported; they do not change the successful status, in
  // contrast to runStats.
  for (const auto& w : rep.warnings) out.Print("  ! {}\n", Safe(w));
  return Ok();
}

Status Cli::runRestore(const Context& ctx, const Args& args) {
  const std::string use = "usage: zandoric restore <run-id> -out <empty-dir> [-partial]";
  CommandFlags flags(*this, "restore", use);
  std::string* out_dir = flags.set().String("out", "", "пустая папка назначения");
  bool* partial = flags.set().Bool("partial", false, "распаковать доступные части неполного комплекта");
  Z_RETURN_IF_ERROR(flags.Parse(args, 2));
  // Checked after parsing so that a request for help works without -out. A value of blanks alone
  // counts as missing; any other value is passed on exactly as typed.
  if (TrimSpace(*out_dir).empty()) return std::unexpected(Error("укажите папку назначения: -out <empty-dir>"));
  fsops::RestoreOptions opts;
  // Without -partial this stays false, so accepting an incomplete set of parts is always the
  // user's explicit choice.
  opts.allow_partial = *partial;
  auto [rep, st] = app->History().RestoreArchiveWith(ctx, args[1], *out_dir, opts);
  if (!st) return st;
  if (json) {
    printJSON(ToJson(rep));
    return Ok();
  }
  const auto& r = rep.result;
  Output& out = Stdout();
  out.Print("Распаковано: {} файлов, {:.1f} МБ", r.files, MiB(r.size_bytes));
  // Only a set split into several parts gets this suffix: 2 parts restored out of 3 print "частей
  // 2 из 3", while a total of 1 prints nothing.
  if (r.total_parts > 1) out.Print(", частей {} из {}", r.parts, r.total_parts);
  out.Write("\n");
  out.Print("  папка: {}\n", Safe(r.target));
  for (const auto& w : r.warnings) out.Print("  ! {}\n", Safe(w));
  return Ok();
}

Status Cli::runManifest(const Context& ctx, const Args& args) {
  // The command takes no flags of its own, so the word count is checked by hand before args[1] is
  // read.
  if (args.size() < 2) return std::unexpected(Error("usage: zandoric manifest <run-id>"));
  Z_ASSIGN_OR_RETURN(auto d, app->History().ArchiveManifest(ctx, args[1]));
  if (json) {
    printJSON(fsops::ManifestDetailsToJson(d));
    return Ok();
  }
  printManifest(Stdout(), d);
  return Ok();
}

}  // namespace zandoric::cli
