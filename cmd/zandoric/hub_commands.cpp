/*
 * Runs the hub commands: setting and publishing a project's hub, reading what machines put there,
 * staging and pulling deliveries, and keeping the inbox small. Each one checks its words, calls
 * app->Hub() and prints the returned report as JSON or as text that Main later flushes.
 * hub-retention and hub-clean also take flags after the project, parsed by CommandFlags before the
 * hub is used. hub-clean only inspects the inbox unless removal is confirmed.
 */
#include "app/hub.h"
#include "base/json.h"
#include "base/unicode.h"
#include "cmd/zandoric/cli.h"

// Machine files, deliveries and inbox folders are written by other machines: every text
// taken from them prints terminal-safe.

namespace zandoric::cli {

// The printed path comes from the returned project, not from the word that was typed.
Status Cli::runHubSet(const Context& ctx, const Args& args) {
  if (args.size() < 3) return std::unexpected(Error("usage: zandoric hub-set <id|title> <path>"));
  Z_ASSIGN_OR_RETURN(auto project, app->Hub().SetHub(ctx, args[1], args[2]));
  if (json) {
    printJSON(ToJson(project));
    return Ok();
  }
  Stdout().Print("Hub проекта {}: {}\n", Safe(project.title), Safe(project.hub_path));
  return Ok();
}

Status Cli::runHubPublish(const Context& ctx, const Args& args) {
  if (args.size() < 2) return std::unexpected(Error("usage: zandoric hub-publish <id|title>"));
  Z_ASSIGN_OR_RETURN(auto state, app->Hub().PublishHub(ctx, args[1]));
  if (json) {
    printJSON(ToJson(state));
    return Ok();
  }
  Stdout().Print("Опубликовано: {}, хранилищ {}\n", Safe(state.machine), state.storages.size());
  return Ok();
}

Status Cli::runHubRead(const Context& ctx, const Args& args) {
  if (args.size() < 2) return std::unexpected(Error("usage: zandoric hub-read <id|title>"));
  Z_ASSIGN_OR_RETURN(auto rep, app->Hub().ReadHub(ctx, args[1]));
  if (json) {
    printJSON(ToJson(rep));
    return Ok();
  }
  Output& out = Stdout();
  for (const auto& m : rep.machines) {
    // The bracket brings its own leading blank, so a machine without an id leaves no gap in the
    // line.
    const std::string id = m.machine_id.empty() ? std::string() : " [" + Safe(m.machine_id) + "]";
    out.Print("  {}{} ({}): хранилищ {}\n", Safe(m.machine), id, formatLocalTime(m.checked_at), m.storages.size());
    for (const auto& s : m.storages)
      out.Print("    {} → {}: архивов {}\n", Safe(s.label), Safe(s.path), s.archives.size());
  }
  for (const auto& w : rep.warnings) out.Print("  ! {}\n", Safe(w));
  return Ok();
}

Status Cli::runHubStage(const Context& ctx, const Args& args) {
  if (args.size() < 4)
    return std::unexpected(Error("usage: zandoric hub-stage <id|title> <run-id> <machine> [storage-label]"));
  // The label is optional; when it is left out, an empty string is passed on.
  const std::string label = args.size() > 4 ? args[4] : "";
  Z_ASSIGN_OR_RETURN(auto rep, app->Hub().StageHub(ctx, args[1], args[2], args[3], label));
  if (json) {
    printJSON(ToJson(rep));
    return Ok();
  }
  Stdout().Print("В hub для {}: {} → {}\n", Safe(rep.delivery.target_machine), Safe(rep.delivery.storage_label),
                 Safe(rep.inbox_dir));
  return Ok();
}

// A delivery that fails is an item of the report with its own error line; the command itself still
// returns Ok.
Status Cli::runHubPull(const Context& ctx, const Args& args) {
  if (args.size() < 2) return std::unexpected(Error("usage: zandoric hub-pull <id|title>"));
  Z_ASSIGN_OR_RETURN(auto rep, app->Hub().PullHub(ctx, args[1]));
  if (json) {
    printJSON(ToJson(rep));
    return Ok();
  }
  Output& out = Stdout();
  out.Print("Из hub: получено {}, уже было {}, ошибок {}\n", rep.pulled, rep.existing, rep.failed);
  for (const auto& it : rep.items) {
    if (!it.error.empty())
      out.Print("  {}: ошибка — {}\n", Safe(it.run_id), Safe(it.error));
    else
      out.Print("  {}: {} → {} ({} файлов, {:.1f} МБ)\n", Safe(it.run_id), Safe(it.folder), Safe(it.dest), it.files,
                MiB(it.size_bytes));
  }
  // The cleanup line appears only when the pull brought back a cleanup result.
  if (rep.cleanup)
    out.Print("Очистка inbox: удалено {}, ошибок {}, освобождено {:.1f} МБ\n", rep.cleanup->removed,
              rep.cleanup->failed, MiB(rep.cleanup->freed_bytes));
  return Ok();
}

// Each value not given keeps the stored one, so a bare call shows the rule.
Status Cli::runHubRetention(const Context& ctx, const Args& args) {
  const std::string use = "usage: zandoric hub-retention <id|title> [-enabled=true|false] [-keep N] [-days N]";
  CommandFlags flags(*this, "hub-retention", use);
  FlagSet& fs = flags.set();
  // A string, not a Bool, so that "not given" can be told from false.
  std::string* enabled = fs.String("enabled", "", "включить или выключить очистку inbox");
  // 0 already means no limit, so -1 marks a value that was not given.
  int64_t* keep = fs.Int("keep", -1, "сколько последних доставок хранить; 0 — без ограничения");
  int64_t* days = fs.Int("days", -1, "удалять доставки старше N дней; 0 — без ограничения");
  // This must come before any use of app: on a help run app is not set, and Parse returns at this
  // point.
  Z_RETURN_IF_ERROR(flags.Parse(args, 2));
  Z_ASSIGN_OR_RETURN(domain::HubRetention rule, app->Hub().HubRetention(ctx, args[1]));
  if (!TrimSpace(*enabled).empty()) {
    auto b = ParseFlagBool(*enabled);
    if (!b) return std::unexpected(Error("hub-retention: -enabled должен быть true или false"));
    rule.enabled = *b;
  }
  // With keep 10 and days 30 stored, "-days 0" saves keep 10 and days 0. A negative value leaves
  // the stored one in place.
  if (*keep >= 0) rule.keep = *keep;
  if (*days >= 0) rule.days = *days;
  // The rule is saved even when no flag was given, and the output shows what came back from the
  // save.
  Z_ASSIGN_OR_RETURN(auto project, app->Hub().SetHubRetention(ctx, args[1], rule));
  const domain::HubRetention& stored = project.hub_retention;
  if (json) {
    printJSON(ToJson(stored));
    return Ok();
  }
  Stdout().Print("Политика inbox: {}; хранить последних: {}; старше дней: {}\n",
                 stored.enabled ? "включена" : "выключена", stored.keep, stored.days);
  return Ok();
}

Status Cli::runHubClean(const Context& ctx, const Args& args) {
  const std::string use = "usage: zandoric hub-clean <id|title> [-dry-run] [-yes]";
  CommandFlags flags(*this, "hub-clean", use);
  FlagSet& fs = flags.set();
  bool* dry_run = fs.Bool("dry-run", false, "только показать, что будет удалено");
  bool* yes = fs.Bool("yes", false, "подтвердить удаление");
  Z_RETURN_IF_ERROR(flags.Parse(args, 2));
  // Either -yes confirms: the global one before the command or this command's own after the
  // project.
  const bool remove = confirm || *yes;
  // The contradiction is refused before the hub is called, so nothing has been removed by then.
  if (*dry_run && remove) return std::unexpected(Error("hub-clean: нельзя одновременно указать -dry-run и -yes"));
  // Only the confirmed branch calls the cleanup; with -dry-run or with no flag at all the inbox is
  // inspected.
  Z_ASSIGN_OR_RETURN(auto rep,
                     remove ? app->Hub().CleanupHubInbox(ctx, args[1]) : app->Hub().InspectHubInbox(ctx, args[1]));
  if (json) {
    printJSON(ToJson(rep));
    return Ok();
  }
  Output& out = Stdout();
  out.Print("Inbox: проверено {}, ещё не получено {}, доставлено {}, к удалению {}, останется {}, пропущено {}\n",
            rep.scanned, rep.pending, rep.delivered, rep.eligible, rep.kept, rep.skipped);
  // After a removal the freed bytes are shown, otherwise the bytes that would be freed.
  if (remove)
    out.Print("Удалено: {}, ошибок: {}, освобождено: {:.1f} МБ\n", rep.removed, rep.failed, MiB(rep.freed_bytes));
  else
    out.Print("Будет удалено: {:.1f} МБ. Для удаления повторите с -yes.\n", MiB(rep.eligible_bytes));
  for (const auto& it : rep.items) {
    std::string action = remove ? "удалено" : "будет удалено";
    // A failed item shows its error in place of the action. Only that error needs Safe here, as
    // the other action texts are fixed.
    if (it.status == "failed") action = "ошибка: " + Safe(it.error);
    out.Print("  {}: {} дн., {:.1f} МБ — {}\n", Safe(it.run_id), it.age_days, MiB(it.size_bytes), action);
  }
  for (const auto& w : rep.warnings) out.Print("  ! {}\n", Safe(w));
  return Ok();
}

}  // namespace zandoric::cli
