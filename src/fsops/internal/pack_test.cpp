/*
 * Runs Pack over temporary files and checks the bytes, sums, sizes, error text and scratch files
 * that result, then tries MakeContinuable on streams made by libdeflate. Pack pulls its input from
 * one callback and hands finished entries to another; PackAll wires both to vectors so that whole
 * runs can be compared. Inflate decodes the results with zlib, so packed and joined streams are
 * held against their plain input.
 */
#include "fsops/internal/pack.h"

#include <libdeflate.h>

#include <gtest/gtest.h>
#include <zlib.h>

#include "fsops/internal/deflate_join.h"
#include "fsops/testutil/archive_fixtures.h"
#include "testing/testutil.h"

namespace zandoric::fsops {
namespace {

using testutil::TempDir;
using testutil::WriteFile;

// Window bits of -15 select raw deflate, with no zlib header or checksum. The loop runs while zlib
// returns Z_OK, so it ends at the end of the stream, on corrupt data, or on Z_BUF_ERROR when the
// input runs out early; only the first passes the check. Bytes after the final block are not
// looked at.
std::string Inflate(const std::string& raw) {
  z_stream z{};
  inflateInit2(&z, -15);
  std::string out;
  char buf[65536];
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(raw.data()));
  z.avail_in = static_cast<uInt>(raw.size());
  int rc;
  do {
    z.next_out = reinterpret_cast<Bytef*>(buf);
    z.avail_out = sizeof buf;
    rc = inflate(&z, Z_NO_FLUSH);
    out.append(buf, sizeof buf - z.avail_out);
  } while (rc == Z_OK);
  inflateEnd(&z);
  EXPECT_EQ(rc, Z_STREAM_END);
  return out;
}

struct Packed {
  std::string name, data;
  uint32_t crc;
  uint64_t usize;
};

// Results keep the order in which the consumer is called. The entry's bytes are copied out while
// the callback runs, and a failed pack returns only its error, dropping entries already collected.
Result<std::vector<Packed>> PackAll(const std::vector<PackFile>& files, PackOptions o) {
  size_t i = 0;
  std::vector<Packed> out;
  auto st = Pack(
      Context::Background(), o,
      [&]() -> Result<std::optional<PackFile>> {
        if (i >= files.size()) return std::optional<PackFile>();
        return std::optional<PackFile>(files[i++]);
      },
      [&](PackedEntry& e) -> Status {
        Packed p{e.file.name, "", e.crc32, e.uncompressed};
        Z_RETURN_IF_ERROR(e.WriteTo([&](const void* d, size_t n) {
          p.data.append(static_cast<const char*>(d), n);
          return Ok();
        }));
        EXPECT_EQ(p.data.size(), e.compressed);
        out.push_back(std::move(p));
        return Ok();
      });
  if (!st) return std::unexpected(st.error());
  return out;
}

TEST(PackTest, ChunkedStreamsAreValidAndThreadIndependent) {
  TempDir tmp;
  // The sizes sit around the chunk boundary: nothing, one byte, exactly one chunk, three chunks
  // and 7 bytes, and four and a half chunks.
  std::vector<std::string> contents = {"", "x", testlib::Pseudo(kChunkSize, 1), testlib::Pseudo(3 * kChunkSize + 7, 2),
                                       testlib::Pseudo(9 * kChunkSize / 2, 3)};
  std::vector<PackFile> files;
  for (size_t i = 0; i < contents.size(); ++i) {
    PackFile f;
    f.name = fmt::format("f{}", i);
    f.path = tmp / f.name;
    f.size = static_cast<int64_t>(contents[i].size());
    WriteFile(f.path, contents[i]);
    files.push_back(f);
  }
  PackOptions one;
  one.threads = 1;
  one.scratch_dir = tmp.path();
  PackOptions many = one;
  many.threads = 7;
  many.memory = 8 << 20;  // forces the reader to wait for the writer
  many.spill = 2 << 20;   // and large entries through scratch files
  auto a = PackAll(files, one);
  auto b = PackAll(files, many);
  ASSERT_TRUE(a && b);
  ASSERT_EQ(a->size(), contents.size());
  for (size_t i = 0; i < contents.size(); ++i) {
    // Comparing inside EXPECT_TRUE keeps a mismatch from printing whole buffers; the index names
    // the file.
    EXPECT_TRUE((*a)[i].data == (*b)[i].data) << i;
    EXPECT_TRUE((*a)[i].data == DeflateLikePack(contents[i], CompressionLevel::kNormal)) << i;
    EXPECT_TRUE(Inflate((*a)[i].data) == contents[i]) << i;
    EXPECT_EQ((*a)[i].crc,
              crc32(0, reinterpret_cast<const Bytef*>(contents[i].data()), static_cast<uInt>(contents[i].size())));
    EXPECT_EQ((*a)[i].usize, contents[i].size());
  }
  // A single-chunk file is exactly zlib's one-shot raw stream.
  EXPECT_EQ(Inflate(DeflateLikePack("", CompressionLevel::kNormal)), "");
  // The sources share this folder with the scratch files, so a count of five is the sources alone.
  EXPECT_EQ(testlib::Files(tmp.path()).size(), contents.size());  // no scratch left
}

TEST(PackTest, FileErrorsAreWrappedAndStopThePack) {
  TempDir tmp;
  WriteFile(tmp / "a", "a");
  std::vector<PackFile> files(3);
  files[0].name = "a";
  files[0].path = tmp / "a";
  files[1].name = "missing";
  files[1].path = tmp / "missing";
  // A good file after the missing one: the error must still come back in place of a partial
  // result.
  files[2] = files[0];
  PackOptions o;
  o.scratch_dir = tmp.path();
  o.file_error = [](const PackFile& f, const Error& e) { return WrapText("bad " + f.name + ": " + e.Text(), e); };
  auto r = PackAll(files, o);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Text(), "bad missing: open " + (tmp / "missing").string() + ": No such file or directory");
}

}  // namespace
}  // namespace zandoric::fsops

