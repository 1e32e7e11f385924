/*
 * Drives the journal through its public calls and the session file helpers, against real folders
 * that each test makes for itself. Line tests encode and decode events in memory; the writing,
 * reading and pruning tests then look at the files left on disk, by name, by line and through
 * ReadSince. What cannot be shown inside one process, such as a killed writer, a file size limit
 * or a file held open elsewhere, runs in a child: either a forked one or a DISABLED_ test that a
 * JournalProcesses test starts with the folder passed in the environment. Session names come from
 * the local time, so tests that compare fixed stamps or offsets pin TZ first.
 */
#include "journal/journal.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <set>
#include <sstream>
#include <thread>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/json.h"
#include "journal/internal/session_files.h"
#include "testing/multiprocess.h"
#include "testing/testutil.h"

namespace zandoric::journal {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::StartsWith;
using testutil::TempDir;

// An unset variable reads as "", which lets the child tests assert on an empty folder name instead
// of building a path from a null pointer.
std::string EnvOr(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

// Splits at line feeds and drops them. A last piece without a line feed still counts as a line, so
// a torn tail shows up here although ReadSince leaves it out; callers that compare the two must
// allow for that.
std::vector<std::string> Lines(const fs::path& p) {
  std::vector<std::string> out;
  std::istringstream in(testutil::ReadFile(p));
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

// Sorted because directory iteration has no defined order. Directories and files that are not
// sessions are listed too, which lets the prune tests see that those stayed.
std::vector<std::string> Names(const fs::path& dir) {
  std::vector<std::string> out;
  for (auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

// The local-time stamp at the front of a session file's name, with fractions of a second dropped:
// 2024-05-01T10:00:00Z gives "20240501-100000" under UTC.
std::string StampOf(const Time& t) {
  Time::Civil c = t.Local();
  return fmt::format("{:04d}{:02d}{:02d}-{:02d}{:02d}{:02d}", c.year, c.month, c.day, c.hour, c.minute, c.second);
}

// Sets TZ for one test and puts the old value back.
class ScopedTZ {
 public:
  explicit ScopedTZ(const char* tz) {
    // The old value is copied before setenv, which may invalidate the pointer getenv returned.
    if (const char* old = std::getenv("TZ")) old_ = old;
    setenv("TZ", tz, 1);
    tzset();
  }
  ~ScopedTZ() {
    // An unset TZ must be unset again rather than set to "": an empty TZ means UTC, while an unset
    // one means the system's zone.
    if (old_) {
      setenv("TZ", old_->c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    tzset();
  }

 private:
  std::optional<std::string> old_;
};

// Uses EXPECT because ASSERT cannot return from a function that yields a value. A failed open
// therefore comes back as null, and callers have to check the pointer before using it.
std::unique_ptr<Journal> MustOpen(const fs::path& dir, SessionHeader h = {}) {
  auto j = Journal::Open(dir, h);
  EXPECT_TRUE(j) << j.error().Text();
  return j ? std::move(*j) : nullptr;
}

TEST(EventLine, GoldenKeyOrderAndOmitEmpty) {
  ScopedTZ tz("Europe/Moscow");
  Event ev;
  ev.time = Time::FromUnix(1714557600, 120000000);  // 2024-05-01T10:00:00.12Z
  ev.kind = "action";
  ev.version = "1.0.76";
  ev.os = "linux amd64";
  ev.machine = "PC-01";
  ev.environment_id = "env";
  ev.process = "worker";
  ev.action = "archive";
  ev.project = "Цех \"2\"";
  ev.project_id = "p1";
  ev.run_id = "r0";
  ev.runs = {"r1", "r2"};
  ev.destinations = {"/out"};
  ev.sources = {"/src"};
  ev.storages = {"NAS"};
  ev.machines = {"PC-02"};
  ev.storage = "s1";
  ev.machine_target = "PC-03";
  ev.result = "error";
  ev.duration_ms = 1500;
  // Given out of order on purpose of the check below: the map sorts its keys, so "bytes" is
  // written before "files".
  ev.numbers = {{"files", 3}, {"bytes", -1}};
  ev.warnings = {"w"};
  ev.error = "a\nb\tc\x01\xff";
  EXPECT_EQ(EncodeEvent(ev), R"({"time":"2024-05-01T13:00:00.12+03:00","kind":"action","version":"1.0.76",)"
                             R"("os":"linux amd64","machine":"PC-01","environment_id":"env","process":"worker",)"
                             R"("action":"archive","project":"Цех \"2\"","project_id":"p1","run_id":"r0",)"
                             R"("runs":["r1","r2"],"destinations":["/out"],"sources":["/src"],"storages":["NAS"],)"
                             R"("machines":["PC-02"],"storage":"s1","machine_target":"PC-03","result":"error",)"
                             R"("duration_ms":1500,"numbers":{"bytes":-1,"files":3},"warnings":["w"],)"
                             R"("error":"a\nb\tc\u0001�"})");
  // With nothing else set, time and kind remain, the kind even though it is empty. The default
  // "action" is filled in by Append, not by the encoder.
  Event bare;
  bare.time = ev.time;
  EXPECT_EQ(EncodeEvent(bare), R"({"time":"2024-05-01T13:00:00.12+03:00","kind":""})");

  // What is written reads back as the same event (the invalid byte as U+FFFD).
  auto back = DecodeEvent(EncodeEvent(ev));
  ASSERT_TRUE(back) << back.error().Text();
  // The comparison covers every member of Event, but a new member also has to be set above: left
  // empty, it would compare equal even if the encoder or decoder forgot it.
  Event want = ev;
  want.error = "a\nb\tc\x01\xEF\xBF\xBD";
  EXPECT_EQ(*back, want);
}

TEST(EventLine, TimeAsTheLocalRFC3339Form) {
  // St John's and Kathmandu have offsets that are not whole hours, so the minutes of the offset
  // are tested as well as its sign.
  for (const char* zone : {"UTC", "Europe/Moscow", "America/St_Johns", "Asia/Kathmandu"}) {
    ScopedTZ tz(zone);
    // The epoch, the second before it, and the last second of the year 9999 in UTC, which is
    // already the year 10000 in the zones east of it.
    for (int64_t sec : {int64_t{0}, int64_t{1714557600}, int64_t{-1}, int64_t{253402300799}}) {
      // No fraction, one that needs all nine digits, one whose trailing zeros are dropped (".12"),
      // and the largest.
      for (int32_t ns : {0, 1, 120000000, 999999999}) {
        Event ev;
        ev.time = Time::FromUnix(sec, ns);
        EXPECT_EQ(EncodeEvent(ev), "{\"time\":\"" + FormatLocalRFC3339Nano(ev.time) + "\",\"kind\":\"\"}")
            << zone << " " << sec;
      }
    }
    Event zero;
    EXPECT_EQ(EncodeEvent(zero), "{\"time\":\"" + FormatLocalRFC3339Nano(Time()) + "\",\"kind\":\"\"}");
  }
}

TEST(EventLine, DamagedLinesDoNotDecode) {
  // Valid JSON is not enough: "[1]" is no object, 1e30 and 18446744073709551615 (2^64 - 1) do not
  // fit int64_t, and members of the wrong type fail the whole line. The 20000 nested brackets are
  // balanced, so it is their depth that must be refused, without exhausting the stack.
  for (std::string line :
       {std::string(""), std::string("{"), std::string("[1]"), std::string(R"({"time":"yesterday"})"),
        std::string(R"({"time":"2024-05-01T10:00:00Z","duration_ms":1e30})"),
        std::string(R"({"time":"2024-05-01T10:00:00Z","duration_ms":18446744073709551615})"),
        std::string(R"({"time":"2024-05-01T10:00:00Z","runs":[1]})"),
        std::string(R"({"time":"2024-05-01T10:00:00Z","numbers":{"a":"b"}})"),
        std::string(R"({"time":"2024-05-01T10:00:00Z","kind":{}})"),
        std::string(20000, '[') + std::string(20000, ']')}) {
    EXPECT_FALSE(DecodeEvent(line)) << line.substr(0, 80);
  }
  // Ignoring an unknown member still means walking over its value, so the depth limit has to hold
  // there too. The 50 levels in the next line are accepted.
  EXPECT_FALSE(
      DecodeEvent(R"({"time":"2024-05-01T10:00:00Z","x":)" + std::string(20000, '[') + std::string(20000, ']') + "}"));
  // Also fixes three lenient rules: a null for a known member is no error, a negative number is
  // kept, and a repeated key replaces the earlier list, so "runs" ends as b, c and not a, b, c.
  auto ok = DecodeEvent(R"({"time":"2024-05-01T10:00:00Z","kind":"x","other":[{"a":[1,2.5,true,null]}],)"
                        R"("deep":)" +
                        std::string(50, '[') + std::string(50, ']') +
                        R"(,"error":null,"numbers":{"n":-3},"runs":["a"],"runs":["b","c"]})");
  ASSERT_TRUE(ok) << ok.error().Text();
  EXPECT_EQ(ok->kind, "x");
  EXPECT_EQ(ok->numbers, (std::map<std::string, int64_t>{{"n", -3}}));
  EXPECT_EQ(ok->runs, (std::vector<std::string>{"b", "c"}));
  // Invalid UTF-8 reads as U+FFFD rather than losing the event.
  auto bad = DecodeEvent("{\"time\":\"2024-05-01T10:00:00Z\",\"project\":\"a\xff\"}");
  ASSERT_TRUE(bad);
  EXPECT_EQ(bad->project, "a\xEF\xBF\xBD");
  // Blanks around the object are allowed. A missing time leaves the zero time, unlike one that is
  // present but does not parse, which fails above.
  auto no_time = DecodeEvent(R"( {"kind":"x"} )");
  ASSERT_TRUE(no_time);
  EXPECT_TRUE(no_time->time.IsZero());
}

// Text fields read the way the catalogue's JSON reader reads them, invalid bytes included.
TEST(EventLine, TextAsTheJsonReaderReadsIt) {
  // The texts go into the line unescaped, so the last two are JSON escapes for the reader to
  // resolve. The invalid ones cover an overlong form, an encoded surrogate, a value above
  // U+10FFFF, cut sequences and stray continuation bytes. In "tail \xE2" the lead byte stands
  // right before the closing quote, which must not be swallowed as its continuation. The literal
  // with 0xFF is split because a following 9 would otherwise join the hex escape.
  const std::string samples[] = {
      "plain",
      "Цех №2",
      "\xF0\x9F\x98\x80 emoji",
      "\xC0\xAF overlong",
      "\xED\xA0\x80 surrogate",
      "\xF4\x90\x80\x80 beyond",
      "\xE2\x82 cut",
      "tail \xE2",
      "\x80\x80 loose",
      "12345678\xFF"
      "9",
      "\\u00e9 escaped",
      "\\ud83d\\ude00 pair",
  };
  for (const std::string& text : samples) {
    const std::string line = "{\"time\":\"2024-05-01T10:00:00Z\",\"project\":\"" + text + "\"}";
    // The expected text is whatever JsonParse yields, so the two readers must agree even on how
    // many U+FFFD an invalid sequence becomes.
    auto doc = JsonParse(line);
    ASSERT_TRUE(doc) << text;
    auto ev = DecodeEvent(line);
    ASSERT_TRUE(ev) << text;
    EXPECT_EQ(ev->project, (*doc)["project"].get<std::string>()) << text;
  }
}

TEST(TrimText, CarriageReturnsTrimAndCut) {
  // The carriage return turns into a space before trimming: inside the text it stays as a space
  // ("a \nb"), at the end it is trimmed away ("x"). Exactly 2000 characters pass uncut and get no
  // "…".
  struct Case {
    std::string in, want;
  } cases[] = {
      {"a\r\nb", "a \nb"},
      {"  \r\n\t ", ""},
      {" x\r", "x"},
      {std::string(2000, 'e'), std::string(2000, 'e')},
  };
  for (const Case& c : cases) EXPECT_EQ(trimText(c.in), c.want) << c.in;
  // Each of these letters takes two bytes, so a limit counted in bytes would cut after 1000 of
  // them; 2000 must stay, which is 4000 bytes.
  std::string cyr;
  for (int i = 0; i < 2500; ++i) cyr += "ж";
  std::string cut;
  for (int i = 0; i < 2000; ++i) cut += "ж";
  EXPECT_EQ(trimText(cyr), cut + "…");
}

TEST(JournalOpen, HeaderLineThenEvents) {
  TempDir tmp;
  // Neither "a" nor "journal" exists yet, so Open has to create the missing parent as well.
  auto j = MustOpen(tmp / "a" / "journal", {"1.0.76", "linux amd64", "PC-01", "env-1", "ui"});
  ASSERT_TRUE(j);
  EXPECT_EQ(j->Dir(), tmp / "a" / "journal");
  EXPECT_EQ(j->Path().parent_path(), j->Dir());
  EXPECT_EQ(j->Path().filename().string(), StampOf(j->Started()) + ".jsonl");
  struct stat st {};
  // The journal names every path and machine: its folder and files are the user's alone.
  ASSERT_EQ(::stat(j->Path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat(j->Dir().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  // Time and kind stay unset so that Append has to fill them in; the error text needs both the
  // trim and the carriage return rule.
  Event ev;
  ev.action = "archive";
  ev.error = "  boom\r\nsecond  ";
  const Time before = Time::Now();
  ASSERT_TRUE(j->Append(ev));
  ASSERT_TRUE(j->Close());
  EXPECT_TRUE(j->Close());  // a second close does nothing
  auto again = j->Append(ev);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().Text(), "journal: not open");

  auto lines = Lines(j->Path());
  ASSERT_EQ(lines.size(), 2u);
  auto head = DecodeEvent(lines[0]);
  ASSERT_TRUE(head);
  EXPECT_EQ(head->kind, "session");
  EXPECT_EQ(head->action, "");
  // Holds to the nanosecond: the header line carries the same instant that Started() returns, and
  // the written form loses no digits.
  EXPECT_EQ(head->time, j->Started());
  EXPECT_EQ(head->version, "1.0.76");
  EXPECT_EQ(head->os, "linux amd64");
  EXPECT_EQ(head->machine, "PC-01");
  EXPECT_EQ(head->environment_id, "env-1");
  EXPECT_EQ(head->process, "ui");
  // "kind" followed directly by "action" shows that the header's version, system, machine and
  // process are not repeated on event lines; a reader finds them in the session line.
  EXPECT_THAT(lines[1], HasSubstr(R"("kind":"action","action":"archive","error":"boom \nsecond"})"));
  auto e1 = DecodeEvent(lines[1]);
  ASSERT_TRUE(e1);
  EXPECT_GE(e1->time, before);
}

TEST(JournalOpen, Refusals) {
  // A name of blanks counts as empty rather than as a folder called "  ".
  auto empty = Journal::Open("  ", {});
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error().Text(), "journal: empty directory");
  TempDir tmp;
  testutil::WriteFile(tmp / "file", "x");
  // A regular file stands where a parent folder is needed, so creating the directory fails. Only
  // the prefix is compared, as the rest is the system's wording.
  auto under_file = Journal::Open(tmp / "file" / "journal", {});
  ASSERT_FALSE(under_file);
  EXPECT_THAT(under_file.error().Text(), StartsWith("journal: create directory: "));
}

TEST(JournalOpen, CounterNamesUpToAHundred) {
  // Two journals opened in one second: the stamp and the stamp with "_2".
  for (int attempt = 0;; ++attempt) {
    ASSERT_LT(attempt, 20);
    TempDir dir;
    auto a = MustOpen(dir.path());
    auto b = MustOpen(dir.path());
    ASSERT_TRUE(a && b);
    // If the clock ticked between the two opens, the second journal rightly gets a plain stamp of
    // its own, so the attempt proves nothing about "_2".
    if (a->Started().UnixSec() != b->Started().UnixSec()) continue;  // a second boundary
    const std::string stamp = StampOf(a->Started());
    EXPECT_EQ(a->Path().filename(), stamp + ".jsonl");
    EXPECT_EQ(b->Path().filename(), stamp + "_2.jsonl");
    break;
  }
  // Every name up to "_99" taken for the next few seconds: the open gets "_100"; with "_100"
  // taken too the next one finds none. A run so slow that an open falls outside those seconds
  // proves nothing and starts again.
  for (int attempt = 0;; ++attempt) {
    ASSERT_LT(attempt, 20);
    TempDir dir;
    const Time now = Time::Now();
    std::vector<std::string> stamps;
    // For each of five seconds the plain stamp and "_2" to "_99" are taken, 99 names per second,
    // so an open in any of them has to go past "_99".
    for (int s = 0; s < 5; ++s) {
      stamps.push_back(StampOf(now.Add(std::chrono::seconds(s))));
      testutil::WriteFile(dir / (stamps.back() + ".jsonl"), "");
      for (int n = 2; n < 100; ++n) testutil::WriteFile(dir / fmt::format("{}_{}.jsonl", stamps.back(), n), "");
    }
    auto inWindow = [&](const Time& t) { return std::find(stamps.begin(), stamps.end(), StampOf(t)) != stamps.end(); };
    auto last = MustOpen(dir.path());
    ASSERT_TRUE(last);
    if (!inWindow(last->Started())) continue;
    EXPECT_EQ(last->Path().filename(), StampOf(last->Started()) + "_100.jsonl");
    // Fills the last free name in all five seconds, since the next open may fall into a later one
    // than the open before it.
    for (const auto& stamp : stamps) testutil::WriteFile(dir / (stamp + "_100.jsonl"), "");
    const Time before = Time::Now();
    auto none = Journal::Open(dir.path(), {});
    // A failed open returns no journal and so no start time. The clock is read before and after
    // instead: with both readings inside the unbroken span, the open was inside it too.
    if (!inWindow(before) || !inWindow(Time::Now())) continue;
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error().Text(), "journal: cannot allocate session file");
    break;
  }
}

TEST(JournalAppend, ConcurrentAppendsAndCloseNeverCutALine) {
  TempDir tmp;
  auto j = MustOpen(tmp.path());
  ASSERT_TRUE(j);
  std::atomic<int> ok{0}, started{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 16; ++t) {
    threads.emplace_back([&, t] {
      started.fetch_add(1);
      for (int i = 0;; ++i) {
        Event ev;
        ev.action = "t" + std::to_string(t);
        // Line lengths cycle from 100 to 1900 characters of payload in steps of 300, so an
        // interleaved or cut write would misplace a visible boundary.
        ev.project = std::string(100 + (i % 7) * 300, 'x');
        ev.numbers["i"] = i;
        auto st = j->Append(ev);
        // Threads append until the close stops them, so failing is the normal end here. Which of
        // the two texts appears depends on whether the close came before the call or during it.
        if (!st) {
          EXPECT_THAT(st.error().Text(), ::testing::AnyOf("journal: not open", "journal: closed"));
          return;
        }
        ok.fetch_add(1);
      }
    });
  }
  while (started.load() < 16 || ok.load() < 2000) std::this_thread::yield();
  // Reached once all 16 threads run and 2000 appends have succeeded, so the close lands among
  // appends in progress.
  ASSERT_TRUE(j->Close());
  for (auto& t : threads) t.join();
  auto lines = Lines(j->Path());
  // One line for each successful append plus the header: an append that reported failure must have
  // left nothing behind, and one that reported success must be there whole.
  ASSERT_EQ(lines.size(), static_cast<size_t>(ok.load()) + 1);
  // The next number expected from each thread, starting at 0. A thread stops at its first failure,
  // so its numbers have no gaps.
  std::map<std::string, int64_t> next;
  for (size_t i = 1; i < lines.size(); ++i) {
    auto ev = DecodeEvent(lines[i]);
    ASSERT_TRUE(ev) << lines[i].substr(0, 100);
    // Each thread's events keep their order.
    EXPECT_EQ(ev->numbers["i"], next[ev->action]++);
  }
}

// A folder with a broken line, a blank line, an unopenable entry and an over-long line.
TEST(JournalRead, SkipsDamageAndKeepsTheNewest) {
  TempDir tmp;
  auto line = [](int64_t sec, const std::string& action) {
    Event ev;
    ev.time = Time::FromUnix(sec);
    ev.kind = "action";
    ev.action = action;
    return EncodeEvent(ev) + "\n";
  };
  // Ten events over three files, out of order across files; equal times keep read order.
  testutil::WriteFile(tmp / "20240101-000000.jsonl", line(100, "a") + "{\"time\": broken\n" + "\n" + line(300, "c") +
                                                         std::string(2 << 20, 'x') + "\n" + line(500, "e") +
                                                         line(500, "e2") + "{\"time\":\"2024");
  testutil::WriteFile(tmp / "20240102-000000.jsonl", line(200, "b") + "   \n" + line(400, "d") + line(600, "f") + "\n");
  // The extension counts in any letter case, and the name needs no stamp for the file to be read.
  testutil::WriteFile(tmp / "other.JSONL", line(700, "g") + line(800, "h") + line(900, "i"));
  // Holds a valid event, so its absence from the results shows that the extension decides and not
  // the content.
  testutil::WriteFile(tmp / "notes.txt", line(50, "not a session file"));
  // These three carry the right extension but cannot be read as files. Each must be passed over
  // without failing the whole read.
  fs::create_directory(tmp / "dir.jsonl");
  fs::create_symlink(tmp / "missing", tmp / "dangling.jsonl");
  ASSERT_EQ(::mkfifo((tmp / "fifo.jsonl").c_str(), 0644), 0);  // never blocks the reader

  auto actions = [](const std::vector<Event>& evs) {
    std::vector<std::string> out;
    for (auto& e : evs) out.push_back(e.action);
    return out;
  };
  auto all = ReadSince(tmp.path(), Time(), 0);
  ASSERT_TRUE(all) << all.error().Text();
  EXPECT_THAT(actions(*all), ::testing::ElementsAre("a", "b", "c", "d", "e", "e2", "f", "g", "h", "i"));
  auto three = ReadSince(tmp.path(), Time(), 3);
  ASSERT_TRUE(three);
  EXPECT_THAT(actions(*three), ::testing::ElementsAre("g", "h", "i"));
  // The limit applies after since: events from 450 on are e, e2, f, g, h, i, and the newest two
  // are h and i.
  auto tie = ReadSince(tmp.path(), Time::FromUnix(450), 2);
  ASSERT_TRUE(tie);
  EXPECT_THAT(actions(*tie), ::testing::ElementsAre("h", "i"));
  // since is inclusive, so both events at exactly 500 stay.
  auto since = ReadSince(tmp.path(), Time::FromUnix(500), 0);
  ASSERT_TRUE(since);
  EXPECT_THAT(actions(*since), ::testing::ElementsAre("e", "e2", "f", "g", "h", "i"));
  // Six events qualify and five may stay. Of the two at 500 the one read first, "e", is dropped,
  // so the limit cuts from the front of the read order.
  auto limited_tie = ReadSince(tmp.path(), Time::FromUnix(500), 5);
  ASSERT_TRUE(limited_tie);
  EXPECT_THAT(actions(*limited_tie), ::testing::ElementsAre("e2", "f", "g", "h", "i"));

  // A folder that does not exist is an empty journal, not an error; a blank name is an error.
  auto missing = ReadSince(tmp / "none", Time(), 0);
  ASSERT_TRUE(missing);
  EXPECT_TRUE(missing->empty());
  auto empty = ReadSince(" ", Time(), 0);
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error().Text(), "journal: empty directory");
}

TEST(SessionFiles, StartFromTheNameElseModificationTime) {
  ScopedTZ tz("UTC");
  // The two times differ from each other and from the stamp, so a result tells which source it
  // came from.
  const Time fallback = Time::FromUnix(1000), now = Time::FromUnix(2000);
  const Time stamp = Time::FromUnix(1714557600);  // 2024-05-01T10:00:00Z
  struct Case {
    std::string name;
    Time want;
  } cases[] = {
      {"20240501-100000.jsonl", stamp},
      {"20240501-100000_7.jsonl", stamp},
      {"20240501-100000_x.tar.jsonl", stamp},
      {"20240501-100000.x.jsonl", fallback},  // the extension is cut at the last dot only
      {"20240501-100000", stamp},
      {"_20240501-100000.jsonl", fallback},
      {"20240501-1000000.jsonl", fallback},
      {"20240230-100000.jsonl", fallback},
      {"20240501-250000.jsonl", fallback},
      {"2024050a-100000.jsonl", fallback},
      {"notes.jsonl", fallback},
  };
  for (const Case& c : cases) EXPECT_EQ(sessionStart(c.name, fallback, now), c.want) << c.name;
  // With neither a stamp nor a modification time, the file counts as started now.
  EXPECT_EQ(sessionStart("notes.jsonl", Time(), now), now);
}

TEST(SessionFiles, SinceSortedByPath) {
  ScopedTZ tz("UTC");
  TempDir tmp;
  for (auto n : {"20240502-000000.jsonl", "20240501-000000_2.jsonl", "20240501-000000.jsonl", "20230101-000000.jsonl",
                 "x.txt"}) {
    testutil::WriteFile(tmp / n, "");
  }
  // The bound is midnight, exactly the start of two of the files, and both are kept. "x.txt" was
  // written just now and is still left out, so being recent does not make a file a session.
  auto got = sessionFilesSince(tmp.path(), Time::FromUnix(1714521600));  // 2024-05-01
  std::vector<std::string> names;
  for (auto& p : got) names.push_back(p.filename().string());
  // Path order puts the plain name before "_2" because "." sorts before "_".
  EXPECT_THAT(names,
              ::testing::ElementsAre("20240501-000000.jsonl", "20240501-000000_2.jsonl", "20240502-000000.jsonl"));
  EXPECT_TRUE(sessionFilesSince(tmp / "none", Time()).empty());
}

// Ten sparse files of the given size, one a day back from now (newest first in the list).
void TenFiles(const fs::path& dir, const Time& now, int64_t size) {
  for (int i = 0; i < 10; ++i) {
    // The files are all created at the same moment, so their age lies in the names alone.
    fs::path p = dir / (StampOf(now.Add(-std::chrono::hours(24) * i)) + ".jsonl");
    int fd = ::open(p.c_str(), O_CREAT | O_WRONLY, 0644);
    ASSERT_GE(fd, 0);
    // Extending an empty file leaves a hole: it has the full size without the disk space, which
    // keeps ten files of 20 MiB cheap.
    ASSERT_EQ(::ftruncate(fd, size), 0);
    ::close(fd);
  }
}

TEST(JournalPrune, Limits) {
  const Time now = Time::Now();
  const int64_t MiB = 1 << 20;
  // A 0 or {} selects the default, so each row tests one limit while the others stay out of the
  // way: ten daily files are within 200 sessions and 720 hours. Six files of 20 MiB make 120 MiB,
  // a seventh would make 140 and exceed 128. The extra minute in the age row absorbs the fraction
  // of a second lost in the stamp and the second added to now.
  struct Case {
    std::string name;
    int sessions;
    std::chrono::nanoseconds age;
    int64_t bytes, size;
    int kept;
  } cases[] = {
      {"defaults: six of 20 MiB fit in 128 MiB", 0, {}, 0, 20 * MiB, 6},
      {"sessions", 3, {}, 0, 1, 3},
      {"age: files 0..4 days old", 0, std::chrono::hours(24 * 4) + std::chrono::minutes(1), 0, 1, 5},
      {"newest kept though too old", 0, std::chrono::nanoseconds(1), 0, 1, 1},
      {"newest kept though too large", 0, {}, 10, 11, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir tmp;
    TenFiles(tmp.path(), now, c.size);
    // One second later than the newest stamp, so that even the newest file is older than the 1 ns
    // limit and survives purely because it is the newest.
    auto st = Prune(tmp.path(), now.Add(std::chrono::seconds(1)), c.sessions, c.age, c.bytes);
    ASSERT_TRUE(st) << st.error().Text();
    std::vector<std::string> want;
    for (int i = 0; i < c.kept; ++i) want.push_back(StampOf(now.Add(-std::chrono::hours(24) * i)) + ".jsonl");
    std::sort(want.begin(), want.end());
    EXPECT_EQ(Names(tmp.path()), want);
  }
}

TEST(JournalPrune, SmallerLaterFileStillFits) {
  TempDir tmp;
  testutil::WriteFile(tmp / "20240105-000000.jsonl", std::string(10, 'a'));
  testutil::WriteFile(tmp / "20240104-000000.jsonl", std::string(100, 'b'));  // too large
  testutil::WriteFile(tmp / "20240103-000000.jsonl", std::string(10, 'c'));
  testutil::WriteFile(tmp / "20240102-000000_2.jsonl", std::string(10, 'd'));  // over the sum
  testutil::WriteFile(tmp / "notes.txt", "keep");
  fs::create_directory(tmp / "old.jsonl");
  const Time now = Time::FromUnix(1704500000);  // 2024-01-06
  // With 25 bytes allowed, the newest file takes 10; the 100 byte file does not fit and is not
  // added to the sum; the next brings it to 20; the last would make 30 and goes. The age limit of
  // a year keeps age out of the result. "old.jsonl" is a directory and stays despite its name.
  ASSERT_TRUE(Prune(tmp.path(), now, 0, std::chrono::hours(24 * 365), 25));
  EXPECT_THAT(Names(tmp.path()),
              ::testing::ElementsAre("20240103-000000.jsonl", "20240105-000000.jsonl", "notes.txt", "old.jsonl"));
}

TEST(JournalPrune, MissingFolderAndEmptyName) {
  TempDir tmp;
  EXPECT_TRUE(Prune(tmp / "none", Time::Now(), 0, {}, 0));
  auto empty = Prune("", Time::Now(), 0, {}, 0);
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error().Text(), "journal: empty directory");
}

// A live writer's session file (another process holds it open) stays, and the refusal joins
// the error; the other old files go.
TEST(JournalPrune, LiveSessionOfAnotherProcessStays) {
  TempDir tmp;
  const fs::path dir = tmp / "journal";
  // One pipe brings the file name to the parent, the other keeps the child waiting until the
  // parent closes its end.
  int to_child[2], from_child[2];
  ASSERT_EQ(::pipe(to_child), 0);
  ASSERT_EQ(::pipe(from_child), 0);
  pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    ::close(to_child[1]);
    ::close(from_child[0]);
    auto j = Journal::Open(dir, {});
    std::string name = j ? (*j)->Path().filename().string() : "";
    (void)!::write(from_child[1], name.data(), name.size());
    ::close(from_child[1]);
    // The journal stays in scope during this read, so its file stays open and locked. The read
    // returns when the parent closes the pipe, or if the parent dies.
    char c;
    (void)!::read(to_child[0], &c, 1);  // until the parent is done
    ::_exit(j ? 0 : 1);
  }
  ::close(to_child[0]);
  ::close(from_child[1]);
  std::string live;
  char buf[256];
  // Ends at end of file, which comes because the child closes its write end after the name and the
  // parent has already closed its own copy.
  for (ssize_t n; (n = ::read(from_child[0], buf, sizeof buf)) > 0;) live.append(buf, n);
  ::close(from_child[0]);
  ASSERT_FALSE(live.empty());
  // This far-off stamp makes it the newest file and gives it the one session allowed below.
  // Otherwise the live file would be the newest and would stay for that reason, without its lock
  // being tested.
  testutil::WriteFile(dir / "29990101-000000.jsonl", "newest");
  testutil::WriteFile(dir / "20000101-000000.jsonl", "old");
  auto st = Prune(dir, Time::Now(), 1, {}, 0);
  ::close(to_child[1]);
  // The child is released and reaped before the assertions on the prune, so a failure there leaves
  // no process behind.
  int status = 0;
  ::waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().Text(), "remove " + (dir / live).string() + ": Device or resource busy");
  // The refusal does not stop the pruning: the file of the year 2000 is gone as well.
  EXPECT_THAT(Names(dir), ::testing::ElementsAre(live, "29990101-000000.jsonl"));
  // Once its writer is gone the file can go.
  EXPECT_TRUE(Prune(dir, Time::Now(), 1, {}, 0));
  EXPECT_THAT(Names(dir), ::testing::ElementsAre("29990101-000000.jsonl"));
}

// ---- Child processes ----

// Opens a journal in ZANDORIC_JOURNAL_DIR, meets its siblings, appends from four threads;
// the child with index 0 kills itself part-way.
TEST(JournalChild, DISABLED_Append) {
  const fs::path dir = EnvOr("ZANDORIC_JOURNAL_DIR");
  const bool victim = EnvOr("ZANDORIC_JOURNAL_INDEX") == "0";
  ASSERT_FALSE(dir.empty());
  // The first barrier lets the processes open together, so they compete for the same names; the
  // second holds back the appends until each has its journal.
  ASSERT_TRUE(testutil::Barrier());
  auto j = Journal::Open(dir, {"v", "linux", "m", "e", EnvOr("ZANDORIC_JOURNAL_INDEX")});
  ASSERT_TRUE(j) << j.error().Text();
  ASSERT_TRUE(testutil::Barrier());
  std::atomic<int> written{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 500; ++i) {
        Event ev;
        ev.action = "append";
        ev.project = std::string(64 + 16 * t, 'p');
        ev.numbers["i"] = i;
        if ((*j)->Append(ev)) written.fetch_add(1);
        // SIGKILL cannot be caught, so nothing is closed or finished, and the other three threads
        // may be in the middle of an append. The report at the end is not reached.
        if (victim && t == 0 && i == 250) ::kill(::getpid(), SIGKILL);
      }
    });
  }
  for (auto& t : threads) t.join();
  testutil::Report("written " + std::to_string(written.load()));
}

