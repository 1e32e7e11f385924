/*
 * Builds zip archives of temporary folder trees and judges the results with the library's own
 * verifier and with outside readers such as unzip, zipinfo, Python's zipfile and sha256sum. Most
 * tests make a tree, call Build through a small wrapper, then compare the exact error text or the
 * full listing of the output folder, so leftovers count as failures. One fixture shares a single
 * build among several tests through static members. Later tests damage finished archives byte by
 * byte, and others age temporary files to see which ones a sweep removes. Tests needing a second
 * process run a disabled test of this same binary, steered by environment variables that must be
 * set before the child starts.
 */
#include "fsops/build.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <functional>
#include <memory>
#include <thread>
#include <tuple>

#include <fmt/format.h>

#include "base/context.h"
#include "base/json.h"
#include "fsops/internal/names.h"
#include "fsops/internal/pack.h"
#include "fsops/internal/sweep.h"
#include "fsops/internal/verify.h"
#include "fsops/internal/zip_reader.h"
#include "fsops/testutil/archive_fixtures.h"
#include "platform/file_io.h"
#include "platform/locked_file.h"
#include "testing/testutil.h"

namespace zandoric::fsops {
namespace {

using testlib::ExpectReadersAccept;
using testlib::Files;
using testlib::MakeTree;
using testlib::SetMtime;
using testutil::ReadFile;
using testutil::RunProcess;
using testutil::TempDir;
using testutil::WriteFile;

// Runs Build under a context that is not cancelled; the cancellation test calls Build itself with
// its own context.
Result<BuildResult> BuildIt(const std::filesystem::path& src, const std::filesystem::path& dest, Options opts = {}) {
  return Build(Context::Background(), src, dest, opts);
}

// One build of the fixture tree with a note and a progress callback, shared by the tests
// that each check one side of what it made.
class BuiltAlphaTest : public ::testing::Test {
 protected:
  // Runs once before the suite's first test. An ASSERT here returns from this function alone, so
  // after a failed build res_ stays null, and SetUp has to test for that.
  static void SetUpTestSuite() {
    tmp_ = std::make_unique<TempDir>();
    MakeTree(*tmp_ / "Alpha");
    Options opts;
    opts.run_id = "run-1";
    opts.machine = "host";
    opts.note = "  note\n";
    // Must exist before the build starts, because the callback on the next line writes through it.
    // The callback needs no capture, since reports_ is static.
    reports_ = std::make_unique<std::vector<Progress>>();
    opts.progress = [](const Progress& p) { reports_->push_back(p); };
    auto r = BuildIt(*tmp_ / "Alpha", *tmp_ / "out" / "Alpha.zip", opts);
    ASSERT_TRUE(r) << r.error().Text();
    res_ = std::make_unique<BuildResult>(*r);
  }
  // Static members would otherwise live until the process exits, so the results and the temporary
  // folder are released as soon as the last test of the suite is done.
  static void TearDownTestSuite() {
    res_.reset();
    reports_.reset();
    tmp_.reset();
  }
  // Stops each test here when there is no result, before its body can dereference a null res_.
  void SetUp() override { ASSERT_TRUE(res_) << "the build failed"; }
  static std::filesystem::path Zip() { return *tmp_ / "out" / "Alpha.zip"; }

