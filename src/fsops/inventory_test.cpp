/*
 * Runs the folder scan and the manifest reader against real files in temporary folders. The
 * fixture builds one single set and one part set with Build, then the tests damage, duplicate,
 * touch or replace files and scan again, comparing the sets, warnings and problems reported. The
 * digest memo is checked by comparing a scan that uses it with one that hashes afresh, so it may
 * change how much is read but not what is reported. The last tests need no fixture: they cover
 * empty, missing and cancelled scans, and the details read from hand-made zips.
 */
#include "fsops/inventory.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <limits>

#include "base/context.h"
#include "base/json.h"
#include "fsops/build.h"
#include "fsops/testutil/zip_fixtures.h"

namespace zandoric::fsops {
namespace {

namespace fs = std::filesystem;
using testlib::MakeTree;
using testlib::RawZip;
using testlib::WritePartSet;
using testlib::WriteSingleSet;
using testutil::ReadFile;
using testutil::TempDir;
using testutil::WriteFile;

// Recursive with no digest memo, so a verifying scan made through here reads the archives afresh
// and can serve as the reference for memo scans.
Result<ArchiveInventory> Scan(const fs::path& dir, bool verify = false) {
  return ScanArchiveFolder(Context::Background(), dir, {verify, true});
}

// A folder like a storage: a single set with a note, a part set in a sub-folder, and what
// else people leave there.
class InventoryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    MakeTree(tmp_ / "Alpha");
    Options o;
    o.note = "note";
    o.run_id = "run-1";
    o.workspace = "ws";
    ASSERT_TRUE(Build(Context::Background(), tmp_ / "Alpha", dir_ / "Alpha.zip", o));
    // The part size makes the second build a part set. run_id and workspace carry over from the
    // first build, while the emptied note leaves Beta without a note file.
    o.part_size = 5000;
    o.note = "";
    ASSERT_TRUE(Build(Context::Background(), tmp_ / "Alpha", dir_ / "sub" / "Beta.zip", o));
    WriteFile(dir_ / "readme.doc", "foreign");
  }
  // tmp_ must stay declared before dir_, whose initializer uses it; members are initialized in the
  // order of declaration.
  TempDir tmp_;
  fs::path dir_ = tmp_ / "store";
};

TEST_F(InventoryTest, ValidSetsAndForeignFiles) {
  auto r = Scan(dir_, true);
  ASSERT_TRUE(r) << r.error().Text();
  EXPECT_TRUE(r->exists);
  // The indexes below rely on byte order of the sidecar paths: "Alpha.manifest.json" comes before
  // "sub/Beta.parts.json" because 'A' is 0x41 and 's' is 0x73.
  ASSERT_EQ(r->ours.size(), 2u);
  const ArchiveFile& a = r->ours[0];
  EXPECT_EQ(a.kind, "single");
  EXPECT_EQ(a.rel_path, "Alpha.manifest.json");
  EXPECT_EQ(a.name, "Alpha.zip");
  EXPECT_EQ(a.run_id, "run-1");
  EXPECT_EQ(a.workspace, "ws");
  EXPECT_EQ(a.note_file, "Alpha.txt");
  EXPECT_EQ(a.note_path, (dir_ / "Alpha.txt").string());
  EXPECT_TRUE(a.valid) << ::testing::PrintToString(a.warnings);
  EXPECT_FALSE(a.created_at.IsZero());
  const ArchiveFile& b = r->ours[1];
  EXPECT_EQ(b.kind, "partset");
  EXPECT_EQ(b.rel_path, "sub/Beta.parts.json");
  // A part set goes by its base name, without an extension; a single set goes by the file name of
  // its archive.
  EXPECT_EQ(b.name, "Beta");
  EXPECT_TRUE(b.valid) << ::testing::PrintToString(b.warnings);
  EXPECT_EQ(static_cast<int64_t>(b.archive_paths.size()), b.parts);
  EXPECT_EQ(r->valid_archives, 2);
  EXPECT_EQ(r->sidecars, 2);
  ASSERT_EQ(r->foreign.size(), 1u);
  EXPECT_EQ(r->foreign[0].rel_path, "readme.doc");
  EXPECT_EQ(r->foreign_bytes, 7);
  EXPECT_EQ(r->total_files, 5 + b.parts);  // the single set's 3, the list, the foreign file
  EXPECT_GT(r->volume_bytes, 0u);
  EXPECT_TRUE(r->problems.empty());
  EXPECT_TRUE(r->warnings.empty());

  // Without recursion only the folder's own files count.
  auto flat = ScanArchiveFolder(Context::Background(), dir_, {false, false});
  ASSERT_TRUE(flat);
  // Beta lies in the sub-folder, so only Alpha is left.
  EXPECT_EQ(flat->ours.size(), 1u);

  auto j = ArchiveInventoryToJson(*r);
  EXPECT_EQ(j["ours"][0]["note_file"], "Alpha.txt");
  // Beta was built with an empty note, so the key is absent rather than an empty string. The same
  // holds for the warnings of a valid set.
  EXPECT_FALSE(j["ours"][1].contains("note_file"));
  EXPECT_FALSE(j["ours"][0].contains("warnings"));
}

