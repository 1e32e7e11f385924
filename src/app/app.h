#pragma once

// The service object through which every front end (the desktop program, the command line,
// the project window and the worker) reaches the catalogue and the file system. A program
// fills one App after opening the catalogue and resolving its machine environment, and
// calls one operation per user action. Operations are const and safe from many threads:
// the App holds no state of its own.

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/archive_options.h"
#include "base/context.h"
#include "base/error.h"
#include "base/log.h"
#include "journal/journal.h"
#include "store/store.h"

namespace zandoric::app {

struct App {
  // Filled by the program; the App owns none of them.
  store::Store* Store = nullptr;            // the open catalogue
  std::string MachineID;                    // this machine's environment id
  std::string MachineName;                  // display name for journal events and archive names
  std::optional<zandoric::Logger> Logger;   // absent: DefaultLogger()
  journal::Journal* Journal = nullptr;      // absent: no journal events are written

  // ---- Core: project references, the project list, machine name, logging, journal ----

  // Resolves a free-text project reference, untrimmed: as an id, then (when it holds "/" or
  // "\") as a workspace path on this machine, then as a title without letter case. Nothing
  // found is an empty optional; several projects with the title fail with the catalogue's
  // kErrAmbiguousTitle wrapped as "<text>: <quoted reference>".
  Result<std::optional<store::LocatedProject>> resolve(const Context& ctx,
                                                       std::string_view ref) const;
  // resolve, with "проект %q не найден" when nothing matches.
  Result<store::LocatedProject> resolveExisting(const Context& ctx, std::string_view ref) const;

  // Every project with its workspace path and output folder on this machine.
  Result<std::vector<store::ProjectSummary>> ListProjects(const Context& ctx) const;

  // MachineName without surrounding white space, or MachineID when that is empty.
  std::string machineName() const;

  // Logger, or the process-wide default.
  zandoric::Logger logger() const;

  // Fills the event's time and machine and appends it to the journal; a failure is logged
  // ("write journal"), never returned. Without a journal it does nothing.
  void recordJournal(journal::Event ev) const;

  // ---- Workspaces and project settings ----

  // ---- Folder scan and refresh ----

  // ---- Opening and closing projects ----

  // ---- Board ----

  // ---- Window sessions ----

  // ---- Archive job ----

  // ---- Previews and restore ----

  // ---- Storages and copies ----

  // ---- Hub ----
};

}  // namespace zandoric::app
