/*
 * Runs a full synchronisation of one project and sums up what happened. The flags become options
 * for a single service call, which reports progress through a callback while it works. Afterwards
 * the failures of the separate stages are added into one count, the report is printed as JSON or
 * text, and that count decides the result of the command in both forms.
 */
#include "app/distribution.h"
#include "base/json.h"
#include "cmd/zandoric/cli.h"
#include "cmd/zandoric/parse.h"

namespace zandoric::cli {

Status Cli::runSyncAll(const Context& ctx, const Args& args) {
  const std::string use = "usage: zandoric sync-all <id|title> [-verify] [-run <run-id>] [-storage <storage-id>]";
  CommandFlags flags(*this, "sync-all", use);
  FlagSet& fs = flags.set();
  bool* verify = fs.Bool("verify", false, "проверить SHA-256 в хранилищах");
  // The flag set gets pointers to these lists and Parse fills them, so they must be declared
  // before Parse and outlive it.
  stringList runs, storages;
  fs.Var(&runs, "run", "обработать только выбранный запуск; можно указать несколько раз");
  fs.Var(&storages, "storage", "отправить только в выбранное хранилище; можно указать несколько раз");
  Z_RETURN_IF_ERROR(flags.Parse(args, 2));
  app::SyncAllOptions opts;
  opts.verify = *verify;
  opts.run_ids = runs.values();
  opts.storage_ids = storages.values();
  // A local copy lets the callback capture a plain bool and not the command object.
  const bool as_json = json;
  opts.OnProgress = [as_json](const app::SyncProgress& p) { printSyncProgress(as_json, p); };
  auto [rep, st] = app->Distribution().SyncAll(ctx, args[1], opts);
  // A bad status ends the command without a summary; failures of single items are in the report
  // and are counted below.
  if (!st) return st;
  int64_t failures = rep.copies.failed;
  // The pull, its cleanup and the storage check are optional parts of the report, so each is
  // tested before it is read. One failed copy, two failed pulls and one failed cleanup, with no
  // storage failures, make 4.
  if (rep.pulled) {
    failures += rep.pulled->failed;
    if (rep.pulled->cleanup) failures += rep.pulled->cleanup->failed;
  }
  if (rep.storages) failures += storageCheckFailures(*rep.storages);
  if (json) {
    printJSON(ToJson(rep));
    return reportFailures("sync-all", failures);
  }
  // The pull's counts and the warnings carry what other machines delivered through the hub.
  Output& out = Stdout();
  if (rep.pulled) {
    out.Print("Из hub: получено {}, уже было {}, ошибок {}\n", rep.pulled->pulled, rep.pulled->existing,
              rep.pulled->failed);
    if (rep.pulled->cleanup)
      out.Print("Очистка inbox: удалено {}, ошибок {}, освобождено {:.1f} МБ\n", rep.pulled->cleanup->removed,
                rep.pulled->cleanup->failed, MiB(rep.pulled->cleanup->freed_bytes));
  }
  // Queueing and sending are reported apart: this line counts copies put in the queue, the next
  // one those sent or failed.
  out.Print("Очередь копий: добавлено {}, уже было {}, пропущено {}\n", rep.backfill.queued, rep.backfill.existing,
            rep.backfill.skipped);
  out.Print("Копии: отправлено {}, ошибок {}\n", rep.copies.synced, rep.copies.failed);
  if (rep.storages) out.Print("Хранилищ проверено: {}\n", rep.storages->storages.size());
  if (rep.published) out.Print("Hub: опубликовано ({})\n", Safe(rep.published->machine));
  for (const auto& w : rep.warnings) out.Print("  ! {}\n", Safe(w));
  return reportFailures("sync-all", failures);
}

}  // namespace zandoric::cli
