/*
 * Writes JSON text with one common set of string escapes, and parses JSON into library values with
 * typed access to their members. Write walks a whole Json value for JsonCompact and JsonIndent,
 * while JsonWriter appends pieces to its own buffer and calls Write for embedded values. Reading
 * goes through Parse, which repairs the UTF-8, bounds the nesting and then runs the library
 * parser. The getters are templates over both document types: an absent or null member leaves the
 * target unchanged, and a mismatch comes back as an error that names the key.
 */
#include "base/json.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <utility>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <fmt/format.h>

#include "base/unicode.h"

namespace zandoric {
namespace {

constexpr char kHex[] = "0123456789abcdef";

// Bytes written as they stand: printable ASCII other than the quote, the backslash and the
// three HTML characters.
constexpr std::array<bool, 256> kPlainByte = [] {
  // Bytes from 0x80 up stay false, which sends them to DecodeRune in WriteStringFrom. 0x7F counts
  // as plain here and in the vector loop alike.
  std::array<bool, 256> t{};
  for (int b = 0x20; b < 0x80; ++b) {
    t[static_cast<size_t>(b)] = b != '"' && b != '\\' && b != '<' && b != '>' && b != '&';
  }
  return t;
}();

// Returns the length of the leading part of s that needs neither an escape nor decoding. The
// vector loop and the table have to agree on what is plain, or the output would depend on the
// build target.
size_t PlainPrefix(std::string_view s) {
  size_t i = 0;
#if defined(__SSE2__)
  // Sixteen bytes at a time: as signed bytes, control bytes and every byte of a multi-byte
  // character are below 0x20; the five others are compared one by one.
  const __m128i space = _mm_set1_epi8(0x20), quote = _mm_set1_epi8('"'), slash = _mm_set1_epi8('\\'),
                lt = _mm_set1_epi8('<'), gt = _mm_set1_epi8('>'), amp = _mm_set1_epi8('&');
  // Only whole blocks are loaded, so no read passes the end of s; the table loop handles the last
  // 0 to 15 bytes.
  for (; i + 16 <= s.size(); i += 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s.data() + i));
    __m128i bad = _mm_or_si128(_mm_cmplt_epi8(v, space), _mm_cmpeq_epi8(v, quote));
    bad = _mm_or_si128(bad, _mm_cmpeq_epi8(v, slash));
    bad = _mm_or_si128(bad, _mm_or_si128(_mm_cmpeq_epi8(v, lt), _mm_cmpeq_epi8(v, gt)));
    bad = _mm_or_si128(bad, _mm_cmpeq_epi8(v, amp));
    // Bit k of the mask stands for byte i + k, so the lowest set bit marks the first byte that is
    // not plain: mask 0b1000 at i = 16 gives 19.
    if (const int mask = _mm_movemask_epi8(bad); mask != 0) return i + static_cast<size_t>(__builtin_ctz(mask));
  }
#endif
  while (i < s.size() && kPlainByte[static_cast<unsigned char>(s[i])]) ++i;
  return i;
}

