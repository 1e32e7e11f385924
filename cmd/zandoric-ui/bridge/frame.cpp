#include "base/json.h"
#include "cmd/zandoric-ui/bridge/frame.h"

#include <exception>
#include <mutex>

namespace zandoric::ui::bridge {

namespace {

class NoKeepAwake : public KeepAwake {
 public:
  CancelFunc Acquire(std::string_view) override {
    return [] {};
  }
};

std::mutex& keepAwakeMu() {
  static std::mutex mu;
  return mu;
}

std::shared_ptr<KeepAwake>& keepAwakeSlot() {
  static std::shared_ptr<KeepAwake> k = std::make_shared<NoKeepAwake>();
  return k;
}

// Runs its action once when it goes out of scope.
class Release {
 public:
  Release() = default;
  explicit Release(CancelFunc f) : f_(std::move(f)) {}
  Release(const Release&) = delete;
  Release& operator=(const Release&) = delete;
  Release& operator=(CancelFunc f) {
    run();
    f_ = std::move(f);
    return *this;
  }
  ~Release() { run(); }

 private:
  void run() {
    if (f_) {
      auto f = std::move(f_);
      f_ = nullptr;
      f();
    }
  }
  CancelFunc f_;
};

constexpr std::string_view kAwakeReason = "Зандор: выполняется операция";

}  // namespace

std::shared_ptr<KeepAwake> CurrentKeepAwake() {
  std::lock_guard lock(keepAwakeMu());
  return keepAwakeSlot();
}

void SetKeepAwake(std::shared_ptr<KeepAwake> k) {
  std::lock_guard lock(keepAwakeMu());
  keepAwakeSlot() = k ? std::move(k) : std::make_shared<NoKeepAwake>();
}

Result<Reply> RunBound(UI& ui, std::string_view name, unsigned marks, std::chrono::milliseconds timeout,
                      const Body& body) {
  if (marks & kMarkShell) Z_RETURN_IF_ERROR(ui.needShell());
  // Declared in the reverse of the release order: the timing line goes last.
  Release timing;
  if (marks & kMarkTimed) {
    const auto start = std::chrono::steady_clock::now();
    timing = [&ui, name, start] { ui.logUITiming(name, start); };
  }
  Context ctx = Context::Background();
  Release cancel;
  if (marks & kMarkCancelable) {
    auto [c, release] = ui.beginCancelableWork(timeout > kNoTimeout ? timeout : kLongClass);
    ctx = c;
    cancel = release;
  } else if (timeout > kNoTimeout) {
    auto [c, done] = ui.opContext(timeout);
    ctx = c;
    cancel = done;
  }
  Release busy;
  if ((marks & kMarkBusy) && !(marks & kMarkCancelable)) busy = ui.beginWork();
  Release awake;
  if (marks & kMarkAwake) awake = CurrentKeepAwake()->Acquire(kAwakeReason);

  Call call{ui, ctx, ui.core()};
  try {
    return body(call);
  } catch (const std::exception& e) {
    return std::unexpected(Error(e.what()));
  }
}

void RegisterBridgeMethods() {
  std::vector<std::pair<std::string, Method>> rows;
  for (const BoundMethod& m : BridgeMethods()) {
    rows.emplace_back(m.name, [&m](UI& ui, const nlohmann::json& args) -> Result<Reply> {
      if (m.precheck) Z_RETURN_IF_ERROR(m.precheck(args));
      return RunBound(ui, m.name, m.marks, m.timeout, [&](Call& c) { return m.handler(c, args); });
    });
  }
  AddMethods(std::move(rows));
}

}  // namespace zandoric::ui::bridge
