#pragma once

// What the files of method rows share: the row builder, the binding by type and the probe
// bound left to a call.

#include <algorithm>
#include <chrono>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "app/probe.h"
#include "cmd/zandoric-ui/bridge/frame.h"
#include "cmd/zandoric-ui/shell/args.h"
#include "cmd/zandoric-ui/shell/bind.h"

namespace zandoric::ui::bridge {

// The rows are bound by type (shell/bind.h): Bind(f, view) for a function of Call& and the
// decoded arguments, Bind(service, &S::m, view) for a service's operation.
using Args = nlohmann::json;
using ui::Bind;
using ui::BindCheck;
using ui::Handler;
using ui::row;

inline const app::App& core(Call& c) { return c.core->App(); }
inline Json none() { return Json(); }

// The bound of one file probe: what is left of the call's time, at most kResourceProbeBound.
inline std::chrono::nanoseconds probeBound(const Context& ctx) {
  std::chrono::nanoseconds bound = app::kResourceProbeBound;
  if (auto deadline = ctx.Deadline()) {
    bound = std::clamp<std::chrono::nanoseconds>(*deadline - Context::Clock::now(), std::chrono::nanoseconds::zero(),
                                                 bound);
  }
  return bound;
}

inline Json integer(int64_t n) { return Json(n); }

// The rows of the other method files, appended in the page's order.
void addArchiveRows(std::vector<BoundMethod>& m);
void addStorageRows(std::vector<BoundMethod>& m);
void addDeliveryRows(std::vector<BoundMethod>& m);
void addCleanupRows(std::vector<BoundMethod>& m);

}  // namespace zandoric::ui::bridge
