/*
 * Tests how a folder is split into zip parts, from the planning arithmetic to whole sets on disk.
 * The first test feeds made-up entries straight to the planner, and the next compares a preview
 * with the archive Build writes from the same folder. The remaining tests run Build with a small
 * part size and look at part names, the part list, progress reports and what stays in the output
 * folder after success, a taken name or a cancellation. Some act in the middle of a build through
 * the progress callback or the step hook. Exact part counts rest on generated files that fit one
 * to a part.
 */
#include "fsops/parts.h"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include "base/context.h"
#include "base/json.h"
#include "fsops/internal/archive_common.h"
#include "fsops/internal/names.h"
#include "fsops/internal/part_plan.h"
#include "fsops/testutil/archive_fixtures.h"
#include "testing/testutil.h"

namespace zandoric::fsops {
namespace {

using testlib::ExpectReadersAccept;
using testlib::Files;
using testlib::Pseudo;
using testutil::ReadFile;
using testutil::TempDir;
using testutil::WriteFile;

// Makes entries from pairs of name length and compressed size, the two inputs the expected costs
// are worked out from; no file has to exist.
std::vector<PartEntry> Entries(const std::vector<std::pair<size_t, int64_t>>& nameLenAndCompressed) {
  std::vector<PartEntry> out;
  for (auto [len, c] : nameLenAndCompressed) {
    PartEntry e;
    e.file.name = std::string(len, 'n');
    e.compressed = c;
    out.push_back(e);
  }
  return out;
}

// Keeps just the entry indices of each plan, so that a wrong split shows up as nested lists, apart
// from a wrong size.
std::vector<std::vector<size_t>> Shape(const std::vector<PartPlan>& plans) {
  std::vector<std::vector<size_t>> out;
  for (const auto& p : plans) out.push_back(p.entries);
  return out;
}

// An entry costs 2 * name + compressed + 256. The fit check holds back a further 1024 bytes of the
// part size, so a limit of 10000 leaves 8976 for entries: 4256 + 4720 fits exactly, 4256 + 4721
// starts a new part. An entry too big for the limit still gets a part, alone, and the entries
// after it are not added to that part.
TEST(PlanPartsTest, Arithmetic) {
  struct Case {
    const char* what;
    std::vector<std::pair<size_t, int64_t>> entries;
    int64_t partSize;
    // Indices into entries, one list per part; they stay in input order, as the planner does not
    // reorder entries to fill gaps.
    std::vector<std::vector<size_t>> want;
    // The summed entry costs of each part, without the 1024 bytes held back by the fit check:
    // "exactly fits" gives 8976, not 10000.
    std::vector<int64_t> sizes;
  } cases[] = {
      // cost 4000 each: 4256 + 4256 = 8512; a third needs 8512 + 4000 + 1280 > 10000.
      {"two per part",
       {{0, 4000}, {0, 4000}, {0, 4000}, {0, 4000}, {0, 4000}},
       10000,
       {{0, 1}, {2, 3}, {4}},
       {8512, 8512, 4256}},
      // The name counts twice: 2*10 + 3980 = 4000.
      {"name counts twice", {{10, 3980}, {10, 3980}, {10, 3980}}, 10000, {{0, 1}, {2}}, {8512, 4256}},
      {"exactly fits", {{0, 4000}, {0, 4464}}, 10000, {{0, 1}}, {8976}},
      {"one byte over", {{0, 4000}, {0, 4465}}, 10000, {{0}, {1}}, {4256, 4721}},
      {"oversized alone", {{0, 100}, {0, 50000}, {0, 100}}, 10000, {{0}, {1}, {2}}, {356, 50256, 356}},
      {"first oversized", {{0, 50000}, {0, 1}}, 10000, {{0}, {1}}, {50256, 257}},
      {"single", {{0, 1}}, 1, {{0}}, {257}},
  };
  for (const auto& c : cases) {
    auto plans = planParts(Entries(c.entries), c.partSize);
    EXPECT_EQ(Shape(plans), c.want) << c.what;
    std::vector<int64_t> sizes;
    for (const auto& p : plans) sizes.push_back(p.size);
    EXPECT_EQ(sizes, c.sizes) << c.what;
  }
}

TEST(PlanPartsTest, PreviewEstimatesAreActualCompressedSizes) {
  TempDir tmp;
  auto src = tmp / "P";
  for (int i = 0; i < 25; ++i) WriteFile(src / fmt::format("f{:02d}.txt", i), Pseudo(1000 + i, i));
  WriteFile(src / "zero.bin", "");
  WriteFile(src / "pic.jpg", Pseudo(777, 3));
  WriteFile(src / "large.bin", Pseudo(2500000, 4));
  Options o;
  // Far above the 2.5 MB or so of input, so everything lands in one part and its total can be
  // compared with a single archive.
  o.part_size = 1 << 30;
  auto pv = PlanParts(Context::Background(), src, o);
  ASSERT_TRUE(pv) << pv.error().Text();
  ASSERT_EQ(pv->parts, 1);
  // 25 numbered files plus zero.bin, pic.jpg and large.bin. The name list stops at 20, which
  // leaves 8 for "more".
  EXPECT_EQ(pv->files, 28);
  ASSERT_EQ(pv->part_items.size(), 1u);
  EXPECT_EQ(pv->part_items[0].names.size(), 20u);
  EXPECT_EQ(pv->part_items[0].more, 8);
  EXPECT_EQ(pv->part_items[0].names[0], "P/f00.txt");
  // The estimate: per entry 2 * name + compressed + 256. Compare with the archive built.
  auto r = Build(Context::Background(), src, tmp / "one.zip", {});
  ASSERT_TRUE(r);
  // Python's zipfile works the sum out from the finished archive, independently of the planner. An
  // empty file counts as 0 compressed bytes whatever the archive stores for it, to match the
  // estimate.
  auto list = testutil::RunProcess({"python3", "-c",
                                    "import zipfile,sys\n"
                                    "print(sum(2*len(i.filename.encode())+(i.compress_size if i.file_size else 0)+256 "
                                    "for i in zipfile.ZipFile(sys.argv[1]).infolist()))",
                                    (tmp / "one.zip").string()});
  EXPECT_EQ(list.stdout, fmt::format("{}\n", pv->total_bytes));
  Json j = PartsPreviewToJson(*pv);
  // The command line form puts "parts" first, while the page form starts with "files"; the check
  // also needs the JSON object to keep insertion order.
  EXPECT_EQ(j.begin().key(), "parts");
  EXPECT_FALSE(PartPreviewToJson(PartPreview{1, 2, 20, {}, 0}).contains("more"));

  Options zero;
  auto bad = PlanParts(Context::Background(), src, zero);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().Text(), "archive: размер части должен быть положительным");
  // A blank source counts as empty. The valid part size in o matters here: with the options of the
  // previous check, the part size error could answer instead.
  bad = PlanParts(Context::Background(), " ", o);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().Text(), "archive: пустой источник");
}

