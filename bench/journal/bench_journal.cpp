/*
 * Makes synthetic journal files and measures how fast a journal is appended to, read back and
 * parsed as plain JSON. RunJournalBench picks the step by its command name. The corpus step fills
 * a folder that the read and parse steps can then be pointed at, while the append step works in a
 * folder of its own. Corpus and append draw their events from the same generator with fixed seeds.
 * Each step prints one result line and returns 0, 1 for a failure at run time, or 2 for bad
 * arguments.
 */
#include "bench_journal.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <barrier>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <random>
#include <thread>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "journal/journal.h"

namespace zandoric::bench {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

double Since(Clock::time_point t0) { return std::chrono::duration<double>(Clock::now() - t0).count(); }

// User and system time of the whole process so far.
double CPUSeconds() {
  struct rusage ru {};
  ::getrusage(RUSAGE_SELF, &ru);
  // Adds whole seconds and microseconds apart. The figure covers all threads since the process
  // began, so a phase is measured as the difference of two calls.
  return static_cast<double>(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) +
         static_cast<double>(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
}

// The highest value so far, in KiB on Linux. It does not fall when memory is freed, so it has to
// be read after the work it should cover.
long MaxRSSKB() {
  struct rusage ru {};
  ::getrusage(RUSAGE_SELF, &ru);
  return ru.ru_maxrss;
}

// A plausible event: an archive, copy or hub action with a few runs and paths.
journal::Event SampleEvent(std::mt19937_64& rng, Time t) {
  // Each value comes from the caller's generator in turn, so one more or one fewer draw here
  // changes all events that follow.
  static const char* kActions[] = {"archive", "copies_send", "hub_pull", "hub_stage", "restore", "sync_all"};
  journal::Event ev;
  ev.time = t;
  ev.kind = "action";
  ev.action = kActions[rng() % 6];
  ev.machine = "PC-" + std::to_string(rng() % 40);
  const int p = static_cast<int>(rng() % 500);
  ev.project = fmt::format("Линия {} — пресс", p);
  ev.project_id = fmt::format("0190a5c3-7e2b-7c1d-9f3e-{:012x}", p);
  // The count n is drawn once, before the loop, and lies between 1 and 4. Runs and destinations
  // grow together, so both lists have the same length.
  for (int i = 0, n = static_cast<int>(rng() % 4) + 1; i < n; ++i) {
    // The bound of 2^48 fits the last group exactly, as 12 hex digits hold 48 bits.
    ev.runs.push_back(fmt::format("0190a5c3-{:04x}-7c1d-9f3e-{:012x}", rng() % 65536, rng() % (1ull << 48)));
    ev.destinations.push_back(
        fmt::format("/srv/archive/{}/PROJ_Line{}_v{}/backup_{}.zip", ev.machine, p, rng() % 30, rng() % 100000));
  }
  // About one event in ten is an error, and only those carry an error text.
  ev.result = rng() % 10 == 0 ? "error" : "ok";
  ev.duration_ms = static_cast<int64_t>(rng() % 600000);
  ev.numbers = {{"files", static_cast<int64_t>(rng() % 20000)},
                {"bytes", static_cast<int64_t>(rng() % (1ull << 36))},
                {"folders", static_cast<int64_t>(rng() % 5)}};
  if (ev.result == "error") ev.error = "archive: обход: open /srv/work/x: permission denied";
  return ev;
}

int Corpus(const std::vector<std::string>& args) {
  int64_t sizeMB = 128;
  std::vector<std::string> pos;
  for (size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "--size-mb" && i + 1 < args.size()) {
      sizeMB = std::atoll(args[++i].c_str());
    } else {
      pos.push_back(args[i]);
    }
  }
  // A size that is not a number reads as 0 and is refused here with the zero and negative ones.
  if (pos.size() != 1 || sizeMB <= 0) return 2;
  const fs::path dir = pos[0];
  fs::create_directories(dir);
  std::mt19937_64 rng(42);
  constexpr int kFiles = 200;
  // The size is split evenly: 128 MiB over 200 files gives 671,088 bytes for each.
  const int64_t perFile = (sizeMB << 20) / kFiles;
  Time t = Time::FromUnix(1700000000);
  int64_t total = 0, events = 0;
  for (int f = 0; f < kFiles; ++f) {
    // The file is named after the local time at which its session starts. The clock runs on
    // through the events and gains another hour after each file, which keeps the starts apart.
    Time::Civil c = t.Local();
    const fs::path p = dir / fmt::format("{:04d}{:02d}{:02d}-{:02d}{:02d}{:02d}.jsonl", c.year, c.month, c.day, c.hour,
                                         c.minute, c.second);
    std::string out;
    journal::Event head;
    head.time = t;
    head.kind = "session";
    head.version = "1.0.76";
    head.os = "linux amd64";
    head.process = "worker";
    journal::AppendEncodedEvent(out, head);
    // The size is tested before an event is added, so a file ends with a whole line and may pass
    // perFile by part of its last event.
    while (static_cast<int64_t>(out.size()) < perFile) {
      t = t.Add(std::chrono::milliseconds(rng() % 5000));
      journal::AppendEncodedEvent(out, SampleEvent(rng, t));
      ++events;
    }
    std::ofstream(p, std::ios::binary) << out;
    total += static_cast<int64_t>(out.size());
    t = t.Add(std::chrono::hours(1));
  }
  std::printf("journal-corpus files=%d bytes=%lld events=%lld\n", kFiles, static_cast<long long>(total),
              static_cast<long long>(events));
  return 0;
}

int Append(const std::vector<std::string>& args) {
  int threads = 16;
  int64_t events = 200000;
  fs::path dir;
  for (size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "--threads" && i + 1 < args.size()) {
      threads = std::atoi(args[++i].c_str());
    } else if (args[i] == "--events" && i + 1 < args.size()) {
      events = std::atoll(args[++i].c_str());
    } else {
      dir = args[i];
    }
  }
  // The thread count is also the step of the loop that deals out the events, so it must be
  // positive for that loop to end.
  if (dir.empty() || threads <= 0) return 2;
  fs::create_directories(dir / "journal");
  auto j = journal::Journal::Open(dir / "journal", {"1.0.76", "linux amd64", "bench", "env", "bench"});
  if (!j) {
    std::fprintf(stderr, "%s\n", j.error().Text().c_str());
    return 1;
  }
  // O_TRUNC drops the reference lines of an earlier run in the same folder.
  int fd = ::open((dir / "reference.jsonl").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND | O_CLOEXEC, 0644);
  if (fd < 0) return 1;

