/*
 * Turns argv into one command call. Main parses the global flags, finds the command word in
 * kCommands and runs its member function on a Cli that carries the app and the global flags. Help
 * for a known command is answered before the runtime opens; other work gets a context from
 * app::Runtime. Ordinary output waits in the Stdout() buffer until a flush, while usage and error
 * texts go straight to stderr. A failing command ends the process with status 1 after what it
 * printed has been flushed.
 */
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <sstream>

#include "app/runtime.h"
#include "appenv/appenv.h"
#include "base/json.h"
#include "base/log.h"
#include "base/quote.h"
#include "base/unicode.h"
#include "cmd/zandoric/cli.h"
#include "platform/fs.h"
#include "platform/host.h"
#include "platform/interrupt.h"

namespace zandoric::cli {

namespace {

// Writes without a buffer. One write may take only part of the text, so the loop goes on with the
// rest; an interrupted call is repeated, and after another error the text is dropped because there
// is nowhere left to report it.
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
  // The leading positional words that name something (a project, run, storage, copy,
  // template or machine): none of them can start with "-".
  size_t refs;
  // Whether the command builds a flag set (help then goes through it).
  bool flags;
};

// A command is reachable only through its row here. refs covers just the words that name
// something: hub-set has 1, so its path may start with "-", and hub-stage has 3, which leaves out
// the optional label.
const CommandEntry kCommands[] = {
    {"add", &Cli::runAdd, 0, false},
    {"list", &Cli::runList, 0, false},
    {"folders", &Cli::runFolders, 1, false},
    {"open", &Cli::runOpen, 1, false},
    {"close", &Cli::runClose, 1, false},
    {"delete", &Cli::runDelete, 1, false},
    {"archive", &Cli::runArchive, 1, true},
    {"stats", &Cli::runStats, 1, true},
    {"check-target", &Cli::runCheckTarget, 1, false},
    {"import", &Cli::runImport, 1, true},
    {"restore", &Cli::runRestore, 1, true},
    {"manifest", &Cli::runManifest, 1, false},
    {"parts", &Cli::runParts, 1, true},
    {"presence", &Cli::runPresence, 1, true},
    {"trash", &Cli::runTrash, 1, false},
    {"trash-templates", &Cli::runTrashTemplates, 1, false},
    {"trash-template-add", &Cli::runTrashTemplateAdd, 1, true},
    {"trash-template-remove", &Cli::runTrashTemplateRemove, 2, false},
    {"trash-template-export", &Cli::runTrashTemplateExport, 1, false},
    {"trash-template-import", &Cli::runTrashTemplateImport, 1, false},
    {"copies", &Cli::runCopies, 1, false},
    {"copy-pending", &Cli::runCopyPending, 1, false},
    {"copy-sync", &Cli::runCopySync, 1, false},
    {"copy-cancel", &Cli::runCopyCancel, 1, false},
    {"copy-retry", &Cli::runCopyRetry, 1, false},
    {"storage-add", &Cli::runStorageAdd, 1, true},
    {"storage-list", &Cli::runStorageList, 1, false},
    {"storage-remove", &Cli::runStorageRemove, 2, false},
    {"storage-flags", &Cli::runStorageFlags, 2, true},
    {"storage-check", &Cli::runStorageCheck, 1, true},
    {"sync-all", &Cli::runSyncAll, 1, true},
    {"hub-set", &Cli::runHubSet, 1, false},
    {"hub-publish", &Cli::runHubPublish, 1, false},
    {"hub-read", &Cli::runHubRead, 1, false},
    {"hub-stage", &Cli::runHubStage, 3, false},
    {"hub-pull", &Cli::runHubPull, 1, false},
    {"hub-retention", &Cli::runHubRetention, 1, true},
    {"hub-clean", &Cli::runHubClean, 1, true},
    {"worker", &Cli::runWorker, 0, true},
    {"autostart", &Cli::runAutostart, 0, true},
};

const CommandEntry* findCommand(std::string_view word) {
  for (const auto& e : kCommands)
    if (e.word == word) return &e;
  return nullptr;
}

bool isHelpWord(std::string_view w) { return w == "-h" || w == "-help" || w == "--help"; }

// -h, -help or --help anywhere after the command word, up to a "--".
bool helpAsked(const Args& args) {
  for (size_t i = 1; i < args.size() && args[i] != "--"; ++i)
    if (isHelpWord(args[i])) return true;
  return false;
}

// A flag written where the command expects what it names: the command would look for a
// project called "-level". Flags of a command follow its arguments; global ones precede it.
Status checkRefs(const CommandEntry& e, const Args& args) {
  // Missing words end the loop early and are left to the command's own usage error.
  for (size_t i = 1; i <= e.refs && i < args.size(); ++i) {
    // A single "-" passes; "archive -level max" is refused because of "-level".
    if (args[i].size() > 1 && args[i].front() == '-') {
      return std::unexpected(
          Errorf("usage: zandoric {}: {} стоит на месте аргумента; флаги команды ставятся после её аргументов, "
                 "общие флаги (-db, -machine, -json, -yes) — перед командой",
                 e.word, Quote(args[i])));
    }
  }
  return Ok();
}

// The lines of the usage text that show a command: its synopsis and its continuation lines.
std::string synopsisOf(std::string_view word) {
  std::string out;
  bool in = false;
  std::istringstream text{std::string(kUsageText)};
  for (std::string line; std::getline(text, line);) {
    // Twenty blanks mark a continuation line, which counts only directly after a matching synopsis
    // or another of its continuation lines.
    if (in && line.starts_with("                    ")) {
      out.append(line).push_back('\n');
      continue;
    }
    in = false;
    // The word must end at a blank or at the end of the line, so "trash" does not pick up
    // "trash-templates".
    if (line.starts_with("  ") && line.substr(2).starts_with(word) &&
        (line.size() == 2 + word.size() || line[2 + word.size()] == ' ')) {
      in = true;
      out.append(line).push_back('\n');
    }
  }
  return out;
}

}  // namespace

