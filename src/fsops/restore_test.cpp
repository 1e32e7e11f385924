/*
 * Builds archives and part sets from small trees, restores them and compares the result with the
 * source in content, mode and time; then feeds Restore sets that are damaged, inconsistent,
 * crafted or written by other tools. The RestoreTest fixture gets its sets from the real Build,
 * while the later suites assemble zips entry by entry to reach states Build would not produce. A
 * refusal is checked by its message and by listing the folder, which shows that neither a target
 * nor a staging folder remains. Expected modes hold under umask 022, which the tests that compare
 * modes must have in force.
 */
#include "fsops/restore.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <map>
#include <optional>
#include <sstream>

#include "base/context.h"
#include "base/json.h"
#include "fsops/build.h"
#include "fsops/testutil/zip_fixtures.h"
#include "platform/fs.h"

namespace zandoric::fsops {
namespace {

namespace fs = std::filesystem;
using testlib::MakeTree;
using testlib::RawEntry;
using testlib::RawZip;
using testlib::Tree;
using testlib::TreeFile;
using testlib::WritePartSet;
using testlib::WriteSingleSet;
using testutil::ReadFile;
using testutil::TempDir;
using testutil::WriteFile;

// Restores with a context that is not cancelled; tests of cancellation call Restore themselves.
Result<RestoreResult> RestoreIt(const fs::path& set, const fs::path& target, RestoreOptions o = {}) {
  return Restore(Context::Background(), set, target, o);
}

// The tree the archiver is given, as a restore must give it back: regular files only,
// writable files 0644, read-only ones 0444, with their execute bits.
std::vector<TreeFile> Expected(const fs::path& src) {
  auto t = Tree(src);
  // The owner's write bit picks 0644 or 0444, and the execute bits are added. So 0600 becomes
  // 0644, 0755 stays 0755 and 0555 stays 0555.
  for (auto& f : t) f.perm = ((f.perm & 0200) ? 0644 : 0444) | (f.perm & 0111);
  return t;
}

// Nothing but the folders named is left in dir: no staging folder, no target.
std::vector<std::string> Names(const fs::path& dir) {
  std::vector<std::string> out;
  // Lists direct children, hidden ones included, so a staging folder, whose name starts with a
  // dot, would show up.
  for (auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

// Edits the manifest and leaves the archive alone, so the two can be made to disagree in one
// chosen field.
void RewriteManifest(const fs::path& path, const std::function<void(Manifest&)>& edit) {
  auto m = ParseManifest(ReadFile(path));
  ASSERT_TRUE(m);
  edit(*m);
  fs::remove(path);
  WriteFile(path, JsonIndent(ManifestToJson(*m)));
}

// The same for a part list: the part files stay as they were built.
void RewritePartSet(const fs::path& path, const std::function<void(PartSet&)>& edit) {
  auto s = ParsePartSet(ReadFile(path));
  ASSERT_TRUE(s);
  edit(*s);
  fs::remove(path);
  WriteFile(path, JsonIndent(PartSetToJson(*s)));
}

// Gives every test its own temporary folder with a fresh source tree, and builds a single archive
// or a part set from it on demand.
class RestoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The umask belongs to the process and narrows the modes of restored files, so the expected
    // 0644 and 0755 depend on this value.
    umask(022);
    // The source folder's name becomes the top folder in the archive, which is why restored trees
    // are looked up under target / "Alpha".
    src_ = tmp_ / "Alpha";
    MakeTree(src_);
  }
  // Returns the manifest's path, not the archive's; the archive lies beside it as Alpha.zip.
  fs::path BuildSingle() {
    auto r = Build(Context::Background(), src_, tmp_ / "out" / "Alpha.zip", {});
    EXPECT_TRUE(r) << r.error().Text();
    return tmp_ / "out" / "Alpha.manifest.json";
  }
  fs::path BuildParts() {
    Options o;
    // Small enough to split the tree into at least three parts, which the tests that use the list
    // assert for themselves.
    o.part_size = 5000;
    auto r = Build(Context::Background(), src_, tmp_ / "parts" / "Alpha.zip", o);
    EXPECT_TRUE(r) << r.error().Text();
    return tmp_ / "parts" / "Alpha.parts.json";
  }
  TempDir tmp_;
  fs::path src_;
};

TEST_F(RestoreTest, SingleArchiveAndPartSetRoundTrip) {
  auto want = Expected(src_);
  // The counts below are written out as 7, so a change to the fixture tree fails here first.
  ASSERT_EQ(want.size(), 7u);
  auto manifest = BuildSingle();
  // One thread, then every core (0). The same value chooses how the set is named: by its manifest
  // with 1 and by its archive with 0.
  for (int threads : {1, 0}) {
    SCOPED_TRACE(threads);
    auto target = tmp_ / ("single" + std::to_string(threads));
    RestoreOptions o;
    o.threads = threads;
    std::vector<RestoreProgress> reports;
    o.progress = [&](const RestoreProgress& p) { reports.push_back(p); };
    // By the manifest once, by the archive's own name once.
    auto r = RestoreIt(threads ? manifest : tmp_ / "out" / "Alpha.zip", target, o);
    ASSERT_TRUE(r) << r.error().Text();
    EXPECT_EQ(Tree(target / "Alpha"), want);
    EXPECT_EQ(r->files, 7);
    EXPECT_EQ(r->parts, 1);
    EXPECT_EQ(r->total_parts, 1);
    EXPECT_EQ(r->size_bytes, static_cast<int64_t>(fs::file_size(tmp_ / "out" / "Alpha.zip")));
    EXPECT_EQ(r->target, target.string());
    ASSERT_GE(reports.size(), 2u);
    // The first report comes before any file is finished, yet the total is already known, because
    // the archive's directory has been read.
    EXPECT_EQ(reports.front().files, 0);
    EXPECT_EQ(reports.front().total_files, 7);
    EXPECT_EQ(reports.back().files, 7);
    // A single archive knows its total and ends on it. For the part set further down the total
    // stays 0 and the count ends on the sum of the part files instead.
    EXPECT_EQ(reports.back().bytes, reports.back().total_bytes);
    EXPECT_EQ(reports.back().part, 1);
  }

  auto list = BuildParts();
  auto s = ParsePartSet(ReadFile(list));
  ASSERT_TRUE(s);
  ASSERT_GE(s->parts.size(), 3u);
  std::vector<RestoreProgress> reports;
  RestoreOptions o;
  o.progress = [&](const RestoreProgress& p) { reports.push_back(p); };
  auto r = RestoreIt(list, tmp_ / "fromparts", o);
  ASSERT_TRUE(r) << r.error().Text();
  EXPECT_EQ(Tree(tmp_ / "fromparts" / "Alpha"), want);
  EXPECT_EQ(r->parts, static_cast<int>(s->parts.size()));
  // All parts were there, so the parts restored equal the parts listed.
  EXPECT_EQ(r->total_parts, r->parts);
  EXPECT_EQ(r->size_bytes, s->size_bytes);
  EXPECT_TRUE(r->missing_parts.empty());
  EXPECT_EQ(reports.back().files, 7);
  EXPECT_EQ(reports.back().bytes, s->size_bytes);
  EXPECT_EQ(reports.back().part, static_cast<int>(s->parts.size()));
  EXPECT_EQ(reports.back().total_bytes, 0);
  // An empty list of missing parts must leave no key in the JSON, not an empty array.
  EXPECT_EQ(JsonCompact(RestoreResultToJson(*r)).find("missing_parts"), std::string::npos);

  // The ".zip" of a set with both sidecars is the part set.
  fs::copy_file(tmp_ / "out" / "Alpha.zip", tmp_ / "parts" / "Alpha.zip");
  fs::copy_file(tmp_ / "out" / "Alpha.manifest.json", tmp_ / "parts" / "Alpha.manifest.json");
  auto both = RestoreIt(tmp_ / "parts" / "Alpha.zip", tmp_ / "both");
  ASSERT_TRUE(both) << both.error().Text();
  // Alpha.zip now has a manifest and a part list beside it; the reported source tells which of the
  // two was followed.
  EXPECT_EQ(both->source, list.string());
}

// What the source's files carry comes back from a single archive and a part set: the
// execute bits (never a set-id bit), the read-only state and the modification time. The
// archive records each mode as Info-ZIP does, so zipinfo and 7-Zip list the same modes.
TEST_F(RestoreTest, ModesAndTimesComeBack) {
  // mode is set on the source file, listed is what other tools must show for the archive, and
  // restored is what must come back on disk. The three can differ: "private" is 0600 in the source
  // and in the archive but comes back as 0644.
  struct Case {
    std::string name;
    mode_t mode;
    int64_t mtime;  // even: the archive keeps two-second times
    mode_t restored;
    std::string listed;
  };
  // The "suid" row loses its set-id bit as early as the archive, where it is listed as a plain
  // -rwxr-xr-x.
  const std::vector<Case> cases = {
      {"run.sh", 0755, 1714557600, 0755, "-rwxr-xr-x"},
      {"ro.txt", 0444, 1600000000, 0444, "-r--r--r--"},
      {"suid", 04755, 1500000000, 0755, "-rwxr-xr-x"},
      {"private", 0600, 1714557602, 0644, "-rw-------"},
  };
  const fs::path src = tmp_ / "Modes";
  for (const Case& c : cases) {
    WriteFile(src / c.name, c.name);
    // The mode is set after the content is written, since a 0444 file could not be written, and
    // the time comes last, because writing would change it.
    ASSERT_EQ(chmod((src / c.name).c_str(), c.mode), 0);
    testlib::SetMtime(src / c.name, c.mtime);
  }
  auto single = Build(Context::Background(), src, tmp_ / "m" / "Modes.zip", {});
  ASSERT_TRUE(single) << single.error().Text();
  // zipinfo and 7zz must be installed: the archive's modes are judged by programs that share no
  // code with the restore.
  auto zi = testutil::RunProcess({"zipinfo", single->archive_path});
  ASSERT_EQ(zi.exit_code, 0) << zi.stderr;
  auto sz = testutil::RunProcess({"7zz", "l", "-slt", single->archive_path});
  ASSERT_EQ(sz.exit_code, 0) << sz.stderr;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // zipinfo: "-rwxr-xr-x  0.0 unx ... Modes/run.sh" (made on Unix, version 0).
    bool listed = false;
    std::istringstream lines(zi.stdout);
    for (std::string l; std::getline(lines, l);) {
      // The leading space and the folder tie the match to the entry's whole name; the start of the
      // same line must then hold the mode, version 0.0 and the Unix mark.
      if (l.ends_with(" Modes/" + c.name)) listed = l.starts_with(c.listed + "  0.0 unx ");
    }
    EXPECT_TRUE(listed) << zi.stdout;
    // 7zz prints a block of lines per entry. The newline in the search text keeps a longer name
    // from matching, and the next "Attributes" after this position belongs to the same block.
    size_t at = sz.stdout.find("Path = Modes/" + c.name + "\n");
    ASSERT_NE(at, std::string::npos) << sz.stdout;
    size_t attr = sz.stdout.find("Attributes = ", at);
    ASSERT_NE(attr, std::string::npos);
    std::string value = sz.stdout.substr(attr, sz.stdout.find('\n', attr) - attr);
    // The Unix mode is the last word of the value; whatever stands before it is not compared.
    EXPECT_TRUE(value.ends_with(" " + c.listed)) << value;
  }
  Options parts;
  // No file here fits into one byte, and the build must still succeed and give a part set.
  parts.part_size = 1;
  auto set = Build(Context::Background(), src, tmp_ / "p" / "Modes.zip", parts);
  ASSERT_TRUE(set) << set.error().Text();
  for (const auto& from : {single->manifest_path, set->manifest_path}) {
    SCOPED_TRACE(from);
    // The targets are r-m and r-p, after the folder each set was built in, so the second restore
    // does not meet the first one's result.
    const fs::path target = tmp_ / ("r-" + fs::path(from).parent_path().filename().string());
    auto r = RestoreIt(from, target);
    ASSERT_TRUE(r) << r.error().Text();
    for (const Case& c : cases) {
      struct stat st {};
      ASSERT_EQ(lstat((target / "Modes" / c.name).c_str(), &st), 0);
      // The mask keeps the set-id and sticky bits in view, so 04755 would not pass for 0755.
      EXPECT_EQ(st.st_mode & 07777, c.restored) << c.name;
      EXPECT_EQ(st.st_mtime, c.mtime) << c.name;
    }
  }
}

// Folders nested far deeper than the folder descriptors held open while folders are
// made, names that sort between a folder and its children, and a folder of files too big
// to go to one thread: the tree comes back whole with one thread and with all of them.
TEST_F(RestoreTest, DeepTreesAndFoldersOfBigFiles) {
  fs::path src = tmp_ / "Deep";
  std::string rel;
  for (int depth = 1; depth <= 90; ++depth) {
    rel += (depth > 1 ? "/" : "") + std::string("d");
    // Files are placed at depths 15, 30, 45, 60, 75 and 90; the folders between them hold nothing
    // but the next folder.
    if (depth % 15 == 0) WriteFile(src / rel / "f.txt", "depth " + std::to_string(depth));
  }
  // In byte order "-" and "." come before "/", so "d-x" and "d.y" sort after "d" but ahead of
  // everything inside it. Code that expects a folder's children right after the folder would go
  // wrong here.
  WriteFile(src / "d-x" / "g.txt", "beside");
  WriteFile(src / "d.y", "file");
  // A xorshift generator with a fixed seed: each run gets the same bytes, while the state carries
  // over from file to file, so the five files differ.
  uint64_t x = 88172645463325252ull;
  for (int i = 0; i < 5; ++i) {
    std::string big(3 << 20, '\0');
    for (char& c : big) {
      x ^= x << 13, x ^= x >> 7, x ^= x << 17;
      // One letter out of four carries two bits, so a 3 MiB file cannot shrink much below a
      // quarter, about 768 KiB. The files stay big in the archive as well as on disk.
      c = static_cast<char>('a' + x % 4);  // compressible, though not to nothing
    }
    WriteFile(src / "lib" / ("big" + std::to_string(i) + ".so"), big);
  }
  auto built = Build(Context::Background(), src, tmp_ / "deep" / "Deep.zip", {});
  ASSERT_TRUE(built) << built.error().Text();
  auto want = Expected(src);
  // Six nested files, two beside them and five big ones.
  ASSERT_EQ(want.size(), 13u);
  for (int threads : {1, 0}) {
    SCOPED_TRACE(threads);
    RestoreOptions o;
    o.threads = threads;
    auto target = tmp_ / ("deep" + std::to_string(threads));
    auto r = RestoreIt(tmp_ / "deep" / "Deep.manifest.json", target, o);
    ASSERT_TRUE(r) << r.error().Text();
    EXPECT_EQ(r->files, 13);
    EXPECT_EQ(Tree(target / "Deep"), want);
  }
}

// The entries' own checks run on several threads a block at a time; what the plan reports
// is still the first failure in entry order, across blocks too.
TEST_F(RestoreTest, ManyEntriesFailInEntryOrder) {
  // The last row puts its bad names at 17000 and 17100, which must lie beyond the first block. If
  // the block grows past them, this number and those indexes have to grow too.
  const int kEntries = 17200;  // more than one block
  struct Case {
    const char* label;
    std::map<int, std::string> names;  // entry index -> the name it gets instead
    std::string want;                  // "" restores
  };
  // Each row with a failure has two bad entries, and the earlier must be reported. "f/2" repeats
  // the name of entry 2, so the repeat is the failing one; "f/16999/y" needs a folder where entry
  // 16999 has just put a file.
  const Case cases[] = {
      {"all good", {}, ""},
      {"unsafe before a duplicate",
       {{3000, "../x"}, {3001, "f/2"}},
       "restore: небезопасный путь \"../x\": trash: путь вне проекта: \"../x\""},
      {"duplicate before an unsafe name", {{1500, "f/2"}, {2500, "../x"}}, "restore: файл встречается дважды: f/2"},
      {"in the second block only",
       {{17000, "f/16999/y"}, {17100, "../x"}},
       "restore: файл и папка с одним именем: f/16999"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    std::vector<RawEntry> entries;
    for (int i = 0; i < kEntries; ++i) {
      auto it = c.names.find(i);
      // Each entry holds its own index as content, which lets the last one be checked for having
      // received its own data.
      entries.push_back({it != c.names.end() ? it->second : "f/" + std::to_string(i), std::to_string(i)});
    }
    auto dir = tmp_ / "many" / c.label;
    auto set = WriteSingleSet(dir, "m", RawZip(entries), kEntries);
    auto r = RestoreIt(set, dir / "out");
    if (c.want.empty()) {
      ASSERT_TRUE(r) << r.error().Text();
      EXPECT_EQ(r->files, kEntries);
      EXPECT_EQ(ReadFile(dir / "out" / "f" / "17199"), "17199");
    } else {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().Text(), c.want);
      // These names are refused before anything is written, so the target is not even created.
      EXPECT_FALSE(fs::exists(dir / "out"));
    }
  }
}

TEST_F(RestoreTest, ManifestRules) {
  auto m = BuildSingle();
  // An upper-case digest matches; a recorded size of 0 is not checked.
  RewriteManifest(m, [](Manifest& x) {
    for (auto& c : x.sha256) c = static_cast<char>(toupper(c));
    x.size_bytes = 0;
  });
  auto r = RestoreIt(m, tmp_ / "t1");
  ASSERT_TRUE(r) << r.error().Text();

  struct Case {
    std::function<void(Manifest&)> edit;
    std::string want;
  };
  // The size is read from the archive, since it depends on how well the tree compresses.
  const std::string sizeDiffers =
      fmt::format("restore: размер {}, в манифесте 5", fs::file_size(tmp_ / "out" / "Alpha.zip"));
  std::vector<Case> cases = {
      {[](Manifest& x) { x.schema = "zandoric.archive/2"; }, "restore: неизвестная схема \"zandoric.archive/2\""},
      {[](Manifest& x) { x.archive = ".."; }, "restore: некорректное имя архива \"..\""},
      {[](Manifest& x) { x.archive = "."; }, "restore: некорректное имя архива \".\""},
      {[](Manifest& x) { x.archive = "../x"; }, "restore: некорректное имя архива \"../x\""},
      {[](Manifest& x) { x.archive = "sub\\Alpha.zip"; }, "restore: некорректное имя архива \"sub\\\\Alpha.zip\""},
      {[](Manifest& x) { x.archive = ""; }, "restore: некорректное имя архива \"\""},
      {[](Manifest& x) { x.size_bytes = 5; }, sizeDiffers},
      {[](Manifest& x) { x.sha256 = ""; }, "restore: в манифесте нет SHA-256"},
      {[](Manifest& x) { x.sha256 = std::string(64, 'a'); }, "restore: SHA-256 не совпадает"},
      {[](Manifest& x) { x.files = 3; }, "restore: файлов 7, в манифесте 3"},
  };
  for (auto& c : cases) {
    RewriteManifest(m, [&](Manifest& x) {
      auto fresh = ParseManifest(ReadFile(tmp_ / "out" / "Alpha.manifest.json"));
      // The file still carries the previous row's damage, so every field that a row may touch is
      // set right first. Each row then differs from a good manifest in its own edit alone.
      x.schema = std::string(kManifestSchema);
      x.archive = "Alpha.zip";
      x.size_bytes = static_cast<int64_t>(fs::file_size(tmp_ / "out" / "Alpha.zip"));
      x.sha256 = testlib::Sha(tmp_ / "out" / "Alpha.zip");
      x.files = 7;
      c.edit(x);
    });
    auto bad = RestoreIt(m, tmp_ / "t2");
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().Text(), c.want);
    EXPECT_FALSE(fs::exists(tmp_ / "t2"));
  }
  // The ten refusals left neither t2 nor a staging folder; t1 is from the successful restore
  // above.
  EXPECT_EQ(Names(tmp_.path()), (std::vector<std::string>{"Alpha", "out", "t1"}));

