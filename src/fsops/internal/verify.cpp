#include "fsops/internal/verify.h"

#include <zip.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

#include "fsops/internal/zip_reader.h"
#include "platform/file_io.h"
#include "platform/fs.h"

namespace zandoric::fsops {
namespace {

constexpr size_t kReadBuffer = 128 * 1024;
// Every extra reader parses the central directory once more: worth it only per this much
// data.
constexpr zip_uint64_t kBytesPerReader = zip_uint64_t{32} << 20;

// Reads one entry to its end; libzip checks its CRC and size at the end of its data.
Status readEntry(const Context& ctx, zip_t* z, zip_uint64_t i, std::vector<char>& buf) {
  auto entryError = [&](const char* why) {
    const char* name = zip_get_name(z, i, ZIP_FL_ENC_RAW);
    return Errorf("zip: {}: {}", name ? name : "?", why);
  };
  ZipFile f(zip_fopen_index(z, i, 0));
  if (!f) return std::unexpected(entryError(zip_strerror(z)));
  for (;;) {
    Z_RETURN_IF_ERROR(ctx.Check());
    zip_int64_t n = zip_fread(f.get(), buf.data(), buf.size());
    if (n < 0) return std::unexpected(entryError(zip_error_strerror(zip_file_get_error(f.get()))));
    if (n == 0) break;
  }
  return closeZipFile(std::move(f));
}

}  // namespace

Status verifyZip(const Context& ctx, const std::filesystem::path& path, int64_t expected,
                 int threads) {
  Z_ASSIGN_OR_RETURN(platform::Fd fd, platform::OpenRead(path, {.non_block = true}));
  return verifyZip(ctx, fd.get(), path, expected, threads);
}

Status verifyZip(const Context& ctx, int fd, const std::filesystem::path& shown, int64_t expected,
                 int threads) {
  Z_ASSIGN_OR_RETURN(ZipReader z, openZipReaderAt(fd, shown));
  zip_int64_t n = zip_get_num_entries(z.get(), 0);
  if (n != expected) return std::unexpected(Errorf("записей {}, ожидалось {}", n, expected));
  // Readers beyond half the hardware threads only contend (measured on the benchmark corpus).
  int t = threads > 0 ? threads : static_cast<int>(std::thread::hardware_concurrency() / 2);
  zip_uint64_t total = 0;
  for (zip_int64_t i = 0; i < n; ++i) {
    zip_stat_t zs;
    if (zip_stat_index(z.get(), static_cast<zip_uint64_t>(i), 0, &zs) == 0 && (zs.valid & ZIP_STAT_SIZE)) {
      total += zs.size;
    }
  }
  zip_uint64_t byData = 1 + total / kBytesPerReader;
  t = static_cast<int>(std::clamp<zip_uint64_t>(std::min<zip_uint64_t>(byData, static_cast<zip_uint64_t>(n)), 1,
                                                static_cast<zip_uint64_t>(std::max(t, 1))));

  std::atomic<zip_int64_t> nextIndex{0};
  std::atomic<bool> failed{false};
  std::mutex mu;
  // The lowest failing index wins, whatever the threads' timing; the consistency check
  // counts as index -1, before every entry.
  zip_int64_t errIndex = 0;
  std::optional<Error> firstErr;
  auto record = [&](zip_int64_t i, Error e) {
    std::lock_guard lk(mu);
    if (!firstErr || i < errIndex) {
      errIndex = i;
      firstErr = std::move(e);
    }
    failed = true;
  };
  auto run = [&](zip_t* zz) {
    std::vector<char> buf(kReadBuffer);
    for (;;) {
      if (failed) return;
      zip_int64_t i = nextIndex++;
      if (i >= n) return;
      auto st = readEntry(ctx, zz, static_cast<zip_uint64_t>(i), buf);
      if (!st) {
        record(i, st.error());
        return;
      }
    }
  };
  std::vector<ZipReader> extra;
  for (int k = 1; k < t; ++k) {
    Z_ASSIGN_OR_RETURN(ZipReader o, openZipReaderAt(fd, shown));
    extra.push_back(std::move(o));
  }
  {
    // Joined on every way out of this block, before the readers they use go.
    std::vector<std::jthread> pool;
    // The consistency check of every local header against the central directory runs beside
    // the entry reads.
    pool.emplace_back([&] {
      auto c = openZipReaderAt(fd, shown, ZIP_CHECKCONS);
      if (!c) record(-1, c.error());
    });
    for (auto& zz : extra) pool.emplace_back(run, zz.get());
    run(z.get());
  }
  if (firstErr) return std::unexpected(*firstErr);
  return Ok();
}

}  // namespace zandoric::fsops