// Lets a command that ran to its end still fail: a count of zero is Ok, and a larger one becomes
// an error that names the command and the count.
Status reportFailures(std::string_view word, int64_t failures) {
  if (failures == 0) return Ok();
  return std::unexpected(Errorf("{}: ошибок в отчёте: {}", word, failures));
}

// Each damaged entry counts as one and a storage's own error as one more: three damaged entries
// plus an error make 4.
int64_t storageCheckFailures(const app::StorageCheckReport& r) {
  int64_t n = 0;
  for (const auto& c : r.storages) n += static_cast<int64_t>(c.damaged.size()) + (c.error.empty() ? 0 : 1);
  return n;
}

// set_name heads the text and word selects the usage lines. With null flags or no defaults the
// flag section is left out. It flushes here because the help path in Main returns without
// flushing.
void printCommandHelp(std::string_view set_name, std::string_view word, const FlagSet* flags) {
  std::string text = fmt::format("Usage of {}:\n", set_name);
  text += synopsisOf(word);
  const std::string defaults = flags ? flags->Defaults() : std::string();
  if (!defaults.empty()) text += "Флаги (после аргументов команды):\n" + defaults;
  Stdout().Write(text);
  if (auto st = Stdout().Flush(); !st) fatal("{}", st.error().Text());
}

// kUsageText has no final newline, so one is added.
void usage() {
  std::string text(kUsageText);
  text += '\n';
  WriteStderr(text);
}

// Buffered output is flushed first so that it comes before the error. A failed flush is ignored,
// since reporting it would lead back here. std::_Exit runs no destructors or exit handlers, so
// nothing after this call can be relied on.
void fatalText(std::string_view text) {
  (void)Stdout().Flush();
  std::string line = SafeLines(text);
  line += '\n';
  WriteStderr(line);
  std::_Exit(1);
}

// With JSON the line goes to stderr, which keeps stdout a single document. Otherwise it is flushed
// at once, so it shows while the work is still running.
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

// from is the index of the first flag word: with 2, "hub-retention p1 -keep 5" parses "-keep 5".
// Help comes before the count check, so it works without a project, and kErrHelp tells Main that
// the help is already printed.
Status CommandFlags::Parse(const Args& args, size_t from) {
  if (help_) {
    printCommandHelp(fs_.Name(), args.empty() ? std::string_view() : std::string_view(args[0]), &fs_);
    return std::unexpected(kErrHelp);
  }
  if (args.size() < from) return std::unexpected(Error(usage_));
  std::vector<std::string> words;
  if (from < args.size()) words.assign(args.begin() + static_cast<std::ptrdiff_t>(from), args.end());
  fs_.ParseOrExit(words);
  // A word left over after the flags is a usage error, not something to ignore.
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

  // A command's help needs no catalogue: nothing is opened or created for it.
  if (const CommandEntry* entry = findCommand(args[0]); entry && helpAsked(args)) {
    // No app is set here, so a command with flags must reach CommandFlags::Parse before it touches
    // app.
    Cli c;
    c.json = *json;
    c.confirm = *yes;
    c.help = true;
    bool shown = false;
    if (entry->flags) {
      auto r = (c.*(entry->run))(Context::Background(), args);
      shown = !r && IsError(r.error(), kErrHelp);
    }
    // Commands without a flag set are not run at all; their help is just their usage lines.
    if (!shown) printCommandHelp(entry->word, entry->word, nullptr);
    return 0;
  }

  app::RuntimeOptions ro;
  ro.db = *db;
  ro.machine = *machine;
  // The worker is not bound by the frame's deadline.
  if (args[0] != "worker") ro.deadline = opts.deadline;
  ro.close_message = "close db";
  auto rt = app::Runtime::Open(std::move(ro));
  if (!rt) {
    const Error& err = rt.error().error;
    if (rt.error().step == app::RuntimeStep::kEnvironment) fatal("resolve environment: {}", err.Text());
    fatal("{}", err.Text());
  }
  const Context& ctx = (*rt)->Ctx();
  const app::App& a = (*rt)->App();
  Cli c;
  c.app = &a;
  c.json = *json;
  c.confirm = *yes;

  const std::string& word = args[0];
  // "help" has no row in kCommands, so it is tested before the lookup that would call it unknown.
  if (word == "help" || word == "-h" || word == "--help") {
    usage();
  } else {
    const CommandEntry* entry = findCommand(word);
    if (!entry) fatal("unknown command {}", Quote(word));
    // Checked before the run, so a misplaced flag is not looked up as a project name.
    if (auto r = checkRefs(*entry, args); !r) fatal("{}", r.error().Text());
    if (auto r = (c.*(entry->run))(ctx, args); !r) fatal("{}", r.error().Text());
  }
  // Commands that only call Write or Print leave their text in the buffer; without this flush it
  // would be lost.
  if (auto r = Stdout().Flush(); !r) fatal("{}", r.error().Text());
  (*rt)->Close();
  return 0;
}

}  // namespace zandoric::cli