  WriteFile(tmp_ / "broken.manifest.json", "{");
  auto broken = RestoreIt(tmp_ / "broken.manifest.json", tmp_ / "t3");
  ASSERT_FALSE(broken);
  // The text after the prefix comes from the JSON parser, so it is not compared.
  EXPECT_TRUE(broken.error().Text().starts_with("restore: разбор broken.manifest.json: ")) << broken.error().Text();

  // A sidecar far larger than any real one is refused before it is parsed.
  WriteFile(tmp_ / "huge.manifest.json", std::string((16 << 20) + 1, ' '));
  auto huge = RestoreIt(tmp_ / "huge.manifest.json", tmp_ / "t3");
  ASSERT_FALSE(huge);
  // The file is 16777216 + 1 bytes, one over the limit. It is all spaces and would not parse
  // either, so the message shows which check came first.
  EXPECT_NE(huge.error().Text().find("файл больше 16777216 байт"), std::string::npos);

  // Neither x.tar nor x.zip exists. The type is decided by the name alone, and for a .zip the
  // sidecar is looked for before the archive is missed.
  EXPECT_EQ(RestoreIt(tmp_ / "x.tar", tmp_ / "t3").error().Text(),
            "restore: неизвестный тип: " + (tmp_ / "x.tar").string());
  EXPECT_EQ(RestoreIt(tmp_ / "x.zip", tmp_ / "t3").error().Text(),
            "restore: sidecar-манифест не найден: " + (tmp_ / "x.zip").string());
}