// Files of about 3 KiB that do not compress: each part of 5000 bytes holds one.
void MakeIncompressible(const std::filesystem::path& src, int n) {
  // With a part size of 5000, one file costs 3000 + 256 + twice its name, and with the 1024 held
  // back it still fits for the short paths used here. Two would need at least 6512 + 1024. So n
  // files give n parts, which the tests below rely on; changing 3000 or 5000 breaks their counts.
  for (int i = 0; i < n; ++i) {
    std::string b(3000, '\0');
    // The xorshift state must not be zero, or it would stay zero and the file would compress to
    // almost nothing. Adding i gives the files different contents.
    uint64_t x = 88172645463325252ULL + static_cast<uint64_t>(i);
    for (auto& c : b) {
      x ^= x << 13;
      x ^= x >> 7;
      x ^= x << 17;
      c = static_cast<char>(x);
    }
    WriteFile(src / fmt::format("f{:03d}.bin", i), b);
  }
}

TEST(PartSetTest, BuildsIndependentParts) {
  TempDir tmp;
  auto src = tmp / "Alpha";
  testlib::MakeTree(src);
  MakeIncompressible(src / "inc", 3);
  Options o;
  o.part_size = 5000;
  o.note = "n";
  o.run_id = "r";
  std::vector<Progress> reps;
  o.progress = [&](const Progress& p) { reps.push_back(p); };
  auto out = tmp / "out";
  auto r = Build(Context::Background(), src, out / "Alpha.zip", o);
  ASSERT_TRUE(r) << r.error().Text();
  ASSERT_TRUE(r->part_set);
  const PartSet& s = *r->part_set;
  int n = static_cast<int>(s.parts.size());
  // The three incompressible files cannot share a part with one another, and the rest of the tree
  // needs at least one more.
  ASSERT_GE(n, 4);
  // For a set, archive_path names the first part, and no file appears under the plain archive name
  // that was asked for.
  EXPECT_EQ(r->archive_path, (out / partName("Alpha", 1, n)).string());
  EXPECT_FALSE(std::filesystem::exists(out / "Alpha.zip"));
  int64_t sum = 0, files = 0;
  for (const auto& p : s.parts) {
    auto path = out / p.name;
    ExpectReadersAccept(path);
    EXPECT_EQ(p.size_bytes, static_cast<int64_t>(std::filesystem::file_size(path)));
    // sha256sum prints 64 hex digits and then the file name, so only the digits are compared.
    EXPECT_EQ(testutil::RunProcess({"sha256sum", path.string()}).stdout.substr(0, 64), p.sha256);
    sum += p.size_bytes;
    files += static_cast<int64_t>(p.files.size());
  }
  EXPECT_EQ(s.size_bytes, sum);
  EXPECT_EQ(s.files, files);
  EXPECT_EQ(s.files, 10);
  EXPECT_EQ(s.note_file, "Alpha.txt");
  // The part list on disk must say the same as the result returned to the caller.
  auto disk = ParsePartSet(ReadFile(out / "Alpha.parts.json"));
  ASSERT_TRUE(disk);
  EXPECT_EQ(JsonIndent(PartSetToJson(*disk)), JsonIndent(PartSetToJson(s)));
  // Part starts are forced reports, in order.
  std::vector<int> starts;
  // Runs of the same part collapse, so 1, 1, 2, 3, 3 becomes 1, 2, 3. A step back to an earlier
  // part would add an entry and fail the comparison.
  for (const auto& p : reps) {
    if (starts.empty() || starts.back() != p.part) starts.push_back(p.part);
  }
  std::vector<int> want;
  for (int i = 1; i <= n; ++i) want.push_back(i);
  EXPECT_EQ(starts, want);
  EXPECT_EQ(reps.back().files, 10);
  // Until the last cut the count is a projection, never below the parts begun; the last
  // report has the count.
  for (const auto& p : reps) EXPECT_GE(p.parts, p.part);
  EXPECT_GE(reps.front().parts, 2);
  EXPECT_EQ(reps.back().parts, n);
}

