#include <cstdint>
#include <cstdio>

#include "base/unicode.h"
#include "journal/journal.h"

namespace zandoric::journal {

namespace {

constexpr char kHex[] = "0123456789abcdef";

// The width of the valid UTF-8 sequence at p (lead byte >= 0x80), 0 when it is invalid
// (overlong, surrogate, beyond U+10FFFF or truncated).
size_t Utf8Width(const unsigned char* p, const unsigned char* end) {
  const unsigned char c = p[0];
  auto cont = [&](size_t i) { return p + i < end && (p[i] & 0xC0) == 0x80; };
  if (c >= 0xC2 && c <= 0xDF) return cont(1) ? 2 : 0;
  if (c >= 0xE0 && c <= 0xEF) {
    if (!cont(1) || !cont(2)) return 0;
    if (c == 0xE0 && p[1] < 0xA0) return 0;   // overlong
    if (c == 0xED && p[1] >= 0xA0) return 0;  // surrogate
    return 3;
  }
  if (c >= 0xF0 && c <= 0xF4) {
    if (!cont(1) || !cont(2) || !cont(3)) return 0;
    if (c == 0xF0 && p[1] < 0x90) return 0;
    if (c == 0xF4 && p[1] >= 0x90) return 0;
    return 4;
  }
  return 0;
}

// A JSON string: the quote, the backslash and control characters escaped, valid UTF-8 kept,
// each invalid byte written as U+FFFD. Written straight into out (at most 6 bytes per input
// byte).
void AppendString(std::string& out, std::string_view s) {
  const size_t old = out.size();
  out.resize_and_overwrite(old + s.size() * 6 + 2, [&](char* buf, size_t) {
    char* w = buf + old;
    *w++ = '"';
    const auto* p = reinterpret_cast<const unsigned char*>(s.data());
    const auto* end = p + s.size();
    while (p < end) {
      const unsigned char c = *p;
      if (c >= 0x20 && c != '"' && c != '\\' && c < 0x80) {
        *w++ = static_cast<char>(c);
        ++p;
        continue;
      }
      if (c >= 0x80) {
        const size_t n = Utf8Width(p, end);
        if (n == 0) {
          *w++ = '\xEF';
          *w++ = '\xBF';
          *w++ = '\xBD';
          ++p;
        } else {
          for (size_t i = 0; i < n; ++i) *w++ = static_cast<char>(p[i]);
          p += n;
        }
        continue;
      }
      *w++ = '\\';
      switch (c) {
        case '"': *w++ = '"'; break;
        case '\\': *w++ = '\\'; break;
        case '\n': *w++ = 'n'; break;
        case '\r': *w++ = 'r'; break;
        case '\t': *w++ = 't'; break;
        case '\b': *w++ = 'b'; break;
        case '\f': *w++ = 'f'; break;
        default:
          *w++ = 'u';
          *w++ = '0';
          *w++ = '0';
          *w++ = kHex[c >> 4];
          *w++ = kHex[c & 15];
      }
      ++p;
    }
    *w++ = '"';
    return static_cast<size_t>(w - buf);
  });
}

// The event time in the local zone, RFC 3339 with up to nine fraction digits, as
// FormatLocalRFC3339Nano writes it, without building intermediate strings.
void AppendTime(std::string& out, const Time& t) {
  int offset = 0;
  const Time::Civil c = t.Local(&offset);
  if (c.year < 0 || c.year > 9999) {
    AppendString(out, FormatLocalRFC3339Nano(t));
    return;
  }
  char buf[48];
  char* w = buf;
  auto two = [&](int v) {
    *w++ = static_cast<char>('0' + v / 10);
    *w++ = static_cast<char>('0' + v % 10);
  };
  *w++ = '"';
  two(static_cast<int>(c.year / 100));
  two(static_cast<int>(c.year % 100));
  *w++ = '-';
  two(c.month);
  *w++ = '-';
  two(c.day);
  *w++ = 'T';
  two(c.hour);
  *w++ = ':';
  two(c.minute);
  *w++ = ':';
  two(c.second);
  if (c.nsec != 0) {
    char digits[9];
    int32_t ns = c.nsec;
    for (int i = 8; i >= 0; --i) {
      digits[i] = static_cast<char>('0' + ns % 10);
      ns /= 10;
    }
    int len = 9;
    while (digits[len - 1] == '0') --len;
    *w++ = '.';
    for (int i = 0; i < len; ++i) *w++ = digits[i];
  }
  if (offset == 0) {
    *w++ = 'Z';
  } else {
    int minutes = offset / 60;
    *w++ = minutes < 0 ? '-' : '+';
    if (minutes < 0) minutes = -minutes;
    two(minutes / 60);
    *w++ = ':';
    two(minutes % 60);
  }
  *w++ = '"';
  out.append(buf, static_cast<size_t>(w - buf));
}

void Key(std::string& out, std::string_view key) {
  out.append(",\"", 2);
  out.append(key);
  out.append("\":", 2);
}

void Text(std::string& out, std::string_view key, const std::string& v) {
  if (v.empty()) return;
  Key(out, key);
  AppendString(out, v);
}

void List(std::string& out, std::string_view key, const std::vector<std::string>& v) {
  if (v.empty()) return;
  Key(out, key);
  out += '[';
  for (size_t i = 0; i < v.size(); ++i) {
    if (i > 0) out += ',';
    AppendString(out, v[i]);
  }
  out += ']';
}

void Int(std::string& out, int64_t v) {
  char buf[24];
  int n = std::snprintf(buf, sizeof buf, "%lld", static_cast<long long>(v));
  out.append(buf, static_cast<size_t>(n));
}

Status TypeError(std::string_view key, std::string_view want) {
  return std::unexpected(Errorf("json: {}: want {}", key, want));
}

Status GetText(const Json& v, std::string_view key, std::string& out) {
  if (v.is_null()) return Ok();
  if (!v.is_string()) return TypeError(key, "string");
  out = v.get_ref<const std::string&>();
  return Ok();
}

Status GetList(const Json& v, std::string_view key, std::vector<std::string>& out) {
  if (v.is_null()) return Ok();
  if (!v.is_array()) return TypeError(key, "list of strings");
  out.clear();
  out.reserve(v.size());
  for (const Json& e : v) {
    if (!e.is_string()) return TypeError(key, "list of strings");
    out.push_back(e.get_ref<const std::string&>());
  }
  return Ok();
}

Status GetInt(const Json& v, std::string_view key, int64_t& out) {
  if (v.is_null()) return Ok();
  if (v.is_number_unsigned()) {
    uint64_t u = v.get<uint64_t>();
    if (u > static_cast<uint64_t>(INT64_MAX)) return TypeError(key, "int64");
    out = static_cast<int64_t>(u);
    return Ok();
  }
  if (!v.is_number_integer()) return TypeError(key, "int64");
  out = v.get<int64_t>();
  return Ok();
}

Status GetMap(const Json& v, std::string_view key, std::map<std::string, int64_t>& out) {
  if (v.is_null()) return Ok();
  if (!v.is_object()) return TypeError(key, "object");
  for (auto it = v.begin(); it != v.end(); ++it) {
    Z_RETURN_IF_ERROR(GetInt(it.value(), key, out[it.key()]));
  }
  return Ok();
}

// One member into its field; unknown keys are ignored.
Status DecodeMember(const std::string& key, const Json& v, Event& ev) {
  switch (key.size() > 0 ? key[0] : 0) {
    case 't':
      if (key == "time") {
        if (v.is_null()) return Ok();
        if (!v.is_string()) return TypeError(key, "time");
        Z_ASSIGN_OR_RETURN(ev.time, ParseRFC3339(v.get_ref<const std::string&>()));
      }
      return Ok();
    case 'k': return key == "kind" ? GetText(v, key, ev.kind) : Ok();
    case 'v': return key == "version" ? GetText(v, key, ev.version) : Ok();
    case 'o': return key == "os" ? GetText(v, key, ev.os) : Ok();
    case 'm':
      if (key == "machine") return GetText(v, key, ev.machine);
      if (key == "machines") return GetList(v, key, ev.machines);
      if (key == "machine_target") return GetText(v, key, ev.machine_target);
      return Ok();
    case 'e':
      if (key == "environment_id") return GetText(v, key, ev.environment_id);
      if (key == "error") return GetText(v, key, ev.error);
      return Ok();
    case 'p':
      if (key == "process") return GetText(v, key, ev.process);
      if (key == "project") return GetText(v, key, ev.project);
      if (key == "project_id") return GetText(v, key, ev.project_id);
      return Ok();
    case 'a': return key == "action" ? GetText(v, key, ev.action) : Ok();
    case 'r':
      if (key == "run_id") return GetText(v, key, ev.run_id);
      if (key == "runs") return GetList(v, key, ev.runs);
      if (key == "result") return GetText(v, key, ev.result);
      return Ok();
    case 'd':
      if (key == "destinations") return GetList(v, key, ev.destinations);
      if (key == "duration_ms") return GetInt(v, key, ev.duration_ms);
      return Ok();
    case 's':
      if (key == "sources") return GetList(v, key, ev.sources);
      if (key == "storages") return GetList(v, key, ev.storages);
      if (key == "storage") return GetText(v, key, ev.storage);
      return Ok();
    case 'n': return key == "numbers" ? GetMap(v, key, ev.numbers) : Ok();
    case 'w': return key == "warnings" ? GetList(v, key, ev.warnings) : Ok();
    default: return Ok();
  }
}

}  // namespace

void AppendEncodedEvent(std::string& out, const Event& ev) {
  AppendEncodedEventAs(out, ev, ev.time, ev.kind, ev.error);
}

void AppendEncodedEventAs(std::string& out, const Event& ev, const Time& time,
                          std::string_view kind, std::string_view error) {
  out += "{\"time\":";
  AppendTime(out, time);
  Key(out, "kind");
  AppendString(out, kind);
  Text(out, "version", ev.version);
  Text(out, "os", ev.os);
  Text(out, "machine", ev.machine);
  Text(out, "environment_id", ev.environment_id);
  Text(out, "process", ev.process);
  Text(out, "action", ev.action);
  Text(out, "project", ev.project);
  Text(out, "project_id", ev.project_id);
  Text(out, "run_id", ev.run_id);
  List(out, "runs", ev.runs);
  List(out, "destinations", ev.destinations);
  List(out, "sources", ev.sources);
  List(out, "storages", ev.storages);
  List(out, "machines", ev.machines);
  Text(out, "storage", ev.storage);
  Text(out, "machine_target", ev.machine_target);
  Text(out, "result", ev.result);
  if (ev.duration_ms != 0) {
    Key(out, "duration_ms");
    Int(out, ev.duration_ms);
  }
  if (!ev.numbers.empty()) {
    Key(out, "numbers");
    out += '{';
    bool first = true;
    for (const auto& [k, v] : ev.numbers) {
      if (!first) out += ',';
      first = false;
      AppendString(out, k);
      out += ':';
      Int(out, v);
    }
    out += '}';
  }
  List(out, "warnings", ev.warnings);
  if (!error.empty()) {
    Key(out, "error");
    AppendString(out, error);
  }
  out += "}\n";
}

std::string EncodeEvent(const Event& ev) {
  std::string out;
  AppendEncodedEvent(out, ev);
  out.pop_back();
  return out;
}

Json ToJson(const Event& ev) {
  auto parsed = JsonParse(EncodeEvent(ev));
  return parsed ? *parsed : Json::object();
}

Result<Event> DecodeEvent(std::string_view line) {
  Z_ASSIGN_OR_RETURN(Json j, JsonParse(line));
  if (!j.is_object()) return std::unexpected(Error("journal: line is not an object"));
  Event ev;
  for (auto it = j.begin(); it != j.end(); ++it) {
    Z_RETURN_IF_ERROR(DecodeMember(it.key(), it.value(), ev));
  }
  return ev;
}

std::string trimText(std::string_view text) {
  std::string s(text);
  for (char& c : s) {
    if (c == '\r') c = ' ';
  }
  s = TrimSpace(s);
  if (CodePointLen(s) > 2000) s = CutCodePoints(s, 2000) + "…";
  return s;
}

}  // namespace zandoric::journal