TEST_F(RestoreTest, Targets) {
  auto m = BuildSingle();
  // An existing empty folder is replaced by the staged one.
  fs::create_directories(tmp_ / "empty");
  ASSERT_TRUE(RestoreIt(m, tmp_ / "empty"));
  EXPECT_TRUE(fs::exists(tmp_ / "empty" / "Alpha" / "readme.txt"));

  // A hidden file is enough to make the target count as not empty.
  WriteFile(tmp_ / "full" / ".hidden", "x");
  auto full = RestoreIt(m, tmp_ / "full");
  ASSERT_FALSE(full);
  EXPECT_EQ(full.error().Text(), "restore: папка назначения не пуста: " + (tmp_ / "full").string());
  WriteFile(tmp_ / "file", "x");
  EXPECT_EQ(RestoreIt(m, tmp_ / "file").error().Text(), "restore: назначение не папка: " + (tmp_ / "file").string());
  // A path of nothing but spaces counts as no target at all.
  EXPECT_EQ(RestoreIt(m, "  ").error().Text(), "restore: не задана папка назначения");
  EXPECT_EQ(RestoreIt(m, "/").error().Text(), "restore: нельзя распаковывать в корень диска");
  // None of the four refusals added a name, and the next check shows that the full folder kept its
  // one file.
  EXPECT_EQ(Names(tmp_.path()), (std::vector<std::string>{"Alpha", "empty", "file", "full", "out"}));
  EXPECT_EQ(Names(tmp_ / "full"), (std::vector<std::string>{".hidden"}));

  // A parent that does not exist yet is made; a trailing separator names the same folder.
  ASSERT_TRUE(RestoreIt(m, tmp_ / "new" / "deeper"));
  auto slash = RestoreIt(m, (tmp_ / "slash").string() + "/");
  ASSERT_TRUE(slash) << slash.error().Text();
  // The result gives the path without the trailing separator.
  EXPECT_EQ(slash->target, (tmp_ / "slash").string());
  EXPECT_TRUE(fs::is_directory(tmp_ / "slash" / "Alpha"));
}