  static std::unique_ptr<TempDir> tmp_;
  static std::unique_ptr<BuildResult> res_;
  static std::unique_ptr<std::vector<Progress>> reports_;
};
std::unique_ptr<TempDir> BuiltAlphaTest::tmp_;
std::unique_ptr<BuildResult> BuiltAlphaTest::res_;
std::unique_ptr<std::vector<Progress>> BuiltAlphaTest::reports_;

TEST_F(BuiltAlphaTest, ArchiveIsReadByIndependentTools) {
  ExpectReadersAccept(Zip());
  // The whole listing is compared, so a temporary left behind would fail here as well. The
  // manifest and the note take the archive's name with their own endings.
  EXPECT_EQ(Files(*tmp_ / "out"), (std::vector<std::string>{"Alpha.manifest.json", "Alpha.txt", "Alpha.zip"}));
  // The note is stored byte for byte: its leading spaces and final newline are not trimmed.
  EXPECT_EQ(ReadFile(*tmp_ / "out" / "Alpha.txt"), "  note\n");
}

TEST_F(BuiltAlphaTest, ManifestDescribesTheArchive) {
  const Manifest& m = res_->manifest;
  EXPECT_EQ(m.files, 7);  // no folder, link or empty-folder entries
  EXPECT_EQ(m.note_file, "Alpha.txt");
  EXPECT_EQ(m.size_bytes, static_cast<int64_t>(std::filesystem::file_size(Zip())));
  // sha256sum prints the digest as 64 hex digits, then the file name, so the first 64 characters
  // are what the manifest must hold.
  auto sum = RunProcess({"sha256sum", Zip().string()});
  EXPECT_EQ(sum.stdout.substr(0, 64), m.sha256);
  // The manifest on disk and the one returned in memory are both turned into indented JSON, so one
  // string comparison covers every field that is written out and a failure shows readable text.
  auto onDisk = ParseManifest(ReadFile(res_->manifest_path));
  ASSERT_TRUE(onDisk);
  EXPECT_EQ(JsonIndent(ManifestToJson(*onDisk)), JsonIndent(ManifestToJson(m)));
  // Just the length is checked, as the value changes from run to run: 20 characters is what the
  // form YYYY-MM-DDTHH:MM:SSZ takes.
  EXPECT_EQ(m.created_at.size(), 20u);
}

// Names, order, host, Unicode Path field and attributes as another reader sees them.
TEST_F(BuiltAlphaTest, EntriesAsAnotherReaderSeesThem) {
  auto info = RunProcess({"zipinfo", "-v", Zip().string()});
  EXPECT_NE(info.stdout.find("0x7075"), std::string::npos);
  EXPECT_NE(info.stdout.find("operating system of origin:      Unix"), std::string::npos);
  // For each entry the script prints its name, the Unix mode from the upper 16 bits of the
  // external attributes, the DOS read-only bit, the compression method (0 stored, 8 deflated) and
  // the general flags.
  auto list =
      RunProcess({"python3", "-c",
                  "import zipfile,sys,hashlib\n"
                  "for i in zipfile.ZipFile(sys.argv[1]).infolist():\n"
                  "  print(i.filename, oct(i.external_attr>>16), i.external_attr&1, i.compress_type, i.flag_bits)\n",
                  Zip().string()});
  // Each entry records its file's mode: what the umask left of 0666, and the read-only one.
  const mode_t mask = ::umask(0);
  ::umask(mask);
  // The umask can be read only by setting it, hence the swap to 0 and back above. With a umask of
  // 022 this gives 0100666 & ~022 = 0100644, written "0o100644" as Python's oct prints it; the
  // leading 0100000 marks a regular file.
  const std::string rw = fmt::format("0o{:o}", 0100666 & ~mask);
  // The order of lines is the order of entries in the archive, so it is checked too. The JPG is
  // stored while the other files are deflated, even the empty one. Flag 2048 is bit 11, which
  // marks a UTF-8 name, and is set just on the Cyrillic path. The read-only file has both mode
  // 0444 and the DOS bit.
  EXPECT_EQ(list.stdout, "Alpha/big.bin " + rw +
                             " 0 8 0\n"
                             "Alpha/deep/a/b/c.txt " +
                             rw +
                             " 0 8 0\n"
                             "Alpha/empty.dat " +
                             rw +
                             " 0 8 0\n"
                             "Alpha/img/photo.JPG " +
                             rw +
                             " 0 0 0\n"
                             "Alpha/readme.txt " +
                             rw +
                             " 0 8 0\n"
                             "Alpha/ro.txt 0o100444 1 8 0\n"
                             "Alpha/Проект/схема.xml " +
                             rw + " 0 8 2048\n");
  // The multi-chunk entry inflates to the source bytes.
  auto x = RunProcess({"unzip", "-p", Zip().string(), "Alpha/big.bin"});
  // EXPECT_TRUE on the comparison, not EXPECT_EQ, keeps a mismatch from printing both large
  // bodies.
  EXPECT_TRUE(x.stdout == ReadFile(*tmp_ / "Alpha" / "big.bin"));
}

// First report after the first file, the last file, then the end with the same numbers.
// The links and special files of the source are named in the result, with their reason,
// by a single archive and a part set alike; what the filter excludes is not among them.
TEST(BuildTest, LinksAndSpecialFilesAreReported) {
  TempDir tmp;
  WriteFile(tmp / "S" / "a.txt", "a");
  std::filesystem::create_symlink("a.txt", tmp / "S" / "b.link");
  std::filesystem::create_directories(tmp / "S" / "d");
  // The target does not exist, so a walk that followed links would find nothing to report here;
  // the link itself has to be examined.
  std::filesystem::create_symlink("/nonexistent", tmp / "S" / "d" / "dangling");
  // Opening a fifo for reading normally blocks until a writer appears, so a build that treated it
  // as a regular file could hang here.
  ASSERT_EQ(::mkfifo((tmp / "S" / "d" / "fifo").c_str(), 0600), 0);
  std::filesystem::create_symlink("a.txt", tmp / "S" / "skip.tmp");
  // Part size 0 asks for a single archive. Part size 1 asks for a part set with the smallest
  // possible limit.
  for (int64_t part : {int64_t{0}, int64_t{1}}) {
    SCOPED_TRACE(part);
    Options opts;
    opts.ignore = {"*.tmp"};
    opts.part_size = part;
    auto r = BuildIt(tmp / "S", tmp / ("out" + std::to_string(part)) / "S.zip", opts);
    ASSERT_TRUE(r) << r.error().Text();
    std::vector<std::string> got;
    // Flattens a skipped item to path:reason, with a slash at the end for a folder, so that the
    // fifo becomes "d/fifo:special" and one comparison covers path, reason, kind and order.
    for (const auto& e : r->skipped) got.push_back(e.path + ":" + e.reason + (e.dir ? "/" : ""));
    // skip.tmp is a link too, yet it is missing here because the ignore pattern matches it first.
    EXPECT_EQ(got, (std::vector<std::string>{"b.link:link", "d/dangling:link", "d/fifo:special"}));
  }
}

// What the project window is copying into a project folder, or left there when it was
// killed, is not the user's: neither a single archive nor a part set takes it.
TEST(BuildTest, TheProjectWindowsCopyTemporariesAreNeverArchived) {
  TempDir tmp;
  WriteFile(tmp / "S" / "a.txt", "a");
  // One leftover is a file at the top and the other a folder further down, so both kinds and both
  // depths are covered. The file inside that folder must vanish along with it.
  WriteFile(tmp / "S" / ".zandoric-copy-k2x9", "half a file");
  WriteFile(tmp / "S" / "d" / ".zandoric-copy-m3" / "inner", "half a folder");
  WriteFile(tmp / "S" / "d" / "b.txt", "b");
  for (int64_t part : {int64_t{0}, int64_t{1}}) {
    SCOPED_TRACE(part);
    Options opts;
    opts.part_size = part;
    const auto out = tmp / ("out" + std::to_string(part));
    auto r = BuildIt(tmp / "S", out / "S.zip", opts);
    ASSERT_TRUE(r) << r.error().Text();
    // These temporaries are passed over silently, unlike links and fifos, which are listed as
    // skipped.
    EXPECT_TRUE(r->skipped.empty());
    std::string names;
    // A part set may spread the two files over several zips. Joining the names of all zips in
    // listing order gives the same expected text for both modes.
    for (const auto& f : Files(out)) {
      if (!f.ends_with(".zip")) continue;
      names += RunProcess({"python3", "-c",
                           "import zipfile,sys\nfor n in zipfile.ZipFile(sys.argv[1]).namelist(): print(n)\n",
                           (out / f).string()})
                   .stdout;
    }
    EXPECT_EQ(names, "S/a.txt\nS/d/b.txt\n");
  }
}

TEST_F(BuiltAlphaTest, ProgressReportsFirstLastAndEnd) {
  const auto& reports = *reports_;
  // Guards the size() - 2 index below, and leaves room for the first file's report besides the two
  // final ones.
  ASSERT_GE(reports.size(), 3u);
  EXPECT_EQ(reports.front().files, 1);
  EXPECT_EQ(reports.back().files, 7);
  EXPECT_EQ(reports[reports.size() - 2].files, 7);
  EXPECT_EQ(reports.back().total_files, 7);
  EXPECT_EQ(reports.back().bytes, reports.back().total_bytes);
  // A single archive reports itself as part 1 of 1.
  EXPECT_EQ(reports.back().part, 1);
  EXPECT_EQ(reports.back().parts, 1);
}

TEST(BuildTest, SameBytesWithOneThreadAndAllCores) {
  TempDir tmp;
  auto src = tmp / "T";
  MakeTree(src);
  // Does not compress: its entry goes through a scratch file at every level.
  testutil::WriteFile(src / "big2.bin", testlib::Noise(34 << 20, 9));
  for (std::string level : {"store", "normal"}) {
    // The two builds differ in thread count alone: 1 against 0, which stands for all cores. Work
    // finishing in a different order must not change a byte of the archive.
    Options one;
    one.level = level;
    one.threads = 1;
    Options all = one;
    all.threads = 0;
    auto a = BuildIt(src, tmp / ("one-" + level + ".zip"), one);
    auto b = BuildIt(src, tmp / ("all-" + level + ".zip"), all);
    ASSERT_TRUE(a && b);
    EXPECT_TRUE(ReadFile(tmp / ("one-" + level + ".zip")) == ReadFile(tmp / ("all-" + level + ".zip"))) << level;
    EXPECT_EQ(a->manifest.sha256, b->manifest.sha256);
  }
  ExpectReadersAccept(tmp / "all-normal.zip");
  // Only the sets remain: no scratch or temporary file.
  for (const auto& f : Files(tmp.path())) {
    // T/ is the source tree, which sits in the same temporary folder as the archives.
    if (f.starts_with("T/")) continue;
    EXPECT_TRUE(f.ends_with(".zip") || f.ends_with(".manifest.json")) << f;
  }
}

TEST(BuildTest, ValidationErrors) {
  TempDir tmp;
  auto src = tmp / "S";
  WriteFile(src / "a.txt", "a");
  // Each case pairs a bad request with its complete error text. The loop shows that a blank path
  // counts as an empty one, and that a plain file is refused as a source with the same words as a
  // missing folder.
  struct Case {
    std::filesystem::path src, dest;
    std::string level;
    std::string want;
  } cases[] = {
      {"  ", tmp / "x.zip", "", "archive: пустой источник или назначение"},
      {src, " ", "", "archive: пустой источник или назначение"},
      {tmp / "missing", tmp / "x.zip", "", "archive: источник не найден или не папка: " + (tmp / "missing").string()},
      {src / "a.txt", tmp / "x.zip", "", "archive: источник не найден или не папка: " + (src / "a.txt").string()},
      {src, tmp / "x.zip", "best", "неизвестный уровень сжатия \"best\""},
  };
  for (const auto& c : cases) {
    Options o;
    o.level = c.level;
    auto r = BuildIt(c.src, c.dest, o);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().Text(), c.want);
  }
  // The archive's own name is free in the second half of this check, but its manifest's name is
  // taken; either one is enough to refuse the build.
  WriteFile(tmp / "taken.zip", "x");
  auto r = BuildIt(src, tmp / "taken.zip");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Text(), "archive: архив уже существует: " + (tmp / "taken.zip").string());
  WriteFile(tmp / "m.manifest.json", "x");
  r = BuildIt(src, tmp / "m.zip");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Text(), "archive: манифест уже существует: " + (tmp / "m.manifest.json").string());
  // The archive is written under its final name plus ".part", so this shows that the refusal left
  // no half-made file.
  EXPECT_FALSE(std::filesystem::exists(tmp / "m.zip.part"));
}

