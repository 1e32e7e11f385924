/*
 * Fixes the on-disk form of archives and of the JSON files beside them: level names, file and
 * entry names, zip header fields, and the manifest and part set texts. The zip helpers are first
 * tested one by one, and then Build runs on a two-file folder whose output must match byte for
 * byte. That comparison works only because the test pins what the headers record, namely
 * modification times and modes. The manifest tests cover writing, tolerant reading and the refusal
 * to overwrite.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <ctime>

#include "base/context.h"
#include "base/json.h"
#include "fsops/build.h"
#include "fsops/internal/manifest_write.h"
#include "fsops/internal/names.h"
#include "fsops/internal/zip_writer.h"
#include "fsops/level.h"
#include "fsops/manifest.h"
#include "testing/testutil.h"

namespace zandoric::fsops {
namespace {

using testutil::ReadFile;
using testutil::TempDir;
using testutil::WriteFile;

// Sets access and modification time to whole seconds. It returns void because ASSERT_EQ needs
// that, and a failure here leaves only this helper: the calling test goes on.
void SetMtime(const std::filesystem::path& p, int64_t sec) {
  struct timespec ts[2] = {{sec, 0}, {sec, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, p.c_str(), ts, 0), 0);
}

// Two lower-case digits per byte, high half first. The loop variable must be unsigned: with a
// signed char, byte 0xD0 would be negative and index outside kHex.
std::string Hex(std::string_view b) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : b) {
    out.push_back(kHex[c >> 4]);
    out.push_back(kHex[c & 15]);
  }
  return out;
}

// An empty name means the same as "normal", level 6.
TEST(LevelTest, NamesAndNumbers) {
  struct Case {
    std::string name;
    int number;
  } cases[] = {{"store", 0}, {"fast", 1}, {"normal", 6}, {"", 6}, {"max", 9}};
  for (const auto& c : cases) {
    auto n = ParseLevel(c.name);
    ASSERT_TRUE(n) << c.name;
    EXPECT_EQ(DeflateNumber(*n), c.number) << c.name;
  }
  // Names are matched exactly: neither case nor surrounding spaces are forgiven, and the message
  // quotes the name as given.
  for (std::string bad : {"Normal", " max", "best"}) {
    auto n = ParseLevel(bad);
    ASSERT_FALSE(n);
    EXPECT_EQ(n.error().Text(), "неизвестный уровень сжатия \"" + bad + "\"");
  }
}

// Compared as a vector, so the order counts as well as the contents.
TEST(LevelTest, BuiltInStoreList) {
  EXPECT_EQ(DefaultStoreExt(), (std::vector<std::string>{".jpg",  ".jpeg", ".png", ".gif", ".webp", ".bmp",  ".zip",
                                                         ".7z",   ".rar",  ".gz",  ".xz",  ".pdf",  ".docx", ".xlsx",
                                                         ".pptx", ".mp4",  ".mkv", ".avi", ".mov",  ".mp3",  ".flac"}));
}

// Only the last extension of the file name is replaced, so Name.tar.zip keeps ".tar", and a dot in
// a directory such as /o.ut is not taken for one. Part numbers are padded to two digits whatever
// the total, so from 100 parts on the names no longer sort by number as text: part100 comes before
// part99.
TEST(NamesTest, SetFileNames) {
  EXPECT_EQ(manifestPathFor("/out/Name.zip"), "/out/Name.manifest.json");
  EXPECT_EQ(manifestPathFor("/out/Name"), "/out/Name.manifest.json");
  EXPECT_EQ(manifestPathFor("/out/Name.tar.zip"), "/out/Name.tar.manifest.json");
  EXPECT_EQ(manifestPathFor("/o.ut/Name"), "/o.ut/Name.manifest.json");
  EXPECT_EQ(partSetPathFor("/out/Name.zip"), "/out/Name.parts.json");
  EXPECT_EQ(notePathFor("/out/Name.zip"), "/out/Name.txt");
  EXPECT_EQ(partBaseFor("/o.ut/Name"), "Name");
  EXPECT_EQ(partName(partBaseFor("/out/Name"), 1, 2), "Name_part01of02.zip");
  EXPECT_EQ(partName("B", 1, 120), "B_part01of120.zip");
  EXPECT_EQ(partName("B", 120, 120), "B_part120of120.zip");
}

// Entries are prefixed with the last component of the source folder, with or without a trailing
// slash. Where that gives no usable name, as for "/", "." or an empty path, or for one ending in a
// colon like "D:", the entry stands without a prefix.
TEST(NamesTest, EntryNames) {
  EXPECT_EQ(archiveEntryName("/work/Alpha", "x/y.txt"), "Alpha/x/y.txt");
  EXPECT_EQ(archiveEntryName("/work/Alpha/", "y.txt"), "Alpha/y.txt");
  EXPECT_EQ(archiveEntryName("/", "y.txt"), "y.txt");
  EXPECT_EQ(archiveEntryName(".", "y.txt"), "y.txt");
  EXPECT_EQ(archiveEntryName("", "y.txt"), "y.txt");
  EXPECT_EQ(archiveEntryName("/mnt/D:", "y.txt"), "y.txt");
}

// The date is in the upper 16 bits and the time in the lower. For 2024-05-01 the date is 44<<9 |
// 5<<5 | 1 = 0x58A1, with years counted from 1980, and 10:00:00 is 10<<11 = 0x5000.
TEST(ZipFormatTest, DosTimeIsUtcAndClamped) {
  // 2024-05-01 10:00:00 UTC.
  EXPECT_EQ(DosDateTime(1714557600), (0x58A1u << 16) | 0x5000u);
  // Before 1980: 1980-01-01 00:00:00.
  EXPECT_EQ(DosDateTime(0), (0x0021u << 16) | 0u);
  EXPECT_EQ(DosDateTime(-5000000000LL), (0x0021u << 16) | 0u);
  // After 2107: 2107-12-31 23:59:58.
  uint32_t last = (((2107u - 1980u) << 9 | 12u << 5 | 31u) << 16) | (23u << 11 | 59u << 5 | 29u);
  // Seconds are stored halved, so the 29 above stands for 58, the last value the format can hold.
  EXPECT_EQ(DosDateTime(9000000000LL), last);
}

// Little-endian layout: id 0x7075, size 6, version 1, CRC-32 of the name, then the name. The size
// is 1 + 4 + 1 for "a". Flag 0x0800 marks a UTF-8 name and is set only for the non-ASCII one.
TEST(ZipFormatTest, UnicodePathField) {
  EXPECT_EQ(Hex(UnicodePathExtra("a")),
            "7570060001"
            "43beb7e8"
            "61");
  EXPECT_EQ(NameFlags("Alpha/a.txt"), 0);
  EXPECT_EQ(NameFlags("Alpha/Ж.txt"), 0x0800);
}

// The whole archive of an ASCII and a Cyrillic, read-only entry, byte for byte: each
// entry's mode (0644, 0444) in the upper half of its external attributes.
TEST(ZipFormatTest, GoldenTwoEntryArchive) {
  TempDir tmp;
  auto src = tmp / "Alpha";
  WriteFile(src / "a.txt", "hi\n");
  WriteFile(src / "Ж.txt", "ro\n");
  // The headers store the modification time, so without a fixed value the bytes would differ on
  // every run.
  SetMtime(src / "a.txt", 1714557600);
  SetMtime(src / "Ж.txt", 1714557600);
  // Set outright because the mode of a new file depends on the umask, and the mode ends up in the
  // central directory.
  ASSERT_EQ(chmod((src / "a.txt").c_str(), 0644), 0);
  ASSERT_EQ(chmod((src / "Ж.txt").c_str(), 0444), 0);
  Options opts;
  // Stored data appears unchanged in the bytes, so the expected text doesn't depend on how a
  // deflate library compresses.
  opts.level = "store";
  auto res = Build(Context::Background(), src, tmp / "out" / "g.zip", opts);
  ASSERT_TRUE(res) << res.error().Text();
  // The end record can be checked by hand: the local entries take 64 + 66 = 130 bytes, the
  // directory offset 0x82, and the directory takes 77 + 79 = 156 bytes, its size 0x9c.
  std::string want =
      "504b03040000000000000050a1587a7a6fed03000000030000000b001400416c"
      "7068612f612e7478747570100001f31bc598416c7068612f612e74787468690a"
      "504b03040000000800000050a1585afb84aa03000000030000000c001500416c"
      "7068612fd0962e7478747570110001bee67851416c7068612fd0962e74787472"
      "6f0a504b010200030000000000000050a1587a7a6fed03000000030000000b00"
      "14000000000000000000a48100000000416c7068612f612e7478747570100001"
      "f31bc598416c7068612f612e747874504b010200030000000800000050a1585a"
      "fb84aa03000000030000000c0015000000000000000100248140000000416c70"
      "68612fd0962e7478747570110001bee67851416c7068612fd0962e747874504b"
      "050600000000020002009c000000820000000000";
  EXPECT_EQ(Hex(ReadFile(tmp / "out" / "g.zip")), want);
}

TEST(ManifestTest, JsonFormAndReader) {
  Manifest m;
  m.schema = std::string(kManifestSchema);
  m.archive = "a<b>&.zip";
  m.run_id = "r1";
  m.workspace = "";
  m.project_folder = "/p";
  m.machine = "M";
  m.created_at = "2024-05-01T10:00:00Z";
  // More than 32 bits can hold, so a narrowed size would show.
  m.size_bytes = 5000000000LL;
  m.sha256 = std::string(64, 'a');
  m.files = 2;
  m.parts = 1;
  std::string text = JsonIndent(ManifestToJson(m));
  EXPECT_EQ(text,
            "{\n"
            "  \"schema\": \"zandoric.archive/1\",\n"
            "  \"archive\": \"a\\u003cb\\u003e\\u0026.zip\",\n"
            "  \"run_id\": \"r1\",\n"
            "  \"workspace\": \"\",\n"
            "  \"project_folder\": \"/p\",\n"
            "  \"machine\": \"M\",\n"
            "  \"created_at\": \"2024-05-01T10:00:00Z\",\n"
            "  \"size_bytes\": 5000000000,\n"
            "  \"sha256\": \"" +
                std::string(64, 'a') +
                "\",\n"
                "  \"files\": 2,\n"
                "  \"parts\": 1\n"
                "}");
  // Keys are matched without regard to case and unknown ones are skipped, but a number given as
  // text is refused.
  auto back = ParseManifest("{\"Schema\": \"zandoric.archive/1\", \"FILES\": 3, \"x\": 1}");
  ASSERT_TRUE(back) << back.error().Text();
  EXPECT_EQ(back->schema, "zandoric.archive/1");
  EXPECT_EQ(back->files, 3);
  EXPECT_FALSE(ParseManifest("{\"files\": \"3\"}"));

  PartSet s;
  s.schema = std::string(kPartSetSchema);
  s.base = "B";
  s.parts.push_back({1, "B_part01of01.zip", 10, std::string(64, 'b'), {"A/x", "A/y"}});
  auto ps = ParsePartSet(JsonIndent(PartSetToJson(s)));
  ASSERT_TRUE(ps) << ps.error().Text();
  ASSERT_EQ(ps->parts.size(), 1u);
  EXPECT_EQ(ps->parts[0].files, (std::vector<std::string>{"A/x", "A/y"}));
  // Comparing the texts covers every written member, not just the file list.
  EXPECT_EQ(JsonIndent(PartSetToJson(*ps)), JsonIndent(PartSetToJson(s)));
}

// The second write must fail and leave the first file's bytes as they were.
TEST(ManifestTest, WriteJSONAtomicNeverReplaces) {
  TempDir tmp;
  auto p = tmp / "x.manifest.json";
  Manifest m;
  m.schema = "zandoric.archive/1";
  ASSERT_TRUE(writeJSONAtomic(p, m));
  struct stat st {};
  ASSERT_EQ(stat(p.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);
  std::string first = ReadFile(p);
  EXPECT_NE(first.back(), '\n');
  // Changes the content, so that an overwrite would be visible in the comparison below.
  m.run_id = "other";
  auto again = writeJSONAtomic(p, m);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().Text(), "archive: манифест уже существует: " + p.string());
  EXPECT_EQ(ReadFile(p), first);
  // A refused write must not leave its .part file behind either.
  EXPECT_FALSE(std::filesystem::exists(p.string() + ".part"));
}

}  // namespace
}  // namespace zandoric::fsops