TEST_F(RestoreTest, CancelledRestoreLeavesNothing) {
  auto m = BuildSingle();
  fs::create_directories(tmp_ / "empty");
  auto [ctx, cancel] = WithCancel(Context::Background());
  RestoreOptions o;
  // The first report comes when staging has begun, so the restore has something to clean up when
  // it notices the cancellation.
  o.progress = [&](const RestoreProgress&) { cancel(); };  // the first report
  auto r = Restore(ctx, m, tmp_ / "empty", o);
  ASSERT_FALSE(r);
  EXPECT_TRUE(IsError(r.error(), kErrCanceled)) << r.error().Text();
  EXPECT_EQ(Names(tmp_.path()), (std::vector<std::string>{"Alpha", "empty", "out"}));
  EXPECT_TRUE(fs::is_empty(tmp_ / "empty"));
  // The context is already cancelled when this call starts; an absent target has to stay absent.
  auto r2 = Restore(ctx, m, tmp_ / "absent", {});
  ASSERT_FALSE(r2);
  EXPECT_EQ(Names(tmp_.path()), (std::vector<std::string>{"Alpha", "empty", "out"}));
}

TEST_F(RestoreTest, PartialSets) {
  auto list = BuildParts();
  auto s = ParsePartSet(ReadFile(list));
  ASSERT_TRUE(s);
  ASSERT_GE(s->parts.size(), 3u);
  auto dir = list.parent_path();

  // Indexes out of order are sorted first; a gap names the first missing number.
  RewritePartSet(list, [](PartSet& x) { std::swap(x.parts[0], x.parts[1]); });
  ASSERT_TRUE(RestoreIt(list, tmp_ / "swapped"));
  RewritePartSet(list, [](PartSet& x) {
    std::sort(x.parts.begin(), x.parts.end(), [](auto& a, auto& b) { return a.index < b.index; });
  });
  // The list in order is kept as text. Each broken variant below is followed by restoreList, so
  // the edits do not add up.
  auto saved = ReadFile(list);
  auto restoreList = [&] {
    fs::remove(list);
    WriteFile(list, saved);
  };
  // Removes the second element, leaving the numbers 1, 3 and on, so 2 is the first number missing.
  RewritePartSet(list, [](PartSet& x) { x.parts.erase(x.parts.begin() + 1); });
  EXPECT_EQ(RestoreIt(list, tmp_ / "gap").error().Text(), "restore: пропущена часть 2");
  restoreList();
  RewritePartSet(list, [](PartSet& x) { x.parts.clear(); });
  EXPECT_EQ(RestoreIt(list, tmp_ / "gap").error().Text(), "restore: список частей пуст");
  restoreList();
  RewritePartSet(list, [](PartSet& x) { x.parts[0].name = "../" + x.parts[0].name; });
  EXPECT_TRUE(RestoreIt(list, tmp_ / "gap").error().Text().starts_with("restore: некорректное имя части \"../"));
  restoreList();
  EXPECT_FALSE(fs::exists(tmp_ / "gap"));

  std::string part2 = s->parts[1].name;
  // Moved away and not brought back, so both the strict and the partial restore below run without
  // part 2.
  fs::rename(dir / part2, tmp_ / "aside.zip");
  auto strict = RestoreIt(list, tmp_ / "strict");
  ASSERT_FALSE(strict);
  // The error answers to both kinds, a missing part and a file that does not exist, so callers can
  // test for either.
  EXPECT_TRUE(IsError(strict.error(), kErrMissingPart));
  EXPECT_TRUE(IsError(strict.error(), platform::kErrNotExist));
  EXPECT_TRUE(strict.error().Text().starts_with("restore: missing part: часть 2 недоступна: "))
      << strict.error().Text();
  EXPECT_FALSE(fs::exists(tmp_ / "strict"));

  RestoreOptions partial;
  partial.allow_partial = true;
  auto r = RestoreIt(list, tmp_ / "partial", partial);
  ASSERT_TRUE(r) << r.error().Text();
  int total = static_cast<int>(s->parts.size());
  EXPECT_EQ(r->missing_parts, std::vector<int>{2});
  EXPECT_EQ(r->parts, total - 1);
  EXPECT_EQ(r->total_parts, total);
  // What the list says part 2 held is subtracted from the total; the result and its warning must
  // both give this number.
  int64_t extracted = s->files - static_cast<int64_t>(s->parts[1].files.size());
  EXPECT_EQ(r->files, extracted);
  EXPECT_EQ(r->warnings,
            (std::vector<std::string>{
                "часть 2 отсутствует: " + part2,
                fmt::format("комплект неполный: нет частей [2]; извлечено {} из {} файлов", extracted, s->files)}));
  auto j = RestoreResultToJson(*r);
  EXPECT_EQ(j["missing_parts"], Json::array({2}));

  // Part 2 is already gone, and removing an absent file is no error. A partial restore still needs
  // at least one part.
  for (auto& p : s->parts) fs::remove(dir / p.name);
  EXPECT_EQ(RestoreIt(list, tmp_ / "none", partial).error().Text(), "restore: нет ни одной доступной части");
  EXPECT_FALSE(fs::exists(tmp_ / "none"));
}