TEST(BuildTest, NothingToArchiveLeavesNothing) {
  TempDir tmp;
  auto src = tmp / "S";
  // Everything in this source is something a build leaves out: two folders excluded by name, an
  // empty folder, a link and a fifo. With no regular file remaining, the build must fail and not
  // produce an empty archive.
  WriteFile(src / "TRASH_old" / "a.txt", "a");
  WriteFile(src / "_Zandoric_quarantine" / "b.txt", "b");
  std::filesystem::create_directories(src / "empty");
  std::filesystem::create_symlink("/etc/hostname", src / "link");
  ASSERT_EQ(mkfifo((src / "fifo").c_str(), 0644), 0);
  for (int64_t partSize : {0, 1 << 20}) {
    Options o;
    o.part_size = partSize;
    auto r = BuildIt(src, tmp / "out" / "x.zip", o);
    ASSERT_FALSE(r) << partSize;
    EXPECT_EQ(r.error().Text(), "archive: в папке нет файлов");
    EXPECT_TRUE(Files(tmp / "out").empty());
  }
}

TEST(BuildTest, NameThatIsNotUtf8FailsNamingThePath) {
  TempDir tmp;
  auto src = tmp / "S";
  WriteFile(src / "ok.txt", "a");
  // The byte 0xFF cannot occur in valid UTF-8, while Linux file systems commonly accept it in a
  // name.
  WriteFile(src / "bad\xff.txt", "b");
  auto r = BuildIt(src, tmp / "out" / "x.zip");
  ASSERT_FALSE(r);
  // The message shows the bad byte escaped as the four characters \xff, not raw, and gives the
  // full path so that the user can find the file.
  EXPECT_EQ(r.error().Text(),
            "archive: подсчёт файлов: имя файла не в кодировке UTF-8: \"" + (src).string() + "/bad\\xff.txt\"");
  EXPECT_TRUE(Files(tmp / "out").empty());
}