TEST_F(InventoryTest, DoubtfulSets) {
  // A missing part, a changed archive, a missing note, an upper-case suffix and digest.
  auto list = ParsePartSet(ReadFile(dir_ / "sub" / "Beta.parts.json"));
  ASSERT_TRUE(list);
  // With three parts or more, parts[1] has a neighbour on its left and, counting from zero, at
  // least one on its right, so the gap is inside the set.
  ASSERT_GE(list->parts.size(), 3u);
  fs::remove(dir_ / "sub" / list->parts[1].name);
  fs::remove(dir_ / "Alpha.txt");
  auto m = ParseManifest(ReadFile(dir_ / "Alpha.manifest.json"));
  ASSERT_TRUE(m);
  for (auto& c : m->sha256) c = static_cast<char>(toupper(c));
  // The lower-case manifest goes first; if both stayed, two manifests would claim Alpha.zip and
  // the scan would report a problem instead of a second spelling.
  fs::remove(dir_ / "Alpha.manifest.json");
  WriteFile(dir_ / "Alpha.MANIFEST.JSON", JsonIndent(ManifestToJson(*m)));

  auto r = Scan(dir_, true);
  ASSERT_TRUE(r);
  ASSERT_EQ(r->ours.size(), 2u);
  const ArchiveFile& a = r->ours[0];
  EXPECT_EQ(a.rel_path, "Alpha.MANIFEST.JSON");
  // Neither the upper-case digest nor the missing note costs the set its validity; the note only
  // leaves a warning and an empty note_file.
  EXPECT_TRUE(a.valid);
  EXPECT_EQ(a.note_file, "");
  EXPECT_EQ(a.warnings, std::vector<std::string>{"примечание не найдено: Alpha.txt"});
  const ArchiveFile& b = r->ours[1];
  EXPECT_FALSE(b.valid);
  // The paths and the size cover just the parts that are present, so both fall short of the list
  // by exactly the removed part.
  EXPECT_EQ(b.archive_paths.size(), list->parts.size() - 1);
  EXPECT_EQ(b.warnings, std::vector<std::string>{"часть отсутствует: " + list->parts[1].name});
  EXPECT_EQ(b.size_bytes, list->size_bytes - list->parts[1].size_bytes);
  EXPECT_EQ(r->valid_archives, 1);
  // The surviving parts of the invalid set still belong to it and are not counted as foreign.
  EXPECT_TRUE(r->foreign.size() == 1 && r->foreign[0].name == "readme.doc");

  std::string bytes = ReadFile(dir_ / "Alpha.zip");
  // One flipped bit leaves the size as it was, so only the digest can show the change. That is why
  // the scan without hashing further down still calls the set valid.
  bytes[64] ^= 1;
  fs::remove(dir_ / "Alpha.zip");
  WriteFile(dir_ / "Alpha.zip", bytes);
  auto r2 = Scan(dir_, true);
  ASSERT_TRUE(r2);
  EXPECT_FALSE(r2->ours[0].valid);
  EXPECT_EQ(r2->ours[0].warnings, (std::vector<std::string>{"sha256 не совпал", "примечание не найдено: Alpha.txt"}));
  auto r3 = Scan(dir_, false);  // without hashing the change goes unseen
  ASSERT_TRUE(r3);
  EXPECT_TRUE(r3->ours[0].valid);
}