TEST_F(RestoreTest, DamagedPartFailsEvenWhenPartialIsAllowed) {
  auto list = BuildParts();
  auto s = ParsePartSet(ReadFile(list));
  ASSERT_TRUE(s);
  auto p2 = list.parent_path() / s->parts[1].name;
  std::string bytes = ReadFile(p2);
  // One flipped bit keeps the size, so the digest has to find it. Allowing a partial set excuses
  // parts that are absent, not parts that are there and wrong.
  bytes[40] ^= 1;
  fs::remove(p2);
  WriteFile(p2, bytes);
  RestoreOptions partial;
  partial.allow_partial = true;
  auto r = RestoreIt(list, tmp_ / "t", partial);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Text(), "restore: " + s->parts[1].name + " SHA-256 не совпадает");
  // Now both the size and the digest are wrong; the message shows that the size is compared first.
  WriteFile(p2, "x");
  EXPECT_EQ(RestoreIt(list, tmp_ / "t").error().Text(),
            fmt::format("restore: {} размер 1, в списке {}", s->parts[1].name, s->parts[1].size_bytes));
  EXPECT_FALSE(fs::exists(tmp_ / "t"));
}

// Sets made to break out of the target, plant links, set modes or exhaust the disk. None
// of them may leave anything behind; the target (here an empty folder) stays as it was.
TEST(RestoreHostileTest, HostileSetsLeaveTheTargetAsItWas) {
  TempDir tmp;
  // What a climbing name would write, beside the test's folder: a file another program left
  // there must stay as it was.
  const fs::path climbed = tmp.path().parent_path() / "x";
  auto contentOf = [](const fs::path& p) -> std::optional<std::string> {
    // An absent file gives nullopt and an empty one an empty string, so creating an empty file
    // would also be noticed.
    if (!fs::is_regular_file(p)) return std::nullopt;
    return ReadFile(p);
  };
  const std::optional<std::string> climbed_before = contentOf(climbed);
  struct Case {
    std::string label;
    std::vector<RawEntry> entries;
    std::string wantPrefix;
  };
  std::string big(300000, 'z');
  // Notes on the rows: the "nul" name needs its explicit length of 10, or the string would end
  // after "a". Backslashes and "." segments are normalised before names are compared, so "a\b.txt"
  // and "a/./b.txt" both collide with "a/b.txt". "inflates" unpacks 300000 bytes against 1000
  // declared, and "stored-longer" carries ten against 4.
  std::vector<Case> cases = {
      {"dotdot", {{"ok.txt", "a"}, {"../x", "evil"}}, "restore: небезопасный путь \"../x\": trash: путь вне проекта"},
      {"climb", {{"a/../../x", "evil"}}, "restore: небезопасный путь \"a/../../x\""},
      {"absolute", {{"/etc/x", "evil"}}, "restore: небезопасный путь \"/etc/x\""},
      {"backslash", {{"a\\..\\..\\x", "evil"}}, "restore: небезопасный путь \"a\\\\..\\\\..\\\\x\""},
      {"drive", {{"C:\\x", "evil"}}, "restore: небезопасный путь"},
      {"nul", {{std::string("a\0/../../x", 10), "evil"}}, "restore: небезопасный путь \"a\\x00/../../x\""},
      {"control", {{"a\nb", "evil"}}, "restore: небезопасный путь"},
      {"symlink", {{"link", "/etc/passwd", 0120777}}, "restore: символические ссылки не поддерживаются: link"},
      {"duplicate", {{"a/b.txt", "1"}, {"a\\b.txt", "2"}}, "restore: файл встречается дважды: a/b.txt"},
      {"dup-dot", {{"a/b.txt", "1"}, {"a/./b.txt", "2"}}, "restore: файл встречается дважды: a/b.txt"},
      {"inflates",
       {{"ok.txt", "a"}, {"bomb.bin", big, 0100644, 3, true, 1000}},
       "restore: bomb.bin: данных больше заявленного размера 1000"},
      {"stored-longer",
       {{"s.bin", "0123456789", 0100644, 3, false, 4}},
       "restore: s.bin: данных больше заявленного размера 4"},
      {"crc", {{"ok.txt", "a"}, {"bad.bin", big, 0100644, 3, true, -1, 0, 12345}}, "zip: bad.bin: CRC error"},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.label);
    auto dir = tmp / c.label;
    int64_t files = 0;
    // Names ending in a slash are folders and are not counted. The recorded count is right, so it
    // cannot be the reason for a refusal.
    for (auto& e : c.entries) files += e.name.back() == '/' ? 0 : 1;
    auto m = WriteSingleSet(dir, "h", RawZip(c.entries), files);
    fs::create_directories(dir / "target");
    auto r = RestoreIt(m, dir / "target");
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().Text().starts_with(c.wantPrefix)) << r.error().Text();
    EXPECT_TRUE(fs::is_empty(dir / "target"));
    // From the target, "../x" leads to a file x in this folder, which this list would show.
    EXPECT_EQ(Names(dir), (std::vector<std::string>{"h.manifest.json", "h.zip", "target"}));
  }
  EXPECT_EQ(contentOf(climbed), climbed_before);

  // The same name in two parts of one set.
  auto dir = tmp / "parts";
  // Each part is sound by itself; the clash appears only when the names of all parts are compared
  // together.
  auto list = WritePartSet(dir, "p", {{RawZip({{"a.txt", "1"}}), {"a.txt"}}, {RawZip({{"a.txt", "2"}}), {"a.txt"}}});
  auto r = RestoreIt(list, dir / "target");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Text(), "restore: файл встречается дважды: a.txt");
  EXPECT_EQ(Names(dir), (std::vector<std::string>{"p.parts.json", "p_part01of02.zip", "p_part02of02.zip"}));

  // Failures are reported in the order a one-by-one restore meets them: the damaged first
  // part before the duplicate name in the second, although names are checked first.
  auto dir3 = tmp / "parts3";
  auto list3 = WritePartSet(dir3, "p", {{RawZip({{"a.txt", "1"}}), {"a.txt"}}, {RawZip({{"a.txt", "2"}}), {"a.txt"}}});
  auto p1 = ReadFile(dir3 / "p_part01of02.zip");
  // The local header takes 30 bytes, so index 30 is the "a" of a.txt, which becomes a backquote.
  // The central directory still says a.txt, so both faults are present and the digest's must be
  // the one reported.
  p1[30] ^= 1;  // inside the first name: same size, other digest
  fs::remove(dir3 / "p_part01of02.zip");
  WriteFile(dir3 / "p_part01of02.zip", p1);
  EXPECT_EQ(RestoreIt(list3, dir3 / "target").error().Text(), "restore: p_part01of02.zip SHA-256 не совпадает");

  // A part whose zip holds other names than its list says.
  auto dir2 = tmp / "parts2";
  // The list promises b.txt where the zip holds a.txt.
  auto list2 = WritePartSet(dir2, "p", {{RawZip({{"a.txt", "1"}}), {"b.txt"}}});
  EXPECT_EQ(RestoreIt(list2, dir2 / "target").error().Text(),
            "restore: состав p_part01of01.zip не совпадает со списком");
}

