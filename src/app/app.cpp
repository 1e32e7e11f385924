/*
 * Turns what a user typed for a project into a catalogue record, and supplies the machine name,
 * logger and journal writing that go with it. Lookups are made for the current MachineID, so a
 * returned path belongs to this machine.
 */
#include "app/app.h"

#include <fmt/format.h>

#include "app/internal/normalize.h"
#include "base/quote.h"
#include "base/unicode.h"

namespace zandoric::app {

// Tries id, then path, then title, and the first match wins. An empty optional means nothing
// matched; an error means a lookup failed or the title is ambiguous.
Result<std::optional<store::LocatedProject>> App::resolve(const Context& ctx,
                                                          std::string_view ref) const {
  Z_ASSIGN_OR_RETURN(auto byID, Store->Project(ctx, ref, MachineID));
  if (byID) return byID;
  // Only a reference with a slash of either kind can be a path. "a/b" that matches no path still
  // goes on to the title lookup.
  if (ref.find('/') != std::string_view::npos || ref.find('\\') != std::string_view::npos) {
    Z_ASSIGN_OR_RETURN(auto byPath, Store->ProjectByPath(ctx, MachineID, ref));
    if (byPath) return byPath;
  }
  auto byTitle = Store->ProjectByTitle(ctx, ref, MachineID);
  if (!byTitle && IsError(byTitle.error(), store::kErrAmbiguousTitle)) {
    const Error& cause = byTitle.error();
    // The cause is wrapped rather than replaced, so callers can still test for kErrAmbiguousTitle.
    return std::unexpected(WrapText(fmt::format("{}: {}", cause.Text(), Quote(ref)), cause));
  }
  return byTitle;
}

Result<store::LocatedProject> App::resolveExisting(const Context& ctx, std::string_view ref) const {
  Z_ASSIGN_OR_RETURN(auto found, resolve(ctx, ref));
  if (!found) return std::unexpected(projectNotFound(ref));
  return std::move(*found);
}

Result<std::vector<store::ProjectSummary>> App::ListProjects(const Context& ctx) const {
  return Store->ListProjects(ctx, MachineID);
}

std::string App::machineName() const {
  std::string name = TrimSpace(MachineName);
  if (name.empty()) return MachineID;
  return name;
}

zandoric::Logger App::logger() const {
  if (Logger) return *Logger;
  return DefaultLogger();
}

// The event is taken by value, so filling in a missing time or machine leaves the caller's copy
// alone. A failed append is only logged: the journal must not fail the action it describes.
void App::recordJournal(journal::Event ev) const {
  if (Journal == nullptr) return;
  if (ev.time.IsZero()) ev.time = Time::Now();
  if (ev.machine.empty()) ev.machine = machineName();
  auto st = Journal->Append(std::move(ev));
  if (!st) logger().Warn("write journal", {Attr("error", st.error())});
}

}  // namespace zandoric::app