  // Every thread builds its own events (as a caller does) and, for the reference, the same
  // lines already encoded with the time Append would give them; then all threads run the
  // journal phase together, and after it the reference phase: one write per line under one
  // mutex.
  std::barrier sync(threads + 1);
  std::atomic<int64_t> failed{0};
  std::mutex mu;
  std::vector<std::thread> ts;
  for (int t = 0; t < threads; ++t) {
    ts.emplace_back([&, t] {
      std::mt19937_64 rng(7 + static_cast<uint64_t>(t));
      std::vector<journal::Event> evs;
      std::vector<std::string> lines;
      const Time now = Time::Now();
      // Deals the events out by stride: with 4 threads and 10 events, thread 1 takes 1, 5 and 9.
      // Together the threads cover each index once.
      for (int64_t i = t; i < events; i += threads) {
        journal::Event ev = SampleEvent(rng, Time());
        journal::Event timed = ev;
        timed.time = now;
        std::string l;
        journal::AppendEncodedEvent(l, timed);
        lines.push_back(std::move(l));
        evs.push_back(std::move(ev));
      }
      sync.arrive_and_wait();
      for (const auto& ev : evs) {
        // As recordJournal hands them over: time and kind still to fill.
        if (!(*j)->Append(ev)) failed.fetch_add(1);
      }
      // The first wait ends the journal phase. The second holds the threads back until the main
      // thread has read its clocks and opens the reference phase.
      sync.arrive_and_wait();
      sync.arrive_and_wait();
      for (const auto& l : lines) {
        std::lock_guard lock(mu);
        if (::write(fd, l.data(), l.size()) != static_cast<ssize_t>(l.size())) failed.fetch_add(1);
      }
      sync.arrive_and_wait();
    });
  }
  // The main thread is the extra party of the barrier. Its four waits pair with the four in each
  // worker: events ready, journal done, reference begins, reference done. A wait added on one side
  // only would leave the other side blocked.
  sync.arrive_and_wait();
  auto t0 = Clock::now();
  double c0 = CPUSeconds();
  sync.arrive_and_wait();
  const double secs = Since(t0);
  const double cpu = CPUSeconds() - c0;
  sync.arrive_and_wait();
  t0 = Clock::now();
  c0 = CPUSeconds();
  sync.arrive_and_wait();
  const double ref = Since(t0);
  const double ref_cpu = CPUSeconds() - c0;
  // The threads are joined before fd is closed, because they write to it.
  for (auto& t : ts) t.join();
  ::close(fd);
  // Closed after both phases, outside the timings, yet an error here still counts as a failure of
  // the run.
  if (!(*j)->Close()) failed.fetch_add(1);
  std::printf(
      "journal-append threads=%d events=%lld seconds=%.3f ref_seconds=%.3f ratio=%.2f cpu_seconds=%.3f "
      "ref_cpu_seconds=%.3f failed=%lld\n",
      threads, static_cast<long long>(events), secs, ref, ref > 0 ? secs / ref : 0.0, cpu, ref_cpu,
      static_cast<long long>(failed.load()));
  return failed.load() == 0 ? 0 : 1;
}