TEST(PartSetTest, HundredTwentyPartNames) {
  TempDir tmp;
  auto src = tmp / "S";
  MakeIncompressible(src, 120);
  Options o;
  o.part_size = 5000;
  o.level = "fast";
  auto r = Build(Context::Background(), src, tmp / "out" / "S.zip", o);
  ASSERT_TRUE(r) << r.error().Text();
  ASSERT_EQ(r->part_set->parts.size(), 120u);
  // Part numbers are padded to two digits, not to the width of the total: 01of120, yet 120of120.
  EXPECT_EQ(r->part_set->parts.front().name, "S_part01of120.zip");
  EXPECT_EQ(r->part_set->parts.back().name, "S_part120of120.zip");
  // 120 parts and the part list; no note was set, so there is no note file.
  EXPECT_EQ(Files(tmp / "out").size(), 121u);
}

TEST(PartSetTest, TakenThirdNameFailsBeforeWriting) {
  TempDir tmp;
  auto src = tmp / "S";
  MakeIncompressible(src, 5);
  auto out = tmp / "out";
  // Names carry the total, so this file is in the way only because five files make five parts.
  WriteFile(out / "S_part03of05.zip", "theirs");
  Options o;
  o.part_size = 5000;
  auto r = Build(Context::Background(), src, out / "S.zip", o);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Text(), "archive: часть архива уже существует: " + (out / "S_part03of05.zip").string());
  EXPECT_EQ(Files(out), std::vector<std::string>{"S_part03of05.zip"});
}