// The write and execute bits come back; set-id and sticky bits never do.
TEST(RestoreHostileTest, ModesKeepWriteAndExecuteBitsOnly) {
  TempDir tmp;
  umask(022);
  // 0104777 has write and execute bits and gives 0755; 0100555 has no write bit and gives 0555.
  // Without a Unix mode the DOS read-only bit 0x01 decides, giving 0444 for "dos-ro" and 0644 for
  // "nomode". The folder entry is not a file, so the count is 5.
  auto m = WriteSingleSet(tmp.path(), "h",
                          RawZip({{"suid", "1", 0104777},
                                  {"ro", "2", 0100555},
                                  {"dos-ro", "3", 0, 0, false, -1, 0x01},
                                  {"nomode", "4", 0},
                                  {"dir/", "", 040755},
                                  {"dir/f", "5", 0100600}}),
                          5);
  auto r = RestoreIt(m, tmp / "t");
  ASSERT_TRUE(r) << r.error().Text();
  auto perm = [&](const char* n) {
    struct stat st {};
    EXPECT_EQ(lstat((tmp / "t" / n).c_str(), &st), 0);
    return st.st_mode & 07777;
  };
  EXPECT_EQ(perm("suid"), 0755u);
  EXPECT_EQ(perm("ro"), 0555u);
  EXPECT_EQ(perm("nomode"), 0644u);
  EXPECT_EQ(perm("dos-ro"), 0444u);
  EXPECT_EQ(perm("dir/f"), 0644u);
  EXPECT_EQ(perm("dir"), 0755u);
  umask(077);
  auto r2 = RestoreIt(m, tmp / "t2");
  // Put back before the assertion: a failing ASSERT returns at once and would leave 077 in force
  // for the tests that follow.
  umask(022);
  ASSERT_TRUE(r2);
  struct stat st {};
  ASSERT_EQ(lstat((tmp / "t2" / "suid").c_str(), &st), 0);
  // The process's umask still applies to restored files: 0755 without the bits of 077 is 0700.
  EXPECT_EQ(st.st_mode & 07777, 0700u);
}