// s as a JSON string, its first `plain` bytes known to need no escape.
void WriteStringFrom(std::string& out, std::string_view s, size_t plain) {
  out.push_back('"');
  // Starts at 0 although the loop starts at plain, so the first flush also copies the prefix that
  // was skipped.
  size_t start = 0;  // first byte not yet copied
  auto flush = [&](size_t upto) { out.append(s.substr(start, upto - start)); };
  for (size_t i = plain; i < s.size();) {
    unsigned char b = static_cast<unsigned char>(s[i]);
    if (b < 0x80) {
      if (kPlainByte[b]) {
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
    // Only one byte is skipped, so a valid character right after a bad byte is still decoded and
    // kept.
    if (!r.valid) {
      flush(i);
      out += "\\ufffd";
      start = ++i;
      continue;
    }
    // These two separators are legal inside JSON strings but end a line in older JavaScript string
    // literals. Other valid characters are left for a later flush to copy unchanged.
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

void WriteString(std::string& out, std::string_view s) { WriteStringFrom(out, s, PlainPrefix(s)); }

// Shortest text that reads back as the same double: plain digits between 1e-6 and 1e21,
// exponent form outside, with a one-digit negative exponent written without padding.
void WriteFloat(std::string& out, double v) {
  // JSON has no spelling for NaN or the infinities.
  if (!std::isfinite(v)) {
    out += "null";
    return;
  }
  char buf[64];
  double a = std::fabs(v);
  // Zero is also below 1e-6, so it is excluded by name to keep it in plain digits.
  bool exp = a != 0 && (a < 1e-6 || a >= 1e21);
  auto res = std::to_chars(buf, buf + sizeof buf, v, exp ? std::chars_format::scientific : std::chars_format::fixed);
  std::string text(buf, res.ptr);
  size_t n = text.size();
  // to_chars writes at least two exponent digits, so "1e-07" is shortened to "1e-7". "1e-10" has
  // no 0 in that place and "1e+21" has no minus, so both stay as they are.
  if (exp && n >= 4 && text[n - 4] == 'e' && text[n - 3] == '-' && text[n - 2] == '0') {
    text[n - 2] = text[n - 1];
    text.pop_back();
  }
  out += text;
}

// An indent of 0 or less gives the compact form; otherwise each element starts a new line, indent
// * depth spaces in. The function calls itself once per nesting level, so stack use grows with the
// depth of v.
void Write(std::string& out, const Json& v, int indent, int depth) {
  auto newline = [&](int d) {
    if (indent <= 0) return;
    out.push_back('\n');
    out.append(static_cast<size_t>(indent * d), ' ');
  };
  switch (v.type()) {
    case Json::value_t::null:
    // Discarded and binary values have no JSON form; writing null keeps the surrounding text
    // well-formed.
    case Json::value_t::discarded:
    case Json::value_t::binary: out += "null"; break;
    case Json::value_t::boolean: out += v.get<bool>() ? "true" : "false"; break;
    case Json::value_t::number_integer: out += fmt::format("{}", v.get<int64_t>()); break;
    case Json::value_t::number_unsigned: out += fmt::format("{}", v.get<uint64_t>()); break;
    case Json::value_t::number_float: WriteFloat(out, v.get<double>()); break;
    case Json::value_t::string: WriteString(out, v.get_ref<const std::string&>()); break;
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
      // Without this case the indented form would put a line break between the two braces.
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

template <class J>
const char* TypeName(const J& v) {
  switch (v.type()) {
    case J::value_t::null: return "null";
    case J::value_t::boolean: return "bool";
    case J::value_t::number_integer:
    case J::value_t::number_unsigned:
    case J::value_t::number_float: return "number";
    case J::value_t::string: return "string";
    case J::value_t::array: return "array";
    case J::value_t::object: return "object";
    default: return "value";
  }
}

template <class J>
Error TypeError(std::string_view key, const J& v, std::string_view want) {
  return Errorf("json: {}: cannot unmarshal {} into a value of type {}", key, TypeName(v), want);
}

// A number as JsonCompact writes it.
template <class J>
std::string NumberText(const J& v) {
  std::string out;
  // The unsigned test comes first because is_number_integer is true for unsigned numbers too, and
  // reading 18446744073709551615 as int64_t would print -1.
  if (v.is_number_unsigned()) {
    out = fmt::format("{}", v.template get<uint64_t>());
  } else if (v.is_number_integer()) {
    out = fmt::format("{}", v.template get<int64_t>());
  } else {
    WriteFloat(out, v.template get<double>());
  }
  return out;
}

// Keys compared without letter case. ASCII pairs (every key we look up, and nearly every
// key met) take the byte loop; simple case folding maps an ASCII letter only to its other
// ASCII case, so the answer is the same.
bool KeyEqualFold(std::string_view a, std::string_view b) {
  bool ascii = true;
  for (unsigned char c : a) ascii &= c < 0x80;
  for (unsigned char c : b) ascii &= c < 0x80;
  if (!ascii) return EqualFold(a, b);
  // Lengths may be compared only once both keys are known to be ASCII: elsewhere, characters that
  // fold together can differ in size, as the Kelvin sign (3 bytes) and "k" do.
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    unsigned char x = static_cast<unsigned char>(a[i]), y = static_cast<unsigned char>(b[i]);
    if (x >= 'A' && x <= 'Z') x = static_cast<unsigned char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<unsigned char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

template <class J>
const J* MemberOf(const J& obj, std::string_view key, bool fold) {
  if (!obj.is_object()) return nullptr;
  auto it = obj.find(key);
  // An exact match wins over a folded one; among several folded matches the first in iteration
  // order is taken. The returned pointer refers into obj and must not outlive the member.
  if (it != obj.end()) return &*it;
  if (!fold) return nullptr;
  for (auto i = obj.begin(); i != obj.end(); ++i) {
    if (KeyEqualFold(i.key(), key)) return &*i;
  }
  return nullptr;
}

// The member to read, or nullptr when absent or null (which leave the target unchanged).
template <class J>
const J* Present(const J& obj, std::string_view key, bool fold) {
  const J* m = MemberOf(obj, key, fold);
  return m && !m->is_null() ? m : nullptr;
}

template <class J>
Status GetInt(const J& obj, std::string_view key, int64_t lo, int64_t hi, const char* type, int64_t& out, bool fold) {
  const J* m = Present(obj, key, fold);
  if (!m) return Ok();
  // is_number_integer also holds for unsigned numbers, so those are excluded here and handled
  // below.
  if (m->is_number_integer() && !m->is_number_unsigned()) {
    int64_t v = m->template get<int64_t>();
    if (v >= lo && v <= hi) {
      out = v;
      return Ok();
    }
  } else if (m->is_number_unsigned()) {
    uint64_t v = m->template get<uint64_t>();
    // Comparing as unsigned avoids a wrong cast of values above the int64_t range. It needs hi not
    // to be negative, and lo is not looked at, so it must not be above zero; the limits the
    // callers pass meet both.
    if (v <= static_cast<uint64_t>(hi)) {
      out = static_cast<int64_t>(v);
      return Ok();
    }
  } else if (!m->is_number_float()) {
    return std::unexpected(TypeError(key, *m, type));
  }
  // Reached by integers outside the range and by floats, even 1.0. Reading 3000000000 as an int
  // ends here, because it is above 2147483647.
  return std::unexpected(
      Errorf("json: {}: cannot unmarshal number {} into a value of type {}", key, NumberText(*m), type));
}

template <class J>
Status GetString(const J& obj, std::string_view key, std::string& out, bool fold) {
  const J* m = Present(obj, key, fold);
  if (!m) return Ok();
  if (!m->is_string()) return std::unexpected(TypeError(key, *m, "string"));
  out = m->template get<std::string>();
  return Ok();
}

template <class J>
Status GetBool(const J& obj, std::string_view key, bool& out, bool fold) {
  const J* m = Present(obj, key, fold);
  if (!m) return Ok();
  if (!m->is_boolean()) return std::unexpected(TypeError(key, *m, "bool"));
  out = m->template get<bool>();
  return Ok();
}

template <class J>
Status GetStrings(const J& obj, std::string_view key, std::vector<std::string>& out, bool fold) {
  const J* m = Present(obj, key, fold);
  if (!m) return Ok();
  if (!m->is_array()) return std::unexpected(TypeError(key, *m, "[]string"));
  // Elements are collected aside, so a wrong one leaves out as it was. On success the old contents
  // are replaced, not extended, and null elements have become empty strings.
  std::vector<std::string> v;
  v.reserve(m->size());
  for (const auto& e : *m) {
    if (e.is_null()) {
      v.emplace_back();
    } else if (e.is_string()) {
      v.push_back(e.template get<std::string>());
    } else {
      return std::unexpected(TypeError(key, e, "string"));
    }
  }
  out = std::move(v);
  return Ok();
}

template <class J>
Status GetTime(const J& obj, std::string_view key, Time& out, bool fold) {
  const J* m = Present(obj, key, fold);
  if (!m) return Ok();
  if (!m->is_string()) return std::unexpected(TypeError(key, *m, "time"));
  auto t = ParseRFC3339(m->template get_ref<const std::string&>());
  // Wrap keeps the time parser's error as a cause, so IsError can still find it.
  if (!t) return std::unexpected(Wrap(fmt::format("json: {}: ", key), t.error()));
  out = *t;
  return Ok();
}

template <class J>
Status GetOptionalTime(const J& obj, std::string_view key, std::optional<Time>& out, bool fold) {
  const J* m = MemberOf(obj, key, fold);
  // Null has to be caught here as well: GetTime returns Ok for it without touching t, and out
  // would then receive a default Time.
  if (!m || m->is_null()) return Ok();
  Time t;
  Z_RETURN_IF_ERROR(GetTime(obj, key, t, fold));
  out = t;
  return Ok();
}

// Deepest bracket nesting outside strings; writing is recursive, so depth is bounded at
// the door for documents that come from elsewhere.
bool TooDeep(std::string_view text) {
  int depth = 0;
  bool in_string = false;
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (in_string) {
      if (c == '\\')
        ++i;
      else if (c == '"')
        in_string = false;
    } else if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      if (++depth > kJsonMaxDepth) return true;
    } else if (c == ']' || c == '}') {
      // Unmatched closing brackets can take depth below zero; the parser refuses such text at the
      // first of them.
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

// len_ counts the bytes of text, while the size of buf_ also includes spare room behind them.
// Adding at least 4096 bytes at a time spares a resize for each short piece.
void JsonWriter::grow(size_t n) {
  constexpr size_t kStep = 4096;
  // The bytes past the text are never read, so they are left as they come.
  buf_.resize_and_overwrite(len_ + std::max(n, kStep), [](char*, size_t size) { return size; });
}

// An empty view may have no data at all (a default std::string_view), which memcpy must
// not be given even for no bytes.
void JsonWriter::put(std::string_view s) {
  if (s.empty()) return;
  std::memcpy(room(s.size()), s.data(), s.size());
  len_ += s.size();
}

void JsonWriter::quoted(std::string_view s) {
  const size_t plain = PlainPrefix(s);
  // A string without escapes goes straight into the buffer, with room requested once for the text
  // and both quotes. Any other is built in scratch_ first, because its escaped length is not known
  // beforehand.
  if (plain == s.size()) {
    char* p = room(s.size() + 2);
    *p++ = '"';
    if (!s.empty()) std::memcpy(p, s.data(), s.size());
    p[s.size()] = '"';
    len_ += s.size() + 2;
    return;
  }
  scratch_.clear();
  WriteStringFrom(scratch_, s, plain);
  put(scratch_);
}

JsonWriter& JsonWriter::Key(std::string_view key) {
  separate();
  quoted(key);
  put(':');
  // A key leaves comma_ false and a value leaves it true, which is how the next separate() knows
  // that no comma belongs between a key and its value.
  comma_ = false;
  return *this;
}

void JsonWriter::String(std::string_view s) {
  separate();
  quoted(s);
  comma_ = true;
}

void JsonWriter::Int(int64_t n) {
  separate();
  constexpr size_t kDigits = 20;  // "-9223372036854775808"
  char* p = room(kDigits);
  // A sign and 19 digits are the longest case, so to_chars cannot run out of space. len_ advances
  // by the characters written, not by the room requested.
  len_ += static_cast<size_t>(std::to_chars(p, p + kDigits, n).ptr - p);
  comma_ = true;
}

void JsonWriter::Bool(bool b) {
  separate();
  put(b ? std::string_view("true") : std::string_view("false"));
  comma_ = true;
}

void JsonWriter::Null() {
  separate();
  put("null");
  comma_ = true;
}

void JsonWriter::Value(const Json& v) {
  separate();
  // scratch_ can be shared with quoted because put copies its contents into the buffer before
  // either returns.
  scratch_.clear();
  Write(scratch_, v, 0, 0);
  put(scratch_);
  comma_ = true;
}

std::string JsonWriter::Take() {
  // Cuts off the spare bytes before the buffer is handed out, which has to happen while len_ still
  // holds the text length. The resets after it let the writer build another text.
  buf_.resize(len_);
  len_ = 0;
  comma_ = false;
  return std::exchange(buf_, std::string());
}

std::string JsonIndent(const Json& v) {
  std::string out;
  Write(out, v, 2, 0);
  return out;
}

namespace {

// Invalid UTF-8 inside strings reads as U+FFFD, one per bad byte, rather than failing the
// whole document; outside strings such bytes are syntax errors either way.
std::string_view CleanUTF8(std::string_view text, std::string& clean) {
  // Valid text comes back as the caller's own view, without a copy. Otherwise the result points
  // into clean, which therefore has to outlive it.
  if (ValidUTF8(text)) return text;
  clean.reserve(text.size() + 16);
  for (size_t i = 0; i < text.size();) {
    auto r = DecodeRune(text, i);
    if (r.valid)
      clean.append(text.substr(i, r.width));
    else
      clean.append("\xEF\xBF\xBD");
    i += r.width;
  }
  return clean;
}

template <class J>
Result<J> Parse(std::string_view text) {
  std::string clean;
  text = CleanUTF8(text, clean);
  // Checked before parsing, so a text nested beyond the limit never becomes a tree that the
  // recursive Write could be given.
  if (TooDeep(text)) return std::unexpected(Error("json: exceeded max depth"));
  try {
    // The library reports syntax errors by throwing; the handler turns them into an Error, so
    // callers deal with a Result alone.
    return J::parse(text.begin(), text.end());
  } catch (const std::exception& e) {
    return std::unexpected(Errorf("json: {}", e.what()));
  }
}

}  // namespace

Result<Json> JsonParse(std::string_view text) { return Parse<Json>(text); }
Result<JsonDoc> JsonParseDoc(std::string_view text) { return Parse<JsonDoc>(text); }

// A member that is present but null yields a pointer to that null value, and only an absent one
// yields nullptr. The JsonGet functions treat both cases alike.
const Json* JsonMember(const Json& obj, std::string_view key, bool fold) { return MemberOf(obj, key, fold); }
const JsonDoc* JsonMember(const JsonDoc& obj, std::string_view key, bool fold) { return MemberOf(obj, key, fold); }

// Defines the JsonGet overloads for one document type. The int version reads through an int64_t
// that starts as out, so an absent member writes the old value back, and the limits it passes to
// GetInt keep the final cast free of loss.
#define ZANDORIC_JSON_GETTERS(J)                                                                                    \
  Status JsonGet(const J& obj, std::string_view key, std::string& out, bool fold) {                                 \
    return GetString(obj, key, out, fold);                                                                          \
  }                                                                                                                 \
  Status JsonGet(const J& obj, std::string_view key, int64_t& out, bool fold) {                                     \
    return GetInt(obj, key, std::numeric_limits<int64_t>::min(), std::numeric_limits<int64_t>::max(), "int64", out, \
                  fold);                                                                                            \
  }                                                                                                                 \
  Status JsonGet(const J& obj, std::string_view key, int& out, bool fold) {                                         \
    int64_t v = out;                                                                                                \
    Z_RETURN_IF_ERROR(                                                                                              \
        GetInt(obj, key, std::numeric_limits<int>::min(), std::numeric_limits<int>::max(), "int", v, fold));        \
    out = static_cast<int>(v);                                                                                      \
    return Ok();                                                                                                    \
  }                                                                                                                 \
  Status JsonGet(const J& obj, std::string_view key, bool& out, bool fold) { return GetBool(obj, key, out, fold); } \
  Status JsonGet(const J& obj, std::string_view key, std::vector<std::string>& out, bool fold) {                    \
    return GetStrings(obj, key, out, fold);                                                                         \
  }                                                                                                                 \
  Status JsonGet(const J& obj, std::string_view key, Time& out, bool fold) { return GetTime(obj, key, out, fold); } \
  Status JsonGet(const J& obj, std::string_view key, std::optional<Time>& out, bool fold) {                         \
    return GetOptionalTime(obj, key, out, fold);                                                                    \
  }

ZANDORIC_JSON_GETTERS(Json)
ZANDORIC_JSON_GETTERS(JsonDoc)

#undef ZANDORIC_JSON_GETTERS

}  // namespace zandoric
