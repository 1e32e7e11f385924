#include "fsops/internal/restore_run.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <limits>
#include <memory>
#include <string_view>
#include <thread>
#include <unordered_map>

#include "fsops/internal/archive_common.h"
#include "fsops/internal/progress_reporter.h"
#include "fsops/internal/restore_entry.h"
#include "platform/tree_at.h"

namespace zandoric::fsops {
namespace fs = std::filesystem;

namespace {

// Work is handed out in units of files of one folder, at most this many of them and at
// most this much work: a folder of big files is spread over the threads, while small
// files of one folder still go to one thread at a time.
constexpr size_t kUnitFiles = 4096;
constexpr uint64_t kUnitBytes = 8 << 20;
// Per-file cost, in bytes, when units are sized and ranked by their work.
constexpr uint64_t kFileCostBytes = 4096;
// Digests running at once: each takes a core of its own.
constexpr int kMaxHashThreads = 4;
constexpr int kMaxExtractThreads = 64;
// Folder descriptors held open while the folders are made.
constexpr size_t kMaxOpenDirs = 64;

// Makes the plan's folders under the staging folder, parents before children, each subtree
// whole before the next sibling ("/" sorts before every other byte: "a", "a/b", "a-b");
// each relative to its parent's descriptor, which stays open while its subtree is made,
// never through a link. Stops at the first that fails, or when stop is set.
Status makeFolders(const RestorePlan& plan, int stagingFd, const std::atomic<bool>& stop) {
  std::vector<std::string_view> dirs(plan.dirs.begin(), plan.dirs.end());
  std::sort(dirs.begin(), dirs.end(), [](std::string_view x, std::string_view y) {
    auto rank = [](char c) { return c == '/' ? 0 : static_cast<unsigned char>(c) + 1; };
    return std::lexicographical_compare(x.begin(), x.end(), y.begin(), y.end(),
                                        [&](char a, char b) { return rank(a) < rank(b); });
  });
  std::vector<std::pair<std::string_view, platform::Fd>> open;  // the chain down to the last one made
  for (std::string_view d : dirs) {
    if (stop) break;
    while (!open.empty() && !(d.size() > open.back().first.size() && d.starts_with(open.back().first) &&
                              d[open.back().first.size()] == '/')) {
      open.pop_back();
    }
    std::string_view parent = open.empty() ? std::string_view() : open.back().first;
    int parentFd = open.empty() ? stagingFd : open.back().second.get();
    std::string_view rest = open.empty() ? d : d.substr(parent.size() + 1);
    Z_ASSIGN_OR_RETURN(platform::Fd fd, platform::OpenDirAt(parentFd, rest, true, fs::path(parent)));
    // A bounded chain: a tree deeper than this is made from the deepest folder kept.
    if (open.size() < kMaxOpenDirs) open.emplace_back(d, std::move(fd));
  }
  return Ok();
}

struct Counters {
  std::vector<std::atomic<int64_t>> files;  // per archive
  std::vector<std::atomic<int64_t>> bytes;
  explicit Counters(size_t n) : files(n), bytes(n) {}
};

class Extraction {
 public:
  Extraction(const Context& ctx, RestorePlan& plan, int stagingFd, RestoreFailures& fails, const RestoreOptions& opts,
             int64_t totalFiles)
      : ctx_(ctx),
        plan_(plan),
        stagingFd_(stagingFd),
        fails_(fails),
        opts_(opts),
        counters_(plan.archives.size()),
        totalFiles_(totalFiles) {}

