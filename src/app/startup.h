#pragma once

// The steps every program takes at start before it builds its App: the program log, the
// catalogue and the session journal. The command line, the worker and the desktop program
// share them so that their files lie and behave alike.

#include <chrono>
#include <filesystem>
#include <memory>

#include "base/context.h"
#include "base/error.h"
#include "base/log.h"
#include "journal/journal.h"
#include "store/store.h"

namespace zandoric::app {

// Creates the log's folder (0755) and opens the file for appending (0644). A failure is
// reported to `report` as the error line "create log folder" or "open log" with `path` and
// `error`, and gives a logger that drops everything: a program runs on without its log.
Logger OpenProgramLog(const std::filesystem::path& path, const Logger& report);

// Creates the catalogue's folder (0755; failure "create db dir: %w") and opens the
// catalogue there; Store::Open's error comes back unchanged.
Result<std::unique_ptr<store::Store>> OpenCatalogue(const Context& ctx,
                                                    const std::filesystem::path& db);

// Prunes the journal folder (at most 200 session files, none older than max_age, 128 MiB in
// all; warning "prune journal") and opens a new session file with the header. None, with
// the warning "open journal", when it cannot be opened: the program runs without a journal.
std::unique_ptr<journal::Journal> OpenSessionJournal(const std::filesystem::path& dir,
                                                     const journal::SessionHeader& header,
                                                     std::chrono::nanoseconds max_age,
                                                     const Logger& log);

}  // namespace zandoric::app