TEST(JournalProcesses, EightWritersOneKilled) {
  TempDir tmp;
  std::vector<testutil::ChildSpec> specs;
  for (int i = 0; i < 8; ++i) {
    specs.push_back({testutil::ChildTest("JournalChild.DISABLED_Append"),
                     {"ZANDORIC_JOURNAL_DIR=" + tmp.path().string(), "ZANDORIC_JOURNAL_INDEX=" + std::to_string(i)}});
  }
  auto got = testutil::RunTogether(specs);
  int64_t survivors = 0;
  for (int i = 0; i < 8; ++i) {
    SCOPED_TRACE(got[i].out);
    if (i == 0) {
      EXPECT_EQ(got[i].exit_code, 128 + SIGKILL);
      continue;
    }
    ASSERT_EQ(got[i].exit_code, 0);
    ASSERT_EQ(got[i].reports.size(), 1u);
    EXPECT_EQ(got[i].reports[0], "written 2000");
    survivors += 2000;
  }
  // Opening in the same second must still give every process a file of its own.
  EXPECT_EQ(Names(tmp.path()).size(), 8u);
  auto evs = ReadSince(tmp.path(), Time(), 0);
  ASSERT_TRUE(evs) << evs.error().Text();
  std::map<std::string, int64_t> per_process;  // events after each header, by file
  int64_t headers = 0, total_lines = 0;
  for (const auto& name : Names(tmp.path())) {
    const std::string text = testutil::ReadFile(tmp / name);
    auto lines = Lines(tmp / name);
    ASSERT_FALSE(lines.empty()) << name;
    auto head = DecodeEvent(lines[0]);
    ASSERT_TRUE(head) << name;
    // The kernel can stop a write between two pages once SIGKILL is pending, so the killed
    // writer's file may end inside a line. The reader leaves a line without its line feed
    // out; every other file ends on one.
    if (!text.empty() && text.back() != '\n') {
      EXPECT_EQ(head->process, "0") << name;
      lines.pop_back();
    }
    total_lines += static_cast<int64_t>(lines.size());
    for (const auto& l : lines) EXPECT_TRUE(DecodeEvent(l)) << name << ": " << l.substr(0, 80);
  }
  for (const auto& e : *evs) headers += e.kind == "session";
  EXPECT_EQ(headers, 8);
  // The reader returned each complete line of all eight files, the headers included, and dropped
  // nothing but a torn tail.
  EXPECT_EQ(static_cast<int64_t>(evs->size()), total_lines);
  // The victim's first thread alone made 251 appends before the kill. With 14000 events from the
  // seven others and 8 headers that gives at least 14259, so what was appended before the kill is
  // still there.
  EXPECT_GT(static_cast<int64_t>(evs->size()), survivors + 8 + 250);
  EXPECT_TRUE(std::is_sorted(evs->begin(), evs->end(), [](const Event& a, const Event& b) { return a.time < b.time; }));
}

