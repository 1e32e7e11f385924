#include "fsops/internal/verify.h"

#include <zip.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

#include "fsops/build.h"

namespace zandoric::fsops {
namespace {

struct ZipCloser {
  void operator()(zip_t* z) const { zip_discard(z); }
};
using ZipPtr = std::unique_ptr<zip_t, ZipCloser>;

Result<ZipPtr> openZip(const std::filesystem::path& path, int flags) {
  int code = 0;
  zip_t* z = zip_open(path.c_str(), ZIP_RDONLY | flags, &code);
  if (z == nullptr) {
    zip_error_t ze;
    zip_error_init_with_code(&ze, code);
    Error err = Errorf("zip: open {}: {}", path.string(), zip_error_strerror(&ze));
    zip_error_fini(&ze);
    return std::unexpected(err);
  }
  return ZipPtr(z);
}

// Reads one entry to its end; libzip checks its CRC and size at the end of its data.
Status readEntry(const Context& ctx, zip_t* z, zip_uint64_t i, std::vector<char>& buf) {
  zip_file_t* f = zip_fopen_index(z, i, 0);
  if (f == nullptr) {
    const char* name = zip_get_name(z, i, ZIP_FL_ENC_RAW);
    return std::unexpected(Errorf("zip: {}: {}", name ? name : "?", zip_strerror(z)));
  }
  std::optional<Error> err;
  for (;;) {
    if (auto e = ctx.Err()) {
      err = *e;
      break;
    }
    zip_int64_t n = zip_fread(f, buf.data(), buf.size());
    if (n < 0) {
      const char* name = zip_get_name(z, i, ZIP_FL_ENC_RAW);
      err = Errorf("zip: {}: {}", name ? name : "?", zip_error_strerror(zip_file_get_error(f)));
      break;
    }
    if (n == 0) break;
  }
  int rc = zip_fclose(f);
  if (err) return std::unexpected(*err);
  if (rc != 0) {
    zip_error_t ze;
    zip_error_init_with_code(&ze, rc);
    Error e = Errorf("zip: close entry: {}", zip_error_strerror(&ze));
    zip_error_fini(&ze);
    return std::unexpected(e);
  }
  return Ok();
}

}  // namespace

Status verifyZip(const Context& ctx, const std::filesystem::path& path, int64_t expected,
                 int threads) {
  Z_ASSIGN_OR_RETURN(ZipPtr z, openZip(path, 0));
  zip_int64_t n = zip_get_num_entries(z.get(), 0);
  if (n != expected) return std::unexpected(Errorf("записей {}, ожидалось {}", n, expected));
  // Readers beyond half the hardware threads only contend (measured on the benchmark corpus).
  int t = threads > 0 ? threads : static_cast<int>(std::thread::hardware_concurrency() / 2);
  // Every extra reader parses the central directory once more: worth it only for data.
  zip_uint64_t total = 0;
  for (zip_int64_t i = 0; i < n; ++i) {
    zip_stat_t zs;
    if (zip_stat_index(z.get(), static_cast<zip_uint64_t>(i), 0, &zs) == 0 && (zs.valid & ZIP_STAT_SIZE)) {
      total += zs.size;
    }
  }
  zip_uint64_t byData = 1 + total / (32u << 20);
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
    std::vector<char> buf(128 * 1024);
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
  std::vector<ZipPtr> extra;
  for (int k = 1; k < t; ++k) {
    auto o = openZip(path, 0);
    if (!o) return std::unexpected(o.error());
    extra.push_back(std::move(*o));
  }
  std::vector<std::thread> pool;
  // The consistency check of every local header against the central directory runs beside
  // the entry reads.
  pool.emplace_back([&] {
    auto c = openZip(path, ZIP_CHECKCONS);
    if (!c) record(-1, c.error());
  });
  for (auto& zz : extra) pool.emplace_back(run, zz.get());
  run(z.get());
  for (auto& th : pool) th.join();
  if (firstErr) return std::unexpected(*firstErr);
  return Ok();
}

}  // namespace zandoric::fsops
