#pragma once

// Binding a row of the method table to its operation by the operation's signature: the
// arguments are decoded by their types with the one rule of args.h, and the reply comes from
// the operation's result. Two forms, one machinery:
//
//   Bind(f, view)              f(Call&, A...), a function of the row's own
//   Bind(service, &S::m, view) (service(call).*m)(A...), an operation of a service object
//                              that service (Call&) -> S& reaches
//
// The arguments A: text (std::string or std::string_view), integer (int64_t), logical value
// (bool), list of texts, a record with a RecordReader, or a list of such records. The reply:
// null for void and Status; for Result<T> (once it holds no error), for a report returned
// beside its error (Reported<T>, once the error is none) and for a plain T: view of the value,
// where the default view takes a Json or a Reply as it is, a text, integer or logical value
// as its JSON value, and any other record by its ToJson.

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "base/error.h"
#include "base/json.h"
#include "cmd/zandoric-ui/shell/args.h"
#include "cmd/zandoric-ui/shell/methods.h"
#include "cmd/zandoric-ui/shell/reply.h"

namespace zandoric::ui {

using Handler = std::function<Result<Reply>(Call&, const nlohmann::json& args)>;

// One row of the table: {name, marks, timeout, handler}, the handler bound by Bind.
inline MethodRow row(std::string name, unsigned marks, std::chrono::milliseconds timeout, Handler h) {
  return MethodRow{std::move(name), marks, timeout, std::move(h), nullptr};
}

namespace bind_detail {

// What a parameter's value is held in while the call runs: a view of text is held as text.
template <typename A>
using Held = std::conditional_t<std::is_same_v<std::decay_t<A>, std::string_view>, std::string, std::decay_t<A>>;

template <typename T>
struct Signature;
template <typename C, typename R, typename... A>
struct Signature<R (C::*)(Call&, A...) const> {
  using Ret = R;
  using Args = std::tuple<Held<A>...>;
};
template <typename R, typename... A>
struct Signature<R (*)(Call&, A...)> {
  using Ret = R;
  using Args = std::tuple<Held<A>...>;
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

// An operation of a service object.
template <typename M>
struct MemberSignature;
template <typename S, typename R, typename... A>
struct MemberSignature<R (S::*)(A...)> {
  using Service = S;
  using Ret = R;
  using Args = std::tuple<Held<A>...>;
};
template <typename S, typename R, typename... A>
struct MemberSignature<R (S::*)(A...) const> {
  using Service = const S;
  using Ret = R;
  using Args = std::tuple<Held<A>...>;
};

template <typename T>
struct IsVector : std::false_type {};
template <typename T>
struct IsVector<std::vector<T>> : std::true_type {
  using Element = T;
};

template <typename T>
Result<T> decode(const nlohmann::json& a, size_t i) {
  if constexpr (std::is_same_v<T, std::string>) {
    return StringArg(a, i);
  } else if constexpr (std::is_same_v<T, int64_t>) {
    return IntArg(a, i);
  } else if constexpr (std::is_same_v<T, bool>) {
    return BoolArg(a, i);
  } else if constexpr (std::is_same_v<T, std::vector<std::string>>) {
    return StringListArg(a, i);
  } else if constexpr (IsVector<T>::value) {
    return RecordListArg<typename IsVector<T>::Element>(a, i);
  } else {
    return RecordArg<T>(a, i);
  }
}

// Checks the count, then decodes every argument in order; the first that does not decode is
// the error.
template <typename Tuple, size_t... I>
Status decodeAll(const nlohmann::json& a, Tuple& out, std::index_sequence<I...>) {
  Z_RETURN_IF_ERROR(ArgCount(a, sizeof...(I)));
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
template <typename T>
struct IsReported : std::false_type {};
template <typename T>
struct IsReported<Reported<T>> : std::true_type {};

}  // namespace bind_detail

// The default view of a value.
struct AsReply {
  template <typename T>
  Reply operator()(T&& v) const {
    using D = std::decay_t<T>;
    if constexpr (std::is_same_v<D, Reply>) {
      return std::forward<T>(v);
    } else if constexpr (std::is_constructible_v<Json, T>) {
      return Json(std::forward<T>(v));
    } else {
      return ToJson(v);
    }
  }
};

namespace bind_detail {

// The reply of one call's result r by the rule above.
template <typename R, typename V>
Result<Reply> replyOf(R&& r, const V& view) {
  using D = std::decay_t<R>;
  if constexpr (std::is_same_v<D, Status>) {
    Z_RETURN_IF_ERROR(r);
    return Reply();
  } else if constexpr (IsResult<D>::value) {
    if (!r) return std::unexpected(r.error());
    return Reply(view(std::move(*r)));
  } else if constexpr (IsReported<D>::value) {
    auto& [value, st] = r;
    Z_RETURN_IF_ERROR(st);
    return Reply(view(std::move(value)));
  } else {
    return Reply(view(std::forward<R>(r)));
  }
}

template <typename Tuple, typename Invoke, typename V>
Handler bound(Invoke invoke, V view) {
  return [invoke, view](Call& c, const nlohmann::json& a) -> Result<Reply> {
    Tuple args;
    Z_RETURN_IF_ERROR(decodeAll(a, args, std::make_index_sequence<std::tuple_size_v<Tuple>>{}));
    using R = decltype(std::apply([&](auto&... x) { return invoke(c, x...); }, args));
    if constexpr (std::is_void_v<R>) {
      std::apply([&](auto&... x) { invoke(c, x...); }, args);
      return Reply();
    } else {
      return replyOf(std::apply([&](auto&... x) { return invoke(c, x...); }, args), view);
    }
  };
}

}  // namespace bind_detail

template <typename F, typename V = AsReply>
requires(!std::is_member_function_pointer_v<V>) Handler Bind(F f, V view = {}) {
  using Tuple = typename bind_detail::SignatureOf<F>::Args;
  return bind_detail::bound<Tuple>([f](Call& c, auto&... x) { return f(c, x...); }, std::move(view));
}

template <typename Service, typename M, typename V = AsReply>
requires std::is_member_function_pointer_v<M> Handler Bind(Service service, M m, V view = {}) {
  using Tuple = typename bind_detail::MemberSignature<M>::Args;
  return bind_detail::bound<Tuple>([service, m](Call& c, auto&... x) { return (service(c).*m)(x...); },
                                   std::move(view));
}

// A refusal of a row's arguments before the frame takes any mark (MethodRow::precheck),
// bound as a handler is: check(A...) -> Status.
template <typename F>
std::function<Status(const nlohmann::json& args)> BindCheck(F check) {
  using Tuple = typename bind_detail::MemberSignature<decltype(&F::operator())>::Args;
  return [check](const nlohmann::json& a) -> Status {
    Tuple args;
    Z_RETURN_IF_ERROR(bind_detail::decodeAll(a, args, std::make_index_sequence<std::tuple_size_v<Tuple>>{}));
    return std::apply([&](auto&... x) { return check(x...); }, args);
  };
}

}  // namespace zandoric::ui
