#include "base/json.h"

#include <charconv>
#include <cmath>
#include <limits>

#include <fmt/format.h>

#include "base/unicode.h"

namespace zandoric {
namespace {

constexpr char kHex[] = "0123456789abcdef";

void WriteString(std::string& out, std::string_view s) {
  out.push_back('"');
  size_t start = 0;  // first byte not yet copied
  auto flush = [&](size_t upto) {
    out.append(s.substr(start, upto - start));
  };
  for (size_t i = 0; i < s.size();) {
    unsigned char b = static_cast<unsigned char>(s[i]);
    if (b < 0x80) {
      if (b >= 0x20 && b != '"' && b != '\\' && b != '<' && b != '>' && b != '&') {
        ++i;
        continue;
      }
      flush(i);
      switch (b) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
          out += "\\u00";
          out.push_back(kHex[b >> 4]);
          out.push_back(kHex[b & 0xF]);
      }
      start = ++i;
      continue;
    }
    auto r = DecodeRune(s, i);
    if (!r.valid) {
      flush(i);
      out += "\\ufffd";
      start = ++i;
      continue;
    }
    if (r.cp == 0x2028 || r.cp == 0x2029) {
      flush(i);
      out += r.cp == 0x2028 ? "\\u2028" : "\\u2029";
      start = i + r.width;
    }
    i += r.width;
  }
  flush(s.size());
  out.push_back('"');
}

// Shortest text that reads back as the same double: plain digits between 1e-6 and 1e21,
// exponent form outside, with a one-digit negative exponent written without padding.
void WriteFloat(std::string& out, double v) {
  if (!std::isfinite(v)) {
    out += "null";
    return;
  }
  char buf[64];
  double a = std::fabs(v);
  bool exp = a != 0 && (a < 1e-6 || a >= 1e21);
  auto res = std::to_chars(buf, buf + sizeof buf, v,
                           exp ? std::chars_format::scientific : std::chars_format::fixed);
  std::string text(buf, res.ptr);
  size_t n = text.size();
  if (exp && n >= 4 && text[n - 4] == 'e' && text[n - 3] == '-' && text[n - 2] == '0') {
    text[n - 2] = text[n - 1];
    text.pop_back();
  }
  out += text;
}

void Write(std::string& out, const Json& v, int indent, int depth) {
  auto newline = [&](int d) {
    if (indent <= 0) return;
    out.push_back('\n');
    out.append(static_cast<size_t>(indent * d), ' ');
  };
  switch (v.type()) {
    case Json::value_t::null:
    case Json::value_t::discarded:
    case Json::value_t::binary:
      out += "null";
      break;
    case Json::value_t::boolean:
      out += v.get<bool>() ? "true" : "false";
      break;
    case Json::value_t::number_integer:
      out += fmt::format("{}", v.get<int64_t>());
      break;
    case Json::value_t::number_unsigned:
      out += fmt::format("{}", v.get<uint64_t>());
      break;
    case Json::value_t::number_float:
      WriteFloat(out, v.get<double>());
      break;
    case Json::value_t::string:
      WriteString(out, v.get_ref<const std::string&>());
      break;
    case Json::value_t::array: {
      if (v.empty()) {
        out += "[]";
        break;
      }
      out.push_back('[');
      bool first = true;
      for (const auto& e : v) {
        if (!first) out.push_back(',');
        first = false;
        newline(depth + 1);
        Write(out, e, indent, depth + 1);
      }
      newline(depth);
      out.push_back(']');
      break;
    }
    case Json::value_t::object: {
      if (v.empty()) {
        out += "{}";
        break;
      }
      out.push_back('{');
      bool first = true;
      for (const auto& [key, val] : v.items()) {
        if (!first) out.push_back(',');
        first = false;
        newline(depth + 1);
        WriteString(out, key);
        out.push_back(':');
        if (indent > 0) out.push_back(' ');
        Write(out, val, indent, depth + 1);
      }
      newline(depth);
      out.push_back('}');
      break;
    }
  }
}

const char* TypeName(const Json& v) {
  switch (v.type()) {
    case Json::value_t::null: return "null";
    case Json::value_t::boolean: return "bool";
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned:
    case Json::value_t::number_float: return "number";
    case Json::value_t::string: return "string";
    case Json::value_t::array: return "array";
    case Json::value_t::object: return "object";
    default: return "value";
  }
}

Error TypeError(std::string_view key, const Json& v, std::string_view want) {
  return Errorf("json: {}: cannot unmarshal {} into a value of type {}", key, TypeName(v), want);
}

// The member to read, or nullptr when absent or null (which leave the target unchanged).
const Json* Present(const Json& obj, std::string_view key, bool fold) {
  const Json* m = JsonMember(obj, key, fold);
  return m && !m->is_null() ? m : nullptr;
}

Status GetInt(const Json& obj, std::string_view key, int64_t lo, int64_t hi, const char* type,
              int64_t& out, bool fold) {
  const Json* m = Present(obj, key, fold);
  if (!m) return Ok();
  if (m->is_number_integer() && !m->is_number_unsigned()) {
    int64_t v = m->get<int64_t>();
    if (v >= lo && v <= hi) {
      out = v;
      return Ok();
    }
  } else if (m->is_number_unsigned()) {
    uint64_t v = m->get<uint64_t>();
    if (v <= static_cast<uint64_t>(hi)) {
      out = static_cast<int64_t>(v);
      return Ok();
    }
  } else if (!m->is_number_float()) {
    return std::unexpected(TypeError(key, *m, type));
  }
  return std::unexpected(
      Errorf("json: {}: cannot unmarshal number {} into a value of type {}", key, JsonCompact(*m), type));
}

// Deepest bracket nesting outside strings; writing is recursive, so depth is bounded at
// the door for documents that come from elsewhere.
bool TooDeep(std::string_view text) {
  int depth = 0;
  bool in_string = false;
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (in_string) {
      if (c == '\\') ++i;
      else if (c == '"') in_string = false;
    } else if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      if (++depth > kJsonMaxDepth) return true;
    } else if (c == ']' || c == '}') {
      --depth;
    }
  }
  return false;
}

}  // namespace

