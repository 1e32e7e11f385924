/*
 * Builds an id from six time bytes and ten random ones, then forces the version and variant bits
 * and writes hexadecimal. If the secure source is absent or fails, a generator seeded from
 * run-time randomness, clock and process id fills the random bytes. The counter inside
 * RuntimeRandom is the only state shared between calls.
 */
#include "domain/id.h"

#include <errno.h>
#include <sys/auxv.h>
#include <sys/random.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cstring>

namespace zandoric::domain {
namespace {

// Each step can be inverted, so different inputs give different outputs.
uint64_t SplitMix(uint64_t z) {
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
  return z ^ (z >> 31);
}

// Seeded from the bytes the kernel hands every new process (AT_RANDOM), which needs no
// system call that could fail, mixed with the time of the first use.
uint64_t InitialRuntimeState() {
  uint64_t state = 0;
  if (const auto* p = reinterpret_cast<const unsigned char*>(getauxval(AT_RANDOM))) {
    uint64_t a = 0, b = 0;
    std::memcpy(&a, p, 8);
    std::memcpy(&b, p + 8, 8);
    state = a ^ SplitMix(b);
  }
  return state ^ static_cast<uint64_t>(Time::Now().UnixNano());
}

void FillRandom(std::span<uint8_t> buf, Time now, const RandomSource& secure, const SeedSource& weak) {
  // A source that fails halfway does no harm, as the fallback overwrites the whole buffer.
  if (secure && secure(buf)) return;
  const uint64_t r = weak ? weak() : RuntimeRandom();
  FillFallback(buf, FallbackSeed(r, now, static_cast<int64_t>(getpid())));
}

}  // namespace

bool SystemRandom(std::span<uint8_t> buf) {
  size_t done = 0;
  while (done < buf.size()) {
    const ssize_t n = getrandom(buf.data() + done, buf.size() - done, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    done += static_cast<size_t>(n);
  }
  return true;
}

uint64_t RuntimeRandom() {
  // Initialised once, even with threads racing. Each fetch_add hands out a different counter
  // value, and relaxed order is enough because no other data depends on it.
  static std::atomic<uint64_t> state{InitialRuntimeState()};
  return SplitMix(state.fetch_add(0x9E3779B97F4A7C15ULL, std::memory_order_relaxed));
}

void FillFallback(std::span<uint8_t> buf, uint64_t seed) {
  uint64_t state = seed;
  for (size_t i = 0; i < buf.size(); i += 8) {
    for (size_t k = 0; k < 8 && i + k < buf.size(); ++k) {
      buf[i + k] = static_cast<uint8_t>(state >> (56 - 8 * k));
    }
    state = state * 0x5851F42D4C957F2DULL + 0x14057B7EF767814FULL;
  }
}

uint64_t FallbackSeed(uint64_t runtime_random, Time now, int64_t pid) {
  return runtime_random ^ static_cast<uint64_t>(now.UnixNano()) ^ (static_cast<uint64_t>(pid) << 32);
}

std::string NewIDWith(Time now, const RandomSource& secure, const SeedSource& weak) {
  std::array<uint8_t, 16> b{};
  const uint64_t ms = static_cast<uint64_t>(now.UnixMilli());
  // Most significant byte first, so ids sort as text by time.
  for (int i = 0; i < 6; ++i) b[i] = static_cast<uint8_t>(ms >> (40 - 8 * i));
  FillRandom(std::span<uint8_t>(b).subspan(6), now, secure, weak);
  // Must follow the fill, which covers these bytes too; 74 of the 80 random bits remain.
  b[6] = static_cast<uint8_t>((b[6] & 0x0F) | 0x70);
  b[8] = static_cast<uint8_t>((b[8] & 0x3F) | 0x80);

  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(36);
  for (size_t i = 0; i < b.size(); ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) out.push_back('-');
    out.push_back(kHex[b[i] >> 4]);
    out.push_back(kHex[b[i] & 0x0F]);
  }
  return out;
}

std::string NewID() { return NewIDWith(Time::Now(), SystemRandom, RuntimeRandom); }

}  // namespace zandoric::domain
