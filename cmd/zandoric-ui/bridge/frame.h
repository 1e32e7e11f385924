#pragma once

// The frame every bound method of the page runs in: the shell check, the call's context,
// the busy and keep-awake marks, the timing line, and their release on every way out.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/json_fwd.h"
#include "cmd/zandoric-ui/shell/ui.h"

namespace zandoric::ui::bridge {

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
  UI& ui;
  const Context& ctx;
  std::shared_ptr<const Core> core;
};
using Body = std::function<Result<Reply>(Call&)>;

// Runs body in the frame. The releases happen in this order whatever way body leaves
// (error, exception): keep-awake mark, busy mark or cancelable release, the context's
// cancel, then the timing line.
Result<Reply> RunBound(UI& ui, std::string_view name, unsigned marks, std::chrono::milliseconds timeout,
                      const Body& body);

// A row of the method table: the arguments are decoded inside handler, before any service
// is called.
struct BoundMethod {
  std::string name;
  unsigned marks = 0;
  std::chrono::milliseconds timeout = kNoTimeout;
  std::function<Result<Reply>(Call&, const nlohmann::json& args)> handler;
  // A refusal of the arguments before the frame takes any mark (may be empty).
  std::function<Status(const nlohmann::json& args)> precheck;
};

// The bridge's rows, in the page's order.
const std::vector<BoundMethod>& BridgeMethods();
// Adds BridgeMethods to the shell's table; once, at program start.
void RegisterBridgeMethods();

}  // namespace zandoric::ui::bridge