TEST(PartSetTest, FailureInPartThreeRemovesTheWholeSet) {
  TempDir tmp;
  auto src = tmp / "S";
  MakeIncompressible(src, 5);
  auto out = tmp / "out";
  Options o;
  o.part_size = 5000;
  o.note = "note";
  // Part 3's name appears while the build runs: its commit fails.
  o.progress = [&](const Progress& p) {
    // Several reports can name part 2; the existence check keeps the file from being written
    // again.
    if (p.part == 2 && !std::filesystem::exists(out / "S_part03of05.zip")) {
      WriteFile(out / "S_part03of05.zip", "theirs");
    }
  };
  auto r = Build(Context::Background(), src, out / "S.zip", o);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Text(), "archive: часть архива уже существует: " + (out / "S_part03of05.zip").string());
  EXPECT_EQ(Files(out), std::vector<std::string>{"S_part03of05.zip"});
  EXPECT_EQ(ReadFile(out / "S_part03of05.zip"), "theirs");
}

TEST(PartSetTest, TakenPartListNameFailsFirst) {
  TempDir tmp;
  auto src = tmp / "S";
  MakeIncompressible(src, 3);
  WriteFile(tmp / "out" / "S.parts.json", "x");
  Options o;
  o.part_size = 5000;
  auto r = Build(Context::Background(), src, tmp / "out" / "S.zip", o);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Text(), "archive: список частей уже существует: " + (tmp / "out" / "S.parts.json").string());
  // The error is checked by identity as well as by text, so callers can tell a taken set from
  // other failures.
  EXPECT_TRUE(IsError(r.error(), kErrSetExists));
  EXPECT_EQ(Files(tmp / "out"), (std::vector<std::string>{"S.parts.json"}));
}

TEST(PartSetTest, CancellationLeavesNothing) {
  TempDir tmp;
  auto src = tmp / "S";
  MakeIncompressible(src, 3);
  Options o;
  o.part_size = 5000;
  auto [ctx, cancel] = WithCancel(Context::Background());
  // The very first report cancels. The callback holds its own copy of the cancel function.
  o.progress = [c = cancel](const Progress&) { c(); };
  auto r = Build(ctx, src, tmp / "out2" / "S.zip", o);
  ASSERT_FALSE(r);
  EXPECT_TRUE(IsError(r.error(), kErrCanceled)) << r.error().Text();
  EXPECT_TRUE(Files(tmp / "out2").empty());
}