std::string JsonCompact(const Json& v) {
  std::string out;
  Write(out, v, 0, 0);
  return out;
}

std::string JsonIndent(const Json& v) {
  std::string out;
  Write(out, v, 2, 0);
  return out;
}

Result<Json> JsonParse(std::string_view text) {
  // Invalid UTF-8 inside strings reads as U+FFFD, one per bad byte, rather than failing the
  // whole document; outside strings such bytes are syntax errors either way.
  std::string clean;
  if (!ValidUTF8(text)) {
    clean.reserve(text.size() + 16);
    for (size_t i = 0; i < text.size();) {
      auto r = DecodeRune(text, i);
      if (r.valid)
        clean.append(text.substr(i, r.width));
      else
        clean.append("\xEF\xBF\xBD");
      i += r.width;
    }
    text = clean;
  }
  if (TooDeep(text)) return std::unexpected(Error("json: exceeded max depth"));
  try {
    return Json::parse(text.begin(), text.end());
  } catch (const Json::exception& e) {
    return std::unexpected(Errorf("json: {}", e.what()));
  } catch (const std::exception& e) {
    return std::unexpected(Errorf("json: {}", e.what()));
  }
}

const Json* JsonMember(const Json& obj, std::string_view key, bool fold) {
  if (!obj.is_object()) return nullptr;
  auto it = obj.find(key);
  if (it != obj.end()) return &*it;
  if (!fold) return nullptr;
  for (auto i = obj.begin(); i != obj.end(); ++i) {
    if (EqualFold(i.key(), key)) return &*i;
  }
  return nullptr;
}

Status JsonGet(const Json& obj, std::string_view key, std::string& out, bool fold) {
  const Json* m = Present(obj, key, fold);
  if (!m) return Ok();
  if (!m->is_string()) return std::unexpected(TypeError(key, *m, "string"));
  out = m->get<std::string>();
  return Ok();
}

Status JsonGet(const Json& obj, std::string_view key, int64_t& out, bool fold) {
  return GetInt(obj, key, std::numeric_limits<int64_t>::min(), std::numeric_limits<int64_t>::max(),
                "int64", out, fold);
}

Status JsonGet(const Json& obj, std::string_view key, int& out, bool fold) {
  int64_t v = out;
  Z_RETURN_IF_ERROR(GetInt(obj, key, std::numeric_limits<int>::min(), std::numeric_limits<int>::max(),
                           "int", v, fold));
  out = static_cast<int>(v);
  return Ok();
}

Status JsonGet(const Json& obj, std::string_view key, bool& out, bool fold) {
  const Json* m = Present(obj, key, fold);
  if (!m) return Ok();
  if (!m->is_boolean()) return std::unexpected(TypeError(key, *m, "bool"));
  out = m->get<bool>();
  return Ok();
}

Status JsonGet(const Json& obj, std::string_view key, std::vector<std::string>& out, bool fold) {
  const Json* m = Present(obj, key, fold);
  if (!m) return Ok();
  if (!m->is_array()) return std::unexpected(TypeError(key, *m, "[]string"));
  std::vector<std::string> v;
  v.reserve(m->size());
  for (const auto& e : *m) {
    if (e.is_null()) {
      v.emplace_back();
    } else if (e.is_string()) {
      v.push_back(e.get<std::string>());
    } else {
      return std::unexpected(TypeError(key, e, "string"));
    }
  }
  out = std::move(v);
  return Ok();
}

Status JsonGet(const Json& obj, std::string_view key, Time& out, bool fold) {
  const Json* m = Present(obj, key, fold);
  if (!m) return Ok();
  if (!m->is_string()) return std::unexpected(TypeError(key, *m, "time"));
  auto t = ParseRFC3339(m->get_ref<const std::string&>());
  if (!t) return std::unexpected(Wrap(fmt::format("json: {}: ", key), t.error()));
  out = *t;
  return Ok();
}

}  // namespace zandoric

namespace zandoric {

Status JsonGet(const Json& obj, std::string_view key, std::optional<Time>& out, bool fold) {
  const Json* m = JsonMember(obj, key, fold);
  if (!m || m->is_null()) return Ok();
  Time t;
  Z_RETURN_IF_ERROR(JsonGet(obj, key, t, fold));
  out = t;
  return Ok();
}

}  // namespace zandoric
