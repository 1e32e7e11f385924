/*
 * Lists, sends, cancels and retries copies of archives through app->Distribution(). Each command
 * checks that its argument is there (args[0] is the command word itself), makes one service call
 * and prints the result as text, or as JSON where it has that form. Text is only buffered in
 * Stdout(); Main flushes it after the command returns. copy-sync and copy-retry can print a result
 * and still return an error, which Main turns into a failing exit code.
 */
#include "app/distribution.h"
#include "base/json.h"
#include "cmd/zandoric/cli.h"

namespace zandoric::cli {

namespace {

// A copy's status in words; a status the words do not cover shows as stored.
std::string copyStatusWords(std::string_view status) {
  if (status == "ok") return "скопировано";
  if (status == "failed") return "ошибка";
  if (status == "pending") return "в очереди";
  return std::string(status);
}

}  // namespace

// Only the start of a copy prints a line. p.done counts the copies already finished, so the first
// of three shows as [1/3].
void printSyncProgress(bool json, const app::SyncProgress& p) {
  if (p.phase != "start") return;
  printProgress(json, fmt::format("  [{}/{}] {} → {}\n", p.done + 1, p.total, Safe(p.folder), Safe(p.dest)));
}

Status Cli::runCopies(const Context& ctx, const Args& args) {
  if (args.size() < 2) return std::unexpected(Error("usage: zandoric copies <run-id>"));
  Z_ASSIGN_OR_RETURN(auto copies, app->Distribution().ListCopies(ctx, args[1]));
  // JSON is handled before the empty check, so a script gets a document even when there are no
  // copies.
  if (json) {
    printJSON(JsonList(copies));
    return Ok();
  }
  Output& out = Stdout();
  if (copies.empty()) {
    out.Write("Копий нет.\n");
    return Ok();
  }
  for (const auto& c : copies) {
    out.Print("  {}  {}  {}  {} файлов, {:.1f} МБ  попыток: {}\n", Safe(c.id), Safe(c.dest), copyStatusWords(c.status),
              c.files, MiB(c.size_bytes), c.attempts);
    if (!c.error.empty()) out.Print("    ! {}\n", Safe(c.error));
  }
  return Ok();
}

// An empty queue is a normal answer and returns Ok.
Status Cli::runCopyPending(const Context& ctx, const Args& args) {
  if (args.size() < 2) return std::unexpected(Error("usage: zandoric copy-pending <id|title>"));
  Z_ASSIGN_OR_RETURN(auto queue, app->Distribution().ListPendingCopies(ctx, args[1]));
  if (json) {
    printJSON(JsonList(queue));
    return Ok();
  }
  Output& out = Stdout();
  if (queue.empty()) {
    out.Write("Неразосланных копий нет.\n");
    return Ok();
  }
  for (const auto& q : queue) {
    out.Print("  {}  {} → {}  {}  попыток: {}\n", Safe(q.copy_id), Safe(q.folder_name), Safe(q.dest),
              copyStatusWords(q.status), q.attempts);
    if (!q.error.empty()) out.Print("    ! {}\n", Safe(q.error));
  }
  return Ok();
}

Status Cli::runCopySync(const Context& ctx, const Args& args) {
  if (args.size() < 2) return std::unexpected(Error("usage: zandoric copy-sync <id|title>"));
  app::SyncCopiesOptions opts;
  // The callback captures a copy of the flag and so does not depend on this object.
  const bool as_json = json;
  opts.OnProgress = [as_json](const app::SyncProgress& p) { printSyncProgress(as_json, p); };
  auto [rep, st] = app->Distribution().SyncPendingCopiesWith(ctx, args[1], opts);
  // When the call as a whole fails, its error is returned and no report is printed.
  if (!st) return st;
  if (json) {
    printJSON(ToJson(rep));
    // The document goes out first, then failed copies become the command's error: two failures
    // give "copy-sync: ошибок в отчёте: 2".
    return reportFailures("copy-sync", rep.failed);
  }
  Output& out = Stdout();
  out.Print("Проект: {}; отправлено {}, ошибок {}\n", Safe(rep.project.title), rep.synced, rep.failed);
  for (const auto& it : rep.items) {
    if (!it.error.empty())
      out.Print("  {} → {}: ошибка — {}\n", Safe(it.folder), Safe(it.dest), Safe(it.error));
    else
      out.Print("  {} → {}: {} ({} файлов, {:.1f} МБ)\n", Safe(it.folder), Safe(it.dest), copyStatusWords(it.status),
                it.files, MiB(it.size_bytes));
    // Warnings print for failed and successful items alike.
    for (const auto& w : it.warnings) out.Print("    ! {}\n", Safe(w));
  }
  return reportFailures("copy-sync", rep.failed);
}

Status Cli::runCopyCancel(const Context& ctx, const Args& args) {
  if (args.size() < 2) return std::unexpected(Error("usage: zandoric copy-cancel <id|title>"));
  Z_ASSIGN_OR_RETURN(auto rep, app->Distribution().CancelPendingCopies(ctx, args[1]));
  if (json) {
    printJSON(ToJson(rep));
    return Ok();
  }
  Stdout().Print("Очередь копий отменена: {}.\n", rep.canceled);
  return Ok();
}

// A copy that fails is printed and then reported as the command's error: the exit code tells
// a script, the line tells the person.
Status Cli::runCopyRetry(const Context& ctx, const Args& args) {
  if (args.size() < 2) return std::unexpected(Error("usage: zandoric copy-retry <copy-id>"));
  auto [rep, st] = app->Distribution().RetryCopy(ctx, args[1]);
  // An empty destination means there is no copy to describe, so only the status goes back.
  if (rep.dest.empty()) return st;
  Output& out = Stdout();
  if (!rep.error.empty())
    out.Print("Копия {}: ошибка — {}\n", Safe(rep.dest), Safe(rep.error));
  else
    out.Print("Копия {}: {} файлов, {:.1f} МБ\n", Safe(rep.dest), rep.files, MiB(rep.size_bytes));
  for (const auto& w : rep.warnings) out.Print("  ! {}\n", Safe(w));
  // The status is returned even though the error line is already printed; fatalText flushes stdout
  // before it writes to stderr, so that line comes first.
  return st;
}

}  // namespace zandoric::cli
