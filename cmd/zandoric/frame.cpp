#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "app/environment.h"
#include "app/startup.h"
#include "appenv/appenv.h"
#include "base/log.h"
#include "base/quote.h"
#include "base/unicode.h"
#include "cmd/zandoric/cli.h"
#include "platform/fs.h"
#include "platform/host.h"
#include "platform/interrupt.h"

namespace zandoric::cli {

namespace {

void WriteStderr(std::string_view text) {
  while (!text.empty()) {
    ssize_t w = ::write(STDERR_FILENO, text.data(), text.size());
    if (w < 0) {
      if (errno == EINTR) continue;
      return;
    }
    text.remove_prefix(static_cast<size_t>(w));
  }
}

using Command = Status (Cli::*)(const Context&, const Args&);

struct CommandEntry {
  std::string_view word;
  Command run;
};

const CommandEntry kCommands[] = {
    {"add", &Cli::runAdd},         {"list", &Cli::runList},   {"folders", &Cli::runFolders},
    {"open", &Cli::runOpen},       {"close", &Cli::runClose}, {"delete", &Cli::runDelete},
    {"archive", &Cli::runArchive}, {"stats", &Cli::runStats}, {"check-target", &Cli::runCheckTarget},
    {"import", &Cli::runImport},   {"restore", &Cli::runRestore}, {"manifest", &Cli::runManifest},
    {"parts", &Cli::runParts},
    {"presence", &Cli::runPresence},
    {"trash", &Cli::runTrash},
    {"trash-templates", &Cli::runTrashTemplates},
    {"trash-template-add", &Cli::runTrashTemplateAdd},
    {"trash-template-remove", &Cli::runTrashTemplateRemove},
    {"trash-template-export", &Cli::runTrashTemplateExport},
    {"trash-template-import", &Cli::runTrashTemplateImport},
    {"copies", &Cli::runCopies},
    {"copy-pending", &Cli::runCopyPending},
    {"copy-sync", &Cli::runCopySync},
    {"copy-cancel", &Cli::runCopyCancel},
    {"copy-retry", &Cli::runCopyRetry},
    {"storage-add", &Cli::runStorageAdd},
    {"storage-list", &Cli::runStorageList},
    {"storage-remove", &Cli::runStorageRemove},
    {"storage-flags", &Cli::runStorageFlags},
    {"storage-check", &Cli::runStorageCheck},
    {"sync-all", &Cli::runSyncAll},
    {"hub-set", &Cli::runHubSet},
    {"hub-publish", &Cli::runHubPublish},
    {"hub-read", &Cli::runHubRead},
    {"hub-stage", &Cli::runHubStage},
    {"hub-pull", &Cli::runHubPull},
    {"hub-retention", &Cli::runHubRetention},
    {"hub-clean", &Cli::runHubClean},
    {"worker", &Cli::runWorker},
    {"autostart", &Cli::runAutostart},
};

}  // namespace

void usage() {
  std::string text(kUsageText);
  text += '\n';
  WriteStderr(text);
}

void fatalText(std::string_view text) {
  (void)Stdout().Flush();
  std::string line = SafeLines(text);
  line += '\n';
  WriteStderr(line);
  std::_Exit(1);
}

Result<std::unique_ptr<store::Store>> openStore(const Context& ctx, const std::filesystem::path& path) {
  return app::OpenCatalogue(ctx, path);
}

void closeStore(std::unique_ptr<store::Store> s) {
  if (!s) return;
  if (auto st = s->Close(); !st) DefaultLogger().Error("close db", {Attr("error", st.error())});
}

void printProgress(bool json, std::string_view line) {
  if (json) {
    WriteStderr(line);
    return;
  }
  Stdout().Write(line);
  if (auto st = Stdout().Flush(); !st) fatal("{}", st.error().Text());
}

void printJSON(const Json& value) {
  Stdout().Write(JsonIndent(value));
  Stdout().Write("\n");
  if (auto st = Stdout().Flush(); !st) fatal("{}", st.error().Text());
}

void flushTable(const Table& t) {
  Stdout().Write(t.Render());
  if (auto st = Stdout().Flush(); !st) fatal("flush table: {}", st.error().Text());
}

Status CommandFlags::Parse(const Args& args, size_t from) {
  std::vector<std::string> words;
  if (from < args.size()) words.assign(args.begin() + static_cast<std::ptrdiff_t>(from), args.end());
  fs_.ParseOrExit(words);
  if (!fs_.Args().empty()) return std::unexpected(Error(usage_));
  return Ok();
}

int Main(int argc, char** argv, const FrameOptions& opts) {
  FlagSet global(argc > 0 ? argv[0] : "zandoric-cli");
  std::string* db = global.String("db", appenv::DBPath().string(), "path to SQLite database");
  std::string* machine = global.String("machine", appenv::MachineID(), "machine id");
  bool* json = global.Bool("json", false, "print JSON");
  bool* yes = global.Bool("yes", false, "confirm destructive operations");
  global.SetUsage(usage);
  std::vector<std::string> words;
  for (int i = 1; i < argc; ++i) words.emplace_back(argv[i]);
  global.ParseOrExit(words);
  const Args args = global.Args();
  if (args.empty()) {
    usage();
    return 1;
  }

  auto interrupt = platform::WithInterrupt(Context::Background());
  if (!interrupt) fatal("{}", interrupt.error().Text());
  Context ctx = interrupt->ctx;
  CancelFunc release_deadline = [] {};
  if (args[0] != "worker") {
    auto [dctx, cancel] = WithTimeout(ctx, opts.deadline);
    ctx = dctx;
    release_deadline = cancel;
  }

  auto st = openStore(ctx, *db);
  if (!st) fatal("{}", st.error().Text());
  auto env = app::ResolveEnvironment(ctx, **st, *machine, platform::HostName(), platform::MachineFingerprint());
  if (!env) fatal("resolve environment: {}", env.error().Text());

  app::App a;
  a.Store = st->get();
  a.MachineID = env->id;
  a.MachineName = env->display_name;
  a.Logger = DefaultLogger();
  Cli c;
  c.app = &a;
  c.json = *json;
  c.confirm = *yes;

  const std::string& word = args[0];
  if (word == "help" || word == "-h" || word == "--help") {
    usage();
  } else {
    const CommandEntry* entry = nullptr;
    for (const auto& e : kCommands)
      if (e.word == word) entry = &e;
    if (!entry) fatal("unknown command {}", Quote(word));
    if (auto r = (c.*(entry->run))(ctx, args); !r) fatal("{}", r.error().Text());
  }
  if (auto r = Stdout().Flush(); !r) fatal("{}", r.error().Text());
  closeStore(std::move(*st));
  release_deadline();
  interrupt->hook.reset();
  return 0;
}

}  // namespace zandoric::cli
