#pragma once

// What the files of method rows share: the row builder, the common argument shapes and the
// probe bound left to a call.

#include <algorithm>
#include <chrono>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "app/probe.h"
#include "cmd/zandoric-ui/bridge/args.h"
#include "cmd/zandoric-ui/bridge/frame.h"

namespace zandoric::ui::bridge {

using Args = nlohmann::json;
using Handler = std::function<Result<Reply>(Call&, const Args&)>;

inline const app::App& core(Call& c) { return c.core->app; }
inline Json none() { return Json(); }

inline BoundMethod row(std::string name, unsigned marks, std::chrono::milliseconds timeout, Handler h) {
  return BoundMethod{std::move(name), marks, timeout, std::move(h), nullptr};
}

// The bound of one file probe: what is left of the call's time, at most kResourceProbeBound.
inline std::chrono::nanoseconds probeBound(const Context& ctx) {
  std::chrono::nanoseconds bound = app::kResourceProbeBound;
  if (auto deadline = ctx.Deadline()) {
    bound = std::clamp<std::chrono::nanoseconds>(*deadline - Context::Clock::now(), std::chrono::nanoseconds::zero(),
                                                 bound);
  }
  return bound;
}

// name(text) -> Status
template <typename F>
Handler status1(F f) {
  return [f](Call& c, const Args& a) -> Result<Json> {
    Z_RETURN_IF_ERROR(ArgCount(a, 1));
    Z_ASSIGN_OR_RETURN(std::string x, StringArg(a, 0));
    Z_RETURN_IF_ERROR(f(c, x));
    return none();
  };
}

// name(text, text) -> Status
template <typename F>
Handler status2(F f) {
  return [f](Call& c, const Args& a) -> Result<Json> {
    Z_RETURN_IF_ERROR(ArgCount(a, 2));
    Z_ASSIGN_OR_RETURN(std::string x, StringArg(a, 0));
    Z_ASSIGN_OR_RETURN(std::string y, StringArg(a, 1));
    Z_RETURN_IF_ERROR(f(c, x, y));
    return none();
  };
}

// name(text, integer) -> Status
template <typename F>
Handler statusTextInt(F f) {
  return [f](Call& c, const Args& a) -> Result<Json> {
    Z_RETURN_IF_ERROR(ArgCount(a, 2));
    Z_ASSIGN_OR_RETURN(std::string x, StringArg(a, 0));
    Z_ASSIGN_OR_RETURN(int64_t n, IntArg(a, 1));
    Z_RETURN_IF_ERROR(f(c, x, n));
    return none();
  };
}

// name(text, text) -> record mapped by view
template <typename F, typename V>
Handler text2(F f, V view) {
  return [f, view](Call& c, const Args& a) -> Result<Reply> {
    Z_RETURN_IF_ERROR(ArgCount(a, 2));
    Z_ASSIGN_OR_RETURN(std::string x, StringArg(a, 0));
    Z_ASSIGN_OR_RETURN(std::string y, StringArg(a, 1));
    Z_ASSIGN_OR_RETURN(auto r, f(c, x, y));
    return view(std::move(r));
  };
}

// name(text) -> record mapped by view
template <typename F, typename V>
Handler text1(F f, V view) {
  return [f, view](Call& c, const Args& a) -> Result<Reply> {
    Z_RETURN_IF_ERROR(ArgCount(a, 1));
    Z_ASSIGN_OR_RETURN(std::string x, StringArg(a, 0));
    Z_ASSIGN_OR_RETURN(auto r, f(c, x));
    return view(std::move(r));
  };
}

// name(text) -> a report that comes back beside its error; only the error reaches the page.
template <typename F, typename V>
Handler pair1(F f, V view) {
  return [f, view](Call& c, const Args& a) -> Result<Reply> {
    Z_RETURN_IF_ERROR(ArgCount(a, 1));
    Z_ASSIGN_OR_RETURN(std::string x, StringArg(a, 0));
    auto [r, st] = f(c, x);
    Z_RETURN_IF_ERROR(st);
    return view(std::move(r));
  };
}

// name() -> record mapped by view
template <typename F, typename V>
Handler text0(F f, V view) {
  return [f, view](Call& c, const Args& a) -> Result<Reply> {
    Z_RETURN_IF_ERROR(ArgCount(a, 0));
    Z_ASSIGN_OR_RETURN(auto r, f(c));
    return view(std::move(r));
  };
}

inline Json integer(int64_t n) { return Json(n); }

// The rows of the other method files, appended in the page's order.
void addArchiveRows(std::vector<BoundMethod>& m);
void addStorageRows(std::vector<BoundMethod>& m);
void addDeliveryRows(std::vector<BoundMethod>& m);
void addCleanupRows(std::vector<BoundMethod>& m);

}  // namespace zandoric::ui::bridge