TEST(RestoreHostileTest, DeclaredTotalMustFitTheVolume) {
  TempDir tmp;
  // Entries that claim almost 4 GiB each without carrying them, more of them than the
  // volume has room for: refused before any byte is written.
  auto space = platform::VolumeSpace(tmp.path());
  ASSERT_TRUE(space);
  // The division rounds down, so one more entry already exceeds the free space, and the second
  // leaves room for space that is freed meanwhile. With 100 GB free it gives 23 + 2 = 25 entries,
  // claiming about 107 GB. 0xFFFFFFFE is the largest size a 32-bit zip field can hold, as
  // 0xFFFFFFFF marks a Zip64 entry.
  uint64_t count = space->free_bytes / 0xFFFFFFFEull + 2;
  // The entry count of a plain zip is a 16-bit field, at most 65535. The assertion stops the test
  // on a volume with more than about 234 TiB free.
  ASSERT_LT(count, 60000u);
  std::vector<RawEntry> entries;
  for (uint64_t i = 0; i < count; ++i)
    entries.push_back({"claims" + std::to_string(i), "x", 0100644, 3, false, 0xFFFFFFFE});
  auto m = WriteSingleSet(tmp.path(), "h", RawZip(entries), static_cast<int64_t>(count));
  auto r = RestoreIt(m, tmp / "t");
  ASSERT_FALSE(r);
  EXPECT_TRUE(
      r.error().Text().starts_with(fmt::format("restore: недостаточно места: нужно {} байт", count * 0xFFFFFFFEull)))
      << r.error().Text();
  EXPECT_FALSE(fs::exists(tmp / "t"));
  // One such entry fits, and is stopped by the reader's own size check.
  auto one = WriteSingleSet(tmp / "one", "h", RawZip({entries[0]}), 1);
  // The entry declares almost 4 GiB and carries one byte.
  EXPECT_FALSE(RestoreIt(one, tmp / "t"));
  EXPECT_FALSE(fs::exists(tmp / "t"));
}

}  // namespace
}  // namespace zandoric::fsops

