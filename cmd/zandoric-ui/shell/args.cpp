/*
 * Checks the JSON values of a page's call and turns them into C++ values, or into errors marked as
 * bad arguments. The Arg functions fetch an element by index through at, the Key functions look up
 * a member through key, and texts, numbers, logical values and lists of texts then pass through
 * typed, which compares the JSON type with the wanted one. Null is refused for a scalar argument
 * but gives the zero value for a member, because key answers it before typed is asked.
 */
#include "cmd/zandoric-ui/shell/args.h"

#include <fmt/format.h>

#include "base/json.h"

namespace zandoric::ui {

// Marks an error as the arguments' fault, which the call frame reports as such.
const Error kErrBadArguments("bad arguments");

// The text stays the error's own, while the wrapped sentinel lets a caller recognise the kind
// whatever the wording.
Error BadArguments(std::string text) { return Error(std::move(text), {kErrBadArguments}); }

namespace {

Error bad(std::string text) { return BadArguments(std::move(text)); }

// what() names the value in the error; it is built only on a failure, since every call of the
// page decodes its arguments.
template <typename T, typename What>
Result<T> typed(const nlohmann::json& v, const What& what, const char* kind) {
  // A throw while a value is copied out ends in the error at the bottom, just as a wrong type
  // does.
  try {
    if constexpr (std::is_same_v<T, std::string>) {
      if (v.is_string()) return v.get<std::string>();
    } else if constexpr (std::is_same_v<T, bool>) {
      if (v.is_boolean()) return v.get<bool>();
    } else if constexpr (std::is_same_v<T, int64_t>) {
      if (v.is_number_integer()) return v.get<int64_t>();
      if (v.is_number_unsigned() && v.get<uint64_t>() <= uint64_t(INT64_MAX)) return v.get<int64_t>();
    } else {
      // Only the list type reaches this branch: null becomes an empty list, and one element that
      // is not a text fails the whole list.
      if (v.is_null()) return T{};
      if (v.is_array()) {
        T out;
        out.reserve(v.size());
        for (const auto& e : v) {
          if (!e.is_string()) return std::unexpected(bad(fmt::format("{}: ожидается список текстов", what())));
          out.push_back(e.get<std::string>());
        }
        return out;
      }
    }
  } catch (const std::exception&) {
  }
  // Messages count from 1: IntArg(args, 1) on a text gives "аргумент 2: ожидается целое число".
  return std::unexpected(bad(fmt::format("{}: ожидается {}", what(), kind)));
}

std::string argName(size_t i) { return fmt::format("аргумент {}", i + 1); }

// The pointer leads into args, so it is good only while args lives and is not changed.
Result<const nlohmann::json*> at(const nlohmann::json& args, size_t i) {
  if (!args.is_array() || args.size() <= i) return std::unexpected(bad(fmt::format("нет аргумента {}", i + 1)));
  return &args[i];
}

template <typename T>
Result<T> key(const nlohmann::json& obj, const char* k, const char* kind) {
  auto it = obj.find(k);
  if (it == obj.end() || it->is_null()) return T{};
  return typed<T>(
      *it, [k] { return fmt::format("поле {}", k); }, kind);
}

}  // namespace

Status ArgCount(const nlohmann::json& args, size_t n) {
  // Null counts as no arguments, so n = 0 accepts both null and []. A bare value counts as one: it
  // passes n = 1 here and is then refused by at, which wants an array.
  const size_t got = args.is_array() ? args.size() : (args.is_null() ? 0 : 1);
  if (got != n) return std::unexpected(bad(fmt::format("ожидается аргументов: {}, получено: {}", n, got)));
  return Ok();
}

Result<std::string> StringArg(const nlohmann::json& args, size_t i) {
  Z_ASSIGN_OR_RETURN(const nlohmann::json* v, at(args, i));
  return typed<std::string>(
      *v, [i] { return argName(i); }, "текст");
}

Result<int64_t> IntArg(const nlohmann::json& args, size_t i) {
  Z_ASSIGN_OR_RETURN(const nlohmann::json* v, at(args, i));
  return typed<int64_t>(
      *v, [i] { return argName(i); }, "целое число");
}

Result<bool> BoolArg(const nlohmann::json& args, size_t i) {
  Z_ASSIGN_OR_RETURN(const nlohmann::json* v, at(args, i));
  return typed<bool>(
      *v, [i] { return argName(i); }, "логическое значение");
}

Result<std::vector<std::string>> StringListArg(const nlohmann::json& args, size_t i) {
  Z_ASSIGN_OR_RETURN(const nlohmann::json* v, at(args, i));
  return typed<std::vector<std::string>>(
      *v, [i] { return argName(i); }, "список текстов");
}

// Unlike ListArg, this returns a copy, so the record may outlive args.
Result<nlohmann::json> ObjectArg(const nlohmann::json& args, size_t i) {
  Z_ASSIGN_OR_RETURN(const nlohmann::json* v, at(args, i));
  if (v->is_null()) return nlohmann::json::object();
  if (!v->is_object()) return std::unexpected(bad(fmt::format("{}: ожидается объект", argName(i))));
  return *v;
}

Result<std::string> StringKey(const nlohmann::json& obj, const char* k) { return key<std::string>(obj, k, "текст"); }
Result<int64_t> IntKey(const nlohmann::json& obj, const char* k) { return key<int64_t>(obj, k, "целое число"); }
Result<bool> BoolKey(const nlohmann::json& obj, const char* k) { return key<bool>(obj, k, "логическое значение"); }
Result<std::vector<std::string>> StringListKey(const nlohmann::json& obj, const char* k) {
  return key<std::vector<std::string>>(obj, k, "список текстов");
}

// Success has two forms: nullptr for a null argument, or a pointer into args. The caller must test
// the pointer before use, as RecordListArg does; the elements are not checked here.
Result<const nlohmann::json*> ListArg(const nlohmann::json& args, size_t i) {
  Z_ASSIGN_OR_RETURN(const nlohmann::json* v, at(args, i));
  if (v->is_null()) return nullptr;
  if (!v->is_array()) return std::unexpected(bad(fmt::format("{}: ожидается список", argName(i))));
  return v;
}

}  // namespace zandoric::ui
