/*
 * Turns journal events into single JSON lines and back. Writing appends straight to the caller's
 * string: EncodeEvent and AppendEncodedEvent both end up in AppendEncodedEventAs, which leaves out
 * most empty members. Reading starts in DecodeEvent, which replaces invalid UTF-8 and then runs a
 * SAX parse in which EventReader stores values directly into the Event, asking TargetOf where each
 * top-level key belongs. The key names in AppendEncodedEventAs and TargetOf must agree, because a
 * key TargetOf does not know is silently skipped on reading.
 */
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "base/json.h"
#include "base/unicode.h"
#include "journal/journal.h"

namespace zandoric::journal {

namespace {

constexpr char kHex[] = "0123456789abcdef";

// The width of the valid UTF-8 sequence at p (lead byte >= 0x80), 0 when it is invalid
// (overlong, surrogate, beyond U+10FFFF or truncated).
size_t Utf8Width(const unsigned char* p, const unsigned char* end) {
  const unsigned char c = p[0];
  // The bounds test comes before the read, so a sequence cut off at end is reported as invalid
  // without reading past it.
  auto cont = [&](size_t i) { return p + i < end && (p[i] & 0xC0) == 0x80; };
  // C0 and C1 could only begin overlong forms of ASCII, so two-byte leads start at C2. A stray
  // continuation byte, 80 to BF, matches no branch and gives 0.
  if (c >= 0xC2 && c <= 0xDF) return cont(1) ? 2 : 0;
  if (c >= 0xE0 && c <= 0xEF) {
    if (!cont(1) || !cont(2)) return 0;
    if (c == 0xE0 && p[1] < 0xA0) return 0;   // overlong
    if (c == 0xED && p[1] >= 0xA0) return 0;  // surrogate
    return 3;
  }
  if (c >= 0xF0 && c <= 0xF4) {
    if (!cont(1) || !cont(2) || !cont(3)) return 0;
    // F0 followed by less than 90 would encode a value below U+10000, which fits in three bytes;
    // F4 followed by 90 would already be U+110000.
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
  // Reserves the worst case, six bytes per input byte plus two quotes, and the callback returns
  // the length really used. For the three characters a"b that is room for 20 bytes, of which 6 are
  // written. s must not point into out, since growing may move the buffer.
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
        // Only one byte is consumed, so the next is judged afresh: E2 28 becomes U+FFFD followed
        // by "(".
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
  // The two-digit writer below can only produce a four-digit year, so other years take the general
  // formatter.
  if (c.year < 0 || c.year > 9999) {
    AppendString(out, FormatLocalRFC3339Nano(t));
    return;
  }
  // The longest result, with nine fraction digits and a numeric offset, is 37 characters including
  // the quotes.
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
  // Digits are filled from the right to keep leading zeros, then trailing zeros are cut: 120000000
  // ns gives ".12". The cutting loop stops because a non-zero value has a non-zero digit.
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
    // The offset is in seconds, and the sign is written before the value is made positive: -12600
    // gives -210 minutes and then "-03:30".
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

// Writes the comma first, so a member must already precede it; "time" fills that role. The key is
// not escaped and has to be a plain name.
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

// An empty list is left out altogether, but empty strings inside a list are kept, so positions and
// count survive.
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
  // The longest int64_t, the minimum, takes 20 characters plus the terminator.
  char buf[24];
  int n = std::snprintf(buf, sizeof buf, "%lld", static_cast<long long>(v));
  out.append(buf, static_cast<size_t>(n));
}

// What a member of the top-level object feeds.
enum class Slot { kSkip, kTime, kText, kList, kInt, kNumbers };

// The pointer that matches slot is the one set. kTime and kNumbers carry none, because EventReader
// handles their values itself.
struct Target {
  Slot slot = Slot::kSkip;
  std::string* text = nullptr;
  std::vector<std::string>* list = nullptr;
  int64_t* num = nullptr;
};

// Switching on the first letter limits the comparisons per key. The pointers returned lead into
// ev, so it must stay in place while they are used. Matching is case-sensitive: "Kind" is an
// unknown key.
Target TargetOf(std::string_view key, Event& ev) {
  auto text = [](std::string& s) { return Target{Slot::kText, &s, nullptr, nullptr}; };
  auto list = [](std::vector<std::string>& l) { return Target{Slot::kList, nullptr, &l, nullptr}; };
  switch (key.empty() ? 0 : key[0]) {
    case 't':
      if (key == "time") return Target{Slot::kTime};
      break;
    case 'k':
      if (key == "kind") return text(ev.kind);
      break;
    case 'v':
      if (key == "version") return text(ev.version);
      break;
    case 'o':
      if (key == "os") return text(ev.os);
      break;
    case 'm':
      if (key == "machine") return text(ev.machine);
      if (key == "machines") return list(ev.machines);
      if (key == "machine_target") return text(ev.machine_target);
      break;
    case 'e':
      if (key == "environment_id") return text(ev.environment_id);
      if (key == "error") return text(ev.error);
      break;
    case 'p':
      if (key == "process") return text(ev.process);
      if (key == "project") return text(ev.project);
      if (key == "project_id") return text(ev.project_id);
      break;
    case 'a':
      if (key == "action") return text(ev.action);
      break;
    case 'r':
      if (key == "run_id") return text(ev.run_id);
      if (key == "runs") return list(ev.runs);
      if (key == "result") return text(ev.result);
      break;
    case 'd':
      if (key == "destinations") return list(ev.destinations);
      if (key == "duration_ms") return Target{Slot::kInt, nullptr, nullptr, &ev.duration_ms};
      break;
    case 's':
      if (key == "sources") return list(ev.sources);
      if (key == "storages") return list(ev.storages);
      if (key == "storage") return text(ev.storage);
      break;
    case 'n':
      if (key == "numbers") return Target{Slot::kNumbers};
      break;
    case 'w':
      if (key == "warnings") return list(ev.warnings);
      break;
  }
  return Target{};
}

// Reads one line straight into an Event, without building a document. A member of the wrong
// type (a known key whose value is not of its kind) rejects the line; unknown members are
// skipped whatever they hold; null leaves a member empty.
class EventReader : public nlohmann::json_sax<nlohmann::json> {
 public:
  explicit EventReader(Event& ev) : ev_(ev) {}

  // For a known key, null is accepted only as the member's direct value; inside a list or the
  // numbers Nested() refuses it, so {"runs":[null]} rejects the line.
  bool null() override { return depth_ == 1 || Nested(); }
  bool boolean(bool) override { return Scalar(); }
  // A number written with a fraction or exponent arrives here, so "duration_ms":5.0 rejects the
  // line even though its value is whole.
  bool number_float(double, const string_t&) override { return Scalar(); }
  bool number_integer(number_integer_t v) override {
    if (depth_ == 1 && target_.slot == Slot::kInt) {
      *target_.num = v;
      return true;
    }
    if (depth_ == 2 && in_numbers_) {
      ev_.numbers[number_key_] = v;
      return true;
    }
    return Scalar();
  }
  bool number_unsigned(number_unsigned_t v) override {
    // The parser reports non-negative integers as unsigned. One that does not fit int64_t is
    // refused for a known member instead of wrapping to a negative, and is ignored in a skipped
    // one.
    if (v > static_cast<number_unsigned_t>(INT64_MAX)) return Scalar();
    return number_integer(static_cast<number_integer_t>(v));
  }
  bool string(string_t& v) override {
    if (depth_ == 1) {
      if (target_.slot == Slot::kText) {
        *target_.text = std::move(v);
        return true;
      }
      if (target_.slot == Slot::kTime) {
        time_ = std::move(v);
        has_time_ = true;
        return true;
      }
      return target_.slot == Slot::kSkip;
    }
    if (depth_ == 2 && list_ != nullptr) {
      list_->push_back(std::move(v));
      return true;
    }
    return Nested();
  }
  bool binary(binary_t&) override { return Scalar(); }
  bool start_object(std::size_t) override {
    // depth_ counts open containers: 1 is the line's own object and 2 is the value of one of its
    // members. The limit applies inside skipped members too.
    if (++depth_ > kJsonMaxDepth) return false;
    if (depth_ == 1) return true;
    if (depth_ == 2) {
      if (target_.slot == Slot::kNumbers) {
        in_numbers_ = true;
        return true;
      }
      return target_.slot == Slot::kSkip;
    }
    return Nested();
  }
  bool end_object() override {
    if (depth_ == 2) in_numbers_ = false;
    --depth_;
    return true;
  }
  bool start_array(std::size_t) override {
    if (++depth_ > kJsonMaxDepth) return false;
    if (depth_ == 1) return false;  // the line must be an object
    if (depth_ == 2) {
      if (target_.slot == Slot::kList) {
        list_ = target_.list;
        // A repeated key replaces the earlier list instead of extending it.
        list_->clear();
        return true;
      }
      return target_.slot == Slot::kSkip;
    }
    return Nested();
  }
  bool end_array() override {
    if (depth_ == 2) list_ = nullptr;
    --depth_;
    return true;
  }
  bool key(string_t& k) override {
    // Keys deeper inside a skipped member leave target_ alone, so {"x":{"kind":1}} neither sets
    // kind nor fails.
    if (depth_ == 1) {
      target_ = TargetOf(k, ev_);
    } else if (depth_ == 2 && in_numbers_) {
      number_key_ = std::move(k);
    }
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }

  bool hasTime() const { return has_time_; }
  const std::string& timeText() const { return time_; }

 private:
  // A scalar other than a string: fine only where nothing is expected of it.
  bool Scalar() {
    if (depth_ == 1) return target_.slot == Slot::kSkip;
    return Nested();
  }
  // A value below the top-level members: inside a skipped member anything goes; inside a
  // list or the numbers only what they hold (handled by the callers).
  bool Nested() const { return depth_ >= 2 && list_ == nullptr && !in_numbers_ ? SkippedMember() : false; }
  bool SkippedMember() const { return target_.slot == Slot::kSkip; }

  Event& ev_;
  int depth_ = 0;
  // Belongs to the latest top-level key and stays valid throughout its value, which is how nested
  // callbacks know they are in a skipped member.
  Target target_;
  // Set only while inside the array of a known list member.
  std::vector<std::string>* list_ = nullptr;
  bool in_numbers_ = false;
  std::string number_key_;
  std::string time_;
  // Separates a missing or null time from an empty string, which still goes to the time parser.
  bool has_time_ = false;
};

// Whether text is valid UTF-8; runs of ASCII are checked eight bytes at a time.
bool ValidLine(std::string_view text) {
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const auto* end = p + text.size();
  while (p < end) {
    while (end - p >= 8) {
      uint64_t w;
      std::memcpy(&w, p, 8);
      // The mask tests the top bit of all eight bytes at once. On a hit the code below advances by
      // one ASCII byte or one sequence, then tries blocks again.
      if (w & 0x8080808080808080ull) break;
      p += 8;
    }
    if (p >= end) break;
    if (*p < 0x80) {
      ++p;
      continue;
    }
    const size_t n = Utf8Width(p, end);
    if (n == 0) return false;
    p += n;
  }
  return true;
}

// Each invalid UTF-8 byte as U+FFFD, as the catalogue's JSON reader treats them.
std::string ValidText(std::string_view text) {
  std::string clean;
  clean.reserve(text.size() + 16);
  for (size_t i = 0; i < text.size();) {
    auto r = DecodeRune(text, i);
    if (r.valid) {
      clean.append(text.substr(i, r.width));
    } else {
      clean.append("\xEF\xBF\xBD");
    }
    i += r.width;
  }
  return clean;
}

}  // namespace

void AppendEncodedEvent(std::string& out, const Event& ev) {
  AppendEncodedEventAs(out, ev, ev.time, ev.kind, ev.error);
}

// Takes time, kind and error from the arguments and ignores those in ev, so one event can be
// written with other values without copying it. kind is written even when empty; an empty error is
// left out.
void AppendEncodedEventAs(std::string& out, const Event& ev, const Time& time, std::string_view kind,
                          std::string_view error) {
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
  // Zero is not written, so a reader cannot tell it from an absent duration.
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
      // These names are data, unlike the fixed keys given to Key(), and therefore need escaping.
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
  // Drops the newline that ends each appended line.
  out.pop_back();
  return out;
}

// Goes through the encoded text, so the result has the same omissions and replacements as the
// journal line; a failed parse gives an empty object.
Json ToJson(const Event& ev) {
  auto parsed = JsonParse(EncodeEvent(ev));
  return parsed ? *parsed : Json::object();
}

Result<Event> DecodeEvent(std::string_view line) {
  // Declared outside the branch because line may be pointed at it and is read until the parse
  // ends.
  std::string clean;
  if (!ValidLine(line)) {
    clean = ValidText(line);
    line = clean;
  }
  // Separates lines that are no object, blank ones included, from objects that are broken further
  // in, which get the other message.
  const size_t first = line.find_first_not_of(" \t\r\n");
  if (first == std::string_view::npos || line[first] != '{') {
    return std::unexpected(Error("journal: line is not an object"));
  }
  Event ev;
  EventReader reader(ev);
  bool ok = false;
  try {
    ok = nlohmann::json::sax_parse(line.begin(), line.end(), &reader);
  } catch (const std::exception&) {
    ok = false;
  }
  if (!ok) return std::unexpected(Error("journal: malformed line"));
  // Parsed only once the whole line has been accepted. Without a time the Event keeps its default.
  if (reader.hasTime()) {
    Z_ASSIGN_OR_RETURN(ev.time, ParseRFC3339(reader.timeText()));
  }
  return ev;
}

// Carriage returns become spaces before trimming, so "a\r\nb" gives "a \nb". The limit counts code
// points, not bytes: 2000 pass unchanged, while 2001 are cut to 2000 plus the ellipsis.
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