// The walk feeds the packer as it goes, for a single archive and a part set alike, yet a
// walk that fails after the first files are packed still fails the build as a walk, and the
// first progress report already carries the whole tree's totals.
TEST(BuildTest, TheWalkFeedsThePackerWithItsErrorAndTotalsKept) {
  for (bool parts : {false, true}) {
    for (bool badName : {true, false}) {
      SCOPED_TRACE(std::string(parts ? "part set, " : "single, ") + (badName ? "a bad name last" : "all names good"));
      TempDir tmp;
      auto src = tmp / "S";
      // Six MiB under a name that sorts first gives the packer real work before the walk can reach
      // the end of the tree.
      WriteFile(src / "a.bin", testlib::Pseudo(6 << 20, 3));
      int64_t bytes = 6 << 20;
      // Files of 0 to 299 bytes add 299 * 300 / 2 = 44850 bytes to the 6291456 of a.bin, so the
      // totals to expect are 301 files and 6336306 bytes. The first of them is empty and must
      // still be counted.
      for (int i = 0; i < 300; ++i) {
        std::string body(static_cast<size_t>(i), 'x');
        WriteFile(src / "m" / fmt::format("f{:03}.txt", i), body);
        bytes += i;
      }
      // The folder zz sorts after the others, which puts the bad name at the end of a walk in name
      // order.
      if (badName) WriteFile(src / "zz" / "bad\xff.txt", "b");
      std::vector<Progress> seen;
      Options o;
      o.progress = [&](const Progress& p) { seen.push_back(p); };
      if (parts) o.part_size = 1 << 20;
      auto r = BuildIt(src, tmp / "out" / "x.zip", o);
      if (badName) {
        ASSERT_FALSE(r);
        // The two modes name different steps in front of the same cause: a part set reports the
        // walk, a single archive the count.
        EXPECT_EQ(r.error().Text(), std::string(parts ? "archive: обход: " : "archive: подсчёт файлов: ") +
                                        "имя файла не в кодировке UTF-8: \"" + src.string() + "/zz/bad\\xff.txt\"");
        EXPECT_TRUE(Files(tmp / "out").empty());
        // A report carries the totals of the whole tree, which a failed walk cannot supply, so no
        // report at all may have been sent.
        EXPECT_TRUE(seen.empty());
        continue;
      }
      ASSERT_TRUE(r) << r.error().Text();
      ASSERT_FALSE(seen.empty());
      // Totals are checked on the first report, not the last, because that is where an incomplete
      // count would show.
      EXPECT_EQ(seen.front().total_files, 301);
      EXPECT_EQ(seen.front().total_bytes, bytes);
      EXPECT_EQ(seen.back().files, 301);
      if (parts) {
        ASSERT_TRUE(r->part_set);
        EXPECT_GT(r->part_set->parts.size(), 1u);
        EXPECT_EQ(r->part_set->files, 301);
      }
    }
  }
}

TEST(BuildTest, TakenNoteRemovesTheArchiveAgain) {
  TempDir tmp;
  auto src = tmp / "S";
  MakeTree(src);
  WriteFile(tmp / "out" / "x.txt", "theirs");
  Options o;
  o.note = "mine";
  auto r = BuildIt(src, tmp / "out" / "x.zip", o);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Text(), "archive: примечание уже существует: " + (tmp / "out" / "x.txt").string());
  // The note conflict has to undo the whole result: neither archive, manifest nor temporary stays,
  // and the file that was there first keeps its content.
  EXPECT_EQ(Files(tmp / "out"), std::vector<std::string>{"x.txt"});
  EXPECT_EQ(ReadFile(tmp / "out" / "x.txt"), "theirs");
}

TEST(BuildTest, NamesThatAppearDuringTheBuildAreNeverOverwritten) {
  for (std::string late : {"x.zip", "x.manifest.json"}) {
    TempDir tmp;
    auto src = tmp / "S";
    MakeTree(src);
    auto out = tmp / "out";
    Options o;
    bool made = false;
    // The first progress report arrives once the build is under way, past the opening check for
    // taken names. Creating the file at that moment tests the later step that puts the results in
    // place. The flag makes it happen once.
    o.progress = [&](const Progress&) {
      if (!made) WriteFile(out / late, "theirs");
      made = true;
    };
    auto r = BuildIt(src, out / "x.zip", o);
    ASSERT_FALSE(r);
    std::string kind = late == "x.zip" ? "архив" : "манифест";
    EXPECT_EQ(r.error().Text(), "archive: " + kind + " уже существует: " + (out / late).string());
    // With the manifest's name taken, the archive's name was still free, yet no x.zip may remain:
    // the set appears complete or not at all.
    EXPECT_EQ(Files(out), std::vector<std::string>{late});
    EXPECT_EQ(ReadFile(out / late), "theirs");
  }
}

