#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <openssl/evp.h>

#include "appenv/appenv.h"
#include "base/log.h"
#include "base/quote.h"
#include "base/unicode.h"
#include "cmd/zandoric/cli.h"
#include "domain/id.h"
#include "platform/fs.h"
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

// An opaque token of this installation: the SHA-256 of the systemd machine id, which
// survives host renames. Empty when the file cannot be read.
std::string machineFingerprint() {
  std::string id;
  for (const char* p : {"/etc/machine-id", "/var/lib/dbus/machine-id"}) {
    int fd = ::open(p, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) continue;
    char buf[128];
    ssize_t n = ::read(fd, buf, sizeof buf);
    ::close(fd);
    if (n > 0) id = TrimSpace(std::string_view(buf, static_cast<size_t>(n)));
    if (!id.empty()) break;
  }
  if (id.empty()) return "";
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  std::string input = "zandoric-machine:" + id;
  if (EVP_Digest(input.data(), input.size(), md, &len, EVP_sha256(), nullptr) != 1) return "";
  std::string hex;
  for (unsigned i = 0; i < len; ++i) hex += fmt::format("{:02x}", md[i]);
  return hex;
}

// This machine's environment record: by the requested id, else by the fingerprint, else by
// the host name, each hit refreshed; else a new record.
Result<domain::Environment> resolveEnvironment(const Context& ctx, store::Store& st, std::string_view requested,
                                               std::string_view hostname, std::string_view fingerprint) {
  const std::string id = TrimSpace(requested);
  const std::string host = TrimSpace(hostname);
  const std::string fp = TrimSpace(fingerprint);
  std::optional<domain::Environment> found;
  if (!id.empty()) {
    Z_ASSIGN_OR_RETURN(found, st.Environment(ctx, id));
  }
  if (!found && !fp.empty()) {
    Z_ASSIGN_OR_RETURN(found, st.EnvironmentByHardware(ctx, fp));
  }
  if (!found && !host.empty()) {
    Z_ASSIGN_OR_RETURN(found, st.EnvironmentByHostname(ctx, host));
  }
  if (found) {
    Time now = Time::Now();
    Z_RETURN_IF_ERROR(st.TouchEnvironment(ctx, found->id, host, fp, now));
    if (!host.empty()) found->hostname = host;
    if (!fp.empty()) found->hardware_hash = fp;
    found->last_seen_at = now;
    return *found;
  }
  domain::Environment env;
  env.id = id.empty() ? domain::NewID() : id;
  env.hostname = host;
  env.hardware_hash = fp;
  env.display_name = host.empty() ? env.id : host;
  env.created_at = Time::Now();
  env.last_seen_at = env.created_at;
  Z_RETURN_IF_ERROR(st.CreateEnvironment(ctx, env));
  return env;
}

using Command = Status (Cli::*)(const Context&, const Args&);

struct CommandEntry {
  std::string_view word;
  Command run;
};

const CommandEntry kCommands[] = {
    {"add", &Cli::runAdd},         {"list", &Cli::runList},   {"folders", &Cli::runFolders},
    {"open", &Cli::runOpen},       {"close", &Cli::runClose}, {"delete", &Cli::runDelete},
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
  std::filesystem::path dir = path.parent_path();
  if (!dir.empty()) {
    if (auto st = platform::MkdirAll(dir, 0755); !st) return std::unexpected(Wrap("create db dir: ", st.error()));
  }
  return store::Store::Open(ctx, path);
}

void closeStore(std::unique_ptr<store::Store> s) {
  if (!s) return;
  if (auto st = s->Close(); !st) DefaultLogger().Error("close db", {Attr("error", st.error())});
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
  auto env = resolveEnvironment(ctx, **st, *machine, appenv::Hostname(), machineFingerprint());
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
