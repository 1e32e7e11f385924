// A build killed at each commit step, and two builds racing for one temporary name: a set
// becomes visible whole or is completed or removed by the next sweep, never with another
// process's bytes, and no file that no document vouches for is ever deleted.

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <fmt/ranges.h>

#include "base/context.h"
#include "base/json.h"
#include "fsops/build.h"
#include "fsops/internal/archive_common.h"
#include "fsops/internal/names.h"
#include "fsops/internal/sweep.h"
#include "fsops/manifest.h"
#include "fsops/testutil/archive_fixtures.h"
#include "platform/file_io.h"
#include "platform/locked_file.h"
#include "testing/testutil.h"

namespace zandoric::fsops {
namespace {

namespace fs = std::filesystem;
using testlib::ExpectReadersAccept;
using testlib::Files;
using testlib::SetMtime;
using testutil::ReadFile;
using testutil::RunProcess;
using testutil::TempDir;
using testutil::WriteFile;

constexpr int64_t kPartSize = 50000;  // one 40 000-byte incompressible file per part

void MakeSource(const fs::path& src) {
  for (int i = 1; i <= 3; ++i) WriteFile(src / fmt::format("f{}.bin", i), testlib::Noise(40000, i));
}

Options OptionsFor(int64_t partSize, const std::string& note) {
  Options o;
  o.run_id = "run";
  o.machine = "host";
  o.part_size = partSize;
  o.note = note;
  return o;
}

// The files of dir but the temporaries of archives being written (the next part may be
// under way while one is committed).
std::vector<std::string> FinalFiles(const fs::path& dir) {
  std::vector<std::string> out;
  for (auto& f : Files(dir)) {
    if (!f.ends_with(".zip.part")) out.push_back(f);
  }
  return out;
}

std::string Sha256Of(const fs::path& p) { return RunProcess({"sha256sum", p.string()}).stdout.substr(0, 64); }

// The set under stem in dir is complete: its document is in place, and every file it lists
// is there with its size and digest and passes the independent readers.
void ExpectWholeSet(const fs::path& dir, const std::string& stem, bool parts, bool note, bool readers = false) {
  std::vector<std::string> want;
  if (parts) {
    auto set = ParsePartSet(ReadFile(dir / (stem + ".parts.json")));
    ASSERT_TRUE(set) << set.error().Text();
    EXPECT_FALSE(set->created_at.empty());
    ASSERT_EQ(set->parts.size(), 3u);
    for (const auto& p : set->parts) {
      EXPECT_EQ(Sha256Of(dir / p.name), p.sha256) << p.name;
      EXPECT_EQ(p.files.size(), 1u);
      if (readers) ExpectReadersAccept(dir / p.name);
      want.push_back(p.name);
    }
    want.push_back(stem + ".parts.json");
    EXPECT_EQ(set->note_file, note ? stem + ".txt" : "");
  } else {
    auto m = ParseManifest(ReadFile(dir / (stem + ".manifest.json")));
    ASSERT_TRUE(m) << m.error().Text();
    EXPECT_EQ(Sha256Of(dir / m->archive), m->sha256);
    EXPECT_EQ(m->size_bytes, static_cast<int64_t>(fs::file_size(dir / m->archive)));
    if (readers) ExpectReadersAccept(dir / m->archive);
    want.push_back(stem + ".manifest.json");
    want.push_back(m->archive);
    EXPECT_EQ(m->note_file, note ? stem + ".txt" : "");
  }
  if (note) want.push_back(stem + ".txt");
  std::sort(want.begin(), want.end());
  std::vector<std::string> have;
  for (const auto& f : Files(dir)) {
    // A file of the stem that a test planted as someone else's is not the set's.
    if (f.starts_with(stem) && f.find("of09") == std::string::npos) have.push_back(f);
  }
  EXPECT_EQ(have, want);
}

// Child half of the kill test: a build that SIGKILLs itself at the named commit step.
TEST(BuildKillChild, DISABLED_Run) {
  const char* at = std::getenv("ZANDORIC_KILL_AT");
  if (at == nullptr) GTEST_SKIP() << "only run as a child process";
  std::string want = at;
  SetBuildStepHookForTest([want](std::string_view step) {
    if (step == want) ::raise(SIGKILL);
  });
  auto r = Build(Context::Background(), std::getenv("ZANDORIC_KILL_SRC"), std::getenv("ZANDORIC_KILL_DEST"),
                 OptionsFor(std::atoll(std::getenv("ZANDORIC_KILL_PARTS")), std::getenv("ZANDORIC_KILL_NOTE")));
  SetBuildStepHookForTest(nullptr);
  std::printf("RESULT %s\n", r ? "ok" : r.error().Text().c_str());
}

TEST(BuildKillTest, NextSweepCompletesOrRemovesTheSet) {
  enum Outcome { kCompleted, kRemoved };
  struct Case {
    const char* kill_at;
    bool parts;
    bool note;
    Outcome outcome;
  };
  const Case cases[] = {
      // Nothing is final yet.
      {"document-pending", false, true, kRemoved},
      // The archive is final: with nothing else to come the set is completed; the note it
      // announced is gone with the process, so the set cannot be, and goes.
      {"archive-committed", false, false, kCompleted},
      {"archive-committed", false, true, kRemoved},
      {"note-written", false, true, kCompleted},
      {"part-pending:1", true, false, kRemoved},
      {"part-committed:1", true, false, kRemoved},
      {"part-pending:3", true, true, kRemoved},
      {"part-committed:3", true, false, kRemoved},
      {"document-pending", true, false, kCompleted},
      {"document-pending", true, true, kRemoved},
      {"note-written", true, true, kCompleted},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(fmt::format("{} parts={} note={}", c.kill_at, c.parts, c.note));
    TempDir tmp;
    auto src = tmp / "S";
    MakeSource(src);
    auto out = tmp / "out";
    fs::create_directories(out);
    // Files of the final-name forms that nothing vouches for: never touched.
    WriteFile(out / "other.zip", "not ours");
    WriteFile(out / "other.manifest.json", "{}");
    WriteFile(out / "x_part01of09.zip", "not ours either");
    const int64_t partSize = c.parts ? kPartSize : 0;
    auto child =
        RunProcess(testutil::ChildTest("BuildKillChild.DISABLED_Run"), std::nullopt,
                   {"ZANDORIC_KILL_AT=" + std::string(c.kill_at), "ZANDORIC_KILL_SRC=" + src.string(),
                    "ZANDORIC_KILL_DEST=" + (out / "x.zip").string(), fmt::format("ZANDORIC_KILL_PARTS={}", partSize),
                    std::string("ZANDORIC_KILL_NOTE=") + (c.note ? "note" : "")});
    ASSERT_EQ(child.exit_code, 128 + SIGKILL) << child.stdout << child.stderr;

    // The next build's sweep runs at once: what can be completed is; the rest is left for
    // the stale age, so a build that might still be running is never undone.
    auto before = Files(out);
    ASSERT_TRUE(SweepStaleTemps(Context::Background(), out, std::chrono::seconds(30)));
    if (c.outcome == kCompleted) {
      ExpectWholeSet(out, "x", c.parts, c.note);
    } else {
      for (const auto& f : before) {
        if (!f.ends_with(".part")) {
          EXPECT_TRUE(fs::exists(out / f)) << f;
        }
      }
    }
    // Once stale, an incomplete set goes: exactly the files its document lists.
    ASSERT_TRUE(SweepStaleTemps(Context::Background(), out, std::chrono::seconds(0)));
    std::vector<std::string> foreign = {"other.manifest.json", "other.zip", "x_part01of09.zip"};
    auto left = Files(out);
    if (c.outcome == kCompleted) {
      ExpectWholeSet(out, "x", c.parts, c.note, /*readers=*/true);
      auto again = Build(Context::Background(), src, out / "x.zip", OptionsFor(partSize, ""));
      ASSERT_FALSE(again);
      EXPECT_TRUE(IsError(again.error(), kErrSetExists)) << again.error().Text();
    } else {
      EXPECT_EQ(left, foreign);
      auto again = Build(Context::Background(), src, out / "x.zip", OptionsFor(partSize, c.note ? "note" : ""));
      ASSERT_TRUE(again) << again.error().Text();
      ExpectWholeSet(out, "x", c.parts, c.note);
    }
    for (const auto& f : foreign) EXPECT_TRUE(fs::exists(out / f)) << f;
  }
}

testutil::ProcessResult KillBuildAt(const std::string& step, const fs::path& src, const fs::path& dest,
                                    int64_t partSize) {
  return RunProcess(
      testutil::ChildTest("BuildKillChild.DISABLED_Run"), std::nullopt,
      {"ZANDORIC_KILL_AT=" + step, "ZANDORIC_KILL_SRC=" + src.string(), "ZANDORIC_KILL_DEST=" + dest.string(),
       fmt::format("ZANDORIC_KILL_PARTS={}", partSize), "ZANDORIC_KILL_NOTE="});
}

// The files of the four-part set under stem, sorted.
std::vector<std::string> FourPartSet(const std::string& stem) {
  std::vector<std::string> v{stem + ".parts.json"};
  for (int i = 1; i <= 4; ++i) v.push_back(fmt::format("{}_part{:02d}of04.zip", stem, i));
  return v;
}

std::vector<std::string> Sorted(std::vector<std::string> v) {
  std::sort(v.begin(), v.end());
  return v;
}

// A four-part build killed just before and just after each of its renames, then the next
// build in that folder at once: under a new name, as every archive run has, or under the same
// name, as a retry. On a local disk the dead build's lock is free, so the next build settles
// what it left there and then: its set is completed when every part is final and its list
// complete, else removed, and no temporary of it stays.
TEST(BuildKillTest, FourPartSetKilledAtEachRenameLeavesNothingAfterTheNextBuild) {
  struct Case {
    std::string kill_at;
    bool completed;
  };
  std::vector<Case> cases;
  for (int i = 1; i <= 4; ++i) {
    cases.push_back({fmt::format("part-pending:{}", i), false});
    cases.push_back({fmt::format("part-committed:{}", i), false});
  }
  // Every part final and the list complete, only its own rename missing.
  cases.push_back({"document-pending", true});
  for (const Case& c : cases) {
    for (bool sameName : {false, true}) {
      SCOPED_TRACE(fmt::format("{} {}", c.kill_at, sameName ? "same name" : "new name"));
      TempDir tmp;
      auto src = tmp / "S";
      for (int i = 1; i <= 4; ++i) WriteFile(src / fmt::format("f{}.bin", i), testlib::Noise(40000, i));
      auto out = tmp / "out";
      fs::create_directories(out);
      WriteFile(out / "other.zip", "not ours");
      auto child = KillBuildAt(c.kill_at, src, out / "x.zip", kPartSize);
      ASSERT_EQ(child.exit_code, 128 + SIGKILL) << child.stdout << child.stderr;

      const std::string stem = sameName ? "x" : "y";
      auto next = Build(Context::Background(), src, out / (stem + ".zip"), OptionsFor(kPartSize, ""));
      std::vector<std::string> want{"other.zip"};
      if (c.completed) {
        for (auto& f : FourPartSet("x")) want.push_back(f);
      }
      if (sameName && c.completed) {
        ASSERT_FALSE(next);
        EXPECT_TRUE(IsError(next.error(), kErrSetExists)) << next.error().Text();
      } else {
        ASSERT_TRUE(next) << next.error().Text();
        for (auto& f : FourPartSet(stem)) want.push_back(f);
      }
      EXPECT_EQ(Files(out), Sorted(want));
      if (c.completed) {
        auto set = ParsePartSet(ReadFile(out / "x.parts.json"));
        ASSERT_TRUE(set) << set.error().Text();
        for (const auto& p : set->parts) EXPECT_EQ(Sha256Of(out / p.name), p.sha256) << p.name;
      }
    }
  }
}

// The renames a ten-part build makes: each rewrite of its pending part list (a fresh document
// put in place of the last), each part's commit, and the list's own.
constexpr int kTenParts = 10;
std::vector<std::string> TenPartRenames() {
  std::vector<std::string> steps;
  for (int i = 1; i <= kTenParts; ++i) {
    steps.push_back(fmt::format("part-listing:{}", i));
    steps.push_back(fmt::format("part-pending:{}", i));
    steps.push_back(fmt::format("part-committed:{}", i));
  }
  steps.push_back("document-listing");
  steps.push_back("document-pending");
  return steps;
}

// A ten-part build killed at one of its renames, one test per rename, so that they run side by
// side. Whatever the kill left, the next build settles it as a whole: a retry under the same
// name and a build under a new name both succeed (or find the dead build's set completed,
// which keeps its name), no part of the dead build stays without its list, and every part
// made passes the independent zip readers.
class BuildKillTenPart : public ::testing::TestWithParam<std::string> {};

TEST_P(BuildKillTenPart, KilledThereIsSettledForTheRetry) {
  constexpr int kParts = kTenParts;
  const std::string& step = GetParam();
  TempDir tmp;
  auto src = tmp / "S";
  for (int i = 1; i <= kParts; ++i) WriteFile(src / fmt::format("f{:02d}.bin", i), testlib::Noise(40000, i));
  auto setFiles = [&](const std::string& stem) {
    std::vector<std::string> v{stem + ".parts.json"};
    for (int i = 1; i <= kParts; ++i) v.push_back(partName(stem, i, kParts));
    return v;
  };
  SCOPED_TRACE(step);
  auto out = tmp / "out";
  fs::create_directories(out);
  WriteFile(out / "other.zip", "not ours");
  WriteFile(out / "P_part01of09.zip", "not ours either");
  auto child = KillBuildAt(step, src, out / "P.zip", kPartSize);
  ASSERT_EQ(child.exit_code, 128 + SIGKILL) << child.stdout << child.stderr;

  const bool completed = step == "document-pending";
  auto same = Build(Context::Background(), src, out / "P.zip", OptionsFor(kPartSize, ""));
  if (completed) {
    ASSERT_FALSE(same);
    EXPECT_TRUE(IsError(same.error(), kErrSetExists)) << same.error().Text();
  } else {
    ASSERT_TRUE(same) << same.error().Text();
  }
  auto fresh = Build(Context::Background(), src, out / "Q.zip", OptionsFor(kPartSize, ""));
  ASSERT_TRUE(fresh) << fresh.error().Text();
  std::vector<std::string> want{"P_part01of09.zip", "other.zip"};
  for (const auto& f : setFiles("P")) want.push_back(f);
  for (const auto& f : setFiles("Q")) want.push_back(f);
  EXPECT_EQ(Files(out), Sorted(want));
  for (const std::string stem : {"P", "Q"}) {
    auto set = ParsePartSet(ReadFile(out / (stem + ".parts.json")));
    ASSERT_TRUE(set) << set.error().Text();
    ASSERT_EQ(set->parts.size(), static_cast<size_t>(kParts));
    std::vector<std::string> cmd{"sha256sum"}, listed;
    for (const auto& p : set->parts) {
      cmd.push_back((out / p.name).string());
      listed.push_back(p.sha256 + "  " + (out / p.name).string() + "\n");
    }
    EXPECT_EQ(RunProcess(cmd).stdout, fmt::format("{}", fmt::join(listed, "")));
  }
  // The retried set, part by part, in the independent readers.
  for (int i = 1; i <= kParts; ++i) {
    if (i == 1 || completed) ExpectReadersAccept(out / partName("P", i, kParts));
  }
}

INSTANTIATE_TEST_SUITE_P(Renames, BuildKillTenPart, ::testing::ValuesIn(TenPartRenames()));

// The creation time of the file at p (statx), in nanoseconds.
int64_t BornAt(const fs::path& p) {
  auto fd = platform::OpenRead(p);
  EXPECT_TRUE(fd) << fd.error().Text();
  auto born = platform::BirthTimeFd(fd->get(), p);
  EXPECT_TRUE(born && *born) << p;
  return born && *born ? **born : 0;
}

// Returns once a file made now gets a later creation time than the file at p (file times
// move in clock ticks).
void PastCreationOf(const fs::path& p) {
  const fs::path probe = p.parent_path() / ".tick-probe";
  for (int i = 0; i < 100000; ++i) {
    WriteFile(probe, "");
    const bool later = BornAt(probe) > BornAt(p);
    fs::remove(probe);
    if (later) return;
    std::this_thread::yield();
  }
  FAIL() << "the clock did not move";
}

// A dead build of an earlier version, which rewrote its pending part list in place, can leave
// the list empty or cut short: it vouches for nothing, yet the parts it named are that dead
// build's alone (made after the list, of one count, numbered from 1). They go with it, so the
// next build under the same name succeeds; a part-named file that was there before the build
// stays.
TEST(BuildKillTest, APartListLeftEmptyOrCutShortStillSettlesItsParts) {
  for (bool empty : {true, false}) {
    SCOPED_TRACE(empty ? "empty" : "cut short");
    TempDir tmp;
    auto src = tmp / "S";
    MakeSource(src);
    auto out = tmp / "out";
    fs::create_directories(out);
    WriteFile(out / "x_part01of09.zip", "not ours");
    PastCreationOf(out / "x_part01of09.zip");
    auto child = KillBuildAt("part-committed:2", src, out / "x.zip", kPartSize);
    ASSERT_EQ(child.exit_code, 128 + SIGKILL) << child.stdout << child.stderr;
    // What such a writer leaves: the list made first, the parts after it, then the list
    // emptied or cut short by the rewrite it died in.
    const fs::path list = out / "x.parts.json.part";
    const std::string text = ReadFile(list);
    fs::remove(list);
    WriteFile(list, text);
    for (const std::string part : {"x_part01of03.zip", "x_part02of03.zip"}) {
      fs::copy_file(out / part, out / ".copy");
      fs::rename(out / ".copy", out / part);
    }
    fs::resize_file(list, empty ? 0 : text.size() / 2);
    ASSERT_FALSE(ParsePartSet(ReadFile(list)));

    auto again = Build(Context::Background(), src, out / "x.zip", OptionsFor(kPartSize, ""));
    ASSERT_TRUE(again) << again.error().Text();
    EXPECT_EQ(Files(out), (std::vector<std::string>{"x.parts.json", "x_part01of03.zip", "x_part01of09.zip",
                                                    "x_part02of03.zip", "x_part03of03.zip"}));
    EXPECT_EQ(ReadFile(out / "x_part01of09.zip"), "not ours");
    ExpectWholeSet(out, "x", true, false, /*readers=*/true);
  }
}

// On a volume whose locks cannot be trusted (a network share another machine may write) an
// unlocked temporary may still be a live build's: a dead build's files wait out the stale
// age, and a retry of the same set in that time says so rather than reporting a name clash.
TEST(BuildKillTest, WhereLocksCannotBeTrustedADeadBuildWaitsItsGrace) {
  TempDir tmp;
  auto src = tmp / "S";
  for (int i = 1; i <= 4; ++i) WriteFile(src / fmt::format("f{}.bin", i), testlib::Noise(40000, i));
  auto out = tmp / "out";
  fs::create_directories(out);
  auto child = KillBuildAt("part-committed:2", src, out / "x.zip", kPartSize);
  ASSERT_EQ(child.exit_code, 128 + SIGKILL) << child.stdout << child.stderr;
  SetLocksTrustedForTest([](const fs::path&) { return false; });
  const auto left = Files(out);
  auto again = Build(Context::Background(), src, out / "x.zip", OptionsFor(kPartSize, ""));
  ASSERT_FALSE(again);
  EXPECT_TRUE(IsError(again.error(), kErrSetExists)) << again.error().Text();
  EXPECT_NE(again.error().Text().find("archive: части прерванной сборки ждут разбора: " +
                                      (out / "x.parts.json.part").string() + " (повторите через "),
            std::string::npos)
      << again.error().Text();
  EXPECT_EQ(Files(out), left);

  // Once the age has passed, the retry settles them and builds.
  const int64_t now = time(nullptr);
  for (const auto& f : Files(out)) SetMtime(out / f, now - 31);
  again = Build(Context::Background(), src, out / "x.zip", OptionsFor(kPartSize, ""));
  SetLocksTrustedForTest(nullptr);
  ASSERT_TRUE(again) << again.error().Text();
  EXPECT_EQ(Files(out), Sorted(FourPartSet("x")));
}

// A part that no longer holds the digest its dead build listed is not that build's to
// remove, and neither is a note, which has no digest.
TEST(BuildKillTest, SweepKeepsFilesThatDoNotMatchTheirDocument) {
  TempDir tmp;
  auto src = tmp / "S";
  MakeSource(src);
  auto out = tmp / "out";
  fs::create_directories(out);
  auto child = RunProcess(testutil::ChildTest("BuildKillChild.DISABLED_Run"), std::nullopt,
                          {"ZANDORIC_KILL_AT=part-committed:2", "ZANDORIC_KILL_SRC=" + src.string(),
                           "ZANDORIC_KILL_DEST=" + (out / "x.zip").string(),
                           fmt::format("ZANDORIC_KILL_PARTS={}", kPartSize), "ZANDORIC_KILL_NOTE=n"});
  ASSERT_EQ(child.exit_code, 128 + SIGKILL) << child.stdout << child.stderr;
  EXPECT_EQ(FinalFiles(out), (std::vector<std::string>{"x.parts.json.part", "x_part01of03.zip", "x_part02of03.zip"}));
  WriteFile(out / "x_part01of03.zip", "replaced by someone");
  WriteFile(out / "x.txt", "a note someone wrote");
  ASSERT_TRUE(SweepStaleTemps(Context::Background(), out, std::chrono::seconds(0)));
  EXPECT_EQ(Files(out), (std::vector<std::string>{"x.txt", "x_part01of03.zip"}));
  EXPECT_EQ(ReadFile(out / "x_part01of03.zip"), "replaced by someone");
}

// A new build of the same set right after a kill, planned differently (other part names):
// taking over the temporary name of the part list, it first settles what the dead build's
// list vouches for, so no committed part of the old plan is left without a document.
TEST(BuildKillTest, RebuildWithAnotherPlanLeavesNoOrphans) {
  TempDir tmp;
  auto src = tmp / "S";
  MakeSource(src);
  auto out = tmp / "out";
  fs::create_directories(out);
  auto child = RunProcess(testutil::ChildTest("BuildKillChild.DISABLED_Run"), std::nullopt,
                          {"ZANDORIC_KILL_AT=part-committed:1", "ZANDORIC_KILL_SRC=" + src.string(),
                           "ZANDORIC_KILL_DEST=" + (out / "x.zip").string(),
                           fmt::format("ZANDORIC_KILL_PARTS={}", kPartSize), "ZANDORIC_KILL_NOTE="});
  ASSERT_EQ(child.exit_code, 128 + SIGKILL) << child.stdout << child.stderr;
  ASSERT_TRUE(fs::exists(out / "x_part01of03.zip"));
  auto r = Build(Context::Background(), src, out / "x.zip", OptionsFor(10 * kPartSize, ""));
  ASSERT_TRUE(r) << r.error().Text();
  EXPECT_EQ(FinalFiles(out), (std::vector<std::string>{"x.parts.json", "x_part01of01.zip"}));
}

// A live build's pending document is locked: neither completed nor removed under it.
TEST(BuildKillTest, SweepLeavesALiveBuildAlone) {
  TempDir tmp;
  auto src = tmp / "S";
  MakeSource(src);
  auto out = tmp / "out";
  bool swept = false;
  SetBuildStepHookForTest([&](std::string_view step) {
    if (step != "part-committed:2") return;
    ASSERT_TRUE(SweepStaleTemps(Context::Background(), out, std::chrono::seconds(0)));
    EXPECT_EQ(FinalFiles(out), (std::vector<std::string>{"x.parts.json.part", "x_part01of03.zip", "x_part02of03.zip"}));
    swept = true;
  });
  auto r = Build(Context::Background(), src, out / "x.zip", OptionsFor(kPartSize, ""));
  SetBuildStepHookForTest(nullptr);
  ASSERT_TRUE(r) << r.error().Text();
  EXPECT_TRUE(swept);
  ExpectWholeSet(out, "x", true, false);
}

// The gap between a temporary's creation and its lock, forced open by a hook: a second build
// of the same name (same file count, other bytes) starts inside it and stops once its own
// archive is written and verified, while the first build goes on to commit. With unnamed
// files there is no gap: the second build finds the name locked and fails. In the fallback
// the second build takes the name over; the first one, reading and committing only through
// its own descriptor, fails instead of committing the other's file under its manifest.
// Either way exactly one set is committed, holding its own bytes.
TEST(BuildRaceTest, SecondBuildInTheTemporaryGapNeverMixesSets) {
  for (bool noTmpfile : {false, true}) {
    SCOPED_TRACE(noTmpfile ? "fallback" : "unnamed files");
    TempDir tmp;
    auto src1 = tmp / "S";
    MakeSource(src1);
    auto src2 = tmp / "T" / "S";
    for (int i = 1; i <= 3; ++i) WriteFile(src2 / fmt::format("f{}.bin", i), testlib::Noise(30000, 10 + i));
    auto out = tmp / "out";
    fs::create_directories(out);
    auto dest = out / "same.zip";

    std::mutex mu;
    std::condition_variable cv;
    bool paused = false, finished = false, release = false;
    std::atomic<std::thread::id> secondId;
    std::atomic<bool> started{false};
    std::optional<Result<BuildResult>> second;
    std::jthread runner;
    SetBuildStepHookForTest([&](std::string_view step) {
      if (step != "document-pending" || std::this_thread::get_id() != secondId.load()) return;
      std::unique_lock lk(mu);
      paused = true;
      cv.notify_all();
      cv.wait(lk, [&] { return release; });
    });
    platform::SetCreateHooksForTest({[&](const fs::path& p) {
                                       if (p != out / "same.zip.part" || started.exchange(true)) return;
                                       runner = std::jthread([&] {
                                         secondId = std::this_thread::get_id();
                                         auto r = Build(Context::Background(), src2, dest, Options{});
                                         std::lock_guard lk(mu);
                                         second.emplace(std::move(r));
                                         finished = true;
                                         cv.notify_all();
                                       });
                                       std::unique_lock lk(mu);
                                       cv.wait(lk, [&] { return paused || finished; });
                                     },
                                     noTmpfile});
    auto first = Build(Context::Background(), src1, dest, Options{});
    {
      std::lock_guard lk(mu);
      release = true;
    }
    cv.notify_all();
    runner.join();
    platform::SetCreateHooksForTest({});
    SetBuildStepHookForTest(nullptr);

    ASSERT_TRUE(second.has_value());
    EXPECT_NE(first.has_value(), second->has_value());
    EXPECT_EQ(Files(out), (std::vector<std::string>{"same.manifest.json", "same.zip"}));
    auto m = ParseManifest(ReadFile(out / "same.manifest.json"));
    ASSERT_TRUE(m);
    EXPECT_EQ(m->sha256, Sha256Of(dest));
    EXPECT_EQ(m->size_bytes, static_cast<int64_t>(fs::file_size(dest)));
    ExpectReadersAccept(dest);
    const Result<BuildResult>& won = first ? first : *second;
    ASSERT_TRUE(won) << won.error().Text();
    EXPECT_EQ(won->manifest.sha256, m->sha256);
    if (noTmpfile) {
      ASSERT_FALSE(first);
    } else {
      ASSERT_FALSE(*second);
      EXPECT_NE(second->error().Text().find("same.zip.part"), std::string::npos) << second->error().Text();
    }
  }
}

}  // namespace
}  // namespace zandoric::fsops