TEST_F(InventoryTest, UnusableSidecars) {
  WriteFile(dir_ / "broken.zip", "zip?");
  WriteFile(dir_ / "broken.manifest.json", "{\"schema\": ");
  // 16 << 20 is 16777216, the limit quoted in the message below; the extra space puts the file one
  // byte over it.
  WriteFile(dir_ / "huge.parts.json", std::string((16 << 20) + 1, ' '));
  // Two manifests name one archive: the first in byte order of paths wins, every run.
  fs::copy_file(dir_ / "Alpha.manifest.json", dir_ / "Alpha2.manifest.json");
  // '0' (0x30) sorts before 'A' (0x41), so this copy claims Alpha.zip first and the original
  // manifest becomes a duplicate.
  fs::copy_file(dir_ / "Alpha.manifest.json", dir_ / "0_first.manifest.json");
  for (int run = 0; run < 3; ++run) {
    auto r = Scan(dir_);
    ASSERT_TRUE(r);
    ASSERT_EQ(r->ours.size(), 2u);
    EXPECT_EQ(r->ours[0].rel_path, "0_first.manifest.json");
    // Unusable sidecars count too: three that name Alpha.zip, the broken one, the huge one and
    // Beta's list.
    EXPECT_EQ(r->sidecars, 6);
    ASSERT_EQ(r->problems.size(), 4u) << ::testing::PrintToString(r->problems);
    // Problems follow the path order as well: "Alpha." comes before "Alpha2" because '.' is 0x2e
    // and '2' is 0x32.
    EXPECT_EQ(r->problems[0], "файл указан в нескольких манифестах: Alpha.manifest.json");
    EXPECT_EQ(r->problems[1], "файл указан в нескольких манифестах: Alpha2.manifest.json");
    EXPECT_TRUE(r->problems[2].starts_with("broken.manifest.json: invalid JSON: ")) << r->problems[2];
    EXPECT_TRUE(r->problems[3].starts_with("huge.parts.json: файл больше 16777216 байт")) << r->problems[3];
    EXPECT_EQ(r->warnings.back(), "проблемных манифестов/частей: 4");
    std::vector<std::string> foreign;
    for (auto& f : r->foreign) foreign.push_back(f.rel_path);
    // A manifest that cannot be parsed claims nothing, so broken.zip is foreign. The rejected
    // sidecars themselves are not listed here.
    EXPECT_EQ(foreign, (std::vector<std::string>{"broken.zip", "readme.doc"}));
  }
}

// What a scan says about its sets, without the figures of the moment (time, free space).
Json SetsOf(const ArchiveInventory& inv) {
  Json j = Json::array();
  for (const auto& f : inv.ours) j.push_back(ArchiveFileToJson(f));
  return Json{{"ours", j}, {"problems", inv.problems}, {"foreign", inv.foreign_files}};
}

Json MemoScan(const fs::path& dir, DigestMemo& memo) {
  auto r =
      ScanArchiveFolder(Context::Background(), dir, {.verify_hash = true, .recursive = true, .digest_memo = &memo});
  // A non-fatal check, because ASSERT_TRUE can only be used in functions returning void. A failed
  // scan therefore yields a null Json and the test goes on.
  EXPECT_TRUE(r) << r.error().Text();
  return r ? SetsOf(*r) : Json();
}

Json PlainScan(const fs::path& dir) {
  auto r = Scan(dir, true);
  EXPECT_TRUE(r) << r.error().Text();
  return r ? SetsOf(*r) : Json();
}

// Sets the access and modification times alike. The kernel stamps the change time itself, so that
// one cannot be put back. A failed ASSERT here ends only this helper, not the test that called it.
void SetMtime(const fs::path& p, struct timespec at) {
  const struct timespec t[2] = {at, at};
  ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), t, 0), 0);
}

