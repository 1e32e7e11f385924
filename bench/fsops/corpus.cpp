/*
 * Fills a folder with a made-up engineering project: many small XML and text files, middle-sized
 * binaries, media that does not compress and a few large dumps. One random generator, started from
 * the seed, is handed through all the steps, so each file depends on every draw made before it;
 * adding or moving a draw changes everything that follows. Content is built whole in memory, then
 * written and counted in the shared statistics. The first failed write ends the work and leaves
 * the earlier files in place.
 */
#include "corpus.h"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <string>
#include <vector>

#include <fmt/format.h>

namespace zandoric::bench {
namespace {

// A xorshift generator. Its state must never be zero, since shifts and xors of zero give zero for
// ever; the + 1 gives seed 0 the state 1.
struct Rng {
  uint64_t s;
  explicit Rng(uint64_t seed) : s(seed * 0x9E3779B97F4A7C15ULL + 1) {}
  uint64_t Next() {
    s ^= s << 13;
    s ^= s >> 7;
    s ^= s << 17;
    return s;
  }
  // n must not be zero, as it is the divisor; results run from 0 to n - 1.
  uint64_t Below(uint64_t n) { return Next() % n; }
};

constexpr std::array<const char*, 32> kWords = {
    "Motor",  "Valve",   "Sensor", "Conveyor", "Pump",    "Alarm",   "Setpoint", "Timer",
    "Input",  "Output",  "Analog", "Digital",  "Station", "Line",    "Tag",      "Block",
    "Status", "Command", "Speed",  "Pressure", "Temp",    "Level",   "Flow",     "Drive",
    "Safety", "Reset",   "Start",  "Stop",     "Fault",   "Counter", "Recipe",   "Batch"};

// target is a lower limit: whole lines are added until it is reached, so the text ends a little
// above it.
std::string Xml(Rng& r, size_t target) {
  std::string s = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<Project>\n";
  while (s.size() < target) {
    const char* a = kWords[r.Below(kWords.size())];
    const char* b = kWords[r.Below(kWords.size())];
    s += fmt::format("  <Tag Name=\"{}_{}{}\" Address=\"%DB{}.DBX{}.{}\" Type=\"{}\" Comment=\"{} {}\"/>\n", a, b,
                     r.Below(1000), r.Below(200), r.Below(512), r.Below(8), r.Below(2) ? "Bool" : "Real", b, a);
  }
  s += "</Project>\n";
  return s;
}

std::string Text(Rng& r, size_t target) {
  std::string s;
  while (s.size() < target) {
    s += fmt::format("{:06d} {} {} = {}.{:03d}; // {}\n", r.Below(1000000), kWords[r.Below(32)], kWords[r.Below(32)],
                     r.Below(10000), r.Below(1000), kWords[r.Below(32)]);
  }
  return s;
}

// Records with small-range fields and some noise: compresses to about half.
std::string Binary(Rng& r, size_t target) {
  std::string s(target, '\0');
  for (size_t i = 0; i < target; i += 16) {
    uint64_t v = r.Next();
    for (size_t k = 0; k < 16 && i + k < target; ++k) {
      // The first four bytes of each 16-byte record are random. The other twelve follow from the
      // record number and stay within 0 to 15: in record 1, byte 4 is (1 + 4) & 15 = 5.
      s[i + k] = k < 4 ? static_cast<char>(v >> (8 * k)) : static_cast<char>((i / 16 + k) & 0x0F);
    }
  }
  return s;
}

std::string Noise(Rng& r, size_t target) {
  std::string s(target, '\0');
  for (size_t i = 0; i < target; i += 8) {
    uint64_t v = r.Next();
    for (size_t k = 0; k < 8 && i + k < target; ++k) s[i + k] = static_cast<char>(v >> (8 * k));
  }
  return s;
}

Status WriteOne(const std::filesystem::path& p, const std::string& data, CorpusStats& st) {
  std::error_code ec;
  std::filesystem::create_directories(p.parent_path(), ec);
  int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return std::unexpected(Errorf("open {}: failed", p.string()));
  size_t off = 0;
  // write may accept only part of the data, so the loop goes on from where it stopped.
  while (off < data.size()) {
    ssize_t w = ::write(fd, data.data() + off, data.size() - off);
    if (w <= 0) {
      ::close(fd);
      return std::unexpected(Errorf("write {}: failed", p.string()));
    }
    off += static_cast<size_t>(w);
  }
  ::close(fd);
  // Counted only once the whole file is written, so a failed file is not in the totals.
  st.files++;
  st.bytes += static_cast<int64_t>(data.size());
  return {};
}

}  // namespace

Result<CorpusStats> WriteCorpus(const std::filesystem::path& dir, int64_t sizeMB, uint64_t seed) {
  Rng r(seed);
  CorpusStats st;
  // Proportions of a ~750 MB, ~19,000-file project, scaled by sizeMB.
  double scale = static_cast<double>(sizeMB) / 750.0;
  // With sizeMB 75 the scale is 0.1, giving 1700 small, 150 medium and 45 packed files. The large
  // count would fall to 0 there, so it is held at 1 or more.
  int small = static_cast<int>(17000 * scale), medium = static_cast<int>(1500 * scale),
      packed = static_cast<int>(450 * scale), large = std::max(1, static_cast<int>(4 * scale));
  const char* areas[] = {"PLC", "HMI", "Документация", "Drives", "Safety", "Сети"};
  for (int i = 0; i < small; ++i) {
    // File 250 goes to Safety/Unit_002/Blocks: 250 % 6 is 4, 250 / 100 is 2 and 250 % 3 is not 0.
    auto sub = dir / areas[i % 6] / fmt::format("Unit_{:03d}", i / 100) / (i % 3 ? "Blocks" : "Теги");
    size_t size = 512 + r.Below(14000);
    bool xml = r.Below(3) != 0;
    std::string name = i % 17 == 0 ? fmt::format("Блок_{:05d}", i) : fmt::format("FB{:05d}", i);
    Z_RETURN_IF_ERROR(WriteOne(sub / (name + (xml ? ".xml" : ".scl")), xml ? Xml(r, size) : Text(r, size), st));
  }
  for (int i = 0; i < medium; ++i) {
    auto sub = dir / "Binaries" / fmt::format("Set{:02d}", i / 100);
    Z_RETURN_IF_ERROR(WriteOne(sub / fmt::format("image_{:04d}.bin", i), Binary(r, 80000 + r.Below(240000)), st));
  }
  for (int i = 0; i < packed; ++i) {
    auto sub = dir / "Media" / (i % 2 ? "Фото" : "Archives");
    const char* ext = i % 3 == 0 ? ".zip" : (i % 3 == 1 ? ".jpg" : ".png");
    // Pure noise stands behind these extensions because real files of such kinds are already
    // compressed and hardly shrink further.
    Z_RETURN_IF_ERROR(WriteOne(sub / fmt::format("item_{:04d}{}", i, ext), Noise(r, 100000 + r.Below(300000)), st));
  }
  for (int i = 0; i < large; ++i) {
    // Gives 40 to 59 MiB for each large file, whatever sizeMB is, so a small corpus ends up well
    // above its nominal size.
    size_t size = (40 + r.Below(20)) << 20;
    std::string data = i % 2 ? Binary(r, size) : Text(r, size);
    Z_RETURN_IF_ERROR(WriteOne(dir / "Backups" / fmt::format("dump_{}.{}", i, i % 2 ? "bin" : "log"), data, st));
  }
  return st;
}

}  // namespace zandoric::bench
