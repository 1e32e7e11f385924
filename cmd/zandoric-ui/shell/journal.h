#pragma once

// The shell's journal: this process's session file, the journal view, this program's own
// events, the export zip, the report and the two standalone pages.

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "cmd/zandoric-ui/shell/host.h"
#include "cmd/zandoric-ui/shell/journal_report.h"
#include "cmd/zandoric-ui/shell/journal_view.h"
#include "cmd/zandoric-ui/shell/menu.h"
#include "cmd/zandoric-ui/shell/seam.h"
#include "journal/journal.h"

namespace zandoric::ui {

// The page's journal read when nothing is open.
extern const char kNoJournal[];  // "журнал недоступен"

class Journal {
 public:
  // What the service takes of the rest of the shell: the texts of the save dialog in the
  // page's language, and the clock of the durations it records.
  struct Deps {
    std::function<DialogTexts()> dialog_text;
    std::function<std::chrono::steady_clock::time_point()> now;
  };

  Journal(const Seam& seam, DataPaths paths, std::string version, const MachineIdentity& identity, Deps deps)
      : seam_(seam),
        paths_(std::move(paths)),
        version_(std::move(version)),
        identity_(identity),
        deps_(std::move(deps)) {}

  // Opens this process's session file, keeping the days the settings ask for (at least 10,
  // else 30); a journal that does not open leaves none, and every read and save then refuses.
  void Open();
  // Closes the session file; what is recorded after it is only logged.
  void Close();
  // The session file; null when none opened.
  journal::Journal* session() const { return session_.get(); }

  Result<JournalHistoryView> JournalHistory(std::string_view range) const;
  // One event of this program's own, machine = machineName; never fails its caller (a failed
  // append is the warning "write journal").
  void recordUIAction(std::string_view action, std::string_view project, std::chrono::steady_clock::time_point start,
                      const std::map<std::string, int64_t>* numbers, const Error* err) const;
  Result<JournalExportView> SaveJournal(std::string_view range, bool include_settings,
                                        const std::vector<UIJournalEntry>& entries);
  Result<JournalExportView> exportJournal(const std::string& path, std::string_view range, bool include_settings,
                                          const std::vector<UIJournalEntry>& entries);
  Result<ReportView> Report(std::string_view project, std::string_view period) const;
  Result<JournalExportView> SaveReportHTML(const ReportOptions& opts);
  Result<JournalExportView> SaveJournalHTML(std::string_view range);

 private:
  // The save dialog's path, trimmed; "" when cancelled.
  Result<std::string> askSavePath(std::string title, std::string_view prefix, std::string_view ext,
                                  FileFilter filter) const;
  Result<JournalExportView> saveHTML(std::string title, std::string_view prefix,
                                     const std::function<Result<std::string>()>& page) const;

  const Seam& seam_;
  const DataPaths paths_;
  const std::string version_;
  const MachineIdentity& identity_;
  const Deps deps_;
  std::unique_ptr<journal::Journal> session_;
};

}  // namespace zandoric::ui