// Under a file size limit the write fails part-way; once the limit is raised the next event
// starts on a line of its own.
TEST(JournalChild, DISABLED_SizeLimit) {
  const fs::path dir = EnvOr("ZANDORIC_JOURNAL_DIR");
  ASSERT_FALSE(dir.empty());
  ::signal(SIGXFSZ, SIG_IGN);
  // Going over the size limit raises SIGXFSZ, which by default ends the process; with it ignored,
  // the write fails with an error instead. Signal handling and limits belong to the whole process,
  // which is why this runs in a child.
  auto j = Journal::Open(dir, {});
  ASSERT_TRUE(j) << j.error().Text();
  struct stat st {};
  ASSERT_EQ(::stat((*j)->Path().c_str(), &st), 0);
  struct rlimit old {};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
  struct rlimit lim = old;
  // Leaves room for 20 more bytes after the header, so the 500 character event is cut part-way.
  // Only the soft limit is lowered, which lets the process raise it again below.
  lim.rlim_cur = static_cast<rlim_t>(st.st_size) + 20;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &lim), 0);
  Event big;
  big.action = "big";
  big.project = std::string(500, 'x');
  auto failed = (*j)->Append(big);
  testutil::Report(failed ? "ok" : failed.error().Text());
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &old), 0);
  Event next;
  next.action = "after";
  auto ok = (*j)->Append(next);
  testutil::Report(ok ? "ok" : ok.error().Text());
}