  // Extracts every planned entry on worker threads and hashes the archives on their own
  // threads at the same time; progress is reported on this thread.
  void Run() {
    // Tasks for the threads: the entries, and the pieces a large entry may be inflated in.
    size_t n = 0;
    for (const PlannedEntry& e : plan_.entries) {
      n += e.size >= kSplitFrom && e.plain
               ? static_cast<size_t>(std::min<uint64_t>(e.size / kChunkSize, kMaxExtractThreads))
               : 1;
      if (n >= kMaxExtractThreads) break;
    }
    int cores = std::max(1, static_cast<int>(std::thread::hardware_concurrency()));
    // SHA-256 of an archive cannot be split and is the longest single task.
    int hashThreads = std::min<int>(kMaxHashThreads, static_cast<int>(plan_.archives.size()));
    int threads = opts_.threads > 0 ? opts_.threads : std::max(1, cores - hashThreads);
    threads =
        std::clamp<int>(threads, 1, static_cast<int>(std::max<size_t>(1, std::min<size_t>(n, kMaxExtractThreads))));
    hashCtx_.reserve(plan_.archives.size());
    for (size_t i = 0; i < plan_.archives.size(); ++i) hashCtx_.push_back(WithCancel(ctx_));

    workers_ = static_cast<size_t>(hashThreads + threads + 1);
    split_ = threads > 1;
    makeUnits();
    emit(true);
    {
      std::vector<std::jthread> pool;
      pool.reserve(workers_);
      for (int h = 0; h < hashThreads; ++h) pool.emplace_back([this] { hashWorker(); });
      for (int t = 0; t < threads; ++t) pool.emplace_back([this] { extractWorker(); });
      pool.emplace_back([this] { folderWorker(); });
      reportLoop();
    }
    for (auto& [c, cancel] : hashCtx_) cancel();
    emit(true);
  }

  // The error of a folder the workers could not make, if any.
  std::optional<Error> FolderError() {
    std::lock_guard lk(pieceMu_);
    return folderError_;
  }

 private:
  void hashWorker() {
    for (;;) {
      size_t i = nextHash_++;
      if (i >= plan_.archives.size()) break;
      const RestoreArchive& a = *plan_.archives[i];
      auto d = archiveDigest(hashCtx_[i].first, a);
      buildStage("restore-hashed");
      Status st = d ? checkDigest(a, *d) : Status(std::unexpected(d.error()));
      if (!st) {
        if (!ctx_.Done() && IsError(st.error(), kErrCanceled)) continue;  // called off
        fails_.Add({a.order, kStepDigest, 0}, st.error());
        stop_ = true;
      }
    }
    workerDone();
  }

  // Units of one folder's files: threads that create files in one folder queue on that
  // folder's lock, so each folder of small files is best filled by one thread at a time.
  // Units with the most work go first, so no big file starts last and runs alone at the
  // end.
  void makeUnits() {
    struct Open {
      size_t unit;
      uint64_t work;
    };
    std::unordered_map<std::string_view, Open> open;
    std::vector<uint64_t> work;
    for (size_t i = 0; i < plan_.entries.size(); ++i) {
      const PlannedEntry& e = plan_.entries[i];
      uint64_t w = std::min<uint64_t>(e.size, std::numeric_limits<uint64_t>::max() - kFileCostBytes) + kFileCostBytes;
      auto it = open.find(e.dir);
      if (it == open.end() || units_[it->second.unit].size() >= kUnitFiles || it->second.work >= kUnitBytes ||
          w > kUnitBytes - it->second.work) {
        units_.emplace_back();
        work.push_back(0);
        it = open.insert_or_assign(e.dir, Open{units_.size() - 1, 0}).first;
      }
      units_[it->second.unit].push_back(i);
      it->second.work += w;
      work[it->second.unit] = it->second.work;
    }
    order_.resize(units_.size());
    for (size_t u = 0; u < order_.size(); ++u) order_[u] = u;
    std::stable_sort(order_.begin(), order_.end(), [&](size_t a, size_t b) { return work[a] > work[b]; });
  }

  // Makes every folder in order from the start, on a thread of its own, with each
  // parent's descriptor at hand: by the time the workers reach the folders of small files
  // they are made. The workers make the few that the first, largest units need first.
  void folderWorker() {
    if (auto st = makeFolders(plan_, stagingFd_, stop_); !st) folderFailed(st.error());
    buildStage("restore-dirs-made");
    workerDone();
  }

