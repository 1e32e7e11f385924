/*
 * Opens a program's log, catalogue and session journal, making the folders of the first two
 * beforehand; a log or journal failure leaves the program running, while a catalogue failure goes
 * back to the caller.
 */
#include "app/startup.h"

#include <system_error>

#include "base/time.h"
#include "platform/fs.h"

namespace zandoric::app {

namespace fs = std::filesystem;

Logger OpenProgramLog(const fs::path& path, const Logger& report) {
  // A bare name such as "app.log" has an empty parent path and needs no folder, so MkdirAll is
  // skipped.
  if (fs::path dir = path.parent_path(); !dir.empty()) {
    if (auto st = platform::MkdirAll(dir, 0755); !st) {
      report.Error("create log folder", {Attr("path", path), Attr("error", st.error())});
      return Logger::Discard();
    }
  }
  auto l = Logger::OpenFile(path);
  if (!l) {
    report.Error("open log", {Attr("path", path), Attr("error", l.error())});
    return Logger::Discard();
  }
  return *l;
}

Result<std::unique_ptr<store::Store>> OpenCatalogue(const Context& ctx, const fs::path& db) {
  if (fs::path dir = db.parent_path(); !dir.empty()) {
    if (auto st = platform::MkdirAll(dir, 0755); !st) {
      return std::unexpected(Wrap("create db dir: ", st.error()));
    }
  }
  return store::Store::Open(ctx, db);
}

std::unique_ptr<journal::Journal> OpenSessionJournal(const fs::path& dir,
                                                     const journal::SessionHeader& header,
                                                     std::chrono::nanoseconds max_age,
                                                     const Logger& log) {
  std::error_code ec;
  // This overload does not throw: a folder that cannot be examined counts as absent, and pruning
  // is skipped. Pruning runs before Open, so the new session's file is not there to be counted.
  if (fs::exists(dir, ec)) {
    if (auto st = journal::Prune(dir, Time::Now(), journal::kDefaultMaxSessions, max_age,
                                 journal::kDefaultMaxBytes);
        !st) {
      log.Warn("prune journal", {Attr("error", st.error())});
    }
  }
  auto j = journal::Journal::Open(dir, header);
  if (!j) {
    log.Warn("open journal", {Attr("error", j.error())});
    return nullptr;
  }
  return std::move(*j);
}

}  // namespace zandoric::app