TEST(BuildTest, CancelledBuildLeavesNothing) {
  TempDir tmp;
  auto src = tmp / "S";
  MakeTree(src);
  // Forty MiB in a folder that sorts late leaves plenty of work to interrupt after the first
  // report.
  WriteFile(src / "zz" / "huge.bin", testlib::Pseudo(40 << 20, 5));
  auto [ctx, cancel] = WithCancel(Context::Background());
  Options o;
  // Cancels from inside the build at the first finished file, and calling it again on later
  // reports changes nothing.
  o.progress = [&, c = cancel](const Progress& p) {
    if (p.files >= 1) c();
  };
  auto r = Build(ctx, src, tmp / "out" / "x.zip", o);
  ASSERT_FALSE(r);
  // By the first report the totals are known, so the count is over and the cancellation is
  // reported by the walk. The second half of the test cancels before the call and gets the count's
  // wording.
  EXPECT_EQ(r.error().Text(), "archive: обход: context canceled");
  // The cause must still be recognisable by its error code after the step names were put in front
  // of its text.
  EXPECT_TRUE(IsError(r.error(), kErrCanceled));
  EXPECT_TRUE(Files(tmp / "out").empty());
  // Cancelled before anything: the count walk reports it.
  auto [ctx2, cancel2] = WithCancel(Context::Background());
  cancel2();
  r = Build(ctx2, src, tmp / "out" / "x.zip", {});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Text(), "archive: подсчёт файлов: context canceled");
}

TEST(BuildTest, VerifyFindsCorruptionAndWrongCount) {
  TempDir tmp;
  auto src = tmp / "S";
  MakeTree(src);
  Options o;
  // Stored entries hold the file's bytes unchanged, which lets the test find a file's text inside
  // the archive below.
  o.level = "store";
  auto r = BuildIt(src, tmp / "x.zip", o);
  ASSERT_TRUE(r);
  auto ok = verifyZip(Context::Background(), tmp / "x.zip", 7);
  EXPECT_TRUE(ok) << ok.error().Text();
  auto wrong = verifyZip(Context::Background(), tmp / "x.zip", 8);
  ASSERT_FALSE(wrong);
  EXPECT_EQ(wrong.error().Text(), "записей 7, ожидалось 8");
  std::string bytes = ReadFile(tmp / "x.zip");
  size_t at = bytes.find("read only\n");
  ASSERT_NE(at, std::string::npos);
  // Changing one letter keeps all sizes and offsets intact, so the checksum is what has to catch
  // it.
  bytes[at] = 'R';
  WriteFile(tmp / "bad.zip", bytes);
  auto bad = verifyZip(Context::Background(), tmp / "bad.zip", 7);
  ASSERT_FALSE(bad);
  EXPECT_NE(bad.error().Text().find("CRC"), std::string::npos) << bad.error().Text();
}

// The data is checked by our own reads, the directory and the local headers by libzip, and
// the two readings of the directory must agree: each kind of damage is found.
TEST(BuildTest, VerifyFindsDamageOfEveryKind) {
  TempDir tmp;
  auto src = tmp / "S";
  MakeTree(src);
  auto r = BuildIt(src, tmp / "x.zip");
  ASSERT_TRUE(r);
  const std::string good = ReadFile(tmp / "x.zip");
  struct Case {
    const char* label;
    std::function<void(std::string&)> damage;
    bool unzip_notices;  // unzip trusts the local header's CRC, so a central one is ours to see
  };
  // A local header is followed by the name, an extra field and the data, so the first case moves
  // past 9 bytes of name and 41 more, then 100 bytes into the deflated stream. PK 01 02 starts a
  // directory record whose CRC lies at offset 16; rfind picks the last entry's record.
  const Case cases[] = {
      {"deflated byte", [](std::string& b) { b[b.find("S/big.bin") + 9 + 41 + 100] ^= 0x55; }, true},
      {"local name", [](std::string& b) { b[b.find("S/big.bin")] = 'T'; }, true},
      {"central crc", [](std::string& b) { b[b.rfind(std::string("PK\x01\x02", 4)) + 16] ^= 1; }, false},
      {"truncated", [](std::string& b) { b.resize(b.size() / 2); }, true},
  };
  for (const Case& c : cases) {
    std::string b = good;
    c.damage(b);
    WriteFile(tmp / "bad.zip", b);
    auto st = verifyZip(Context::Background(), tmp / "bad.zip", 7);
    EXPECT_FALSE(st) << c.label;
    if (c.unzip_notices) {
      // unzip -t tests the archive and exits with a non-zero code when it finds an error.
      auto unz = RunProcess({"unzip", "-tqq", (tmp / "bad.zip").string()});
      EXPECT_NE(unz.exit_code, 0) << c.label << ": the damage is real for another reader too";
    }
  }
}