namespace zandoric::fsops {
namespace {

// Archives written by other programs (folder entries, data descriptors, executable modes)
// restore like unzip restores them (permissions flattened to 0644 or 0444 plus the
// execute bits; Info-ZIP's extended timestamps give the same modification times).
TEST(RestoreForeignTest, ZipsOfOtherWriters) {
  TempDir tmp;
  WriteFile(tmp / "src" / "a.txt", "alpha\n");
  WriteFile(tmp / "src" / "d" / "b.sh", std::string(100000, 'b'));
  chmod((tmp / "src" / "d" / "b.sh").c_str(), 0755);
  WriteFile(tmp / "src" / "Ünïcode.txt", "u");
  // zip -r adds an entry for each folder, and the source has a name outside ASCII and an
  // executable file.
  auto z = testutil::RunProcess({"sh", "-c", "cd '" + (tmp / "src").string() + "' && zip -qr ../info.zip ."});
  ASSERT_EQ(z.exit_code, 0) << z.stderr;
  auto py =
      testutil::RunProcess({"python3", "-c",
                            "import zipfile,sys\n"
                            "with zipfile.ZipFile(sys.argv[1], 'w', zipfile.ZIP_DEFLATED) as z:\n"
                            "  with z.open('s/streamed.bin', 'w') as f: f.write(b'x' * 300000)\n"  // data descriptor
                            "  z.writestr('s/', '')\n"
                            "  z.writestr(zipfile.ZipInfo('s/bz.txt'), b'bzip2 ' * 5000, zipfile.ZIP_BZIP2)\n",
                            (tmp / "py.zip").string()});
  ASSERT_EQ(py.exit_code, 0) << py.stderr;
  // The numbers count files alone: the folder entries of both archives are left out, as the
  // manifest's count requires.
  for (auto [name, files] : {std::pair{"info", 3}, std::pair{"py", 2}}) {
    SCOPED_TRACE(name);
    auto zip = tmp / (std::string(name) + ".zip");
    // The foreign archive is used byte for byte; only the manifest beside it is made here.
    auto m = WriteSingleSet(tmp / "sets", name, ReadFile(zip), files);
    auto r = RestoreIt(m, tmp / (std::string(name) + "-out"));
    ASSERT_TRUE(r) << r.error().Text();
    // unzip serves as the reference: it unpacks the same archive into a folder of its own.
    auto u =
        testutil::RunProcess({"unzip", "-qo", zip.string(), "-d", (tmp / (std::string(name) + "-unzip")).string()});
    ASSERT_EQ(u.exit_code, 0) << u.stderr;
    auto got = Tree(tmp / (std::string(name) + "-out"));
    auto want = Tree(tmp / (std::string(name) + "-unzip"));
    // unzip keeps permissions more exactly, so its result is put through the same rule as in
    // Expected before the two trees are compared.
    for (auto& f : want) f.perm = ((f.perm & 0200) ? 0644 : 0444) | (f.perm & 0111);
    EXPECT_EQ(got, want);
    // Python's zipfile writes no extended timestamps, just DOS times without a zone, so
    // modification times are compared for the Info-ZIP archive alone.
    if (std::string(name) != "info") continue;
    for (const auto& f : want) {
      struct stat ours {
      }, theirs{};
      ASSERT_EQ(stat((tmp / "info-out" / f.rel).c_str(), &ours), 0);
      ASSERT_EQ(stat((tmp / "info-unzip" / f.rel).c_str(), &theirs), 0);
      EXPECT_EQ(ours.st_mtime, theirs.st_mtime) << f.rel;
    }
  }
}

}  // namespace
}  // namespace zandoric::fsops