  void extractWorker() {
    EntryBuffers buf;
    InflateBuffers pieceBuf(EntryBuffers::kSize);
    bool quit = false;
    while (!quit) {
      if (stop_ || ctx_.Done()) break;
      if (auto task = takePiece()) {
        quit = !runPiece(*task, pieceBuf, buf);
        continue;
      }
      size_t k = nextUnit_.load() < order_.size() ? nextUnit_++ : order_.size();
      if (k >= order_.size()) {
        if (waitForPieces()) continue;
        break;
      }
      const auto& unit = units_[order_[k]];
      const PlannedEntry& first = plan_.entries[unit.front()];
      // The unit's folder, and any of its parents not made yet, are made here if the
      // folder thread has not made them yet; it is opened element by element from the
      // staging folder, so a link planted meanwhile is not followed.
      auto dir = platform::OpenDirAt(stagingFd_, first.dir, true, fs::path());
      if (!dir) {
        folderFailed(dir.error());
        break;
      }
      for (size_t i : unit) {
        if (stop_ || ctx_.Done()) {
          quit = true;
          break;
        }
        const PlannedEntry& e = plan_.entries[i];
        if (split_ && e.size >= kSplitFrom && split(e, i, dir->get(), buf)) continue;
        auto st = extractEntry(ctx_, *plan_.archives[e.archive], e, dir->get(), buf, stop_);
        if (!st) {
          if (!stop_ || ctx_.Done()) fail(e, static_cast<int64_t>(i), st.error());
          quit = true;
          break;
        }
        done(e);
      }
    }
    buildStage("restore-worker-done");
    workerDone();
  }

  void done(const PlannedEntry& e) {
    counters_.bytes[e.archive] += static_cast<int64_t>(e.size);
    counters_.files[e.archive] += 1;
  }

  // A large entry the packer cut into pieces: its file is made and its pieces are queued
  // for every thread, ahead of the units left. False when its data shows no pieces (or the
  // restore stopped meanwhile): it is then extracted in one pass as any other.
  bool split(const PlannedEntry& e, size_t i, int dirfd, EntryBuffers& buf) {
    {
      std::lock_guard lk(pieceMu_);
      ++scanning_;
    }
    RestoreArchive& a = *plan_.archives[e.archive];
    std::vector<DeflatePiece> pieces = findPieces(ctx_, a, e, buf, stop_);
    bool queued = false;
    std::optional<Error> err;
    if (!pieces.empty()) {
      auto made = SplitEntry::Create(a, e, i, dirfd, std::move(pieces));
      if (made) {
        buildStage("restore-split");
        std::lock_guard lk(pieceMu_);
        SplitEntry* s = splits_.emplace_back(std::move(*made)).get();
        for (size_t k = 0; k < s->Pieces(); ++k) pieceQueue_.emplace_back(s, k);
        queued = true;
      } else {
        err = made.error();
      }
    }
    {
      std::lock_guard lk(pieceMu_);
      --scanning_;
    }
    pieceCv_.notify_all();
    if (err) {
      // As the one-pass extraction would fail on the same file.
      if (!stop_ || ctx_.Done()) fail(e, static_cast<int64_t>(i), *err);
      return true;
    }
    return queued;
  }

  std::optional<std::pair<SplitEntry*, size_t>> takePiece() {
    std::lock_guard lk(pieceMu_);
    if (pieceQueue_.empty()) return std::nullopt;
    auto task = pieceQueue_.front();
    pieceQueue_.pop_front();
    return task;
  }

  // Out of units: waits while another thread is still finding an entry's pieces. True
  // when pieces came.
  bool waitForPieces() {
    std::unique_lock lk(pieceMu_);
    pieceCv_.wait(lk, [&] { return !pieceQueue_.empty() || scanning_ == 0 || stop_; });
    return !pieceQueue_.empty() && !stop_;
  }

