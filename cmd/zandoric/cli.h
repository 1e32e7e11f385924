#pragma once

// The command line's frame: start-up, dispatch, and what every command shares.

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "app/app.h"
#include "app/distribution.h"
#include "base/context.h"
#include "base/error.h"
#include "base/flags.h"
#include "base/json.h"
#include "cmd/zandoric/output.h"
#include "store/store.h"

namespace zandoric::cli {

using Args = std::vector<std::string>;

// The command context handed to every command.
struct Cli {
  const app::App* app = nullptr;
  bool json = false;     // the global -json
  bool confirm = false;  // the global -yes
  // -h, -help or --help after the command word: the command prints its flags and does
  // nothing else (app is then absent).
  bool help = false;

  // Project commands.
  Status runAdd(const Context& ctx, const Args& args);
  Status runList(const Context& ctx, const Args& args);
  Status runFolders(const Context& ctx, const Args& args);
  Status runOpen(const Context& ctx, const Args& args);
  Status runClose(const Context& ctx, const Args& args);
  Status runDelete(const Context& ctx, const Args& args);

  // Archive commands.
  Status runArchive(const Context& ctx, const Args& args);
  Status runStats(const Context& ctx, const Args& args);
  Status runCheckTarget(const Context& ctx, const Args& args);
  Status runImport(const Context& ctx, const Args& args);
  Status runRestore(const Context& ctx, const Args& args);
  Status runManifest(const Context& ctx, const Args& args);
  Status runParts(const Context& ctx, const Args& args);

  // Presence command.
  Status runPresence(const Context& ctx, const Args& args);

  // Trash commands.
  Status runTrash(const Context& ctx, const Args& args);
  Status runTrashTemplates(const Context& ctx, const Args& args);
  Status runTrashTemplateAdd(const Context& ctx, const Args& args);
  Status runTrashTemplateRemove(const Context& ctx, const Args& args);
  Status runTrashTemplateExport(const Context& ctx, const Args& args);
  Status runTrashTemplateImport(const Context& ctx, const Args& args);

  // Copy commands.
  Status runCopies(const Context& ctx, const Args& args);
  Status runCopyPending(const Context& ctx, const Args& args);
  Status runCopySync(const Context& ctx, const Args& args);
  Status runCopyCancel(const Context& ctx, const Args& args);
  Status runCopyRetry(const Context& ctx, const Args& args);

  // Storage commands.
  Status runStorageAdd(const Context& ctx, const Args& args);
  Status runStorageList(const Context& ctx, const Args& args);
  Status runStorageRemove(const Context& ctx, const Args& args);
  Status runStorageFlags(const Context& ctx, const Args& args);
  Status runStorageCheck(const Context& ctx, const Args& args);
  Status runSyncAll(const Context& ctx, const Args& args);

  // Hub commands.
  Status runHubSet(const Context& ctx, const Args& args);
  Status runHubPublish(const Context& ctx, const Args& args);
  Status runHubRead(const Context& ctx, const Args& args);
  Status runHubStage(const Context& ctx, const Args& args);
  Status runHubPull(const Context& ctx, const Args& args);
  Status runHubRetention(const Context& ctx, const Args& args);
  Status runHubClean(const Context& ctx, const Args& args);
  // The worker loop in the console, and the worker's autostart entry.
  Status runWorker(const Context& ctx, const Args& args);
  Status runAutostart(const Context& ctx, const Args& args);
};

// zandoric-worker beside the running program.
Result<std::filesystem::path> defaultWorkerExe();

// How the frame runs; tests replace the deadline.
struct FrameOptions {
  // Every command but worker runs under it.
  std::chrono::nanoseconds deadline = std::chrono::seconds(1800);
};

// The whole program: returns the exit code (fatal errors end the process themselves).
int Main(int argc, char** argv, const FrameOptions& opts);

// The usage text (without its final line break).
extern const std::string_view kUsageText;
// Writes the usage text and a line break to standard error.
void usage();

// Writes the text and a line break to standard error and ends the process with exit code 1;
// what the command already printed on standard output is written out first.
[[noreturn]] void fatalText(std::string_view text);
template <class... Args>
[[noreturn]] void fatal(fmt::format_string<Args...> f, Args&&... args) {
  fatalText(fmt::format(f, std::forward<Args>(args)...));
}

// A progress line (with its line break) as it happens: on standard output, flushed at once,
// in text mode; on standard error under -json, so that standard output holds one document.
void printProgress(bool json, std::string_view line);
// The "start" events of a copy send as progress lines "  [n/total] folder → dest".
void printSyncProgress(bool json, const app::SyncProgress& p);

// A list of records as JSON: null when there is none.
template <class T>
Json JsonList(const std::vector<T>& items) {
  if (items.empty()) return Json(nullptr);
  Json a = Json::array();
  for (const auto& it : items) a.push_back(ToJson(it));
  return a;
}

// One JSON document (two-blank indent) and a line break on standard output.
void printJSON(const Json& value);
// The table written out on standard output; "flush table: %v" on failure.
void flushTable(const Table& t);

// A command's own flag set, parsed in exit-on-error mode from the words after its fixed
// positional arguments. Words left after the flags fail with the command's usage error.
class CommandFlags {
 public:
  CommandFlags(const Cli& cli, std::string name, std::string usage_error)
      : help_(cli.help), fs_(std::move(name)), usage_(std::move(usage_error)) {}
  FlagSet& set() { return fs_; }
  // With help asked for: prints the command's flags and returns kErrHelp. Otherwise fewer
  // than `from` words give the usage error, then args[from...] are parsed, and a stray word
  // gives the usage error.
  Status Parse(const Args& args, size_t from);

 private:
  bool help_;
  FlagSet fs_;
  std::string usage_;
};

// A report that holds failures, once printed whole, ends the command with an error (exit
// code 1): "%s: ошибок в отчёте: %d". None: success.
Status reportFailures(std::string_view word, int64_t failures);
// The failures of a storage check: its sets that failed their checks, and each storage that
// could not be checked.
int64_t storageCheckFailures(const app::StorageCheckReport& r);

// The help of one command on standard output: "Usage of <set name>:", the command's lines
// of the usage text and, when it has any, its flags.
void printCommandHelp(std::string_view set_name, std::string_view word, const FlagSet* flags);

}  // namespace zandoric::cli