// A large entry is checked in the pieces the packer cut it into, side by side; whatever the
// pieces claim, the verdict and its text are those of one pass over the entry.
TEST(BuildTest, VerifyInPiecesKeepsEveryVerdict) {
  TempDir tmp;
  auto src = tmp / "S";
  std::filesystem::create_directories(src);
  WriteFile(src / "a.txt", testlib::Pseudo(3000, 1));
  // Three full chunks and 12345 bytes more are cut into four pieces, the last one short.
  WriteFile(src / "big.txt", testlib::Pseudo(3 * kChunkSize + 12345, 7));
  auto r = BuildIt(src, tmp / "x.zip");
  ASSERT_TRUE(r);
  // The pieces the build handed to its own verification.
  std::vector<DeflatePiece> pieces;
  bool given = false;
  // Build does not hand out its pieces, so the same file is packed again on its own to obtain
  // them. The cuts and the offsets computed from them fit the archive as long as both runs pack
  // the file alike.
  auto packed = Pack(
      Context::Background(), {},
      [&]() -> Result<std::optional<PackFile>> {
        // An empty optional tells the packer that there are no more files; the flag makes the
        // single file come once.
        if (given) return std::optional<PackFile>();
        given = true;
        return std::optional<PackFile>(PackFile{"S/big.txt", src / "big.txt", 0, 0, 0644, false});
      },
      [&](PackedEntry& e) -> Status {
        pieces = e.pieces;
        // The sink drops the packed bytes, since just the piece lengths are wanted.
        return e.WriteTo([](const void*, size_t) { return Ok(); });
      });
  ASSERT_TRUE(packed) << packed.error().Text();
  ASSERT_EQ(pieces.size(), 4u);
  const size_t big = 1;  // entry index of S/big.txt

  // Returns the verdict as text, "ok" or the error, so that two runs can be compared as strings.
  // The descriptor stays open in fd until the check has returned.
  auto verify = [&](const std::filesystem::path& zip, const EntryPieces& cuts) {
    auto fd = platform::OpenRead(zip);
    EXPECT_TRUE(fd);
    auto st = verifyZip(Context::Background(), fd->get(), zip, 2, 4, cuts);
    return st ? std::string("ok") : st.error().Text();
  };
  // One byte moves from the third piece to the second, so the sum is unchanged and a check of
  // totals alone would not notice.
  auto shifted = pieces;  // a cut one byte off a block boundary
  shifted[1].compressed += 1;
  shifted[2].compressed -= 1;
  auto regrouped = pieces;  // same bytes, lengths told wrongly
  regrouped[0].uncompressed += 100;
  regrouped[1].uncompressed -= 100;
  // Joins the first two pieces into one. The remaining cuts still fall on true boundaries, so this
  // is a coarser but correct division.
  auto merged = std::vector<DeflatePiece>{
      {pieces[0].compressed + pieces[1].compressed, pieces[0].uncompressed + pieces[1].uncompressed},
      pieces[2],
      pieces[3]};
  auto shortSum = pieces;  // adds up to less than the directory says
  shortSum.pop_back();
  // Maps an entry's index to the pieces claimed for it. The last case gives the four pieces of the
  // big file to entry 0, the 3000-byte a.txt.
  const std::vector<std::pair<const char*, EntryPieces>> cuts = {
      {"true pieces", {{big, pieces}}},   {"shifted cut", {{big, shifted}}}, {"wrong lengths", {{big, regrouped}}},
      {"merged pieces", {{big, merged}}}, {"short sum", {{big, shortSum}}},  {"another entry's pieces", {{0, pieces}}},
  };

  const std::string good = ReadFile(tmp / "x.zip");
  const size_t data = good.find("S/big.txt") + 9 + 41;  // name, then its Unicode Path field
  struct Damage {
    const char* label;
    std::function<void(std::string&)> apply;
  };
  // Damage is placed by piece: 200 bytes into the first, 300 bytes into the third, whose start is
  // the compressed lengths of the first two added up, and on the final byte of the stream. The
  // directory case hits the last record, that of S/big.txt, and leaves the data alone.
  const Damage damages[] = {
      {"none", [](std::string&) {}},
      {"first piece", [&](std::string& b) { b[data + 200] ^= 0x55; }},
      {"third piece", [&](std::string& b) { b[data + pieces[0].compressed + pieces[1].compressed + 300] ^= 0x55; }},
      {"last byte",
       [&](std::string& b) {
         uint64_t all = 0;
         for (const auto& p : pieces) all += p.compressed;
         b[data + all - 1] ^= 0x01;
       }},
      {"central crc", [](std::string& b) { b[b.rfind(std::string("PK\x01\x02", 4)) + 16] ^= 1; }},
  };
  for (const Damage& d : damages) {
    std::string b = good;
    d.apply(b);
    WriteFile(tmp / "d.zip", b);
    // A run without pieces sets the expected verdict, against which each way of cutting is then
    // compared, error text included.
    const std::string onePass = verify(tmp / "d.zip", {});
    if (std::string_view(d.label) == "none") {
      EXPECT_EQ(onePass, "ok");
    } else {
      EXPECT_NE(onePass, "ok") << d.label;
    }
    for (const auto& [label, c] : cuts) EXPECT_EQ(verify(tmp / "d.zip", c), onePass) << d.label << ", " << label;
  }
  // The true pieces of an undamaged entry are taken as they are; a wrong cut is checked
  // again in one pass.
  for (const auto& [label, c, again] :
       {std::tuple{"true pieces", cuts[0].second, false}, std::tuple{"shifted cut", cuts[1].second, true}}) {
    // Atomic because pieces are checked side by side, so the hook may be called from another
    // thread.
    std::atomic<bool> seen{false};
    SetBuildStageHook([&](std::string_view s) {
      if (s == "verify-entry-again") seen = true;
    });
    EXPECT_EQ(verify(tmp / "x.zip", c), "ok") << label;
    // The hook refers to a local of this loop round and must be cleared before that goes away. The
    // check above is an EXPECT, so a failure still reaches this line.
    SetBuildStageHook(nullptr);
    EXPECT_EQ(seen.load(), again) << label;
  }
}

