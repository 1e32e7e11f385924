/*
 * Runs archive-set copies on small sets in temporary folders and checks what lands at the
 * destination, what the result and the progress reports say, and what is left after a failure. The
 * single-archive tests share a fixture that builds a fresh set for each test; the part-set tests
 * write their own. The progress callback doubles as a hook into a running copy: it cancels, plants
 * a file, runs a rival copy or grows a source file. Listing the destination afterwards exposes a
 * leftover temporary as an extra name. Many error texts are compared in full, so a reworded
 * message has to be changed here too.
 */
#include "fsops/copy_set.h"

#include <fcntl.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "base/context.h"
#include "base/json.h"
#include "fsops/build.h"
#include "fsops/internal/copy_set.h"
#include "fsops/testutil/zip_fixtures.h"
#include "platform/fs.h"
#include "testing/multiprocess.h"

namespace zandoric::fsops {
namespace {

namespace fs = std::filesystem;
using testlib::MakeTree;
using testlib::Pseudo;
using testlib::WritePartSet;
using testutil::ReadFile;
using testutil::TempDir;
using testutil::WriteFile;

// Sorted because directory_iterator gives no fixed order. The sort is by bytes, so "P.parts.json"
// comes before "P_part01of03.zip" ('.' is below '_'), and expected lists must be written that way.
// Subfolders are listed but not entered.
std::vector<std::string> Names(const fs::path& dir) {
  std::vector<std::string> out;
  for (auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

// Goes through the parsed manifest, so the result is still well-formed JSON and a later refusal
// comes from the edited value, not from the syntax. It returns void because ASSERT_TRUE leaves the
// function with a plain return.
void EditManifest(const fs::path& path, const std::function<void(Manifest&)>& edit) {
  auto m = ParseManifest(ReadFile(path));
  ASSERT_TRUE(m);
  edit(*m);
  fs::remove(path);
  WriteFile(path, JsonIndent(ManifestToJson(*m)));
}

class CopySetTest : public ::testing::Test {
 protected:
  void SetUp() override {
    MakeTree(tmp_ / "Alpha");
    Options o;
    // The note gives the set its third file, Alpha.txt; without it the counts of 3 below would not
    // hold.
    o.note = "note";
    ASSERT_TRUE(Build(Context::Background(), tmp_ / "Alpha", tmp_ / "src" / "Alpha.zip", o));
    manifest_ = tmp_ / "src" / "Alpha.manifest.json";
    // The copy does not create its destination: a missing folder is an error, as Refusals checks.
    fs::create_directories(dest_);
  }
  // Must stay declared before dest_, whose initializer reads it; members are initialized in
  // declaration order.
  TempDir tmp_;
  fs::path manifest_;
  fs::path dest_ = tmp_ / "dest";
};

TEST_F(CopySetTest, CopyThenVerify) {
  // The copy is named by its archive and the verification below by its manifest: both have to lead
  // to the same set.
  auto r = CopyArchiveSet(Context::Background(), tmp_ / "src" / "Alpha.zip", dest_);
  ASSERT_TRUE(r) << r.error().Text();
  // Set order, archive first, which is not the sorted order that Names returns.
  std::vector<std::string> names = {"Alpha.zip", "Alpha.manifest.json", "Alpha.txt"};
  EXPECT_EQ(r->names, names);
  EXPECT_EQ(r->files, 3);
  for (auto& n : names) EXPECT_EQ(ReadFile(dest_ / n), ReadFile(tmp_ / "src" / n));
  EXPECT_EQ(Names(dest_), (std::vector<std::string>{"Alpha.manifest.json", "Alpha.txt", "Alpha.zip"}));

  auto v = VerifyCopySet(Context::Background(), manifest_, dest_);
  ASSERT_TRUE(v) << v.error().Text();
  EXPECT_EQ(v->names, r->names);
  EXPECT_EQ(v->size_bytes, r->size_bytes);

  auto files = ArchiveSetFiles(manifest_);
  ASSERT_TRUE(files);
  ASSERT_EQ(files->size(), 3u);
  EXPECT_EQ((*files)[0].name, "Alpha.zip");
  EXPECT_EQ((*files)[0].size_bytes, static_cast<int64_t>(fs::file_size(dest_ / "Alpha.zip")));

  // A changed byte in the copy, and a manifest at the destination that is not the source's.
  std::string bytes = ReadFile(dest_ / "Alpha.zip");
  // Flips one bit and keeps the length, so the size check passes and only the digest can tell the
  // copies apart.
  bytes[100] ^= 1;
  fs::remove(dest_ / "Alpha.zip");
  WriteFile(dest_ / "Alpha.zip", bytes);
  auto bad = VerifyCopySet(Context::Background(), manifest_, dest_);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().Text(), "copy: Alpha.zip: SHA-256 не совпадает");
  // Puts the good archive back first, so that the next failure can come only from the manifest.
  fs::remove(dest_ / "Alpha.zip");
  fs::copy_file(tmp_ / "src" / "Alpha.zip", dest_ / "Alpha.zip");
  // A manifest holds no digest of itself, so it is compared with the source file. The two-byte
  // text differs in length as well, yet the digest is what the error names.
  WriteFile(dest_ / "Alpha.manifest.json", "{}");
  EXPECT_EQ(VerifyCopySet(Context::Background(), manifest_, dest_).error().Text(),
            "copy: Alpha.manifest.json: SHA-256 не совпадает");
  fs::remove(dest_ / "Alpha.manifest.json");
  fs::copy_file(manifest_, dest_ / "Alpha.manifest.json");
  fs::remove(dest_ / "Alpha.txt");
  // An absent file keeps the platform's not-found error, so callers can tell it from a damaged
  // one.
  EXPECT_TRUE(IsError(VerifyCopySet(Context::Background(), manifest_, dest_).error(), platform::kErrNotExist));
}

// The forms on open folders: the folder swapped for a link after it was opened leads
// nowhere, and what the copy reports names the folders as the caller knows them.
TEST_F(CopySetTest, OpenFolderFormsStayBelowTheirDescriptors) {
  // Opened before the folders are moved: a descriptor stays with the directory it was opened on,
  // whatever later happens to the path.
  platform::Fd src(::open((tmp_ / "src").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  platform::Fd dest(::open(dest_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  ASSERT_TRUE(src.valid() && dest.valid());
  // Both folders moved away and replaced by links to an empty local folder.
  fs::create_directories(tmp_ / "decoy");
  // From here the old paths lead to the decoy and the descriptors to the moved folders, so work
  // done by path would show up in the decoy or fail to find the set.
  fs::rename(tmp_ / "src", tmp_ / "src-moved");
  fs::rename(dest_, tmp_ / "dest-moved");
  fs::create_directory_symlink(tmp_ / "decoy", tmp_ / "src");
  fs::create_directory_symlink(tmp_ / "decoy", dest_);

  // Only the destination goes by descriptor here, so the source has to be named by its new path.
  auto into =
      CopyArchiveSetInto(Context::Background(), tmp_ / "src-moved" / "Alpha.manifest.json", dest.get(), dest_, nullptr);
  ASSERT_TRUE(into) << into.error().Text();
  // The result repeats the path the caller passed for display, although that path is now a link to
  // the decoy.
  EXPECT_EQ(into->dest_dir, dest_.string());
  EXPECT_EQ(Names(tmp_ / "dest-moved"), Names(tmp_ / "src-moved"));
  EXPECT_TRUE(fs::is_empty(tmp_ / "decoy"));

  fs::remove_all(tmp_ / "dest-moved");
  fs::create_directories(tmp_ / "out");
  auto from =
      CopyArchiveSetFrom(Context::Background(), src.get(), "Alpha.manifest.json", tmp_ / "src", tmp_ / "out", nullptr);
  ASSERT_TRUE(from) << from.error().Text();
  // Built from the shown folder and the plain document name, not from where the descriptor really
  // leads.
  EXPECT_EQ(from->source, (tmp_ / "src" / "Alpha.manifest.json").string());
  EXPECT_EQ(Names(tmp_ / "out"), Names(tmp_ / "src-moved"));

  // Errors name the folder as given, never the descriptor's path.
  fs::remove(tmp_ / "src-moved" / "Alpha.zip");
  auto gone =
      CopyArchiveSetFrom(Context::Background(), src.get(), "Alpha.manifest.json", tmp_ / "src", tmp_ / "out2", nullptr);
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error().Text().find("/proc/self/fd"), std::string::npos) << gone.error().Text();
  EXPECT_FALSE(
      CopyArchiveSetFrom(Context::Background(), src.get(), "../x.manifest.json", tmp_ / "src", tmp_ / "out", nullptr));
  EXPECT_TRUE(fs::is_empty(tmp_ / "decoy"));
}

TEST_F(CopySetTest, RecordedExpectations) {
  // An upper-case digest matches, a size of 0 checks only the digest, no digest at all
  // is proven by reading the copy back.
  struct Case {
    // Also the name of the case's destination folder, so labels must be unique and usable as file
    // names.
    std::string label;
    std::function<void(Manifest&)> edit;
    // The full expected error text; empty means that the copy must succeed.
    std::string err;
  };
  auto zipSize = fs::file_size(tmp_ / "src" / "Alpha.zip");
  std::vector<Case> cases = {
      {"upper",
       [](Manifest& m) {
         for (auto& c : m.sha256) c = static_cast<char>(toupper(c));
       },
       ""},
      {"nosize", [](Manifest& m) { m.size_bytes = 0; }, ""},
      {"nodigest", [](Manifest& m) { m.sha256.clear(); }, ""},
      {"size", [](Manifest& m) { m.size_bytes = 7; }, fmt::format("copy: Alpha.zip: размер {}, ожидался 7", zipSize)},
      {"digest", [](Manifest& m) { m.sha256 = std::string(64, '0'); }, "copy: Alpha.zip: SHA-256 не совпадает"},
      // Declared size plus the manifest's own size would overflow: refused before anything.
      {"overflow", [](Manifest& m) { m.size_bytes = INT64_MAX; }, "copy: размер набора слишком велик"},
      {"missing-note", [](Manifest& m) { m.note_file = "gone.txt"; }, ""},
      {"note-path", [](Manifest& m) { m.note_file = "../Alpha.txt"; }, ""},
  };
  // Each case starts again from this text, so edits do not add up.
  auto original = ReadFile(manifest_);
  for (auto& c : cases) {
    SCOPED_TRACE(c.label);
    fs::remove(manifest_);
    WriteFile(manifest_, original);
    EditManifest(manifest_, c.edit);
    auto dest = tmp_ / c.label;
    fs::create_directories(dest);
    auto r = CopyArchiveSet(Context::Background(), manifest_, dest);
    if (!c.err.empty()) {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().Text(), c.err);
      // Holds for the digest case too, where the mismatch is known only once the whole archive has
      // been read: nothing gets its final name before it is proven.
      EXPECT_TRUE(fs::is_empty(dest));
      continue;
    }
    ASSERT_TRUE(r) << r.error().Text();
    // Verifies against the edited manifest, so a missing size or digest has to be accepted here as
    // well as by the copy.
    auto v = VerifyCopySet(Context::Background(), manifest_, dest);
    ASSERT_TRUE(v) << v.error().Text();
    if (c.label == "missing-note") {
      // The archive and the manifest remain. A recorded note that cannot be found costs a warning,
      // not the copy.
      EXPECT_EQ(r->files, 2);
      EXPECT_EQ(r->warnings, std::vector<std::string>{"примечание не найдено: gone.txt"});
    } else if (c.label == "note-path") {
      // A note name with a path in it is left out without a warning, even though the file it
      // points at may exist.
      EXPECT_EQ(r->files, 2);
      EXPECT_TRUE(r->warnings.empty());
    }
  }
}

TEST_F(CopySetTest, Refusals) {
  auto ctx = Context::Background();
  // Occupies one name of the set with other content; the copy must neither replace it nor put the
  // remaining files beside it.
  WriteFile(dest_ / "Alpha.manifest.json", "someone else's");
  auto taken = CopyArchiveSet(ctx, manifest_, dest_);
  ASSERT_FALSE(taken);
  EXPECT_EQ(taken.error().Text(),
            "файл копии повреждён и не будет перезаписан: " + (dest_ / "Alpha.manifest.json").string() +
                "; удалите его, чтобы отправить заново");
  // Callers can recognise this case by its error code and need not match the text.
  EXPECT_TRUE(IsError(taken.error(), kErrSetExists));
  EXPECT_EQ(Names(dest_), std::vector<std::string>{"Alpha.manifest.json"});

  EXPECT_EQ(CopyArchiveSet(ctx, manifest_, tmp_ / "nope").error().Text(),
            "copy: папка назначения недоступна: " + (tmp_ / "nope").string());
  // No x.rar exists, yet the error is about the type: the extension is judged before the file is
  // looked for.
  EXPECT_EQ(CopyArchiveSet(ctx, tmp_ / "x.rar", dest_).error().Text(),
            "copy: неизвестный тип: " + (tmp_ / "x.rar").string());
  // The archive is absent too, but the sidecar manifest is what the copy looks for first.
  EXPECT_EQ(CopyArchiveSet(ctx, tmp_ / "x.zip", dest_).error().Text(),
            "copy: sidecar-манифест не найден: " + (tmp_ / "x.zip").string());

  auto original = ReadFile(manifest_);
  struct Case {
    std::function<void(Manifest&)> edit;
    std::string err;
  };
  std::vector<Case> cases = {
      {[](Manifest& m) { m.schema = "x"; }, "copy: неизвестная схема \"x\""},
      {[](Manifest& m) { m.archive = "  "; }, "пустое имя файла"},
      {[](Manifest& m) { m.archive = "../Alpha.zip"; }, "имя должно быть без путей: \"../Alpha.zip\""},
      {[](Manifest& m) { m.archive = "a\\b.zip"; }, "имя должно быть без путей: \"a\\\\b.zip\""},
      {[](Manifest& m) { m.archive = ".."; }, "недопустимое имя: \"..\""},
      {[](Manifest& m) { m.archive = "."; }, "недопустимое имя: \".\""},
  };
  for (auto& c : cases) {
    fs::remove(manifest_);
    WriteFile(manifest_, original);
    EditManifest(manifest_, c.edit);
    // The destination is the set's own folder, where its files already lie, so a bad name has to
    // be refused before matching files can count as done. Names appear quoted and escaped: a\b.zip
    // is reported with its backslash doubled.
    EXPECT_EQ(CopyArchiveSet(ctx, manifest_, tmp_ / "src").error().Text(), c.err);
  }
  fs::remove(manifest_);
  WriteFile(manifest_, "[1,");
  // Only the prefix is compared, since the rest is the JSON parser's own wording.
  EXPECT_TRUE(CopyArchiveSet(ctx, manifest_, dest_).error().Text().starts_with("invalid JSON: "));
  EXPECT_EQ(Names(dest_), std::vector<std::string>{"Alpha.manifest.json"});
}

// Three parts of 0.5, 0.7 and 3 MiB, their list and a note.
fs::path ProgressSet(const fs::path& dir) {
  // A copy of this set counts four files, the three parts and then the list; tests below wait for
  // files_done to reach 4.
  auto list =
      WritePartSet(dir, "P", {{Pseudo(512 << 10, 1), {}}, {Pseudo(700 << 10, 2), {}}, {Pseudo(3 << 20, 3), {}}});
  return list;
}

TEST(CopySetPartsTest, OrderAndProgress) {
  TempDir tmp;
  auto list = ProgressSet(tmp / "src");
  fs::create_directories(tmp / "dest");
  std::vector<CopyProgress> reports;
  // The set has no P.zip among its files: the archive name leads to the part list beside it.
  auto r = CopyArchiveSetWithProgress(Context::Background(), tmp / "src" / "P.zip", tmp / "dest",
                                      [&](const CopyProgress& p) { reports.push_back(p); });
  ASSERT_TRUE(r) << r.error().Text();
  EXPECT_EQ(r->names,
            (std::vector<std::string>{"P_part01of03.zip", "P_part02of03.zip", "P_part03of03.zip", "P.parts.json"}));
  // Part 1 is 524288 bytes, under the 1048576 step, so it is reported only when finished. That
  // report does not restart the count: part 2 brings the growth since the start to 1241088, which
  // passes the step. Counted from the end of part 1 it would be only 716800, and the first report
  // on part 2 would be missing. The expected values also need part 2 to be read in one block;
  // smaller blocks would report earlier.
  const int64_t MiB = 1 << 20, f1 = 512 << 10, f2 = 700 << 10;
  int64_t listSize = static_cast<int64_t>(fs::file_size(list));
  struct Want {
    std::string file;
    // filesDone includes the named file only once it is finished, so a file's last step and its
    // completion can carry the same byte count.
    int64_t filesDone, bytes;
  };
  std::vector<Want> want = {
      {"P_part01of03.zip", 1, f1},
      {"P_part02of03.zip", 1, f1 + f2},  // one MiB grown since the start
      {"P_part02of03.zip", 2, f1 + f2},
      {"P_part03of03.zip", 2, f1 + f2 + MiB},
      {"P_part03of03.zip", 2, f1 + f2 + 2 * MiB},
      {"P_part03of03.zip", 2, f1 + f2 + 3 * MiB},
      {"P_part03of03.zip", 3, f1 + f2 + 3 * MiB},
      {"P.parts.json", 4, f1 + f2 + 3 * MiB + listSize},
  };
  // Fatal, because the loop below indexes reports by the size of want.
  ASSERT_EQ(reports.size(), want.size());
  for (size_t i = 0; i < want.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(reports[i].file, want[i].file);
    EXPECT_EQ(reports[i].files_done, want[i].filesDone);
    EXPECT_EQ(reports[i].bytes_done, want[i].bytes);
    EXPECT_EQ(reports[i].files_total, 4);
    // The totals are complete from the first report and include the part list itself, so every
    // size is gathered before copying starts.
    EXPECT_EQ(reports[i].bytes_total, f1 + f2 + 3 * MiB + listSize);
  }
}

TEST(CopySetPartsTest, SetNamingOneFileTwiceIsRefused) {
  TempDir tmp;
  auto list = ProgressSet(tmp / "src");
  auto s = ParsePartSet(ReadFile(list));
  ASSERT_TRUE(s);
  // Parts 1 and 3 now claim one final name, and only one of them could be committed under it.
  s->parts[2].name = s->parts[0].name;
  fs::remove(list);
  WriteFile(list, JsonIndent(PartSetToJson(*s)));
  fs::create_directories(tmp / "dest");
  auto r = CopyArchiveSet(Context::Background(), list, tmp / "dest");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Text(), "copy: файл встречается дважды: P_part01of03.zip");
  EXPECT_TRUE(fs::is_empty(tmp / "dest"));
}

TEST(CopySetPartsTest, FailedRenameLeavesTheDestinationAsItWas) {
  TempDir tmp;
  auto list = ProgressSet(tmp / "src");
  WriteFile(tmp / "dest" / "other.txt", "kept");
  int calls = 0;
  // Calls the internal form, which takes the rename step as an argument, so that a commit can be
  // made to fail at a chosen file.
  auto r = detail::copyArchiveSet(Context::Background(), list, tmp / "dest", nullptr,
                                  [&](const fs::path& from, const fs::path& to) -> Status {
                                    // Two of the four files already have their final names when
                                    // the third rename fails; the copy has to take those back as
                                    // well as its temporaries.
                                    if (++calls == 3) return std::unexpected(platform::ErrnoError("rename", to, EIO));
                                    return platform::RenameNoReplace(from, to);
                                  });
  ASSERT_FALSE(r);
  // The cause survives the clean-up: the caller still sees the errno of the rename that failed.
  EXPECT_EQ(platform::ErrnoOf(r.error()), EIO);
  EXPECT_EQ(Names(tmp / "dest"), std::vector<std::string>{"other.txt"});
}

TEST(CopySetPartsTest, NameTakenDuringTheCommitIsNeverReplaced) {
  TempDir tmp;
  auto list = ProgressSet(tmp / "src");
  fs::create_directories(tmp / "dest");
  auto intruder = tmp / "dest" / "P_part02of03.zip";
  auto r = CopyArchiveSetWithProgress(Context::Background(), list, tmp / "dest", [&](const CopyProgress& p) {
    // The fourth report comes when the last file is copied but nothing is committed yet. The check
    // for taken names is already over, so only the non-replacing rename can notice this file.
    if (p.files_done == 4) WriteFile(intruder, "theirs");
  });
  ASSERT_FALSE(r);
  // This is the commit's error. A conflicting file found before copying starts gives a different
  // text, the one about a damaged copy.
  EXPECT_EQ(r.error().Text(), "archive: файл копии уже существует: " + intruder.string());
  EXPECT_EQ(ReadFile(intruder), "theirs");
  // What this copy committed before the conflict goes again, and its temporaries: only the
  // other's file is left.
  EXPECT_EQ(Names(tmp / "dest"), (std::vector<std::string>{"P_part02of03.zip"}));
}

TEST(CopySetPartsTest, InterruptedCommitCompletesOnRetry) {
  TempDir tmp;
  auto list = ProgressSet(tmp / "src");
  fs::create_directories(tmp / "dest");
  // A complete copy first, then its last two files are removed: files are committed in set order
  // with the list last, so an interruption leaves leading parts and no list.
  ASSERT_TRUE(CopyArchiveSet(Context::Background(), list, tmp / "dest"));
  // The commit stopped after the second part.
  fs::remove(tmp / "dest" / "P_part03of03.zip");
  fs::remove(tmp / "dest" / "P.parts.json");
  auto r = CopyArchiveSet(Context::Background(), list, tmp / "dest");
  ASSERT_TRUE(r) << r.error().Text();
  // Counts the whole set, including the two parts that were already in place.
  EXPECT_EQ(r->files, 4);
  EXPECT_TRUE(VerifyCopySet(Context::Background(), list, tmp / "dest"));
  EXPECT_EQ(Names(tmp / "dest").size(), 4u);
  // A complete copy is complete: copying again changes nothing.
  ASSERT_TRUE(CopyArchiveSet(Context::Background(), list, tmp / "dest"));
  // A file of that name with other content is not the set's.
  fs::remove(tmp / "dest" / "P.parts.json");
  WriteFile(tmp / "dest" / "P.parts.json", "{}");
  EXPECT_EQ(CopyArchiveSet(Context::Background(), list, tmp / "dest").error().Text(),
            "файл копии повреждён и не будет перезаписан: " + (tmp / "dest" / "P.parts.json").string() +
                "; удалите его, чтобы отправить заново");
}

TEST(CopySetPartsTest, CancelledCopyLeavesNoTemporary) {
  TempDir tmp;
  auto list = ProgressSet(tmp / "src");
  fs::create_directories(tmp / "dest");
  auto [ctx, cancel] = WithCancel(Context::Background());
  auto r = CopyArchiveSetWithProgress(ctx, list, tmp / "dest", [&](const CopyProgress& p) {
    // The first report on part 3 comes 1 MiB into its 3 MiB, so two finished temporaries and one
    // unfinished one exist when the copy is cancelled.
    if (p.file == "P_part03of03.zip") cancel();
  });
  ASSERT_FALSE(r);
  EXPECT_TRUE(IsError(r.error(), kErrCanceled));
  EXPECT_TRUE(fs::is_empty(tmp / "dest"));
}

// The child half of the two-process test: copies the set named in the environment.
TEST(CopySetPartsChild, DISABLED_Copier) {
  const char* src = std::getenv("ZANDORIC_COPY_SRC");
  const char* dest = std::getenv("ZANDORIC_COPY_DEST");
  // Covers a run that enables disabled tests without the parent having set the environment.
  if (src == nullptr || dest == nullptr) GTEST_SKIP() << "run by TwoCopiersToOneDestination";
  testutil::Barrier();
  auto r = CopyArchiveSet(Context::Background(), src, dest);
  // Exactly one report per child, in the form the parent checks: "ok", or "error " and the text.
  testutil::Report(r ? "ok" : "error " + r.error().Text());
}

TEST(CopySetPartsTest, TwoCopiersToOneDestination) {
  TempDir tmp;
  auto list = ProgressSet(tmp / "src");
  // Which copier gets ahead varies from run to run, so the race is repeated, each time into a
  // fresh folder.
  for (int round = 0; round < 4; ++round) {
    SCOPED_TRACE(round);
    auto dest = tmp / ("dest" + std::to_string(round));
    fs::create_directories(dest);
    testutil::ChildSpec child{testutil::ChildTest("CopySetPartsChild.DISABLED_Copier"),
                              {"ZANDORIC_COPY_SRC=" + list.string(), "ZANDORIC_COPY_DEST=" + dest.string()}};
    auto out = testutil::RunTogether({child, child});
    int ok = 0;
    for (auto& o : out) {
      EXPECT_EQ(o.exit_code, 0) << o.out;
      ASSERT_EQ(o.reports.size(), 1u) << o.out;
      if (o.reports[0] == "ok") {
        ++ok;
      } else {
        // Losing a name to the other copier is the only failure accepted.
        EXPECT_TRUE(o.reports[0].starts_with("error archive: файл копии уже существует")) << o.reports[0];
      }
    }
    // Both may succeed: a copier that finds matching files already in place counts them as done.
    EXPECT_GE(ok, 1);
    // Guards against a loser that removes the winner's files while taking back its own.
    auto v = VerifyCopySet(Context::Background(), list, dest);
    EXPECT_TRUE(v) << v.error().Text();
    EXPECT_EQ(Names(dest),
              (std::vector<std::string>{"P.parts.json", "P_part01of03.zip", "P_part02of03.zip", "P_part03of03.zip"}));
  }
}

// Two different part sets of one base name copied into one folder: the copy that loses
// the race for the part list takes back every part it committed; the winner's set stays
// whole and alone.
TEST(CopySetPartsTest, LosingCopyTakesBackItsParts) {
  TempDir tmp;
  // Consecutive seeds, 100 to 116 for one set and 200 to 215 for the other, so the two sets use no
  // seed in common.
  auto parts = [](int n, uint32_t seed) {
    std::vector<std::pair<std::string, std::vector<std::string>>> out;
    for (int i = 0; i < n; ++i) out.push_back({Pseudo(20000, seed + static_cast<uint32_t>(i)), {}});
    return out;
  };
  // The part count is in each part's name, so 17 against 16 keeps the part names apart (of17,
  // of16) and leaves P.parts.json as the only clash.
  auto a = WritePartSet(tmp / "a", "P", parts(17, 100));
  auto b = WritePartSet(tmp / "b", "P", parts(16, 200));
  fs::create_directories(tmp / "dest");
  bool raced = false;
  // The other copy runs to the end while this one stages: both passed the free-name check.
  auto r = CopyArchiveSetWithProgress(Context::Background(), a, tmp / "dest", [&](const CopyProgress& p) {
    if (raced || p.files_done != 1) return;
    // Set before the inner copy runs, so the rival is started once. The inner copy has no callback
    // and cannot come back here.
    raced = true;
    auto other = CopyArchiveSet(Context::Background(), b, tmp / "dest");
    ASSERT_TRUE(other) << other.error().Text();
  });
  ASSERT_TRUE(raced);
  ASSERT_FALSE(r);
  // The list is committed last, so all 17 parts had their final names by the time of this conflict
  // and had to be removed again.
  EXPECT_EQ(r.error().Text(), "archive: файл копии уже существует: " + (tmp / "dest" / "P.parts.json").string());
  auto v = VerifyCopySet(Context::Background(), b, tmp / "dest");
  ASSERT_TRUE(v) << v.error().Text();
  auto want = v->names;
  std::sort(want.begin(), want.end());
  EXPECT_EQ(Names(tmp / "dest"), want);
}

// A member with no recorded size is bounded by its size at the open: a note that grows
// while it is copied fails the copy, which leaves nothing behind.
TEST(CopySetPartsTest, MemberThatGrowsFailsTheCopy) {
  TempDir tmp;
  auto list = WritePartSet(tmp / "src", "P", {{Pseudo(1000, 1), {}}});
  // Larger than the 1 MiB report step, so a report arrives while part of the note is still unread.
  WriteFile(tmp / "src" / "P.txt", std::string(3 << 20, 'n'));
  auto s = ParsePartSet(ReadFile(list));
  s->note_file = "P.txt";
  fs::remove(list);
  WriteFile(list, JsonIndent(PartSetToJson(*s)));
  fs::create_directories(tmp / "dest");
  bool grown = false;
  auto r = CopyArchiveSetWithProgress(Context::Background(), list, tmp / "dest", [&](const CopyProgress& p) {
    if (p.file != "P.txt" || grown) return;
    grown = true;
    // The temporary stream closes at the end of the statement, so the added 2 MiB are in the file
    // before the copy reads on. The note is then 5 MiB against the 3 MiB (3145728 bytes) seen at
    // the open.
    std::ofstream(tmp / "src" / "P.txt", std::ios::app) << std::string(2 << 20, 'g');
  });
  ASSERT_TRUE(grown);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Text(), fmt::format("copy: P.txt: файл изменился во время копирования: больше {} байт", 3 << 20));
  EXPECT_TRUE(fs::is_empty(tmp / "dest"));
}

}  // namespace
}  // namespace zandoric::fsops
