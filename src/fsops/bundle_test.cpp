/*
 * Checks that BundleReader refuses an entry whose inflated length differs from the size its
 * headers state. The helper writes a real bundle with BundleWriter, then overwrites the stated
 * size in place, leaving data and CRC intact so that only the size check can fail.
 */
#include "fsops/bundle.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstring>

#include <gtest/gtest.h>

#include "testing/testutil.h"

namespace zandoric::fsops {
namespace {

namespace fs = std::filesystem;
using testutil::ReadFile;
using testutil::TempDir;
using testutil::WriteFile;

// A one-entry bundle whose directory and local header then state `stated` as its size.
fs::path bundleStating(const TempDir& dir, const std::string& data, uint32_t stated) {
  const fs::path p = dir / "b.zip";
  {
    int fd = ::open(p.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    EXPECT_GE(fd, 0);
    auto w = BundleWriter::Open(fd, p);
    EXPECT_TRUE(w);
    EXPECT_TRUE((*w)->AddBytes("x.bin", data, 1767225600));
    EXPECT_TRUE((*w)->Finish());
    ::close(fd);
  }
  std::string bytes = ReadFile(p);
  // The first local header starts at offset 0, and 22 bytes of signature, version, flags, method,
  // time, CRC and compressed size precede the uncompressed size.
  std::memcpy(bytes.data() + 22, &stated, 4);
  const size_t cd = bytes.find("PK\x01\x02");
  EXPECT_NE(cd, std::string::npos);
  // The directory record has an additional two-byte version field, hence 24 instead of 22.
  std::memcpy(bytes.data() + cd + 24, &stated, 4);
  WriteFile(p, bytes);
  return p;
}

TEST(BundleReaderTest, AnEntryYieldsExactlyItsStatedSize) {
  TempDir dir;
  const std::string data(5000, 'a');
  struct Row {
    uint32_t stated;
    const char* want;  // "" read whole
  } rows[] = {
      {5000, ""},
      {10, "zip: x.bin: размер 5000, ожидался 10"},
      {6000, "zip: x.bin: размер 5000, ожидался 6000"},
  };
  for (const Row& r : rows) {
    auto reader = BundleReader::Open(bundleStating(dir, data, r.stated));
    ASSERT_TRUE(reader) << reader.error().Text();
    EXPECT_FALSE(reader->IsLink(0));
    // The cap is far above 5000, so the limit plays no part in the outcome.
    auto got = reader->Read(0, 1 << 20);
    if (std::string(r.want).empty()) {
      ASSERT_TRUE(got) << got.error().Text();
      EXPECT_EQ(*got, data);
    } else {
      ASSERT_FALSE(got) << r.stated;
      EXPECT_EQ(got.error().Text(), r.want);
    }
  }
}

}  // namespace
}  // namespace zandoric::fsops