  // False when the restore has failed.
  bool runPiece(std::pair<SplitEntry*, size_t> task, InflateBuffers& pieceBuf, EntryBuffers& buf) {
    SplitEntry& s = *task.first;
    if (!s.Run(ctx_, task.second, pieceBuf, stop_)) return true;
    // The thread that ran the entry's last piece settles it.
    const PlannedEntry& e = s.entry();
    auto st = s.Settle(ctx_, buf, stop_);
    buildStage("restore-split-settled");
    if (!st) {
      if (!stop_ || ctx_.Done()) fail(e, static_cast<int64_t>(s.index()), st.error());
      return false;
    }
    done(e);
    return true;
  }

  // A folder could not be made or opened: the restore stops, and executePlan finds the
  // failure a restore that made every folder first would report.
  void folderFailed(const Error& err) {
    {
      std::lock_guard lk(pieceMu_);
      if (!folderError_) folderError_ = err;
    }
    stop_ = true;
    wakeWaiting();
    for (auto& [c, cancel] : hashCtx_) cancel();
  }

  void fail(const PlannedEntry& e, int64_t i, const Error& err) {
    const RestoreArchive& a = *plan_.archives[e.archive];
    fails_.Add({a.order, kStepExtract, i}, err);
    stop_ = true;
    wakeWaiting();
    // The digests of later archives no longer matter; earlier ones still rank first.
    for (size_t k = e.archive + 1; k < hashCtx_.size(); ++k) hashCtx_[k].second();
  }

  // Threads waiting for pieces see a stop.
  void wakeWaiting() {
    { std::lock_guard lk(pieceMu_); }
    pieceCv_.notify_all();
  }

  void workerDone() {
    std::lock_guard lk(mu_);
    ++finished_;
    cv_.notify_all();
  }

  void reportLoop() {
    std::unique_lock lk(mu_);
    while (finished_ < workers_) {
      cv_.wait_for(lk, kProgressInterval);
      if (ctx_.Done() && !stop_) {
        stop_ = true;
        wakeWaiting();
      }
      lk.unlock();
      emit(false);
      lk.lock();
    }
  }

  void emit(bool force) {
    if (!opts_.progress) return;
    if (!throttle_.Pass(force)) return;
    RestoreProgress p;
    p.parts = single() ? 1 : plan_.total_parts;
    p.total_files = totalFiles_;
    p.part = 0;
    for (size_t i = 0; i < plan_.archives.size(); ++i) {
      const RestoreArchive& a = *plan_.archives[i];
      int64_t f = counters_.files[i].load();
      p.files += f;
      if (!single() && f == static_cast<int64_t>(a.entry_count)) {
        p.bytes += a.size;
      } else {
        p.bytes += counters_.bytes[i].load();
      }
      if (p.part == 0 && f < static_cast<int64_t>(a.entry_count)) p.part = a.index;
    }
    if (p.part == 0 && !plan_.archives.empty()) p.part = plan_.archives.back()->index;
    p.total_bytes = single() ? static_cast<int64_t>(plan_.declared) : 0;
    if (!force && p.files == lastFiles_) return;
    if (force && p.files == lastFiles_ && lastFiles_ > 0) return;
    lastFiles_ = p.files;
    opts_.progress(p);
  }

  bool single() const { return !plan_.archives.empty() && plan_.archives.front()->single; }