int Read(const std::vector<std::string>& args) {
  int limit = 3000;
  fs::path dir;
  for (size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "--limit" && i + 1 < args.size()) {
      limit = std::atoi(args[++i].c_str());
    } else {
      dir = args[i];
    }
  }
  if (dir.empty()) return 2;
  auto t0 = Clock::now();
  // The default Time is the lower bound, so it is the limit that sets how much is asked for.
  auto evs = journal::ReadSince(dir, Time(), limit);
  const double secs = Since(t0);
  if (!evs) {
    std::fprintf(stderr, "%s\n", evs.error().Text().c_str());
    return 1;
  }
  std::printf("journal-read limit=%d seconds=%.3f events=%zu maxrss_kb=%ld\n", limit, secs, evs->size(), MaxRSSKB());
  return 0;
}

int Parse(const std::vector<std::string>& args) {
  if (args.size() != 1) return 2;
  auto t0 = Clock::now();
  int64_t lines = 0;
  // The order in which a directory is listed is not defined. That does not matter here, as only
  // the total is reported.
  std::vector<fs::path> files;
  for (auto& e : fs::directory_iterator(args[0])) {
    if (e.path().extension() == ".jsonl") files.push_back(e.path());
  }
  for (auto& p : files) {
    std::ifstream in(p, std::ios::binary);
    for (std::string line; std::getline(in, line);) {
      // With false as the last argument the parser does not throw on a bad line but returns a
      // discarded value, so such a line is read and timed but not counted.
      auto j = nlohmann::json::parse(line, nullptr, false);
      lines += !j.is_discarded();
    }
  }
  std::printf("journal-parse seconds=%.3f lines=%lld maxrss_kb=%ld\n", Since(t0), static_cast<long long>(lines),
              MaxRSSKB());
  return 0;
}

}  // namespace

// An unknown command gives 2, the same value as bad arguments, so a caller cannot tell the two
// apart by the status alone.
int RunJournalBench(std::string_view cmd, const std::vector<std::string>& args) {
  if (cmd == "journal-corpus") return Corpus(args);
  if (cmd == "journal-append") return Append(args);
  if (cmd == "journal-read") return Read(args);
  if (cmd == "journal-parse") return Parse(args);
  return 2;
}

}  // namespace zandoric::bench