// Archives damaged at random (seeded) never crash the verifier or the directory reader, and
// any damage inside an entry's data or the directory's records of it is found.
TEST(BuildTest, VerifyOfMutatedArchives) {
  TempDir tmp;
  auto src = tmp / "S";
  std::filesystem::create_directories(src);
  WriteFile(src / "a.txt", testlib::Pseudo(3000, 1));
  WriteFile(src / "b.bin", testlib::Noise(2000, 2));
  auto r = BuildIt(src, tmp / "x.zip");
  ASSERT_TRUE(r);
  const std::string good = ReadFile(tmp / "x.zip");
  // A fixed starting state makes the same 300 mutations on each run, so a failure can be repeated.
  // The shift drops the low bits, which are the weakest in a generator of this kind.
  uint64_t state = 0x9E3779B97F4A7C15ull;
  auto next = [&] {
    state = state * 6364136223846793005ull + 1442695040888963407ull;
    return state >> 33;
  };
  int found = 0;
  const int kMutations = 300;
  for (int i = 0; i < kMutations; ++i) {
    std::string b = good;
    int flips = 1 + static_cast<int>(next() % 4);
    // The mask runs from 1 to 255 and is not zero, so each flip changes its byte; two flips on the
    // same byte can still cancel out.
    for (int k = 0; k < flips; ++k) b[next() % b.size()] ^= static_cast<char>(1 + next() % 255);
    // One mutation in ten, 30 of the 300, is also cut short, to a length from 0 up to one byte
    // less than the whole.
    if (i % 10 == 0) b.resize(next() % b.size());
    WriteFile(tmp / "m.zip", b);
    auto st = verifyZip(Context::Background(), tmp / "m.zip", 2);
    (void)rawEntryNames(tmp / "m.zip");
    if (!st) found++;
  }
  // Most bytes of so small an archive are data, names and sizes that the checks cover.
  EXPECT_GT(found, kMutations * 3 / 4);
}

// Where locks are trusted (a local disk) an unlocked temporary is a dead writer's whatever
// its age; elsewhere only from the stale age on.
TEST(SweepTest, DeletesOnlyStaleUnlockedTemporaries) {
  for (bool trusted : {true, false}) {
    SCOPED_TRACE(trusted ? "locks trusted" : "locks not trusted");
    // Replaces the check for whether a folder's locks can be relied on, so both rules are tested
    // on one disk. The setting is global and is cleared after the loop.
    SetLocksTrustedForTest([trusted](const std::filesystem::path&) { return trusted; });
    TempDir tmp;
    auto d = tmp.path();
    int64_t now = time(nullptr);
    // The time is set after the write, because writing would renew it.
    auto old = [&](const std::string& name, int64_t age) {
      WriteFile(d / name, "x");
      SetMtime(d / name, now - age);
    };
    // Ages of 31 and 10 seconds lie on either side of the stale age. The names cover each ending
    // and prefix the sweep knows, including one in capitals.
    old("gone.zip.part", 31);
    old("GONE2.ZIP.PART", 31);
    old("gone.manifest.json.part", 31);
    old("gone.parts.json.part", 31);
    old(".zandoric-zip-abc", 31);
    old(".x.zip.copy-abc", 31);
    old("young.zip.part", 10);
    old("other.txt.part", 31);
    old("plain.zip", 31);
    // A folder whose name looks like a temporary is old enough to go, yet must stay.
    std::filesystem::create_directories(d / "dir.zip.part");
    SetMtime(d / "dir.zip.part", now - 60);
    auto locked = platform::CreateLocked(d / "live.zip.part");
    ASSERT_TRUE(locked);
    // Now old enough as well, so the lock held by this test is the one thing that keeps the file.
    SetMtime(d / "live.zip.part", now - 31);
    cleanupStaleTemps(d);
    std::vector<std::string> want{"live.zip.part", "other.txt.part", "plain.zip"};
    // The ten-second-old file survives just where locks prove nothing. It sorts last, so appending
    // it keeps the list in order.
    if (!trusted) want.push_back("young.zip.part");
    EXPECT_EQ(Files(d), want);
    EXPECT_TRUE(std::filesystem::is_directory(d / "dir.zip.part"));
    // Once its owner is gone, the same file is stale.
    locked->Reset();
    cleanupStaleTemps(d);
    EXPECT_FALSE(std::filesystem::exists(d / "live.zip.part"));
  }
  SetLocksTrustedForTest(nullptr);
}

TEST(SweepTest, AgeIsTheCallersAndFailuresComeBack) {
  TempDir tmp;
  auto d = tmp.path();
  int64_t now = time(nullptr);
  WriteFile(d / "a.zip.part", "x");
  SetMtime(d / "a.zip.part", now - 10);
  WriteFile(d / "b.zip.part", "x");
  // The caller's five seconds replace the default age: a, ten seconds old, goes. b is just as
  // unlocked but new, and stays, so this call goes by age.
  ASSERT_TRUE(SweepStaleTemps(Context::Background(), d, std::chrono::seconds(5)));
  EXPECT_EQ(Files(d), (std::vector<std::string>{"b.zip.part"}));
  // A folder that does not exist comes back as an error the caller can recognise, not as a sweep
  // that found nothing.
  auto missing = SweepStaleTemps(Context::Background(), d / "none", std::chrono::seconds(0));
  ASSERT_FALSE(missing);
  EXPECT_TRUE(IsError(missing.error(), platform::kErrNotExist)) << missing.error().Text();
}

TEST(SweepTest, RejectedRequestDoesNotSweep) {
  TempDir tmp;
  auto cwd = std::filesystem::current_path();
  // A blank destination has no folder of its own, and a sweep for it could land in the current
  // one. The old temporary is therefore placed there as bait.
  std::filesystem::current_path(tmp.path());
  WriteFile(tmp / "old.zip.part", "x");
  SetMtime(tmp / "old.zip.part", time(nullptr) - 60);
  auto r = BuildIt(tmp / "src", "  ");
  // The current folder belongs to the whole process. It is restored before the assertions, since a
  // failing ASSERT would return and leave later tests in a deleted folder.
  std::filesystem::current_path(cwd);
  ASSERT_FALSE(r);
  EXPECT_TRUE(std::filesystem::exists(tmp / "old.zip.part"));
}

