/*
 * Reports where a project's archive runs can be found. The command parses its flags, asks the
 * distribution service for one report, and prints that either as JSON or as text: first the
 * storages, then the runs with a mark per location, then the warnings. The text form passes names
 * and paths through Safe, while the JSON form returns before any text is written.
 */
#include "app/presence.h"
#include "base/json.h"
#include "cmd/zandoric/cli.h"

namespace zandoric::cli {

namespace {

// A column's name: another machine's storages carry the machine's name before the label.
std::string columnName(const app::PresenceStorage& s) { return s.remote ? s.machine + " / " + s.label : s.label; }

// A state other than the two known words becomes "?", so an unfamiliar one is not shown as present
// or missing.
std::string_view stateMark(std::string_view state) {
  if (state == "present") return "+";
  if (state == "missing") return "-";
  return "?";
}

}  // namespace

Status Cli::runPresence(const Context& ctx, const Args& args) {
  const std::string use = "usage: zandoric presence <id|title> [-verify] [-limit N]";
  CommandFlags flags(*this, "presence", use);
  FlagSet& fs = flags.set();
  bool* verify = fs.Bool("verify", false, "проверить SHA-256 архивов");
  int64_t* limit = fs.Int("limit", 50, "сколько запусков показать");
  Z_RETURN_IF_ERROR(flags.Parse(args, 2));
  // The flag pointers are read after Parse, since before it they hold just the defaults.
  app::ArchivePresenceOptions opts;
  opts.verify = *verify;
  opts.limit = *limit;
  Z_ASSIGN_OR_RETURN(auto rep, app->Distribution().ArchivePresence(ctx, args[1], opts));
  if (json) {
    printJSON(ToJson(rep));
    return Ok();
  }
  // Labels, paths, machine names and run ids may come from other machines' hub files.
  Output& out = Stdout();
  out.Print("Состояние архивов: {} ({})\n", Safe(rep.project.title), formatLocalTime(rep.checked_at));
  for (const auto& s : rep.storages) {
    out.Print("  {} → {}: {}\n", Safe(columnName(s)), Safe(s.path), s.reachable ? "online" : "offline");
  }
  for (const auto& r : rep.runs) {
    // The star marks a run the report calls newest; a space takes its place otherwise, which keeps
    // the columns aligned.
    out.Print("{} {}  {}  {}  {} файлов, {:.1f} МБ\n", r.newest ? "*" : " ", formatLocalTime(r.created_at),
              Safe(r.folder), Safe(r.run_id), r.files, MiB(r.size_bytes));
    for (const auto& l : r.locations) out.Print("    {} {}\n", stateMark(l.state), Safe(l.label));
  }
  for (const auto& w : rep.warnings) out.Print("  ! {}\n", Safe(w));
  return Ok();
}

}  // namespace zandoric::cli
