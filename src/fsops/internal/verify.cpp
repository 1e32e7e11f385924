#include "fsops/internal/verify.h"

#include <libdeflate.h>
#include <zip.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <deque>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "fsops/internal/archive_common.h"
#include "fsops/internal/central_directory.h"
#include "fsops/internal/deflate_join.h"
#include "fsops/internal/deflate_piece.h"
#include "fsops/internal/zip_reader.h"
#include "platform/file_io.h"
#include "platform/fs.h"
#include "platform/locked_file.h"

namespace zandoric::fsops {
namespace {

constexpr size_t kReadBuffer = 128 * 1024;
// Every extra checker is worth it only per this much data (as inflated).
constexpr uint64_t kBytesPerReader = uint64_t{32} << 20;

// The texts libzip gives the same failures, so a caller sees one vocabulary.
Error entryError(const DirectoryRecord& e, std::string_view why) { return Errorf("zip: {}: {}", e.name, why); }

// Reads one entry's data with positional reads and inflates it with zlib (not the
// compressor that wrote it), checking its CRC-32 and both sizes against the directory.
Status checkEntry(const Context& ctx, int fd, const std::filesystem::path& shown, const DirectoryRecords& dir,
                  const DirectoryRecord& e, InflateBuffers& c) {
  // The same local header check as a restore's (signature, the directory's name, room in
  // front of the directory), in verification's vocabulary.
  auto at = entryDataOffset(fd, dir, e, shown);
  if (!at) {
    if (at.error().Text() != brokenDirectory(shown).Text()) return std::unexpected(at.error());
    return std::unexpected(entryError(e, "Zip archive inconsistent"));
  }
  const uint64_t data = *at;
  if (e.method != 0 && e.method != 8) return std::unexpected(entryError(e, "Compression method not supported"));
  z_stream* z = nullptr;
  if (e.method == 8) {
    z = c.Fresh();
    if (!z) {
      if (!*c.inflater) return std::unexpected(c.inflater->error());
      return std::unexpected(entryError(e, "Zlib error"));
    }
  }
  uint32_t crc = 0;
  uint64_t produced = 0, off = 0;
  bool ended = e.method == 0;
  while (off < e.comp_size) {
    Z_RETURN_IF_ERROR(ctx.Check());
    size_t n = static_cast<size_t>(std::min<uint64_t>(c.in.size(), e.comp_size - off));
    Z_ASSIGN_OR_RETURN(size_t r, platform::PreadFull(fd, c.in.data(), n, data + off, shown));
    if (r != n) return std::unexpected(entryError(e, "Read error: unexpected end"));
    off += n;
    if (e.method == 0) {
      crc = libdeflate_crc32(crc, c.in.data(), n);
      produced += n;
      continue;
    }
    if (ended) return std::unexpected(entryError(e, "Zip archive inconsistent"));
    if (auto why = inflateBuffer(z, c, n, e.size, crc, produced, ended)) return std::unexpected(entryError(e, *why));
    if (ended && z->avail_in > 0) return std::unexpected(entryError(e, "Zip archive inconsistent"));
  }
  // An empty deflated stream still has its final block.
  if (e.method == 8 && !ended) {
    z->next_in = c.in.data();
    z->avail_in = 0;
    z->next_out = c.out.data();
    z->avail_out = static_cast<uInt>(c.out.size());
    if (inflate(z, Z_FINISH) != Z_STREAM_END) return std::unexpected(entryError(e, "Zlib error"));
  }
  if (produced != e.size) return std::unexpected(entryError(e, "Zip archive inconsistent"));
  if (static_cast<uint32_t>(crc) != e.crc) return std::unexpected(entryError(e, "CRC error"));
  return Ok();
}

// An entry checked in its pieces: where each starts, what each decoded to, and how many
// are left.
struct Split {
  explicit Split(const std::vector<DeflatePiece>& p) : pieces(p), crc(p.size()), left(p.size()) {}
  const std::vector<DeflatePiece>& pieces;
  std::vector<uint64_t> at;
  std::vector<uint32_t> crc;
  std::atomic<size_t> left;
  std::atomic<bool> bad{false};
};

// libzip's reading of entry i (the independent reader) against ours.
std::optional<Error> sameAsLibzip(zip_t* z, zip_uint64_t i, const DirectoryRecord& e) {
  zip_stat_t zs;
  zip_stat_init(&zs);
  if (zip_stat_index(z, i, ZIP_FL_ENC_RAW, &zs) != 0) return entryError(e, zip_strerror(z));
  const zip_uint64_t want = ZIP_STAT_NAME | ZIP_STAT_SIZE | ZIP_STAT_COMP_SIZE | ZIP_STAT_CRC | ZIP_STAT_COMP_METHOD;
  if ((zs.valid & want) != want || e.name != zs.name || zs.size != e.size || zs.comp_size != e.comp_size ||
      zs.crc != e.crc || zs.comp_method != e.method) {
    return entryError(e, "Zip archive inconsistent");
  }
  return std::nullopt;
}

}  // namespace

Status verifyZip(const Context& ctx, const std::filesystem::path& path, int64_t expected, int threads) {
  Z_ASSIGN_OR_RETURN(platform::Fd fd, platform::OpenRead(path, {.non_block = true}));
  return verifyZip(ctx, fd.get(), path, expected, threads);
}

Status verifyZip(const Context& ctx, int fd, const std::filesystem::path& shown, int64_t expected, int threads,
                 const EntryPieces& pieces) {
  // libzip reads the directory once, and checks every local header against it; each extra
  // libzip open would convert every entry's time under the C library's global time-zone lock
  // again, so the data is checked by our own positional reads on all cores beside it.
  std::optional<Result<ZipReader>> lib;
  std::jthread libzip([&] { lib.emplace(openZipReaderAt(fd, shown, ZIP_CHECKCONS)); });
  auto dir = readDirectoryRecords(fd, shown);

  // Readers beyond half the hardware threads only contend (measured on the benchmark corpus).
  int t = threads > 0 ? threads : static_cast<int>(std::thread::hardware_concurrency() / 2);
  std::atomic<size_t> nextIndex{0};
  std::atomic<bool> failed{false};
  std::mutex mu;
  // The lowest failing index wins, whatever the threads' timing.
  size_t errIndex = 0;
  std::optional<Error> firstErr;
  auto record = [&](size_t i, Error e) {
    std::lock_guard lk(mu);
    if (!firstErr || i < errIndex) {
      errIndex = i;
      firstErr = std::move(e);
    }
    failed = true;
  };
  if (dir && static_cast<int64_t>(dir->entries.size()) == expected) {
    // Inflation's work grows with what it produces: the readers are counted by that.
    uint64_t total = 0;
    for (const auto& e : dir->entries) total += std::max(e.comp_size, e.size);
    // The work in order: whole entries, and the pieces of the entries cut by the writer
    // whose pieces add up to the directory's sizes.
    struct Job {
      size_t entry;
      Split* split = nullptr;
      size_t piece = 0;
    };
    std::vector<Job> jobs;
    std::deque<Split> splits;
    jobs.reserve(dir->entries.size());
    for (size_t i = 0; i < dir->entries.size(); ++i) {
      const DirectoryRecord& e = dir->entries[i];
      auto found = pieces.find(i);
      Split* s = nullptr;
      if (found != pieces.end() && e.method == 8 && found->second.size() > 1) {
        uint64_t comp = 0, plain = 0;
        for (const auto& p : found->second) {
          comp += p.compressed;
          plain += p.uncompressed;
        }
        std::optional<uint64_t> at;
        if (comp == e.comp_size && plain == e.size) {
          if (auto r = entryDataOffset(fd, *dir, e, shown)) at = *r;
        }
        if (at) {
          s = &splits.emplace_back(found->second);
          uint64_t o = *at;
          for (const auto& p : found->second) {
            s->at.push_back(o);
            o += p.compressed;
          }
        }
      }
      if (!s) {
        jobs.push_back({i});
        continue;
      }
      for (size_t k = 0; k < s->pieces.size(); ++k) jobs.push_back({i, s, k});
    }
    uint64_t byData = 1 + total / kBytesPerReader;
    t = static_cast<int>(
        std::clamp<uint64_t>(std::min<uint64_t>(byData, jobs.size()), 1, static_cast<uint64_t>(std::max(t, 1))));
    auto run = [&] {
      InflateBuffers c(kReadBuffer);
      for (;;) {
        if (failed) return;
        size_t j = nextIndex++;
        if (j >= jobs.size()) return;
        const Job& job = jobs[j];
        const DirectoryRecord& e = dir->entries[job.entry];
        if (Split* s = job.split) {
          uint32_t crc = 0;
          bool last = job.piece + 1 == s->pieces.size();
          if (!inflatePiece(ctx, fd, shown, s->at[job.piece], s->pieces[job.piece], last, c, crc)) s->bad = true;
          s->crc[job.piece] = crc;
          // The thread that checks the entry's last remaining piece settles the entry.
          if (s->left.fetch_sub(1, std::memory_order_acq_rel) != 1) continue;
          if (!s->bad && combinedCrc(s->crc, s->pieces) == e.crc) continue;
          buildStage("verify-entry-again");
        }
        auto st = checkEntry(ctx, fd, shown, *dir, e, c);
        if (!st) {
          record(job.entry, st.error());
          return;
        }
      }
    };
    std::vector<std::jthread> pool;
    for (int k = 1; k < t; ++k) pool.emplace_back(run);
    run();
  }
  libzip.join();

  // Ranked as the checks come in order: the entry count, the consistency of the archive as
  // libzip reads it, then each entry by its index.
  if (!*lib) {
    // Without the consistency check the count is still libzip's to tell.
    auto plain = openZipReaderAt(fd, shown);
    if (plain) {
      zip_int64_t n = zip_get_num_entries(plain->get(), 0);
      if (n != expected) return std::unexpected(Errorf("записей {}, ожидалось {}", n, expected));
    }
    return std::unexpected(lib->error());
  }
  zip_t* z = (*lib)->get();
  zip_int64_t n = zip_get_num_entries(z, 0);
  if (n != expected) return std::unexpected(Errorf("записей {}, ожидалось {}", n, expected));
  if (!dir) return std::unexpected(dir.error());
  if (static_cast<int64_t>(dir->entries.size()) != n) {
    return std::unexpected(brokenDirectory(shown));
  }
  for (size_t i = 0; i < dir->entries.size(); ++i) {
    if (firstErr && errIndex <= i) break;
    if (auto e = sameAsLibzip(z, i, dir->entries[i])) return std::unexpected(*e);
  }
  if (firstErr) return std::unexpected(*firstErr);
  return Ok();
}

}  // namespace zandoric::fsops
