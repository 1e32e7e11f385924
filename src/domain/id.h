#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>

#include "base/time.h"

namespace zandoric::domain {

// A new record id: a time-ordered UUID of version 7 as 36 lower-case hexadecimal characters
// in groups 8-4-4-4-12. The first 48 bits are the Unix time in milliseconds; ids made in
// the same millisecond are ordered only by their random bits. Never fails.
std::string NewID();

// Fills the buffer from a cryptographic source; false when the source failed.
using RandomSource = std::function<bool(std::span<uint8_t> buf)>;
// A non-cryptographic 64-bit value of the run time, for the fallback seed.
using SeedSource = std::function<uint64_t()>;

// NewID with its clock reading and sources given, so that the fallback can be exercised.
std::string NewIDWith(Time now, const RandomSource& secure, const SeedSource& weak);

// The system's cryptographic source (getrandom).
bool SystemRandom(std::span<uint8_t> buf);
// A process-wide pseudo-random 64-bit value that never fails.
uint64_t RuntimeRandom();

// The generator that fills the random bits when the secure source fails: each 8-byte piece
// is the state, most significant byte first (a short last piece takes the leading bytes),
// then state = state * 0x5851F42D4C957F2D + 0x14057B7EF767814F. The first piece is the seed.
void FillFallback(std::span<uint8_t> buf, uint64_t seed);
// The fallback seed: the run-time random value XOR the Unix time in nanoseconds XOR the
// process id shifted left by 32 bits.
uint64_t FallbackSeed(uint64_t runtime_random, Time now, int64_t pid);

}  // namespace zandoric::domain