TEST_F(InventoryTest, DigestMemoReadsEachUnchangedFileOnce) {
  // A clock far past every file's change: whatever was hashed is remembered.
  DigestMemo memo([] { return std::numeric_limits<int64_t>::max(); });
  const Json plain = PlainScan(dir_);
  EXPECT_EQ(MemoScan(dir_, memo), plain);
  const int64_t parts = plain["ours"][1]["parts"].get<int64_t>();
  const int64_t hashed = 1 + parts;  // the single archive and every part
  EXPECT_EQ(memo.Misses(), hashed);
  EXPECT_EQ(static_cast<int64_t>(memo.Size()), hashed);
  EXPECT_EQ(memo.Hits(), 0);

  EXPECT_EQ(MemoScan(dir_, memo), plain);
  EXPECT_EQ(memo.Misses(), hashed);  // nothing read again
  EXPECT_EQ(memo.Hits(), hashed);

  // Touched (its times changed, its bytes not) and replaced by another file with the same
  // bytes: both read again, both still valid.
  SetMtime(dir_ / "Alpha.zip", {1'000'000'000, 0});
  const fs::path part = plain["ours"][1]["archive_paths"][0].get<std::string>();
  fs::copy_file(part, tmp_ / "part.copy");
  // The rename puts a different inode under the old name, which changes the key though path, bytes
  // and size stay the same. The copy is made under tmp_ to stay on the same file system.
  fs::rename(tmp_ / "part.copy", part);
  EXPECT_EQ(MemoScan(dir_, memo), PlainScan(dir_));
  EXPECT_EQ(memo.Misses(), hashed + 2);
  // The second scan gave one hit per archive and the third gave all but two. With 4 hashed files
  // that is 4 + 2 = 6 hits, against 4 + 2 = 6 misses.
  EXPECT_EQ(memo.Hits(), 2 * hashed - 2);
}

TEST_F(InventoryTest, DigestMemoForgetsFilesChangedInTheLastClockTick) {
  // With the real clock a file written just now may change again within the same tick of
  // the file times, which no key would show: a rewrite right after a scan is still found,
  // here damaged with its size kept and its modification time put back.
  DigestMemo memo;
  EXPECT_EQ(MemoScan(dir_, memo), PlainScan(dir_));
  struct stat before {};
  ASSERT_EQ(::stat((dir_ / "Alpha.zip").c_str(), &before), 0);
  std::string bytes = ReadFile(dir_ / "Alpha.zip");
  // XOR with a non-zero value is sure to change the byte, and the size stays the same.
  bytes[bytes.size() / 2] ^= 0x5a;
  WriteFile(dir_ / "Alpha.zip", bytes);
  // After this the change time is the only part of the key that can betray the rewrite, and within
  // one clock tick it may be equal too. The memo scan below has to find the damage in either case.
  SetMtime(dir_ / "Alpha.zip", before.st_mtim);
  const Json damaged = PlainScan(dir_);
  EXPECT_FALSE(damaged["ours"][0]["valid"].get<bool>());
  EXPECT_EQ(damaged["ours"][0]["warnings"], Json::array({"sha256 не совпал"}));
  EXPECT_EQ(MemoScan(dir_, memo), damaged);

  // A clock not past the files' change times remembers nothing.
  DigestMemo early([] { return int64_t{0}; });
  (void)MemoScan(dir_, early);
  EXPECT_EQ(early.Size(), 0u);

  // Times kept in whole milliseconds or coarser wait two seconds.
  const int64_t s = 1'000'000'000;
  struct Case {
    int64_t ctime_ns, read_at;
    bool kept;
  };
  // The first pair has a part below a millisecond, so one nanosecond of distance is enough; the
  // second was read at the very instant of change. The last two are whole seconds: read one second
  // later is too soon, two seconds and one nanosecond is enough.
  for (const Case& c : {Case{5 * s + 123, 5 * s + 124, true}, Case{5 * s + 123, 5 * s + 123, false},
                        Case{5 * s, 6 * s, false}, Case{5 * s, 7 * s + 1, true}}) {
    DigestMemo m;
    m.Remember({1, 2, 3, c.ctime_ns, c.ctime_ns}, "ab", c.read_at);
    EXPECT_EQ(m.Size(), c.kept ? 1u : 0u) << c.ctime_ns << " read at " << c.read_at;
  }
}

TEST(InventoryFolderTest, EmptyAndMissingFolders) {
  TempDir tmp;
  auto r = Scan(tmp.path());
  ASSERT_TRUE(r);
  EXPECT_TRUE(r->exists);
  EXPECT_GT(r->free_bytes, 0u);
  auto j = ArchiveInventoryToJson(*r);
  EXPECT_EQ(JsonCompact(j["ours"]), "[]");
  EXPECT_EQ(JsonCompact(j["problems"]), "[]");

  auto missing = Scan(tmp / "nope");
  ASSERT_TRUE(missing);
  // A missing folder is a successful scan with exists false and one warning; a caller has to look
  // at the flag, not just at the result.
  EXPECT_FALSE(missing->exists);
  ASSERT_EQ(missing->warnings.size(), 1u);
  EXPECT_TRUE(missing->warnings[0].starts_with("не удалось прочитать папку: ")) << missing->warnings[0];

  auto [ctx, cancel] = WithCancel(Context::Background());
  cancel();
  // Cancellation is the one case in which the scan itself returns an error, even for a folder that
  // could be read.
  EXPECT_FALSE(ScanArchiveFolder(ctx, tmp.path(), {}));
}

TEST(ManifestDetailsTest, SingleAndPartSets) {
  TempDir tmp;
  auto m = WriteSingleSet(tmp.path(), "one", RawZip({{"a/x.txt", "12345"}, {"a/", ""}}), 1);
  auto d = LoadManifestDetails(Context::Background(), m);
  ASSERT_TRUE(d) << d.error().Text();
  EXPECT_EQ(d->kind, "single");
  EXPECT_EQ(d->archive, "one.zip");
  EXPECT_EQ(d->parts, 1);
  // The folder entry "a/" is listed along with the file, since the list shows the entries of the
  // zip.
  ASSERT_EQ(d->file_list.size(), 2u);
  EXPECT_EQ(d->file_list[0].path, "a/x.txt");
  EXPECT_EQ(d->file_list[0].size_bytes, 5);
  EXPECT_FALSE(ManifestDetailsToJson(*d)["file_list"][0].contains("part"));

  // The schema of a manifest is not checked; an archive name with a path is a warning.
  auto doc = ParseManifest(ReadFile(m));
  doc->schema = "anything";
  doc->archive = "../one.zip";
  WriteFile(tmp / "odd.manifest.json", JsonIndent(ManifestToJson(*doc)));
  auto odd = LoadManifestDetails(Context::Background(), tmp / "odd.manifest.json");
  ASSERT_TRUE(odd);
  EXPECT_EQ(odd->warnings, std::vector<std::string>{"архив: имя должно быть без путей: \"../one.zip\""});

  auto list = WritePartSet(tmp / "p", "P",
                           {{RawZip({{"a.txt", "aa"}}), {"a.txt"}},
                            {RawZip({{"b.txt", "bbb"}}), {"b.txt", "ghost.txt"}},
                            {RawZip({{"c.txt", "c"}}), {}}});
  auto pd = LoadManifestDetails(Context::Background(), list);
  ASSERT_TRUE(pd);
  EXPECT_EQ(pd->kind, "partset");
  EXPECT_EQ(pd->archive, "P");
  EXPECT_EQ(pd->parts, 3);
  ASSERT_EQ(pd->part_list.size(), 3u);
  EXPECT_EQ(pd->part_list[1].files, 2);
  ASSERT_EQ(pd->file_list.size(), 4u);
  EXPECT_EQ(pd->file_list[2].path, "ghost.txt");
  // A name found only in the part list is still shown, with size 0 and the number of the part that
  // lists it; c.txt comes from the zip alone.
  EXPECT_EQ(pd->file_list[2].size_bytes, 0);
  EXPECT_EQ(pd->file_list[2].part, 2);
  EXPECT_EQ(pd->file_list[3].path, "c.txt");

  fs::remove(tmp / "p" / "P_part02of03.zip");
  auto gone = LoadManifestDetails(Context::Background(), list);
  ASSERT_TRUE(gone);
  ASSERT_EQ(gone->warnings.size(), 1u);
  EXPECT_TRUE(gone->warnings[0].starts_with("часть 2: zip: open ")) << gone->warnings[0];
  // An unreadable part takes its listed names along: b.txt and ghost.txt are gone, a.txt and c.txt
  // remain.
  EXPECT_EQ(gone->file_list.size(), 2u);

  WriteFile(tmp / "bad.parts.json", "{\"schema\":\"x\"}");
  // Unlike a manifest, a part list with an unknown schema is refused outright.
  EXPECT_EQ(LoadManifestDetails(Context::Background(), tmp / "bad.parts.json").error().Text(),
            "manifest: неизвестная схема \"x\"");
  WriteFile(tmp / "bad.manifest.json", "nope");
  EXPECT_TRUE(LoadManifestDetails(Context::Background(), tmp / "bad.manifest.json")
                  .error()
                  .Text()
                  .starts_with("manifest: чтение: "));
  EXPECT_FALSE(LoadManifestDetails(Context::Background(), tmp / "none.manifest.json"));
}

}  // namespace
}  // namespace zandoric::fsops
