#pragma once

// The activity journal: each process that keeps one writes a session file of JSON lines into
// the journal folder; readers see every session file of the folder as one stream of events.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/json_fwd.h"
#include "base/time.h"

namespace zandoric::journal {

// One line of a session file. Every member but time and kind is left out of the line when
// empty or zero.
struct Event {
  Time time;
  std::string kind;  // "session" for the header line, "action" by default
  std::string version;
  std::string os;
  std::string machine;
  std::string environment_id;
  std::string process;
  std::string action;
  std::string project;
  std::string project_id;
  std::string run_id;
  std::vector<std::string> runs;
  std::vector<std::string> destinations;
  std::vector<std::string> sources;
  std::vector<std::string> storages;
  std::vector<std::string> machines;
  std::string storage;
  std::string machine_target;
  std::string result;  // "ok" or "error"
  int64_t duration_ms = 0;
  std::map<std::string, int64_t> numbers;
  std::vector<std::string> warnings;
  std::string error;
  bool operator==(const Event&) const = default;
};

// The event's line without its line feed: keys in member order, empty members left out, the
// time in RFC 3339 with the local offset.
std::string EncodeEvent(const Event& ev);
// Appends EncodeEvent(ev) and a line feed to out.
void AppendEncodedEvent(std::string& out, const Event& ev);
// The same with the time, kind and error given apart from the event's own.
void AppendEncodedEventAs(std::string& out, const Event& ev, const Time& time, std::string_view kind,
                          std::string_view error);
Json ToJson(const Event& ev);
// One line back into an event. A line that is not a JSON object, a known member of the wrong
// type or a time that does not parse is an error; unknown members are ignored, invalid UTF-8
// reads as U+FFFD.
Result<Event> DecodeEvent(std::string_view line);

// The values of a session's header line, supplied by the opening program.
struct SessionHeader {
  std::string Version;
  std::string OS;
  std::string Machine;
  std::string EnvironmentID;
  std::string Process;
};

// Limits Prune applies in place of a limit of 0 or less.
inline constexpr int kDefaultMaxSessions = 200;
inline constexpr std::chrono::hours kDefaultMaxAge{720};
inline constexpr int64_t kDefaultMaxBytes = int64_t{128} << 20;

// The description stored as the export's last entry, "info.json".
struct Info {
  std::string app_version;
  std::string os;
  std::string machine;
  std::string environment_id;
  std::string process;
  std::string range;    // written even when empty
  std::string session;  // the first exported session file's name; omitempty
  Time started_at;      // the journal's start unless the caller set it
  Time exported_at;
  std::vector<std::string> files;  // every entry name in order, "info.json" included
  bool operator==(const Info&) const = default;
};
Json ToJson(const Info& v);

// What to put into a journal export zip.
struct ExportOptions {
  std::string out_path;      // ".zip" appended unless it ends so in any letter case
  std::string session_path;  // when not blank, this one session file alone
  Time since;                // else, when not zero: the session files started at or after it
  std::string range;         // the span's label, copied into Info's range when not empty
  std::string log_path;      // the program's log, as "zandoric.log" when it exists
  std::vector<std::string> config_files;
  bool include_config = false;  // only "ui.json" and "worker.json" (exact case) ever go
  std::string ui_log;           // the page's journal text; nothing stored when empty
  std::string ui_log_name;      // "ui-journal.txt" when blank
  journal::Info info;
  Time now;  // the export's time; now when zero
};

struct ExportResult {
  std::string path;   // the output path as normalised
  int64_t files = 0;  // entries, "info.json" included
  int64_t bytes = 0;  // size of the zip
  bool operator==(const ExportResult&) const = default;
};
Json ToJson(const ExportResult& v);

// One process's open journal, shared by all its threads.
class Journal {
 public:
  // Creates the folder and a new session file named after the local time, and writes the
  // header line.
  static Result<std::unique_ptr<Journal>> Open(const std::filesystem::path& dir, const SessionHeader& header);
  ~Journal();
  Journal(const Journal&) = delete;
  Journal& operator=(const Journal&) = delete;

  // Writes one event line: a zero time becomes now, an empty kind "action", the error text is
  // trimmed. Lines of concurrent appends never interleave.
  Status Append(const Event& ev);
  // Closes the session file; later appends fail with "journal: not open". Idempotent.
  Status Close();

  // Packs session files, the log, the shareable configuration files, the page's text and
  // "info.json" into one zip, written beside the output under a temporary name and renamed
  // over it; on failure an existing output stays as it was. Takes no lock: the current
  // session is exported as far as it has been written. The journal may be closed.
  Result<ExportResult> Export(const ExportOptions& opts) const;

  const std::filesystem::path& Path() const { return path_; }
  const std::filesystem::path& Dir() const { return dir_; }
  const SessionHeader& Header() const { return header_; }
  Time Started() const { return started_; }

 private:
  Journal() = default;
  Status write(std::string_view line);

  // A lock that spins, then yields, and only then sleeps: it is held for one write call,
  // and waking a sleeping thread on every release would cost more than the write itself,
  // above all on a busy machine where the woken thread waits for a processor.
  class hybridMutex {
   public:
    void lock();
    void unlock();

   private:
    bool tryLock();
    std::atomic<int> state_{0};  // 0 free, 1 held, 2 held with sleepers
  };

  hybridMutex mu_;
  std::atomic<int> fd_{-1};  // written under mu_; read without it only for the early test
  bool torn_ = false;        // under mu_: the last write stopped part-way
  std::filesystem::path dir_;
  std::filesystem::path path_;
  SessionHeader header_;
  Time started_;
};

// The events of every session file in dir, oldest first (equal times in read order); with
// limit > 0 only the newest limit of them. A zero since keeps every event. Unreadable files
// and lines are skipped.
Result<std::vector<Event>> ReadSince(const std::filesystem::path& dir, const Time& since, int limit);

// Removes session files beyond the limits (a limit of 0 or less takes its default); the
// newest file always stays, and so does a session file whose writer still has it open (it
// holds a lock on it); such a refusal joins the returned error.
Status Prune(const std::filesystem::path& dir, const Time& now, int maxSessions, std::chrono::nanoseconds maxAge,
             int64_t maxBytes);

// An error text as the journal stores it: carriage returns as spaces, trimmed, at most 2000
// code points followed by "…".
std::string trimText(std::string_view text);

}  // namespace zandoric::journal
