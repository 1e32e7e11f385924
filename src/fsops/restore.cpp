#include "fsops/restore.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <thread>
#include <tuple>
#include <unordered_set>

#include "base/quote.h"
#include "base/unicode.h"
#include "fsops/internal/capped_read.h"
#include "fsops/internal/file_hash.h"
#include "fsops/internal/name_safety.h"
#include "fsops/internal/names.h"
#include "fsops/internal/restore_helpers.h"
#include "fsops/internal/zip_reader.h"
#include "fsops/manifest.h"
#include "platform/fs.h"

namespace zandoric::fsops {

const Error kErrMissingPart("restore: missing part");

Json RestoreResultToJson(const RestoreResult& r) {
  Json j = Json::object();
  j["target"] = r.Target;
  j["source"] = r.Source;
  j["files"] = r.Files;
  j["size_bytes"] = r.SizeBytes;
  j["parts"] = r.Parts;
  j["total_parts"] = r.TotalParts;
  if (!r.MissingParts.empty()) j["missing_parts"] = r.MissingParts;
  if (!r.Warnings.empty()) j["warnings"] = r.Warnings;
  return j;
}

bool fileExists(const std::filesystem::path& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

bool sameNames(std::vector<std::string> a, std::vector<std::string> b) {
  if (a.size() != b.size()) return false;
  std::sort(a.begin(), a.end());
  std::sort(b.begin(), b.end());
  return a == b;
}

namespace {

namespace fs = std::filesystem;
using Rank = std::tuple<int, int, int64_t>;  // part order, step, entry order

// Steps of one archive in the order their failures are reported.
enum Step { kStatus = 0, kSize = 1, kDigest = 2, kNames = 3, kSpace = 4, kExtract = 5 };

// The failures of a restore, ranked so that the one reported is the one a strictly
// sequential restore would meet first, however the parallel work interleaves.
class Failures {
 public:
  void add(Rank r, Error e) {
    std::lock_guard lk(mu_);
    if (!first_ || r < first_->first) first_ = std::make_pair(r, std::move(e));
    failed_ = true;
  }
  bool failed() const { return failed_.load(std::memory_order_relaxed); }
  std::optional<Error> first() const {
    std::lock_guard lk(mu_);
    if (!first_) return std::nullopt;
    return first_->second;
  }
  std::optional<Rank> firstRank() const {
    std::lock_guard lk(mu_);
    if (!first_) return std::nullopt;
    return first_->first;
  }

 private:
  mutable std::mutex mu_;
  std::optional<std::pair<Rank, Error>> first_;
  std::atomic<bool> failed_{false};
};

struct Archive {
  fs::path path;
  std::string name;  // for messages
  int index = 1;     // part index (1 for a single archive)
  int order = 0;     // position among the archives extracted
  int64_t size = 0;  // on disk
  int64_t listedSize = 0;
  std::string sha256;
  bool single = true;
  std::vector<std::string> listedFiles;  // part list's files (parts only)
  int64_t firstEntry = 0;                // into the entry plan
  int64_t entryCount = 0;
};

struct PlannedEntry {
  int archive = 0;  // into the archives
  zip_uint64_t index = 0;
  std::string key;
  fs::path dest;
  uint64_t size = 0;
  mode_t mode = 0644;
  uint32_t crc = 0;
  uint16_t method = 0;
  uint64_t compSize = 0;
  bool plain = false;  // stored or deflated, not encrypted: inflated here, in parallel
};

// One open reader per archive, shared by the extraction threads. Opening costs a pass over
// the whole central directory (and libzip converts every entry's time through the C
// library's global time-zone lock), so it happens once; the reader is used under a lock.
struct SharedZip {
  ZipReader zip;
  std::mutex mu;
};

struct Plan {
  std::vector<Archive> archives;
  std::vector<std::unique_ptr<SharedZip>> zips;  // one per archive
  std::vector<PlannedEntry> entries;
  std::unordered_set<std::string> seen;
  uint64_t declared = 0;
  int totalParts = 1;
};

// The staging folder beside the target, removed with its content on every way out unless
// it became the target.
class Staging {
 public:
  ~Staging() {
    if (!path_.empty()) {
      std::error_code ec;
      fs::remove_all(path_, ec);
    }
  }
  void set(fs::path p) { path_ = std::move(p); }
  void release() { path_.clear(); }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

Result<std::pair<fs::path, fs::path>> newRestoreTarget(const fs::path& target) {
  if (TrimSpace(target.string()).empty()) {
    return std::unexpected(Error("restore: не задана папка назначения"));
  }
  std::error_code ec;
  fs::path abs = fs::absolute(target, ec);
  if (ec) return std::unexpected(Errorf("absolute {}: {}", target.string(), ec.message()));
  abs = abs.lexically_normal();
  if (!abs.has_filename() && abs != abs.root_path()) abs = abs.parent_path();  // "/x/"
  if (abs == abs.root_path()) return std::unexpected(Error("restore: нельзя распаковывать в корень диска"));
  auto st = platform::Stat(abs);
  if (st) {
    if (st->type != platform::EntryType::kDir) {
      return std::unexpected(Errorf("restore: назначение не папка: {}", abs.string()));
    }
    Z_ASSIGN_OR_RETURN(auto list, platform::ListDir(abs));
    if (!list.empty()) return std::unexpected(Errorf("restore: папка назначения не пуста: {}", abs.string()));
  } else if (!IsError(st.error(), platform::kErrNotExist)) {
    return std::unexpected(st.error());
  }
  fs::path parent = abs.parent_path();
  fs::create_directories(parent, ec);
  if (ec) return std::unexpected(Errorf("mkdir {}: {}", parent.string(), ec.message()));
  Z_ASSIGN_OR_RETURN(fs::path staging, platform::CreateTempDir(parent, ".zandoric-restore-"));
  return std::make_pair(abs, staging);
}

Status finalizeRestore(const fs::path& target, const fs::path& staging) {
  struct stat st {};
  if (::lstat(target.c_str(), &st) == 0) {
    if (::rmdir(target.c_str()) != 0) {
      return std::unexpected(Wrap("restore: освободить пустую папку: ",
                                  platform::ErrnoError("rmdir", target, errno)));
    }
  } else if (errno != ENOENT) {
    return std::unexpected(platform::ErrnoError("stat", target, errno));
  }
  // Never replaces: a folder that appeared at the target meanwhile is someone else's.
  auto mv = platform::RenameNoReplace(staging, target);
  if (!mv) return std::unexpected(Wrap("restore: перенос результата: ", mv.error()));
  return Ok();
}

// Reads the central directory of one archive into the plan: every name and mode is
// checked before anything is written.
Status planArchive(Plan& plan, int ai, std::vector<std::string>* names) {
  Archive& a = plan.archives[ai];
  Z_ASSIGN_OR_RETURN(auto raw, rawEntryNames(a.path));
  Z_ASSIGN_OR_RETURN(ZipReader z, openZipReader(a.path));
  zip_int64_t n = zip_get_num_entries(z.get(), 0);
  if (n < 0 || static_cast<size_t>(n) != raw.size()) {
    return std::unexpected(Errorf("zip: {}: каталог архива повреждён", a.path.string()));
  }
  a.firstEntry = static_cast<int64_t>(plan.entries.size());
  for (zip_int64_t i = 0; i < n; ++i) {
    zip_stat_t zs;
    zip_stat_init(&zs);
    if (zip_stat_index(z.get(), static_cast<zip_uint64_t>(i), 0, &zs) != 0 || zs.name == nullptr) {
      return std::unexpected(Errorf("zip: {}: {}", a.path.string(), zip_strerror(z.get())));
    }
    std::string name = zs.name;
    zip_uint8_t opsys = 0;
    zip_uint32_t attrs = 0;
    zip_file_get_external_attributes(z.get(), static_cast<zip_uint64_t>(i), 0, &opsys, &attrs);
    // The stored bytes, not libzip's C string: a NUL would cut the name short there.
    const std::string& stored = raw[static_cast<size_t>(i)];
    EntryKind kind = entryKind(stored, opsys, attrs);
    if (kind == EntryKind::kDir) continue;
    if (kind == EntryKind::kSymlink) {
      return std::unexpected(Errorf("restore: символические ссылки не поддерживаются: {}", name));
    }
    auto key = entryKey(stored);
    if (key) key = entryKey(name);
    if (!key) {
      return std::unexpected(WrapText(
          fmt::format("restore: небезопасный путь {}: {}", Quote(stored), key.error().Text()),
          key.error()));
    }
    if (!plan.seen.insert(*key).second) {
      return std::unexpected(Errorf("restore: файл встречается дважды: {}", *key));
    }
    if (!(zs.valid & ZIP_STAT_SIZE)) {
      return std::unexpected(Errorf("zip: {}: нет размера записи {}", a.path.string(), name));
    }
    PlannedEntry e;
    e.archive = ai;
    e.index = static_cast<zip_uint64_t>(i);
    e.key = *key;
    e.size = zs.size;
    e.mode = restoredMode(opsys, attrs);
    e.crc = zs.crc;
    e.method = zs.comp_method;
    e.compSize = (zs.valid & ZIP_STAT_COMP_SIZE) ? zs.comp_size : UINT64_MAX;
    e.plain = (zs.valid & ZIP_STAT_CRC) && (zs.valid & ZIP_STAT_COMP_METHOD) &&
              (zs.comp_method == ZIP_CM_STORE || zs.comp_method == ZIP_CM_DEFLATE) &&
              (!(zs.valid & ZIP_STAT_ENCRYPTION_METHOD) || zs.encryption_method == ZIP_EM_NONE);
    plan.declared += zs.size;
    if (names) names->push_back(*key);
    plan.entries.push_back(std::move(e));
  }
  a.entryCount = static_cast<int64_t>(plan.entries.size()) - a.firstEntry;
  if (plan.zips.size() <= static_cast<size_t>(ai)) plan.zips.resize(ai + 1);
  plan.zips[ai] = std::make_unique<SharedZip>();
  plan.zips[ai]->zip = std::move(z);
  return Ok();
}

Status checkDigest(const Archive& a, const FileDigest& d) {
  if (a.single) {
    if (a.listedSize != 0 && d.size != a.listedSize) {
      return std::unexpected(Errorf("restore: размер {}, в манифесте {}", d.size, a.listedSize));
    }
    if (!sameDigest(d.sha256, a.sha256)) return std::unexpected(Error("restore: SHA-256 не совпадает"));
    return Ok();
  }
  if (d.size != a.listedSize) {
    return std::unexpected(Errorf("restore: {} размер {}, в списке {}", a.name, d.size, a.listedSize));
  }
  if (!sameDigest(d.sha256, a.sha256)) {
    return std::unexpected(Errorf("restore: {} SHA-256 не совпадает", a.name));
  }
  return Ok();
}

Status writeAll(int fd, const void* data, size_t n, const fs::path& path) {
  const char* p = static_cast<const char*>(data);
  while (n > 0) {
    ssize_t w = ::write(fd, p, n);
    if (w < 0 && errno == EINTR) continue;
    if (w < 0) return std::unexpected(platform::ErrnoError("write", path, errno));
    p += w;
    n -= static_cast<size_t>(w);
  }
  return Ok();
}

Error zipFileError(const PlannedEntry& e, zip_file_t* f) {
  return Errorf("zip: {}: {}", e.key, zip_error_strerror(zip_file_get_error(f)));
}

Error tooLong(const PlannedEntry& e) {
  return Errorf("restore: {}: данных больше заявленного размера {}", e.key, e.size);
}

struct InflateEnd {
  void operator()(z_stream* z) const {
    inflateEnd(z);
    delete z;
  }
};

// Buffers of one extraction thread.
struct Buffers {
  std::vector<unsigned char> in = std::vector<unsigned char>(256 * 1024);
  std::vector<unsigned char> out = std::vector<unsigned char>(256 * 1024);
};

// Stored and deflated entries: libzip hands out the raw bytes under the archive's lock,
// this thread inflates them and checks CRC-32 and size itself, never producing more than
// the entry declares.
Status copyPlain(const Context& ctx, SharedZip& sz, const PlannedEntry& e, int out, Buffers& b,
                 const std::atomic<bool>& stop) {
  zip_file_t* f = nullptr;
  // A small entry is read whole in one turn of the lock, so small files do not queue on it
  // three times each.
  zip_int64_t whole = -1;
  {
    std::lock_guard lk(sz.mu);
    f = zip_fopen_index(sz.zip.get(), e.index, ZIP_FL_COMPRESSED);
    if (f == nullptr) return std::unexpected(Errorf("zip: {}: {}", e.key, zip_strerror(sz.zip.get())));
    if (e.compSize < b.in.size()) {
      whole = 0;
      for (;;) {
        zip_int64_t n = zip_fread(f, b.in.data() + whole, b.in.size() - static_cast<size_t>(whole));
        if (n < 0) {
          Error err = zipFileError(e, f);
          zip_fclose(f);
          return std::unexpected(err);
        }
        if (n == 0 || static_cast<size_t>(whole + n) == b.in.size()) {
          whole += n;
          break;
        }
        whole += n;
      }
      zip_fclose(f);
      f = nullptr;
    }
  }
  auto closeEntry = [&] {
    if (f == nullptr) return;
    std::lock_guard lk(sz.mu);
    zip_fclose(f);
  };
  std::unique_ptr<z_stream, InflateEnd> zs;
  if (e.method == ZIP_CM_DEFLATE) {
    zs.reset(new z_stream{});
    if (inflateInit2(zs.get(), -MAX_WBITS) != Z_OK) {
      delete zs.release();
      closeEntry();
      return std::unexpected(Error("zlib: inflateInit failed"));
    }
  }
  uLong crc = crc32(0, nullptr, 0);
  uint64_t written = 0;
  bool ended = !zs;
  auto emit = [&](const unsigned char* p, size_t n) -> Status {
    if (written + n > e.size) return std::unexpected(tooLong(e));
    Z_RETURN_IF_ERROR(writeAll(out, p, n, e.dest));
    crc = crc32(crc, p, static_cast<uInt>(n));
    written += n;
    return Ok();
  };
  Status st = Ok();
  while (st) {
    if (auto c = ctx.Err()) {
      st = std::unexpected(*c);
      break;
    }
    if (stop.load(std::memory_order_relaxed)) {
      st = std::unexpected(Error("stopped"));
      break;
    }
    zip_int64_t n;
    if (whole >= 0) {
      n = whole;
      whole = 0;  // the next turn ends the loop
    } else if (f == nullptr) {
      n = 0;
    } else {
      std::lock_guard lk(sz.mu);
      n = zip_fread(f, b.in.data(), b.in.size());
      if (n < 0) st = std::unexpected(zipFileError(e, f));
    }
    if (n <= 0) break;
    if (!zs) {
      st = emit(b.in.data(), static_cast<size_t>(n));
      continue;
    }
    if (ended) continue;  // bytes after the end of the stream are not the file's
    zs->next_in = b.in.data();
    zs->avail_in = static_cast<uInt>(n);
    while (st && !ended && (zs->avail_in > 0 || zs->avail_out == 0)) {
      zs->next_out = b.out.data();
      zs->avail_out = static_cast<uInt>(b.out.size());
      int rc = inflate(zs.get(), Z_NO_FLUSH);
      if (rc == Z_STREAM_END) {
        ended = true;
      } else if (rc != Z_OK && rc != Z_BUF_ERROR) {
        st = std::unexpected(Errorf("zip: {}: Compression error", e.key));
        break;
      }
      st = emit(b.out.data(), b.out.size() - zs->avail_out);
      if (rc == Z_BUF_ERROR) break;
    }
  }
  closeEntry();
  Z_RETURN_IF_ERROR(st);
  if (!ended) return std::unexpected(Errorf("zip: {}: Premature end of file", e.key));
  if (written != e.size) return std::unexpected(Errorf("zip: {}: Zip archive inconsistent", e.key));
  if (static_cast<uint32_t>(crc) != e.crc) return std::unexpected(Errorf("zip: {}: CRC error", e.key));
  return Ok();
}

// Other methods (and encrypted entries) are left to libzip whole, under the archive's lock.
Status copyOther(const Context& ctx, SharedZip& sz, const PlannedEntry& e, int out, Buffers& b,
                 const std::atomic<bool>& stop) {
  std::lock_guard lk(sz.mu);
  zip_file_t* f = zip_fopen_index(sz.zip.get(), e.index, 0);
  if (f == nullptr) return std::unexpected(Errorf("zip: {}: {}", e.key, zip_strerror(sz.zip.get())));
  std::optional<Error> err;
  uint64_t written = 0;
  for (;;) {
    if (auto c = ctx.Err()) {
      err = *c;
      break;
    }
    if (stop.load(std::memory_order_relaxed)) {
      err = Error("stopped");
      break;
    }
    // One byte beyond the declared size is enough to prove a lie.
    uint64_t want = std::min<uint64_t>(b.out.size(), e.size - written + 1);
    zip_int64_t n = zip_fread(f, b.out.data(), want);
    if (n < 0) {
      err = zipFileError(e, f);
      break;
    }
    if (n == 0) break;
    if (written + static_cast<uint64_t>(n) > e.size) {
      err = tooLong(e);
      break;
    }
    if (auto w = writeAll(out, b.out.data(), static_cast<size_t>(n), e.dest); !w) {
      err = w.error();
      break;
    }
    written += static_cast<uint64_t>(n);
  }
  int rc = zip_fclose(f);
  if (err) return std::unexpected(*err);
  if (rc != 0) {
    zip_error_t ze;
    zip_error_init_with_code(&ze, rc);
    Error e2 = Errorf("zip: {}: {}", e.key, zip_error_strerror(&ze));
    zip_error_fini(&ze);
    return std::unexpected(e2);
  }
  return Ok();
}

// Writes one entry into a new file of its own.
Status extractEntry(const Context& ctx, SharedZip& sz, const PlannedEntry& e, Buffers& b,
                    const std::atomic<bool>& stop) {
  platform::Fd out(::open(e.dest.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, e.mode));
  if (!out.valid()) return std::unexpected(platform::ErrnoError("open", e.dest, errno));
  Status st = e.plain ? copyPlain(ctx, sz, e, out.get(), b, stop) : copyOther(ctx, sz, e, out.get(), b, stop);
  auto closed = out.Close(e.dest);
  if (auto j = Join({ErrorOf(st), ErrorOf(closed)})) return std::unexpected(*j);
  return Ok();
}

struct Counters {
  std::vector<std::atomic<int64_t>> files;  // per archive
  std::vector<std::atomic<int64_t>> bytes;
  explicit Counters(size_t n) : files(n), bytes(n) {}
};

class Extraction {
 public:
  Extraction(const Context& ctx, Plan& plan, Failures& fails, const RestoreOptions& opts,
             int64_t totalFiles)
      : ctx_(ctx), plan_(plan), fails_(fails), opts_(opts), counters_(plan.archives.size()),
        totalFiles_(totalFiles) {}

  // Extracts every planned entry on worker threads and hashes the archives on their own
  // threads at the same time; progress is reported on this thread.
  void run() {
    size_t n = plan_.entries.size();
    int cores = std::max(1, static_cast<int>(std::thread::hardware_concurrency()));
    // SHA-256 of an archive cannot be split and is the longest single task: each archive's
    // digest gets a core of its own (up to four at once), extraction the rest.
    int hashThreads = std::min<int>(4, static_cast<int>(plan_.archives.size()));
    int threads = opts_.Threads > 0 ? opts_.Threads : std::max(1, cores - hashThreads);
    threads = std::clamp<int>(threads, 1, static_cast<int>(std::max<size_t>(1, std::min<size_t>(n, 64))));
    hashCtx_.reserve(plan_.archives.size());
    for (size_t i = 0; i < plan_.archives.size(); ++i) hashCtx_.push_back(WithCancel(ctx_));

    workers_ = static_cast<size_t>(hashThreads + threads);
    makeUnits();
    emit(true);
    std::vector<std::thread> pool;
    for (int h = 0; h < hashThreads; ++h) pool.emplace_back([this] { hashWorker(); });
    for (int t = 0; t < threads; ++t) pool.emplace_back([this] { extractWorker(); });
    reportLoop();
    for (auto& th : pool) th.join();
    for (auto& [c, cancel] : hashCtx_) cancel();
    emit(true);
  }

  int64_t filesDone() const {
    int64_t s = 0;
    for (const auto& f : counters_.files) s += f.load();
    return s;
  }

 private:
  void hashWorker() {
    for (;;) {
      size_t i = nextHash_++;
      if (i >= plan_.archives.size()) break;
      const Archive& a = plan_.archives[i];
      auto d = hashFile(hashCtx_[i].first, a.path);
      Status st = d ? checkDigest(a, *d) : Status(std::unexpected(d.error()));
      if (!st) {
        if (!ctx_.Done() && IsError(st.error(), kErrCanceled)) continue;  // called off
        fails_.add({a.order, kDigest, 0}, st.error());
        stop_ = true;
      }
    }
    workerDone();
  }

  // Work is handed out in units of one folder's files (at most kUnit of them): threads that
  // create files in one folder queue on that folder's lock, so each folder is best filled
  // by one thread at a time. Units with the most bytes go first, so no big file starts
  // last and runs alone at the end.
  void makeUnits() {
    constexpr size_t kUnit = 4096;
    std::unordered_map<std::string_view, size_t> open;
    for (size_t i = 0; i < plan_.entries.size(); ++i) {
      const std::string& key = plan_.entries[i].key;
      size_t slash = key.rfind('/');
      std::string_view dir = slash == std::string::npos ? std::string_view() : std::string_view(key).substr(0, slash);
      auto it = open.find(dir);
      if (it == open.end() || units_[it->second].size() >= kUnit) {
        units_.emplace_back();
        it = open.insert_or_assign(dir, units_.size() - 1).first;
      }
      units_[it->second].push_back(i);
    }
    std::vector<uint64_t> bytes(units_.size(), 0);
    for (size_t u = 0; u < units_.size(); ++u) {
      for (size_t i : units_[u]) bytes[u] += plan_.entries[i].size + 4096;
    }
    order_.resize(units_.size());
    for (size_t u = 0; u < order_.size(); ++u) order_[u] = u;
    std::stable_sort(order_.begin(), order_.end(), [&](size_t a, size_t b) { return bytes[a] > bytes[b]; });
  }

  void extractWorker() {
    Buffers buf;
    bool quit = false;
    while (!quit) {
      size_t k = nextEntry_++;
      if (k >= order_.size()) break;
      for (size_t i : units_[order_[k]]) {
        if (stop_ || ctx_.Done()) {
          quit = true;
          break;
        }
        if (!extractOne(buf, i)) {
          quit = true;
          break;
        }
      }
    }
    workerDone();
  }

  bool extractOne(Buffers& buf, size_t i) {
    {
      const PlannedEntry& e = plan_.entries[i];
      auto st = extractEntry(ctx_, *plan_.zips[e.archive], e, buf, stop_);
      if (!st) {
        if (!stop_ || ctx_.Done()) fail(e, static_cast<int64_t>(i), st.error());
        return false;
      }
      counters_.bytes[e.archive] += static_cast<int64_t>(e.size);
      counters_.files[e.archive] += 1;
    }
    return true;
  }

  void fail(const PlannedEntry& e, int64_t i, const Error& err) {
    const Archive& a = plan_.archives[e.archive];
    fails_.add({a.order, kExtract, i}, err);
    stop_ = true;
    // The digests of later archives no longer matter; earlier ones still rank first.
    for (size_t k = static_cast<size_t>(e.archive) + 1; k < hashCtx_.size(); ++k) hashCtx_[k].second();
  }

  void workerDone() {
    std::lock_guard lk(mu_);
    ++finished_;
    cv_.notify_all();
  }

  void reportLoop() {
    std::unique_lock lk(mu_);
    while (finished_ < workers_) {
      cv_.wait_for(lk, std::chrono::milliseconds(100));
      if (ctx_.Done()) stop_ = true;
      lk.unlock();
      emit(false);
      lk.lock();
    }
  }

  void emit(bool force) {
    if (!opts_.Progress) return;
    auto now = std::chrono::steady_clock::now();
    if (!force && now - last_ < std::chrono::milliseconds(100)) return;
    last_ = now;
    RestoreProgress p;
    p.parts = single() ? 1 : static_cast<int>(plan_.totalParts);
    p.total_files = totalFiles_;
    p.part = 0;
    for (size_t i = 0; i < plan_.archives.size(); ++i) {
      const Archive& a = plan_.archives[i];
      int64_t f = counters_.files[i].load();
      p.files += f;
      if (single()) {
        p.bytes += counters_.bytes[i].load();
      } else if (f == a.entryCount) {
        p.bytes += a.size;
      } else {
        p.bytes += counters_.bytes[i].load();
      }
      if (p.part == 0 && f < a.entryCount) p.part = a.index;
    }
    if (p.part == 0 && !plan_.archives.empty()) p.part = plan_.archives.back().index;
    p.total_bytes = single() ? static_cast<int64_t>(plan_.declared) : 0;
    if (!force && p.files == lastFiles_) return;
    if (force && p.files == lastFiles_ && lastFiles_ > 0) return;
    lastFiles_ = p.files;
    opts_.Progress(p);
  }

  bool single() const { return !plan_.archives.empty() && plan_.archives.front().single; }

 private:
  const Context& ctx_;
  Plan& plan_;
  Failures& fails_;
  const RestoreOptions& opts_;
  Counters counters_;
  int64_t totalFiles_ = 0;
  size_t workers_ = 0;
  std::vector<std::pair<Context, CancelFunc>> hashCtx_;
  std::atomic<size_t> nextHash_{0};
  std::atomic<size_t> nextEntry_{0};
  std::vector<std::vector<size_t>> units_;
  std::vector<size_t> order_;
  std::atomic<bool> stop_{false};
  std::mutex mu_;
  std::condition_variable cv_;
  size_t finished_ = 0;
  std::chrono::steady_clock::time_point last_{};
  int64_t lastFiles_ = -1;
};

// Before extraction a failure was found: hash, in order, the archives whose digest check a
// sequential restore would have met before that failure, so the same error is reported.
void settleDigests(const Context& ctx, const Plan& plan, Failures& fails) {
  for (const Archive& a : plan.archives) {
    auto r = fails.firstRank();
    if (!r) return;
    if (a.order > std::get<0>(*r) || (a.order == std::get<0>(*r) && std::get<1>(*r) <= kDigest)) return;
    auto d = hashFile(ctx, a.path);
    Status st = d ? checkDigest(a, *d) : Status(std::unexpected(d.error()));
    if (!st) fails.add({a.order, kDigest, 0}, st.error());
  }
}

// Runs a checked plan into the staging folder. Returns the first failure.
Status executePlan(const Context& ctx, Plan& plan, const fs::path& staging, Failures& fails,
                   const RestoreOptions& opts, int64_t totalFiles) {
  if (!fails.failed()) {
    std::unordered_set<std::string> made;
    for (size_t i = 0; i < plan.entries.size() && !fails.failed(); ++i) {
      PlannedEntry& e = plan.entries[i];
      e.dest = staging / e.key;
      size_t slash = e.key.rfind('/');
      if (slash == std::string::npos) continue;
      std::string dir = e.key.substr(0, slash);
      if (!made.insert(dir).second) continue;
      std::error_code ec;
      fs::create_directories(staging / dir, ec);
      if (ec) {
        fails.add({plan.archives[e.archive].order, kExtract, static_cast<int64_t>(i)},
                  Errorf("mkdir {}: {}", (staging / dir).string(), ec.message()));
      }
    }
  }
  if (!fails.failed()) {
    // A set that cannot fit stops before it fills the volume.
    auto space = platform::VolumeSpace(staging);
    if (space && plan.declared > space->free_bytes) {
      fails.add({std::numeric_limits<int>::max(), kSpace, 0},
                Errorf("restore: недостаточно места: нужно {} байт, свободно {}", plan.declared,
                       space->free_bytes));
    }
  }
  if (fails.failed()) {
    settleDigests(ctx, plan, fails);
    return std::unexpected(*fails.first());
  }
  Extraction x(ctx, plan, fails, opts, totalFiles);
  x.run();
  if (auto e = ctx.Err()) return std::unexpected(*e);
  if (auto e = fails.first()) return std::unexpected(*e);
  return Ok();
}

Error parseError(const fs::path& path, const Error& cause) {
  return WrapText(fmt::format("restore: разбор {}: {}", path.filename().string(), cause.Text()), cause);
}

Result<RestoreResult> restoreSingle(const Context& ctx, const fs::path& manifestPath,
                                    const fs::path& target, const RestoreOptions& opts) {
  Z_ASSIGN_OR_RETURN(std::string text, readCapped(manifestPath));
  auto m = ParseManifest(text);
  if (!m) return std::unexpected(parseError(manifestPath, m.error()));
  if (m->schema != kManifestSchema) {
    return std::unexpected(Errorf("restore: неизвестная схема {}", Quote(m->schema)));
  }
  auto clean = safeArchiveName(m->archive);
  if (m->archive.empty() || !clean || *clean != m->archive) {
    return std::unexpected(Errorf("restore: некорректное имя архива {}", Quote(m->archive)));
  }
  Archive a;
  a.path = manifestPath.parent_path() / m->archive;
  a.name = m->archive;
  a.listedSize = m->size_bytes;
  a.sha256 = m->sha256;
  struct stat st {};
  if (::stat(a.path.c_str(), &st) != 0) return std::unexpected(platform::ErrnoError("stat", a.path, errno));
  a.size = st.st_size;
  if (m->size_bytes != 0 && a.size != m->size_bytes) {
    return std::unexpected(Errorf("restore: размер {}, в манифесте {}", a.size, m->size_bytes));
  }
  if (m->sha256.empty()) return std::unexpected(Error("restore: в манифесте нет SHA-256"));

  Z_ASSIGN_OR_RETURN(auto dirs, newRestoreTarget(target));
  Staging staging;
  staging.set(dirs.second);
  Plan plan;
  plan.archives.push_back(a);
  Failures fails;
  if (auto p = planArchive(plan, 0, nullptr); !p) fails.add({0, kNames, 0}, p.error());
  Z_RETURN_IF_ERROR(executePlan(ctx, plan, staging.path(), fails, opts,
                                static_cast<int64_t>(plan.entries.size())));
  int64_t files = static_cast<int64_t>(plan.entries.size());
  if (files != m->files) {
    return std::unexpected(Errorf("restore: файлов {}, в манифесте {}", files, m->files));
  }
  Z_RETURN_IF_ERROR(finalizeRestore(dirs.first, staging.path()));
  staging.release();
  RestoreResult r;
  r.Target = dirs.first.string();
  r.Source = manifestPath.string();
  r.Files = files;
  r.SizeBytes = a.size;
  r.Parts = 1;
  r.TotalParts = 1;
  return r;
}

Result<RestoreResult> restoreParts(const Context& ctx, const fs::path& listPath,
                                   const fs::path& target, const RestoreOptions& opts) {
  Z_ASSIGN_OR_RETURN(std::string text, readCapped(listPath));
  auto set = ParsePartSet(text);
  if (!set) return std::unexpected(parseError(listPath, set.error()));
  if (set->schema != kPartSetSchema) {
    return std::unexpected(Errorf("restore: неизвестная схема {}", Quote(set->schema)));
  }
  if (set->parts.empty()) return std::unexpected(Error("restore: список частей пуст"));
  std::vector<PartInfo> parts = set->parts;
  std::stable_sort(parts.begin(), parts.end(),
                   [](const PartInfo& a, const PartInfo& b) { return a.index < b.index; });
  for (size_t k = 0; k < parts.size(); ++k) {
    if (parts[k].index != static_cast<int64_t>(k + 1)) {
      return std::unexpected(Errorf("restore: пропущена часть {}", k + 1));
    }
    const std::string& n = parts[k].name;
    auto clean = safeArchiveName(n);
    if (n.empty() || !clean || *clean != n || !ToLower(n).ends_with(".zip")) {
      return std::unexpected(Errorf("restore: некорректное имя части {}", Quote(n)));
    }
  }
  Z_ASSIGN_OR_RETURN(auto dirs, newRestoreTarget(target));
  Staging staging;
  staging.set(dirs.second);

  Plan plan;
  plan.totalParts = static_cast<int>(parts.size());
  Failures fails;
  std::vector<int> missing;
  std::vector<std::string> warnings;
  int64_t expectedTotal = 0;
  for (const auto& p : parts) expectedTotal += static_cast<int64_t>(p.files.size());
  fs::path folder = listPath.parent_path();
  for (size_t k = 0; k < parts.size() && !fails.failed(); ++k) {
    const PartInfo& p = parts[k];
    Archive a;
    a.path = folder / p.name;
    a.name = p.name;
    a.index = static_cast<int>(p.index);
    a.order = static_cast<int>(k);
    a.listedSize = p.size_bytes;
    a.sha256 = p.sha256;
    a.single = false;
    a.listedFiles = p.files;
    struct stat st {};
    if (::stat(a.path.c_str(), &st) != 0) {
      int e = errno;
      Error cause = platform::ErrnoError("stat", a.path, e);
      if (e == ENOENT && opts.AllowPartial) {
        missing.push_back(a.index);
        warnings.push_back(fmt::format("часть {} отсутствует: {}", a.index, p.name));
        continue;
      }
      fails.add({a.order, kStatus, 0},
                Error(fmt::format("{}: часть {} недоступна: {}", kErrMissingPart.Text(), a.index,
                                  cause.Text()),
                      {kErrMissingPart, cause}));
      break;
    }
    a.size = st.st_size;
    if (a.size != a.listedSize) {
      fails.add({a.order, kSize, 0},
                Errorf("restore: {} размер {}, в списке {}", a.name, a.size, a.listedSize));
      plan.archives.push_back(std::move(a));
      break;
    }
    plan.archives.push_back(std::move(a));
    int ai = static_cast<int>(plan.archives.size()) - 1;
    std::vector<std::string> names;
    if (auto st2 = planArchive(plan, ai, &names); !st2) {
      fails.add({plan.archives[ai].order, kNames, 0}, st2.error());
      break;
    }
    if (!sameNames(names, plan.archives[ai].listedFiles)) {
      fails.add({plan.archives[ai].order, kNames, 1},
                Errorf("restore: состав {} не совпадает со списком", plan.archives[ai].name));
      break;
    }
  }
  if (!fails.failed() && plan.archives.empty()) {
    return std::unexpected(Error("restore: нет ни одной доступной части"));
  }
  Z_RETURN_IF_ERROR(executePlan(ctx, plan, staging.path(), fails, opts, expectedTotal));
  int64_t files = static_cast<int64_t>(plan.entries.size());
  int64_t size = 0;
  for (const auto& a : plan.archives) size += a.size;
  if (missing.empty()) {
    if (files != set->files) {
      return std::unexpected(Errorf("restore: файлов {}, в комплекте {}", files, set->files));
    }
  } else {
    std::string list;
    for (size_t i = 0; i < missing.size(); ++i) list += (i ? " " : "") + std::to_string(missing[i]);
    warnings.push_back(fmt::format("комплект неполный: нет частей [{}]; извлечено {} из {} файлов",
                                   list, files, set->files));
  }
  Z_RETURN_IF_ERROR(finalizeRestore(dirs.first, staging.path()));
  staging.release();
  RestoreResult r;
  r.Target = dirs.first.string();
  r.Source = listPath.string();
  r.Files = files;
  r.SizeBytes = size;
  r.Parts = static_cast<int>(plan.archives.size());
  r.TotalParts = static_cast<int>(parts.size());
  r.MissingParts = std::move(missing);
  r.Warnings = std::move(warnings);
  return r;
}

}  // namespace

Result<RestoreResult> Restore(const Context& ctx, const std::filesystem::path& path,
                              const std::filesystem::path& target, const RestoreOptions& opts) {
  std::string lower = ToLower(path.string());
  if (lower.ends_with(".parts.json")) return restoreParts(ctx, path, target, opts);
  if (lower.ends_with(".manifest.json")) return restoreSingle(ctx, path, target, opts);
  if (lower.ends_with(".zip")) {
    fs::path list = partSetPathFor(path.string());
    if (fileExists(list)) return restoreParts(ctx, list, target, opts);
    fs::path manifest = manifestPathFor(path.string());
    if (fileExists(manifest)) return restoreSingle(ctx, manifest, target, opts);
    return std::unexpected(Errorf("restore: sidecar-манифест не найден: {}", path.string()));
  }
  return std::unexpected(Errorf("restore: неизвестный тип: {}", path.string()));
}

}  // namespace zandoric::fsops