TEST(JournalProcesses, TornWriteUnderFileSizeLimit) {
  TempDir tmp;
  auto got = testutil::RunTogether(
      {{testutil::ChildTest("JournalChild.DISABLED_SizeLimit"), {"ZANDORIC_JOURNAL_DIR=" + tmp.path().string()}}});
  ASSERT_EQ(got[0].exit_code, 0) << got[0].out;
  ASSERT_EQ(got[0].reports.size(), 2u) << got[0].out;
  EXPECT_THAT(got[0].reports[0], StartsWith("journal: write: write " + tmp.path().string()));
  EXPECT_THAT(got[0].reports[0], HasSubstr("File too large"));
  EXPECT_EQ(got[0].reports[1], "ok");
  auto evs = ReadSince(tmp.path(), Time(), 0);
  ASSERT_TRUE(evs);
  // The torn piece is skipped as a damaged line and does not take the event after it along.
  ASSERT_EQ(evs->size(), 2u);
  EXPECT_EQ((*evs)[0].kind, "session");
  EXPECT_EQ((*evs)[1].action, "after");
  auto lines = Lines(tmp / Names(tmp.path())[0]);
  ASSERT_EQ(lines.size(), 3u);  // the header, the torn start of "big", "after"
  // Exactly the 20 bytes the limit allowed. That "after" is not glued to them shows that the
  // append following a torn write ends the broken line first.
  EXPECT_EQ(lines[1].size(), 20u);
}

}  // namespace
}  // namespace zandoric::journal
