/*
 * Checks ids in two ways. Fixed sources injected into NewIDWith make the whole text predictable,
 * while the real sources are held only to shape, uniqueness and time order. ExpectWellFormed and
 * PrefixMillis read the text back without using the code under test. NoSeed stands in wherever the
 * fallback must stay unused.
 */
#include "domain/id.h"

#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace zandoric::domain {
namespace {

// The byte is captured by value, so the source outlives this call.
RandomSource Constant(uint8_t byte) {
  return [byte](std::span<uint8_t> buf) {
    std::fill(buf.begin(), buf.end(), byte);
    return true;
  };
}

bool Failing(std::span<uint8_t>) { return false; }

uint64_t NoSeed() {
  // Records the failure without stopping, so a value must still be returned and the id gets built.
  ADD_FAILURE() << "fallback used although the secure source worked";
  return 0;
}

void ExpectWellFormed(const std::string& id) {
  // Leaves only this helper on a wrong length, which keeps the indexing below within the string.
  ASSERT_EQ(id.size(), 36u) << id;
  for (size_t i = 0; i < id.size(); ++i) {
    if (i == 8 || i == 13 || i == 18 || i == 23) {
      EXPECT_EQ(id[i], '-') << id;
    } else {
      EXPECT_TRUE((id[i] >= '0' && id[i] <= '9') || (id[i] >= 'a' && id[i] <= 'f')) << id;
    }
  }
  // Character 14 is the high half of byte 6, the version. Character 19 is the high half of byte 8,
  // whose top bits 10 allow only 8, 9, a and b.
  EXPECT_EQ(id[14], '7') << id;
  EXPECT_NE(std::string("89ab").find(id[19]), std::string::npos) << id;
}

// Joins the 8 and 4 digits around the first hyphen into the 48-bit time: "01234567-89ab" reads as
// 0x0123456789AB.
int64_t PrefixMillis(const std::string& id) { return std::stoll(id.substr(0, 8) + id.substr(9, 4), nullptr, 16); }

TEST(NewID, FormatAndTimePrefix) {
  const int64_t before = Time::Now().UnixMilli();
  std::set<std::string> seen;
  for (int i = 0; i < 2000; ++i) {
    const std::string id = NewID();
    ExpectWellFormed(id);
    seen.insert(id);
  }
  const int64_t after = Time::Now().UnixMilli();
  // The set drops duplicates, so its size shows that no two ids were equal.
  EXPECT_EQ(seen.size(), 2000u);
  for (const std::string& id : seen) {
    EXPECT_GE(PrefixMillis(id), before);
    EXPECT_LE(PrefixMillis(id), after);
  }
}

TEST(NewID, LayoutOfBytes) {
  struct Case {
    int64_t ms;
    uint8_t fill;
    const char* want;
  };
  // With fill 0x5A, byte 6 becomes 0x0A | 0x70 = 0x7A and byte 8 becomes 0x1A | 0x80 = 0x9A; the
  // other random bytes keep the fill.
  const Case cases[] = {
      {0x0123456789AB, 0x00, "01234567-89ab-7000-8000-000000000000"},
      {0x0123456789AB, 0xFF, "01234567-89ab-7fff-bfff-ffffffffffff"},
      {0x0123456789AB, 0x5A, "01234567-89ab-7a5a-9a5a-5a5a5a5a5a5a"},
      // Only the low 48 bits of the millisecond count are kept.
      {(int64_t{1} << 48) + 5, 0x00, "00000000-0005-7000-8000-000000000000"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(NewIDWith(Time::FromUnixMilli(c.ms), Constant(c.fill), NoSeed), c.want);
  }
  const Time t = Time::FromUnix(1714557600, 999999999);  // milliseconds round down
  EXPECT_EQ(PrefixMillis(NewIDWith(t, Constant(0), NoSeed)), 1714557600999);
}

TEST(NewID, OrderedAcrossMilliseconds) {
  // The largest random bits of one millisecond still sort before the smallest of the next,
  // including where the time bytes carry.
  const int64_t starts[] = {1714557600000, 0xFF, 0xFFFF, 0xFFFFFFFFFF, 0x0123456789AB};
  for (int64_t ms : starts) {
    const std::string late = NewIDWith(Time::FromUnixMilli(ms), Constant(0xFF), NoSeed);
    const std::string next = NewIDWith(Time::FromUnixMilli(ms + 1), Constant(0x00), NoSeed);
    EXPECT_LT(late, next) << ms;
  }
  std::vector<std::string> ids;
  for (int64_t ms = 1714557600000; ms < 1714557600050; ++ms) {
    // One id per millisecond, so the random bits have no say in the order.
    ids.push_back(NewIDWith(Time::FromUnixMilli(ms), SystemRandom, NoSeed));
  }
  EXPECT_TRUE(std::is_sorted(ids.begin(), ids.end()));
}

TEST(NewID, SameMillisecondSharesPrefixOnly) {
  const Time t = Time::FromUnixMilli(1714557600123);
  const std::string a = NewIDWith(t, SystemRandom, NoSeed);
  const std::string b = NewIDWith(t, SystemRandom, NoSeed);
  // The first 13 characters are the whole timestamp with its hyphen; what differs must come from
  // the random bits.
  EXPECT_EQ(a.substr(0, 13), b.substr(0, 13));
  EXPECT_NE(a, b);
}

TEST(NewID, FallbackWhenSecureSourceFails) {
  const Time now = Time::FromUnix(1714557600, 123456789);
  const uint64_t r = 0x0123456789ABCDEFULL;
  // Worked out here by hand, so that FallbackSeed is checked against the formula and not against
  // itself.
  const uint64_t seed = r ^ static_cast<uint64_t>(now.UnixNano()) ^ (static_cast<uint64_t>(getpid()) << 32);
  EXPECT_EQ(FallbackSeed(r, now, getpid()), seed);

  // Ten random bytes: the seed, most significant byte first, then the leading two bytes of
  // the next state.
  const uint64_t next = seed * 0x5851F42D4C957F2DULL + 0x14057B7EF767814FULL;
  uint8_t b[16];
  const uint64_t ms = static_cast<uint64_t>(now.UnixMilli());
  for (int i = 0; i < 6; ++i) b[i] = static_cast<uint8_t>(ms >> (40 - 8 * i));
  for (int i = 0; i < 8; ++i) b[6 + i] = static_cast<uint8_t>(seed >> (56 - 8 * i));
  b[14] = static_cast<uint8_t>(next >> 56);
  b[15] = static_cast<uint8_t>(next >> 48);
  // Overwrites bits of the seed's first and third bytes, as these sit in b[6] and b[8].
  b[6] = (b[6] & 0x0F) | 0x70;
  b[8] = (b[8] & 0x3F) | 0x80;
  std::string want;
  for (int i = 0; i < 16; ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) want += '-';
    char hex[3];
    std::snprintf(hex, sizeof hex, "%02x", b[i]);
    want += hex;
  }

  int calls = 0;
  const std::string id = NewIDWith(now, Failing, [&] {
    ++calls;
    return r;
  });
  EXPECT_EQ(id, want);
  // The seed is drawn once per id, not once per 8-byte piece.
  EXPECT_EQ(calls, 1);
  ExpectWellFormed(id);

  // Without an injected seed the run-time source is used and the id stays well formed.
  ExpectWellFormed(NewIDWith(now, Failing, nullptr));
  // Time and process id are the same in both calls, so only a fresh value from RuntimeRandom can
  // make the ids differ.
  EXPECT_NE(NewIDWith(now, Failing, RuntimeRandom), NewIDWith(now, Failing, RuntimeRandom));
}

TEST(NewID, FallbackGeneratorSequence) {
  // Twenty bytes take two full pieces and four bytes of a third, which shows the cut.
  uint8_t buf[20];
  FillFallback(buf, 0x0123456789ABCDEFULL);
  const uint8_t want[20] = {0x01, 0x23, 0x45, 0x67, 0x89, 0xab, 0xcd, 0xef,  // seed
                            0x2c, 0xe3, 0x2d, 0x23, 0x35, 0xdf, 0x45, 0x52,  // second state
                            0xca, 0x18, 0xdd, 0x5a};                         // third, cut
  EXPECT_EQ(std::memcmp(buf, want, sizeof want), 0);
}

TEST(NewID, SystemRandomFills) {
  std::vector<uint8_t> a(64, 0), b(64, 0);
  ASSERT_TRUE(SystemRandom(a));
  ASSERT_TRUE(SystemRandom(b));
  // Both buffers start as zeros, so a source that wrote nothing would fail here.
  EXPECT_NE(a, b);
}

}  // namespace
}  // namespace zandoric::domain