// Child-process halves of the tests below: a sweep or a build run by another process.
TEST(BuildChild, DISABLED_Run) {
  const char* sweep = std::getenv("ZANDORIC_CHILD_SWEEP");
  const char* src = std::getenv("ZANDORIC_CHILD_SRC");
  const char* dest = std::getenv("ZANDORIC_CHILD_DEST");
  if (sweep != nullptr) {
    cleanupStaleTemps(sweep);
    return;
  }
  if (src == nullptr || dest == nullptr) GTEST_SKIP() << "only run as a child process";
  auto r = BuildIt(src, dest);
  // A failed build does not fail this test, so the parent has to search the output for "RESULT ok"
  // and cannot go by the exit code.
  std::printf("RESULT %s\n", r ? "ok" : r.error().Text().c_str());
}

TEST(BuildTest, AnotherProcessSweepKeepsLiveTemporaries) {
  TempDir tmp;
  auto src = tmp / "S";
  MakeTree(src);
  auto out = tmp / "out";
  std::filesystem::create_directories(out);
  Options o;
  bool checked = false;
  // Runs while the archive is still being written and its temporary is locked by this process. The
  // flag is set first, so the child is started once, however many reports follow.
  o.progress = [&](const Progress&) {
    if (checked) return;
    checked = true;
    // Make the live temporary look abandoned, then let another process sweep.
    SetMtime(out / "x.zip.part", time(nullptr) - 120);
    // The child inherits the environment. The variable is removed right after, or a child started
    // by a later test would sweep instead of build.
    setenv("ZANDORIC_CHILD_SWEEP", out.c_str(), 1);
    auto c = RunProcess(testutil::ChildTest("BuildChild.DISABLED_Run"));
    unsetenv("ZANDORIC_CHILD_SWEEP");
    EXPECT_EQ(c.exit_code, 0) << c.stdout;
    // At 120 seconds old, the file has just this process's lock to protect it, and the child must
    // respect that.
    EXPECT_TRUE(std::filesystem::exists(out / "x.zip.part"));
  };
  auto r = BuildIt(src, out / "x.zip", o);
  ASSERT_TRUE(r) << r.error().Text();
  // Without this the test would pass even if no report came and the sweep was not tried.
  EXPECT_TRUE(checked);
  ExpectReadersAccept(out / "x.zip");
}

TEST(BuildTest, TwoProcessesBuildingOneNameAtOnce) {
  TempDir tmp;
  auto src = tmp / "S";
  MakeTree(src);
  // Another 24 MiB lengthens both builds, so that they are more likely to overlap.
  testutil::WriteFile(src / "big3.bin", testlib::Pseudo(24 << 20, 11));
  auto out = tmp / "out";
  // Set before either thread starts, because both children read these variables and changing the
  // environment while other threads use it is unsafe.
  setenv("ZANDORIC_CHILD_SRC", src.c_str(), 1);
  setenv("ZANDORIC_CHILD_DEST", (out / "same.zip").c_str(), 1);
  testutil::ProcessResult a, b;
  std::thread ta([&] { a = RunProcess(testutil::ChildTest("BuildChild.DISABLED_Run")); });
  std::thread tb([&] { b = RunProcess(testutil::ChildTest("BuildChild.DISABLED_Run")); });
  ta.join();
  tb.join();
  unsetenv("ZANDORIC_CHILD_SRC");
  unsetenv("ZANDORIC_CHILD_DEST");
  int oks = (a.stdout.find("RESULT ok") != std::string::npos) + (b.stdout.find("RESULT ok") != std::string::npos);
  // One process may find the name taken by the other and fail, but both failing would mean that
  // they destroyed each other's work.
  EXPECT_GE(oks, 1) << a.stdout << b.stdout;
  // Whichever process lost, its temporaries are gone as well.
  EXPECT_EQ(Files(out), (std::vector<std::string>{"same.manifest.json", "same.zip"}));
  ExpectReadersAccept(out / "same.zip");
  auto m = ParseManifest(ReadFile(out / "same.manifest.json"));
  ASSERT_TRUE(m);
  EXPECT_EQ(RunProcess({"sha256sum", (out / "same.zip").string()}).stdout.substr(0, 64), m->sha256);
}

TEST(BuildTest, SeventyThousandEntriesUseZip64EndRecords) {
  TempDir tmp;
  auto src = tmp / "Many";
  // 70 folders of 1000 files make 70000 entries, above the 65535 that the 16-bit count of the
  // plain end record can hold.
  for (int d = 0; d < 70; ++d) {
    auto dir = src / fmt::format("d{:02d}", d);
    std::filesystem::create_directories(dir);
    for (int f = 0; f < 1000; ++f) {
      FILE* fp = std::fopen((dir / fmt::format("f{:04d}.txt", f)).c_str(), "w");
      ASSERT_NE(fp, nullptr);
      std::fputs("x", fp);
      std::fclose(fp);
    }
  }
  auto r = BuildIt(src, tmp / "many.zip");
  ASSERT_TRUE(r) << r.error().Text();
  EXPECT_EQ(r->manifest.files, 70000);
  std::string bytes = ReadFile(tmp / "many.zip");
  // PK 06 06 starts the Zip64 end record and PK 06 07 its locator. Both are looked for, since
  // readers go from the locator to the record.
  EXPECT_NE(bytes.find(std::string("PK\x06\x06", 4)), std::string::npos);
  EXPECT_NE(bytes.find(std::string("PK\x06\x07", 4)), std::string::npos);
  ExpectReadersAccept(tmp / "many.zip");
}

}  // namespace
}  // namespace zandoric::fsops