  const Context& ctx_;
  RestorePlan& plan_;
  int stagingFd_;
  RestoreFailures& fails_;
  const RestoreOptions& opts_;
  Counters counters_;
  int64_t totalFiles_ = 0;
  size_t workers_ = 0;
  std::vector<std::pair<Context, CancelFunc>> hashCtx_;
  std::atomic<size_t> nextHash_{0};
  std::atomic<size_t> nextUnit_{0};
  std::vector<std::vector<size_t>> units_;
  std::vector<size_t> order_;
  std::atomic<bool> stop_{false};
  // Entries inflated in pieces, the pieces not yet taken, and how many threads are still
  // looking for an entry's pieces.
  bool split_ = false;
  std::mutex pieceMu_;
  std::condition_variable pieceCv_;
  std::vector<std::unique_ptr<SplitEntry>> splits_;
  std::deque<std::pair<SplitEntry*, size_t>> pieceQueue_;
  int scanning_ = 0;
  std::optional<Error> folderError_;
  std::mutex mu_;
  std::condition_variable cv_;
  size_t finished_ = 0;
  ProgressThrottle throttle_;
  int64_t lastFiles_ = -1;
};

}  // namespace

void RestoreFailures::Add(FailureRank r, Error e) {
  std::lock_guard lk(mu_);
  if (!first_ || r < first_->first) first_ = std::make_pair(r, std::move(e));
  failed_ = true;
}

std::optional<Error> RestoreFailures::First() const {
  std::lock_guard lk(mu_);
  if (!first_) return std::nullopt;
  return first_->second;
}

std::optional<FailureRank> RestoreFailures::FirstRank() const {
  std::lock_guard lk(mu_);
  if (!first_) return std::nullopt;
  return first_->first;
}

void settleDigests(const Context& ctx, const RestorePlan& plan, RestoreFailures& fails) {
  for (const auto& ap : plan.archives) {
    const RestoreArchive& a = *ap;
    auto r = fails.FirstRank();
    if (!r) return;
    if (a.order > std::get<0>(*r) || (a.order == std::get<0>(*r) && std::get<1>(*r) <= kStepDigest)) return;
    auto d = archiveDigest(ctx, a);
    Status st = d ? checkDigest(a, *d) : Status(std::unexpected(d.error()));
    if (!st) fails.Add({a.order, kStepDigest, 0}, st.error());
  }
}

namespace {

// Each archive's libzip reading against ours, ranked as its names step.
void settleDirectories(RestorePlan& plan, RestoreFailures& fails) {
  for (const auto& a : plan.archives) {
    if (auto st = settleDirectory(*a); !st) fails.Add({a->order, kStepNames, 0}, st.error());
  }
}

}  // namespace

Status executePlan(const Context& ctx, RestorePlan& plan, int stagingFd, const fs::path& staging,
                   RestoreFailures& fails, const RestoreOptions& opts, int64_t totalFiles) {
  if (!fails.Failed()) {
    // A set that cannot fit stops before it fills the volume; a sum that passes 2^64 fits
    // nowhere.
    auto space = platform::VolumeSpace(staging);
    if (plan.declared_overflow) {
      fails.Add({std::numeric_limits<int>::max(), kStepSpace, 0},
                Errorf("restore: недостаточно места: нужно больше {} байт", std::numeric_limits<uint64_t>::max()));
    } else if (space && plan.declared > space->free_bytes) {
      fails.Add({std::numeric_limits<int>::max(), kStepSpace, 0},
                Errorf("restore: недостаточно места: нужно {} байт, свободно {}", plan.declared, space->free_bytes));
    }
  }
  buildStage("restore-planned");
  if (fails.Failed()) {
    settleDirectories(plan, fails);
    settleDigests(ctx, plan, fails);
    return std::unexpected(*fails.First());
  }
  // The folders are made beside the extraction, and libzip's reading of each directory is
  // compared with ours meanwhile.
  Extraction x(ctx, plan, stagingFd, fails, opts, totalFiles);
  x.Run();
  settleDirectories(plan, fails);
  if (auto folder = x.FolderError()) {
    // A restore that made every folder before its first file would have stopped at the
    // first folder that fails, in their order, before any extraction's failure; the
    // digests and directories still rank before it.
    RestoreFailures first;
    settleDirectories(plan, first);
    std::atomic<bool> never{false};
    Status made = makeFolders(plan, stagingFd, never);
    first.Add({std::numeric_limits<int>::max(), kStepExtract, 0}, made ? *folder : made.error());
    settleDigests(ctx, plan, first);
    return std::unexpected(*first.First());
  }
  if (auto e = ctx.Err()) return std::unexpected(*e);
  if (auto e = fails.First()) return std::unexpected(*e);
  return Ok();
}

}  // namespace zandoric::fsops
