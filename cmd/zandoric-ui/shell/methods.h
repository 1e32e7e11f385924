#pragma once

// The page's methods: one row {name, marks, timeout, handler} per call in one immutable table,
// and the frame every row runs in (the shell check, the call's context, the busy and
// keep-awake marks, the timing line, and their release on every way out).

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/json_fwd.h"
#include "cmd/zandoric-ui/shell/shell.h"

namespace zandoric::ui {

// What a method takes of the frame (bits).
enum Mark : unsigned {
  kMarkBusy = 1,        // beginWork
  kMarkCancelable = 2,  // beginCancelableWork, busy included
  kMarkAwake = 4,       // keep the machine awake
  kMarkShell = 8,       // refused before start-up
  kMarkTimed = 16,      // "ui timing" debug line
};

// Deadline classes; kNoTimeout: the method takes no context of its own.
inline constexpr std::chrono::milliseconds kNoTimeout{0};
inline constexpr std::chrono::milliseconds kCatalogueClass = kCatalogueTimeout;
inline constexpr std::chrono::milliseconds kOrphanClass = std::chrono::seconds(120);
inline constexpr std::chrono::milliseconds kFolderScanClass = std::chrono::seconds(300);
inline constexpr std::chrono::milliseconds kLongClass = kLongWorkTimeout;

// Keeps the machine from sleeping while held; marks stack and may be released on any
// thread.
class KeepAwake {
 public:
  virtual ~KeepAwake() = default;
  // The release; a failure to take the mark is the implementation's to log.
  virtual CancelFunc Acquire(std::string_view reason) = 0;
};
// The one the frame uses (a no-op until the program installs another).
std::shared_ptr<KeepAwake> CurrentKeepAwake();
void SetKeepAwake(std::shared_ptr<KeepAwake> k);

// What the body of a method gets: the call's context and the core it loaded once.
struct Call {
  Shell& ui;
  const Context& ctx;
  std::shared_ptr<const app::Catalogue> core;
};
using Body = std::function<Result<Reply>(Call&)>;

// Runs body in the frame. The releases happen in this order whatever way body leaves
// (error, exception): keep-awake mark, busy mark or cancelable release, the context's
// cancel, then the timing line.
Result<Reply> RunBound(Shell& ui, std::string_view name, unsigned marks, std::chrono::milliseconds timeout,
                       const Body& body);

// A row of the method table: the arguments are decoded inside handler, before any service
// is called.
struct MethodRow {
  std::string name;
  unsigned marks = 0;
  std::chrono::milliseconds timeout = kNoTimeout;
  std::function<Result<Reply>(Call&, const nlohmann::json& args)> handler;
  // A refusal of the arguments before the frame takes any mark (may be empty).
  std::function<Status(const nlohmann::json& args)> precheck;
};

// The rows by name, fixed when built. A name given twice keeps its first row; the others are
// listed in Duplicates (the table's test fails on any).
class MethodTable {
 public:
  explicit MethodTable(std::vector<MethodRow> rows);
  const MethodRow* Find(std::string_view name) const;
  bool contains(std::string_view name) const { return Find(name) != nullptr; }
  size_t size() const { return rows_.size(); }
  const std::vector<MethodRow>& Rows() const { return rows_; }  // sorted by name
  const std::vector<std::string>& Duplicates() const { return duplicates_; }

 private:
  std::vector<MethodRow> rows_;
  std::vector<std::string> duplicates_;
};

// The shell's own rows (settings, journal, backups, windows, sessions, back navigation,
// updates, guides).
const std::vector<MethodRow>& ShellMethods();
void addUpdateMethods(std::vector<MethodRow>& rows);
void addGuideMethods(std::vector<MethodRow>& rows);

// The table the page's calls go through: the shell's rows, then those of InstallMethods.
const MethodTable& Methods();
// Builds the table of the shell's rows and `rows` after them; once, at program start, before
// the first call of the page (another library's rows: the bridge's).
void InstallMethods(const std::vector<MethodRow>& rows);

// Rows a test adds to the table, without marks (a name already there keeps its row).
using Method = std::function<Result<Reply>(Shell& ui, const nlohmann::json& args)>;
void AddMethods(std::vector<std::pair<std::string, Method>> rows);

}  // namespace zandoric::ui