// Parts wait under temporary names until the count is known: they stay locked all along, so
// a sweep running meanwhile (here with no age limit) takes none of them.
TEST(PartSetTest, WrittenPartsSurviveASweepWhileTheSetIsWritten) {
  TempDir tmp;
  auto src = tmp / "S";
  MakeIncompressible(src, 5);
  auto out = tmp / "out";
  Options o;
  o.part_size = 5000;
  size_t waiting = 0;
  o.progress = [&](const Progress& p) {
    // waiting is both the result and a "done" flag: once parts have been counted, later reports
    // for part 4 are ignored.
    if (p.part != 4 || waiting != 0) return;
    // A failed ASSERT here leaves only the callback, not the test; waiting then stays 0 and the
    // check after the build fails too.
    ASSERT_TRUE(SweepStaleTemps(Context::Background(), out, std::chrono::seconds(0)));
    for (const auto& f : Files(out)) waiting += f.ends_with(".zip.part") ? 1 : 0;
  };
  auto r = Build(Context::Background(), src, out / "S.zip", o);
  ASSERT_TRUE(r) << r.error().Text();
  EXPECT_EQ(waiting, 3u);  // the three written before the fourth begins
  ASSERT_EQ(r->part_set->parts.size(), 5u);
  for (const auto& p : r->part_set->parts) ExpectReadersAccept(out / p.name);
  EXPECT_EQ(Files(out).size(), 6u);
}

// A failure once parts are written (cancellation, or a part's name taken between the check of
// all names and its commit) leaves neither a part nor a temporary nor the part list.
TEST(PartSetTest, FailureAfterPartsAreWrittenLeavesNothing) {
  for (bool cancelled : {true, false}) {
    SCOPED_TRACE(cancelled ? "cancelled" : "name taken during the commit");
    TempDir tmp;
    auto src = tmp / "S";
    MakeIncompressible(src, 5);
    auto out = tmp / "out";
    auto [ctx, cancel] = WithCancel(Context::Background());
    Options o;
    o.part_size = 5000;
    o.note = "n";
    if (cancelled) {
      // Cancelling at part 4 means three parts are already written under temporary names, which
      // the build then has to remove.
      o.progress = [c = cancel](const Progress& p) {
        if (p.part == 4) c();
      };
    }
    // The hook acts after part 1 has its final name, so the failure at part 3 must also take back
    // parts already committed. In the cancelled run no part is committed, so the hook writes
    // nothing.
    SetBuildStepHookForTest([&](std::string_view step) {
      if (step == "part-committed:1") WriteFile(out / "S_part03of05.zip", "theirs");
    });
    auto r = Build(ctx, src, out / "S.zip", o);
    // Cleared before the first ASSERT can return: the hook outlives this scope and refers to the
    // local out.
    SetBuildStepHookForTest(nullptr);
    ASSERT_FALSE(r);
    if (cancelled) {
      EXPECT_TRUE(IsError(r.error(), kErrCanceled)) << r.error().Text();
      EXPECT_TRUE(Files(out).empty());
    } else {
      EXPECT_EQ(r.error().Text(), "archive: часть архива уже существует: " + (out / "S_part03of05.zip").string());
      EXPECT_EQ(Files(out), std::vector<std::string>{"S_part03of05.zip"});
    }
  }
}

// Every written part holds a descriptor until the set is committed: a set of more parts than
// the soft limit on open files allows is still built.
TEST(PartSetTest, MorePartsThanTheOpenFileLimit) {
  struct rlimit saved {};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
  if (saved.rlim_max != RLIM_INFINITY && saved.rlim_max < 1024) GTEST_SKIP() << "hard limit too low";
  TempDir tmp;
  auto src = tmp / "S";
  MakeIncompressible(src, 120);
  // Only the soft limit is lowered. Without privileges a lowered hard limit could not be raised
  // again, neither by the build nor by the restore below.
  struct rlimit low = saved;
  low.rlim_cur = 64;
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);
  Options o;
  o.part_size = 5000;
  o.level = "fast";
  auto r = Build(Context::Background(), src, tmp / "out" / "S.zip", o);
  // Restored before the result is looked at, so a failed build does not leave later tests in this
  // process with 64 descriptors.
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &saved), 0);
  ASSERT_TRUE(r) << r.error().Text();
  EXPECT_EQ(r->part_set->parts.size(), 120u);
  EXPECT_EQ(Files(tmp / "out").size(), 121u);
}

}  // namespace
}  // namespace zandoric::fsops
