/*
 * Manages a project's storages from the command line: adding, listing, removing, switching their
 * flags and checking their contents. Each command parses its words and flags, then works through
 * the distribution service, which holds the data; nothing is kept here between calls. Adding makes
 * the path absolute first, and changing flags first reads the list to learn the current values.
 * The check command also turns what it found into a failure count that decides its result.
 */
#include <filesystem>

#include "app/distribution.h"
#include "base/json.h"
#include "base/path.h"
#include "base/unicode.h"
#include "cmd/zandoric/cli.h"

namespace zandoric::cli {

namespace {

// A relative path names a folder under the caller's working folder; the catalogue keeps it
// absolute, as every program reads it from wherever it runs.
Result<std::string> absoluteStoragePath(const std::string& given) {
  const std::string p = TrimSpace(given);
  // Empty text is passed on as it is, because joining it to the working folder would silently turn
  // "no path" into that folder. An absolute path is returned trimmed but otherwise unchanged.
  if (p.empty() || std::filesystem::path(p).is_absolute()) return p;
  std::error_code ec;
  // The error_code form reports a failure, such as a deleted working folder, as a value instead of
  // throwing.
  const std::filesystem::path cwd = std::filesystem::current_path(ec);
  if (ec) return std::unexpected(Errorf("storage: рабочая папка: {}", ec.message()));
  // With the working folder /w, the word "bk" becomes /w/bk.
  return CleanPath((cwd / p).string());
}

}  // namespace

Status Cli::runStorageAdd(const Context& ctx, const Args& args) {
  const std::string use = "usage: zandoric storage-add <id|title> <label> <path> [-no-copy] [-disabled]";
  CommandFlags flags(*this, "storage-add", use);
  FlagSet& fs = flags.set();
  bool* no_copy = fs.Bool("no-copy", false, "не копировать новые архивы в это хранилище");
  bool* disabled = fs.Bool("disabled", false, "не проверять наличие архивов");
  // Four words are required: the command, the project, the label and the path. The reads of
  // args[1] to args[3] below rely on that.
  Z_RETURN_IF_ERROR(flags.Parse(args, 4));
  app::AddStorageOptions opts;
  // The switches are phrased as negatives while the options are positive, so both are inverted:
  // with no switch given, checking and copying are on.
  opts.enabled = !*disabled;
  opts.copy_enabled = !*no_copy;
  // The path is resolved before the service is called, so a failure here adds no storage.
  Z_ASSIGN_OR_RETURN(std::string path, absoluteStoragePath(args[3]));
  Z_ASSIGN_OR_RETURN(auto s, app->Distribution().AddStorageWith(ctx, args[1], args[2], path, opts));
  if (json) {
    printJSON(ToJson(s));
    return Ok();
  }
  Stdout().Print("Хранилище добавлено: {} → {} ({}), проверка={}, копирование={}\n", Safe(s.label), Safe(s.path),
                 Safe(s.id), s.enabled, s.copy_enabled);
  return Ok();
}

Status Cli::runStorageList(const Context& ctx, const Args& args) {
  if (args.size() < 2) return std::unexpected(Error("usage: zandoric storage-list <id|title>"));
  Z_ASSIGN_OR_RETURN(auto list, app->Distribution().ListStorages(ctx, args[1]));
  if (json) {
    printJSON(JsonList(list));
    return Ok();
  }
  Output& out = Stdout();
  if (list.empty()) {
    out.Write("Хранилища не настроены.\n");
    return Ok();
  }
  for (const auto& s : list)
    out.Print("  {}  {} → {}  проверка={}, копирование={}\n", Safe(s.id), Safe(s.label), Safe(s.path), s.enabled,
              s.copy_enabled);
  return Ok();
}

Status Cli::runStorageRemove(const Context& ctx, const Args& args) {
  if (args.size() < 3) return std::unexpected(Error("usage: zandoric storage-remove <id|title> <storage-id>"));
  // The service returns how many copies were cancelled along with the storage, and the message
  // passes that number on.
  Z_ASSIGN_OR_RETURN(int64_t dropped, app->Distribution().RemoveStorage(ctx, args[1], args[2]));
  Stdout().Print("Хранилище удалено из реестра; отменено копий: {}.\n", dropped);
  return Ok();
}

// A switch that is not named keeps what is stored: "-copy=false" alone must not turn
// checking back on.
Status Cli::runStorageFlags(const Context& ctx, const Args& args) {
  const std::string use =
      "usage: zandoric storage-flags <id|title> <storage-id> [-check=true|false] [-copy=true|false]";
  CommandFlags flags(*this, "storage-flags", use);
  FlagSet& fs = flags.set();
  // The true defaults do not reach the storage: the values are used only when Given reports that
  // the switch was named.
  bool* check = fs.Bool("check", true, "проверять наличие архивов");
  bool* copy = fs.Bool("copy", true, "копировать новые архивы в хранилище");
  Z_RETURN_IF_ERROR(flags.Parse(args, 3));
  // The stored flags have to be read first, since the service call below sets both at once.
  Z_ASSIGN_OR_RETURN(auto list, app->Distribution().ListStorages(ctx, args[1]));
  // This points into list, so list must stay alive and unchanged until the flags have been merged.
  const domain::Storage* current = nullptr;
  for (const auto& s : list)
    if (s.id == args[2]) current = &s;
  if (!current) return std::unexpected(Errorf("хранилище {} не найдено", args[2]));
  app::StorageFlags want;
  // Example: a storage with checking off and copying on, given "-copy=false", ends with both off.
  // Checking is taken from current, and copying from the switch.
  want.enabled = fs.Given("check") ? *check : current->enabled;
  want.copy_enabled = fs.Given("copy") ? *copy : current->copy_enabled;
  Z_RETURN_IF_ERROR(app->Distribution().SetStorageFlags(ctx, args[1], args[2], want));
  Stdout().Print("Хранилище {}: проверка={}, копирование={}.\n", Safe(args[2]), want.enabled, want.copy_enabled);
  return Ok();
}

Status Cli::runStorageCheck(const Context& ctx, const Args& args) {
  const std::string use = "usage: zandoric storage-check <id|title> [-verify]";
  CommandFlags flags(*this, "storage-check", use);
  bool* verify = flags.set().Bool("verify", false, "проверить SHA-256 архивов");
  Z_RETURN_IF_ERROR(flags.Parse(args, 2));
  app::StorageCheckOptions opts;
  opts.verify = *verify;
  // The service returns a report together with a status; the report is used only after the status
  // has been found good.
  auto [rep, st] = app->Distribution().CheckStorages(ctx, args[1], opts);
  if (!st) return st;
  // The count is taken before the output form is chosen, so JSON and text end with the same
  // result.
  const int64_t failures = storageCheckFailures(rep);
  if (json) {
    printJSON(ToJson(rep));
    // The report is printed even when there are failures, so the caller gets the details as well
    // as the failed result.
    return reportFailures("storage-check", failures);
  }
  Output& out = Stdout();
  out.Print("Хранилища проекта {}, проверено {}\n", Safe(rep.project.title), formatLocalTime(rep.checked_at));
  for (const auto& c : rep.storages) {
    // What a storage holds was written by whichever machine put it there.
    out.Print("  {} → {}: своих {}, чужих {}, без id {}, файлов {}\n", Safe(c.storage.label), Safe(c.storage.path),
              c.matched, c.mismatched, c.unknown, c.foreign_files);
    for (const auto& w : c.warnings) out.Print("    ! {}\n", Safe(w));
  }
  return reportFailures("storage-check", failures);
}

}  // namespace zandoric::cli
