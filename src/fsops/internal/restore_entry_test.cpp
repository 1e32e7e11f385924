#include "fsops/internal/restore_entry.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <mutex>
#include <set>
#include <string>

#include "base/context.h"
#include "fsops/build.h"
#include "fsops/internal/pack.h"
#include "fsops/restore.h"
#include "fsops/testutil/zip_fixtures.h"

namespace zandoric::fsops {
namespace {

namespace fs = std::filesystem;
using testlib::RawEntry;
using testlib::RawZip;
using testlib::WriteSingleSet;
using testutil::ReadFile;
using testutil::TempDir;

// The stages a run reached.
class Stages {
 public:
  Stages() {
    SetBuildStageHook([this](std::string_view s) {
      std::lock_guard lk(mu_);
      seen_.insert(std::string(s));
    });
  }
  ~Stages() { SetBuildStageHook(nullptr); }
  bool Seen(const std::string& s) {
    std::lock_guard lk(mu_);
    return seen_.contains(s);
  }

 private:
  std::mutex mu_;
  std::set<std::string> seen_;
};

// A stream of stored blocks only: its bytes are the data's, between block headers.
std::string StoredBlocks(const std::string& data) {
  std::string out;
  for (size_t at = 0; at < data.size(); at += 65535) {
    size_t n = std::min<size_t>(65535, data.size() - at);
    out += static_cast<char>(at + n == data.size() ? 1 : 0);
    testlib::Put16(out, static_cast<uint32_t>(n));
    testlib::Put16(out, static_cast<uint32_t>(~n & 0xffff));
    out.append(data, at, n);
  }
  return out;
}

// zlib with a sync flush after every chunk: the cuts look like the packer's, but each piece
// reaches back into the one before it.
std::string SyncFlushed(const std::string& data) {
  z_stream zs{};
  deflateInit2(&zs, 6, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
  std::string out(deflateBound(&zs, data.size()) + 1024 * (data.size() / kChunkSize + 1), '\0');
  zs.next_out = reinterpret_cast<Bytef*>(out.data());
  zs.avail_out = static_cast<uInt>(out.size());
  for (size_t at = 0; at < data.size(); at += kChunkSize) {
    size_t n = std::min(kChunkSize, data.size() - at);
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data() + at));
    zs.avail_in = static_cast<uInt>(n);
    deflate(&zs, at + n == data.size() ? Z_FINISH : Z_SYNC_FLUSH);
  }
  out.resize(zs.total_out);
  deflateEnd(&zs);
  return out;
}

// A large entry inflated in pieces on several threads ends exactly as one pass on one
// thread ends it, file or error, whatever the data's cuts claim: the packer's own pieces,
// foreign streams that look cut the same way, and damaged or lying entries.
TEST(RestoreEntryTest, PiecesGiveTheOnePassVerdict) {
  const size_t size = 4 * kChunkSize + 12345;
  ASSERT_GE(size, kSplitFrom);
  const std::string text = testlib::Pseudo(size, 3);
  const std::string packed = DeflateLikePack(text, CompressionLevel::kNormal);
  // Incompressible bytes with the pieces' closing pattern planted once in every chunk, and
  // nowhere else.
  std::string noise = testlib::Noise(size, 5);
  for (size_t i = 0; i + 4 <= noise.size(); ++i) {
    if (noise.compare(i, 4, std::string("\0\0\xff\xff", 4)) == 0) noise[i] = 1;
  }
  for (size_t k = 0; k < 4; ++k) noise.replace(k * kChunkSize + 777, 4, std::string("\0\0\xff\xff", 4));
  const uint32_t textCrc = static_cast<uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(text.data()), text.size()));

  struct Case {
    const char* label;
    RawEntry entry;
    bool split;  // cut into pieces
    bool again;  // and then inflated again in one pass
  };
  auto entry = [&](std::string payload, const std::string& data) {
    RawEntry e{"big.bin", data};
    e.deflate = true;
    e.payload = std::move(payload);
    return e;
  };
  std::vector<Case> cases = {
      {"the packer's pieces", entry(packed, text), true, false},
      {"sync-flushed zlib", entry(SyncFlushed(text + text.substr(0, 1000)), text + text.substr(0, 1000)), true, true},
      {"cuts planted in stored data", entry(StoredBlocks(noise), noise), true, true},
      {"bytes after the stream's end", entry(packed + "tail", text), true, true},
  };
  {
    Case c{"a damaged piece", entry(packed, text), true, true};
    c.entry.payload->at(packed.size() / 2) ^= 0x55;
    cases.push_back(c);
  }
  {
    Case c{"declared larger", entry(packed, text), true, true};
    c.entry.declared = static_cast<int64_t>(size + 100);
    cases.push_back(c);
  }
  {
    Case c{"declared smaller", entry(packed, text), true, true};
    c.entry.declared = static_cast<int64_t>(size - 100);
    cases.push_back(c);
  }
  {
    Case c{"a wrong CRC", entry(packed, text), true, true};
    c.entry.crc = textCrc ^ 1;
    cases.push_back(c);
  }
  {
    Case c{"more cuts than pieces", entry(packed, text), false, false};
    c.entry.declared = static_cast<int64_t>(size - 2 * kChunkSize);
    cases.push_back(c);
  }

  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    TempDir tmp;
    auto set = WriteSingleSet(tmp.path(), "s", RawZip({c.entry, {"small.txt", "small"}}), 2);
    auto restore = [&](int threads, const fs::path& target) {
      RestoreOptions o;
      o.threads = threads;
      auto r = Restore(Context::Background(), set, target, o);
      if (!r) return r.error().Text();
      EXPECT_EQ(ReadFile(target / "small.txt"), "small");
      auto data = ReadFile(target / "big.bin");
      EXPECT_EQ(fs::file_size(target / "big.bin"), data.size());
      return "ok " + std::to_string(data.size()) + (data == c.entry.data ? " same" : " other");
    };
    const std::string onePass = restore(1, tmp / "one");
    Stages stages;
    EXPECT_EQ(restore(4, tmp / "many"), onePass);
    EXPECT_EQ(stages.Seen("restore-split"), c.split);
    EXPECT_EQ(stages.Seen("restore-split-again"), c.again);
    if (std::string_view(c.label) == "the packer's pieces" || std::string_view(c.label) == "sync-flushed zlib" ||
        std::string_view(c.label) == "cuts planted in stored data" ||
        std::string_view(c.label) == "bytes after the stream's end") {
      EXPECT_TRUE(onePass.starts_with("ok ") && onePass.ends_with(" same")) << onePass;
    } else {
      EXPECT_FALSE(onePass.starts_with("ok ")) << onePass;
    }
  }
}

}  // namespace
}  // namespace zandoric::fsops
