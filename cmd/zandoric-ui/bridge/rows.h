#pragma once

// What the files of method rows share: the row builder, the common argument shapes and the
// probe bound left to a call.

#include <algorithm>
#include <chrono>
#include <functional>
#include <string>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "app/probe.h"
#include "cmd/zandoric-ui/bridge/args.h"
#include "cmd/zandoric-ui/bridge/frame.h"

namespace zandoric::ui::bridge {

using Args = nlohmann::json;
using Handler = std::function<Result<Reply>(Call&, const Args&)>;

inline const app::App& core(Call& c) { return c.core->App(); }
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

// ---- Binding a handler by its signature ----
// Bind(f, view) makes the row's handler of f(Call&, A...): the arguments are decoded by the
// types A (text, integer, logical value, list of texts) with the one rule of args.h (exactly
// as many as f takes); the reply comes from f's result: null for a Status, view of the value
// for a Result<T>, and for a report returned beside its error ({value, status}) view of the
// report once the error is none.

namespace bind_detail {

template <typename T>
struct Signature;
template <typename C, typename R, typename... A>
struct Signature<R (C::*)(Call&, A...) const> {
  using Ret = R;
  using Args = std::tuple<std::decay_t<A>...>;
};
template <typename R, typename... A>
struct Signature<R (*)(Call&, A...)> {
  using Ret = R;
  using Args = std::tuple<std::decay_t<A>...>;
};
template <typename F>
struct SignatureOfT {
  using type = Signature<decltype(&F::operator())>;
};
template <typename F>
requires std::is_pointer_v<F>
struct SignatureOfT<F> {
  using type = Signature<F>;
};
template <typename F>
using SignatureOf = typename SignatureOfT<F>::type;

template <typename T>
Result<T> decode(const Args& a, size_t i) {
  if constexpr (std::is_same_v<T, std::string>) {
    return StringArg(a, i);
  } else if constexpr (std::is_same_v<T, int64_t>) {
    return IntArg(a, i);
  } else if constexpr (std::is_same_v<T, bool>) {
    return BoolArg(a, i);
  } else {
    static_assert(std::is_same_v<T, std::vector<std::string>>, "an argument type without a decoder");
    return StringListArg(a, i);
  }
}

// Decodes every argument in order; the first that does not decode is the error.
template <typename Tuple, size_t... I>
Status decodeAll(const Args& a, Tuple& out, std::index_sequence<I...>) {
  Status st = Ok();
  auto one = [&](auto index) {
    constexpr size_t k = decltype(index)::value;
    if (!st) return;
    auto v = decode<std::tuple_element_t<k, Tuple>>(a, k);
    if (!v) {
      st = std::unexpected(v.error());
      return;
    }
    std::get<k>(out) = std::move(*v);
  };
  (void)one;  // none to decode
  (one(std::integral_constant<size_t, I>{}), ...);
  return st;
}

template <typename T>
struct IsResult : std::false_type {};
template <typename T>
struct IsResult<Result<T>> : std::true_type {};

// The value itself, for a handler that builds its reply (a Json or a Reply).
struct AsIs {
  template <typename T>
  std::decay_t<T> operator()(T&& v) const {
    return std::forward<T>(v);
  }
};

}  // namespace bind_detail

template <typename F, typename V = bind_detail::AsIs>
Handler Bind(F f, V view = {}) {
  using S = bind_detail::SignatureOf<F>;
  using Tuple = typename S::Args;
  using R = typename S::Ret;
  return [f, view](Call& c, const Args& a) -> Result<Reply> {
    constexpr size_t n = std::tuple_size_v<Tuple>;
    Z_RETURN_IF_ERROR(ArgCount(a, n));
    Tuple args;
    Z_RETURN_IF_ERROR(bind_detail::decodeAll(a, args, std::make_index_sequence<n>{}));
    auto r = std::apply([&](auto&... x) { return f(c, x...); }, args);
    if constexpr (std::is_same_v<R, Status>) {
      Z_RETURN_IF_ERROR(r);
      return none();
    } else if constexpr (bind_detail::IsResult<R>::value) {
      if (!r) return std::unexpected(r.error());
      return view(std::move(*r));
    } else {
      auto& [value, st] = r;
      Z_RETURN_IF_ERROR(st);
      return view(std::move(value));
    }
  };
}

inline Json integer(int64_t n) { return Json(n); }

// The rows of the other method files, appended in the page's order.
void addArchiveRows(std::vector<BoundMethod>& m);
void addStorageRows(std::vector<BoundMethod>& m);
void addDeliveryRows(std::vector<BoundMethod>& m);
void addCleanupRows(std::vector<BoundMethod>& m);

}  // namespace zandoric::ui::bridge