namespace zandoric::fsops {
namespace {

DeflateBytes Libdeflate(const std::string& in, int level) {
  auto* c = libdeflate_alloc_compressor(level);
  DeflateBytes out(libdeflate_deflate_compress_bound(c, in.size()));
  // The bound leaves room for whatever the compressor emits; the call runs on the full buffer
  // before resize shrinks it to the returned length.
  out.resize(libdeflate_deflate_compress(c, in.data(), in.size(), out.data(), out.size()));
  libdeflate_free_compressor(c);
  return out;
}

// Fixed-code, dynamic-code and stored blocks, each made continuable and followed by another
// stream, inflate to the joined input.
TEST(DeflateJoinTest, ContinuableStreamsJoin) {
  std::vector<std::string> parts = {"", "abc", testlib::Pseudo(300000, 4), testlib::Noise(200000, 5),
                                    std::string(100000, 'z')};
  for (int level : {1, 6, 9}) {
    std::string joined, want;
    for (const auto& p : parts) {
      auto s = Libdeflate(p, level);
      ASSERT_TRUE(MakeContinuable(s)) << p.size();
      joined.append(s.begin(), s.end());
      want += p;
    }
    // The last stream is joined untouched: its final block is what lets Inflate reach
    // Z_STREAM_END.
    auto tail = Libdeflate("end", level);
    joined.append(tail.begin(), tail.end());
    EXPECT_TRUE(Inflate(joined) == want + "end") << level;
  }
  // The low three bits of 0xff set the final-block flag and block type 3, which deflate reserves.
  DeflateBytes junk = {0xff, 0xff, 0xff};
  EXPECT_FALSE(MakeContinuable(junk));
}

// A stream cut anywhere is refused: the scan's word-wide reads and table look-ups near the
// end of the buffer never take bits that are not there (ASan reads past it, too).
TEST(DeflateJoinTest, CutStreamsAreRefused) {
  for (const std::string& p : {testlib::Pseudo(20000, 7), testlib::Noise(3000, 8), std::string("abcabcabc")}) {
    auto whole = Libdeflate(p, 6);
    // Each length up to 64 is tried, then the step grows: a cut of 128 is followed by 131. The
    // full length is never tried here.
    for (size_t cut = 0; cut < whole.size(); cut += 1 + cut / 64) {
      DeflateBytes s(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(cut));
      EXPECT_FALSE(MakeContinuable(s)) << p.size() << " cut at " << cut;
    }
    EXPECT_TRUE(MakeContinuable(whole));
  }
}

}  // namespace
}  // namespace zandoric::fsops

namespace zandoric::fsops {
namespace {

TEST(PackTest, ScratchFileGoesWithAFailedConsumer) {
  TempDir tmp;
  // Scratch files get a folder apart from the source, so whatever is listed there was put there by
  // Pack.
  auto dir = tmp / "d";
  std::filesystem::create_directories(dir);
  PackFile f;
  f.name = "big";
  f.path = tmp / "big";
  WriteFile(f.path, testlib::Noise(5 << 20, 1));
  f.size = 5 << 20;
  PackOptions o;
  o.scratch_dir = dir;
  o.spill = 1 << 20;
  bool given = false;
  auto st = Pack(
      Context::Background(), o,
      [&]() -> Result<std::optional<PackFile>> {
        if (given) return std::optional<PackFile>();
        given = true;
        return std::optional<PackFile>(f);
      },
      [&](PackedEntry&) -> Status {
        // While the consumer holds the entry, its scratch file must still exist; the error
        // returned below must reach Pack's caller and leave the folder empty.
        auto names = testlib::Files(dir);
        EXPECT_EQ(names.size(), 1u);
        EXPECT_TRUE(!names.empty() && names[0].starts_with(".zandoric-zip-"));
        return std::unexpected(Error("writer failed"));
      });
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().Text(), "writer failed");
  EXPECT_TRUE(testlib::Files(dir).empty());
}

}  // namespace
}  // namespace zandoric::fsops
