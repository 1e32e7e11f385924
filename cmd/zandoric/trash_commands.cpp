/*
 * Handles the commands for part previews, for quarantined trash and for trash templates. Flag
 * texts go through the shared parsers before a service sees them, so a bad size or level ends the
 * command early. The archive service makes the preview, and the cleanup service does the rest.
 * Results are printed as text or, for most of these commands, as JSON, and names from folders,
 * files and templates pass through Safe on their way to the screen.
 */
#include "app/previews.h"
#include "app/trash_templates.h"
#include "base/json.h"
#include "base/quote.h"
#include "base/unicode.h"
#include "cmd/zandoric/cli.h"
#include "cmd/zandoric/parse.h"

namespace zandoric::cli {

namespace {

// The separator goes in once out has content, so an empty list gives an empty text and a single
// value stands alone.
std::string JoinList(const std::vector<std::string>& v, std::string_view sep) {
  std::string out;
  for (const auto& s : v) {
    if (!out.empty()) out += sep;
    out += s;
  }
  return out;
}

}  // namespace

Status Cli::runParts(const Context& ctx, const Args& args) {
  const std::string use = "usage: zandoric parts <id|title> -part-size 9MB [-level normal] [-folders a,b]";
  CommandFlags flags(*this, "parts", use);
  FlagSet& fs = flags.set();
  std::string* part_size = fs.String("part-size", "", "размер части: 9MB, 100MB, 1GB или байты");
  std::string* level = fs.String("level", "normal", "store|fast|normal|max");
  std::string* folders = fs.String("folders", "", "имена или версии через запятую");
  Z_RETURN_IF_ERROR(flags.Parse(args, 2));
  Z_ASSIGN_OR_RETURN(int64_t size, parseSize(*part_size));
  // parseSize accepts an empty text or "0" as zero, meaning one single archive. A preview of parts
  // makes no sense for that, so zero is refused here and -part-size is in effect required.
  if (size == 0) return std::unexpected(Error("укажите -part-size, например 9MB"));
  Z_ASSIGN_OR_RETURN(std::string lvl, parseLevel(*level));
  app::ArchiveOptions opts;
  // Without -folders the text is empty and splitCSV gives an empty list; "V01, V02" gives two
  // references without the space.
  opts.FolderRefs = splitCSV(*folders);
  opts.Level = lvl;
  opts.PartSize = size;
  auto [batch, st] = app->Archives().PreviewParts(ctx, args[1], opts);
  if (!st) return st;
  if (json) {
    printJSON(ToJson(batch));
    return Ok();
  }
  Output& out = Stdout();
  out.Print("Проект: {}\n", Safe(batch.project.title));
  for (const auto& f : batch.folders) {
    // An error belongs to one folder: it is printed in place of that folder's preview, and the
    // loop goes on with the next one.
    if (!f.error.empty()) {
      out.Print("  {}: ошибка — {}\n", Safe(f.folder.name), Safe(f.error));
      continue;
    }
    const auto& p = f.preview;
    out.Print("  {}: частей {}, файлов {}, оценка {:.1f} МБ (максимальная часть {:.1f} МБ)\n", Safe(f.folder.name),
              p.parts, p.files, MiB(p.total_bytes), MiB(p.largest_part));
    // Each line is built in pieces. The names are added if there are some, and the count of
    // further ones if more is above zero, so the newline has to come last.
    for (const auto& part : p.part_items) {
      out.Print("    часть {}: {:.1f} МБ, файлов {}", part.index, MiB(part.size_bytes), part.files);
      if (!part.names.empty()) out.Print(" — {}", Safe(JoinList(part.names, ", ")));
      if (part.more > 0) out.Print(" … ещё {}", part.more);
      out.Write("\n");
    }
  }
  for (const auto& w : batch.warnings) out.Print("  ! {}\n", Safe(w));
  return Ok();
}

Status Cli::runTrash(const Context& ctx, const Args& args) {
  if (args.size() < 3) return std::unexpected(Error("usage: zandoric trash <run-id> <retry|keep|restore>"));
  // Lower-casing makes "Retry" and "retry" the same action; the comparisons below expect lower
  // case.
  const std::string action = ToLower(args[2]);
  // Retry and keep store their result here. Restore handles its own error and leaves this at its
  // default, which has to count as success for the shared test below to let it through.
  Status st;
  std::vector<std::string> in_place;
  if (action == "retry") {
    st = app->Cleanup().RetryTrash(ctx, args[1]);
  } else if (action == "keep") {
    st = app->Cleanup().KeepTrash(ctx, args[1]);
  } else if (action == "restore") {
    auto r = app->Cleanup().RestoreTrash(ctx, args[1]);
    if (!r) return std::unexpected(r.error());
    // Files that were already back in place stay in quarantine, so their names are kept for the
    // listing at the end.
    in_place = std::move(r->in_place);
  } else {
    // An unknown word is refused before any service call, and the message quotes the word as it
    // was typed, not in its lower-case form.
    return std::unexpected(Errorf("неизвестное действие {}: retry, keep или restore", Quote(args[2])));
  }
  if (!st) return st;
  Output& out = Stdout();
  // The action is printed without Safe because by now it can only be one of the three words
  // compared above.
  out.Print("Карантин {}: {}\n", Safe(args[1]), action);
  for (const auto& f : in_place) out.Print("  уже на месте, оставлен в карантине: {}\n", Safe(f));
  return Ok();
}

Status Cli::runTrashTemplates(const Context& ctx, const Args& args) {
  if (args.size() < 2) return std::unexpected(Error("usage: zandoric trash-templates <id|title>"));
  Z_ASSIGN_OR_RETURN(auto list, app->Cleanup().ListTrashTemplates(ctx, args[1]));
  if (json) {
    printJSON(JsonList(list));
    return Ok();
  }
  // A template that is not built in gets a star after its name. The pattern list may be absent, in
  // which case an empty list is printed.
  for (const auto& t : list)
    Stdout().Print("  {} — {}{}: {}\n", Safe(t.id), Safe(t.name), t.builtin ? "" : " *",
                   Safe(JoinList(t.patterns.value_or(domain::StringList{}), ", ")));
  return Ok();
}

Status Cli::runTrashTemplateAdd(const Context& ctx, const Args& args) {
  const std::string use = "usage: zandoric trash-template-add <id|title> <name> <patterns> [-exclude a,b]";
  CommandFlags flags(*this, "trash-template-add", use);
  std::string* exclude = flags.set().String("exclude", "", "исключения через запятую");
  // The command, project, name and patterns make four required words, which the reads up to
  // args[3] rely on.
  Z_RETURN_IF_ERROR(flags.Parse(args, 4));
  // Both lists are split the same way: "*.tmp, *.bak" becomes two trimmed patterns, and a missing
  // -exclude becomes an empty list.
  Z_ASSIGN_OR_RETURN(auto t,
                     app->Cleanup().SaveTrashTemplate(ctx, args[1], args[2], splitCSV(args[3]), splitCSV(*exclude)));
  if (json) {
    printJSON(ToJson(t));
    return Ok();
  }
  Stdout().Print("Шаблон сохранён: {} ({})\n", Safe(t.name), Safe(t.id));
  return Ok();
}

Status Cli::runTrashTemplateRemove(const Context& ctx, const Args& args) {
  if (args.size() < 3) return std::unexpected(Error("usage: zandoric trash-template-remove <id|title> <template-id>"));
  Z_RETURN_IF_ERROR(app->Cleanup().DeleteTrashTemplate(ctx, args[1], args[2]));
  Stdout().Write("Шаблон удалён.\n");
  return Ok();
}

Status Cli::runTrashTemplateExport(const Context& ctx, const Args& args) {
  if (args.size() < 3) return std::unexpected(Error("usage: zandoric trash-template-export <id|title> <file.json>"));
  // The service gets the file name and returns the exported document, which supplies the JSON
  // output or the template count.
  Z_ASSIGN_OR_RETURN(auto doc, app->Cleanup().ExportTrashTemplatesFile(ctx, args[1], args[2]));
  if (json) {
    printJSON(ToJson(doc));
    return Ok();
  }
  Stdout().Print("Экспортировано шаблонов: {} → {}\n", doc.templates.size(), Safe(args[2]));
  return Ok();
}

Status Cli::runTrashTemplateImport(const Context& ctx, const Args& args) {
  if (args.size() < 3) return std::unexpected(Error("usage: zandoric trash-template-import <id|title> <file.json>"));
  auto [rep, st] = app->Cleanup().ImportTrashTemplatesFile(ctx, args[1], args[2]);
  // The report is read only once the status is good; templates that were skipped do not make the
  // command fail.
  if (!st) return st;
  if (json) {
    printJSON(ToJson(rep));
    return Ok();
  }
  // The names come from a file that another machine may have written.
  Output& out = Stdout();
  out.Print("Импортировано: {}, пропущено: {}\n", rep.imported.size(), rep.skipped.size());
  // Skipped templates are named one by one, while imported ones are just counted, so the user can
  // see which were already there.
  for (const auto& s : rep.skipped) out.Print("  ! уже есть: {}\n", Safe(s));
  return Ok();
}

}  // namespace zandoric::cli
