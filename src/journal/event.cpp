#include <cstdint>
#include <cstdio>

#include "base/unicode.h"
#include "journal/journal.h"

namespace zandoric::journal {

namespace {

constexpr char kHex[] = "0123456789abcdef";

// A JSON string: the quote, the backslash and control characters escaped, valid UTF-8 kept,
// each invalid byte written as U+FFFD.
void AppendString(std::string& out, std::string_view s) {
  out += '"';
  size_t i = 0;
  while (i < s.size()) {
    size_t run = i;
    while (run < s.size()) {
      unsigned char c = static_cast<unsigned char>(s[run]);
      if (c < 0x20 || c == '"' || c == '\\' || c >= 0x80) break;
      ++run;
    }
    out.append(s, i, run - i);
    i = run;
    if (i >= s.size()) break;
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c >= 0x80) {
      DecodedRune r = DecodeRune(s, i);
      if (r.valid) {
        out.append(s, i, r.width);
      } else {
        out += "\xEF\xBF\xBD";
      }
      i += r.width;
      continue;
    }
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      default:
        out += "\\u00";
        out += kHex[c >> 4];
        out += kHex[c & 15];
    }
    ++i;
  }
  out += '"';
}

void Key(std::string& out, std::string_view key) {
  out += ",\"";
  out += key;
  out += "\":";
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
  out += "{\"time\":";
  AppendString(out, FormatLocalRFC3339Nano(ev.time));
  Key(out, "kind");
  AppendString(out, ev.kind);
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
  Text(out, "error", ev.error);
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
