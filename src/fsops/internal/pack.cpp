#include "fsops/internal/pack.h"

#include <libdeflate.h>
#include <zlib.h>

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "fsops/internal/archive_common.h"
#include "fsops/internal/deflate_join.h"
#include "platform/file_io.h"
#include "platform/fs.h"
#include "platform/locked_file.h"

namespace zandoric::fsops {
namespace {

constexpr size_t kOverhead = 4096;  // per chunk bookkeeping, so empty files count too
// Files below this that fit one chunk are handed to the workers in batches, of at most
// kBatchFiles files or a chunk's worth of data (each file counted kBatchFileCost more).
constexpr size_t kSmallFile = 64 << 10;
constexpr size_t kBatchFiles = 256;
constexpr size_t kBatchFileCost = 512;
// Room for a chunk's compressed form: deflate can grow incompressible data by about 0.1 %
// plus block headers.
constexpr size_t DeflateRoom(size_t n) { return n + n / 1000 + 1024; }
// A compressed chunk whose buffer is this much larger than its data is copied into a tight
// one, so the memory budget holds real bytes.
constexpr size_t kShrinkSlack = 16 << 10;
// Whole-chunk read buffers kept for reuse (see Shared::spareIn).
constexpr size_t kSpareIn = 4;

using Bytes = DeflateBytes;

struct ChunkJob {
  Bytes in;
  Bytes out;
  size_t inLen = 0;
  size_t outLen = 0;
  uint32_t crc = 0;
  bool last = false;
  bool store = false;
  bool done = false;
  size_t held = 0;  // budget bytes this chunk holds
  std::optional<Error> err;
};

struct Item {
  std::optional<PackFile> file;
  std::optional<Error> err;  // the walk's or the read's error, in order
  bool end = false;
  bool allRead = false;
  std::vector<std::shared_ptr<ChunkJob>> chunks;
};

struct Shared {
  std::mutex mu;
  std::condition_variable consumerCv;
  std::condition_variable workCv;
  std::condition_variable budgetCv;
  std::deque<std::shared_ptr<Item>> items;
  std::deque<std::vector<std::shared_ptr<ChunkJob>>> work;
  size_t budget = 0;
  bool stop = false;
  // Whole-chunk read buffers the workers are done with, for the reader's next chunks: a
  // fresh buffer costs a page fault per page. A few are kept: the reader takes them as fast as
  // the workers give them back.
  std::vector<Bytes> spareIn;

  // Waits for n budget bytes; false when stopped.
  bool Acquire(size_t n, const std::function<void()>& beforeWait) {
    std::unique_lock lk(mu);
    if (!stop && budget < n && beforeWait) {
      lk.unlock();
      beforeWait();
      lk.lock();
    }
    budgetCv.wait(lk, [&] { return stop || budget >= n; });
    if (stop) return false;
    budget -= n;
    return true;
  }
  void ReleaseLocked(size_t n) {
    budget += n;
    budgetCv.notify_one();
  }
};

class Packer {
 public:
  Packer(const Context& ctx, const PackOptions& o, const NextFile& next) : ctx_(ctx), o_(o), next_(next) {
    s_.budget = o.memory;
  }

  // The threads are joined when their jthreads go (also when Start throws half way), after
  // the stop below has woken them.
  ~Packer() {
    {
      std::lock_guard lk(s_.mu);
      s_.stop = true;
    }
    s_.workCv.notify_all();
    s_.budgetCv.notify_all();
    s_.consumerCv.notify_all();
  }

  void Start() {
    int n = o_.threads > 0 ? o_.threads : static_cast<int>(std::thread::hardware_concurrency());
    if (n < 1) n = 1;
    for (int i = 0; i < n; ++i) workers_.emplace_back([this] { Work(); });
    reader_ = std::jthread([this] { Read(); });
  }

  Status Consume(const std::function<Status(PackedEntry&)>& consume);

 private:
  void Push(std::shared_ptr<Item> it) {
    std::lock_guard lk(s_.mu);
    s_.items.push_back(std::move(it));
    s_.consumerCv.notify_one();
  }
  void Finish(const std::shared_ptr<Item>& it, std::optional<Error> err) {
    std::lock_guard lk(s_.mu);
    if (err) it->err = std::move(err);
    it->allRead = true;
    s_.consumerCv.notify_one();
  }

  Error FileError(const Item& it, const Error& e) const { return o_.file_error ? o_.file_error(*it.file, e) : e; }
  void Read();
  // Small files are handed to the workers in batches: one hand-over per file would cost
  // more than compressing it.
  void Queue(std::shared_ptr<ChunkJob> job, bool small);
  void FlushBatch();
  // Reads one file's chunks; an error ends the whole read.
  std::optional<Error> ReadFile(const std::shared_ptr<Item>& it);
  void Work();

  const Context& ctx_;
  PackOptions o_;
  const NextFile& next_;
  Shared s_;
  std::vector<std::shared_ptr<ChunkJob>> batch_;
  size_t batchBytes_ = 0;
  // Last, so that they are joined before anything they use goes.
  std::vector<std::jthread> workers_;
  std::jthread reader_;
};

void Packer::FlushBatch() {
  if (batch_.empty()) return;
  {
    std::lock_guard lk(s_.mu);
    s_.work.push_back(std::move(batch_));
  }
  batch_.clear();
  batchBytes_ = 0;
  s_.workCv.notify_one();
}

void Packer::Queue(std::shared_ptr<ChunkJob> job, bool small) {
  if (small) {
    batchBytes_ += job->inLen + kBatchFileCost;
    batch_.push_back(std::move(job));
    if (batchBytes_ >= kChunkSize || batch_.size() >= kBatchFiles) FlushBatch();
    return;
  }
  FlushBatch();
  {
    std::lock_guard lk(s_.mu);
    s_.work.push_back({std::move(job)});
  }
  s_.workCv.notify_one();
}

void Packer::Read() {
  for (;;) {
    {
      std::lock_guard lk(s_.mu);
      if (s_.stop) return;
    }
    auto r = next_();
    auto it = std::make_shared<Item>();
    if (!r || !*r) {
      FlushBatch();
      if (!r) {
        it->err = r.error();
      } else {
        it->end = true;
      }
      it->allRead = true;
      Push(it);
      return;
    }
    it->file = std::move(**r);
    Push(it);
    auto err = ReadFile(it);
    if (err) FlushBatch();
    Finish(it, err);
    if (err) return;
  }
}

std::optional<Error> Packer::ReadFile(const std::shared_ptr<Item>& it) {
  const PackFile& f = *it->file;
  auto opened = platform::OpenRead(f.path);
  if (!opened) return opened.error();
  platform::Fd file = std::move(*opened);
  const int fd = file.get();
  if (f.size > static_cast<int64_t>(kChunkSize)) platform::AdviseSequential(fd);
  bool store = f.store || o_.level == CompressionLevel::kStore;
  uint64_t off = 0;
  for (;;) {
    if (auto e = ctx_.Err()) return *e;
    uint64_t hint = f.size > 0 ? static_cast<uint64_t>(f.size) : 0;
    size_t cap = static_cast<size_t>(std::min<uint64_t>(kChunkSize, hint > off ? hint - off + 1 : 1));
    size_t bound = store ? 0 : DeflateRoom(cap);
    size_t held = cap + bound + kOverhead;
    if (!s_.Acquire(held, [this] { FlushBatch(); })) return kErrPackStopped;
    auto job = std::make_shared<ChunkJob>();
    job->held = held;
    job->store = store;
    if (cap == kChunkSize) {
      std::lock_guard lk(s_.mu);
      if (!s_.spareIn.empty()) {
        job->in = std::move(s_.spareIn.back());
        s_.spareIn.pop_back();
      }
    }
    job->in.resize(cap);
    auto got = platform::PreadFull(fd, job->in.data(), cap, off, f.path);
    if (!got) return got.error();
    size_t len = *got;
    bool eof = len < cap;
    if (!eof && cap < kChunkSize) {
      // The file grew after the walk: fill the chunk to its full size.
      size_t more = kChunkSize - cap;
      size_t moreBound = store ? 0 : more + more / 1000;
      if (!s_.Acquire(more + moreBound, [this] { FlushBatch(); })) return kErrPackStopped;
      job->held += more + moreBound;
      job->in.resize(kChunkSize);
      auto g2 = platform::PreadFull(fd, job->in.data() + len, more, off + len, f.path);
      if (!g2) return g2.error();
      len += *g2;
      eof = len < kChunkSize;
    }
    if (!eof) {
      unsigned char probe;
      auto g3 = platform::PreadFull(fd, &probe, 1, off + len, f.path);
      if (!g3) return g3.error();
      eof = *g3 == 0;
    }
    job->inLen = len;
    job->last = eof;
    bool small = eof && off == 0 && len < kSmallFile;
    off += len;
    {
      std::lock_guard lk(s_.mu);
      it->chunks.push_back(job);
    }
    Queue(std::move(job), small);
    if (eof) return std::nullopt;
  }
}

void Packer::Work() {
  std::unique_ptr<Deflater> d;
  if (o_.level != CompressionLevel::kStore) d = std::make_unique<Deflater>(o_.level);
  // The compressor's room, kept from chunk to chunk: what it holds is copied out tight.
  Bytes room;
  std::vector<Bytes> spare;
  for (;;) {
    std::vector<std::shared_ptr<ChunkJob>> jobs;
    {
      std::unique_lock lk(s_.mu);
      s_.workCv.wait(lk, [&] { return s_.stop || !s_.work.empty(); });
      if (s_.stop) return;
      jobs = std::move(s_.work.front());
      s_.work.pop_front();
    }
    for (auto& job : jobs) {
      job->crc = libdeflate_crc32(0, job->in.data(), job->inLen);
      if (job->store) {
        job->in.resize(job->inLen);
        job->out = std::move(job->in);
        job->outLen = job->out.size();
      } else {
        auto st = d->Piece(job->in.data(), job->inLen, job->last, room);
        if (!st) job->err = st.error();
        job->outLen = room.size();
        if (o_.count_only) {
          // Only the size is wanted.
        } else if (room.capacity() > room.size() + kShrinkSlack) {
          job->out.assign(room.begin(), room.end());
        } else {
          job->out.swap(room);
        }
      }
      if (job->in.capacity() == kChunkSize) spare.push_back(std::move(job->in));
      Bytes().swap(job->in);
      if (o_.count_only) Bytes().swap(job->out);
    }
    buildStage("chunk-packed");
    std::lock_guard lk(s_.mu);
    for (auto& b : spare) {
      if (s_.spareIn.size() < kSpareIn) s_.spareIn.push_back(std::move(b));
    }
    spare.clear();
    size_t freed = 0;
    for (auto& job : jobs) {
      size_t keep = job->out.capacity() + kOverhead;
      if (job->held > keep) {
        freed += job->held - keep;
        job->held = keep;
      }
      job->done = true;
    }
    if (freed) s_.ReleaseLocked(freed);
    s_.consumerCv.notify_one();
  }
}

// A scratch file beside the archive, locked while alive and removed on every way out.
struct Scratch {
  platform::Fd fd;
  std::filesystem::path path;
  uint64_t size = 0;
  ~Scratch() {
    if (!path.empty()) platform::RemoveQuiet(path);
  }
};

Status Packer::Consume(const std::function<Status(PackedEntry&)>& consume) {
  Bytes copyBuf;
  for (;;) {
    std::shared_ptr<Item> it;
    {
      std::unique_lock lk(s_.mu);
      s_.consumerCv.wait(lk, [&] { return !s_.items.empty(); });
      it = s_.items.front();
    }
    if (it->end) return Ok();
    if (!it->file) return std::unexpected(*it->err);
    if (auto e = ctx_.Err()) return std::unexpected(*e);

    std::unique_ptr<Scratch> scratch;
    std::vector<std::shared_ptr<ChunkJob>> kept;
    std::vector<DeflatePiece> pieces;
    uint32_t crc = 0;
    uint64_t usize = 0, csize = 0, memBytes = 0;
    for (size_t k = 0;; ++k) {
      std::shared_ptr<ChunkJob> job;
      {
        std::unique_lock lk(s_.mu);
        s_.consumerCv.wait(lk, [&] {
          return (k < it->chunks.size() && it->chunks[k]->done) || (it->allRead && k >= it->chunks.size());
        });
        if (k >= it->chunks.size()) break;
        job = it->chunks[k];
      }
      if (job->err) return std::unexpected(FileError(*it, *job->err));
      crc = k == 0 ? job->crc : static_cast<uint32_t>(crc32_combine(crc, job->crc, static_cast<z_off_t>(job->inLen)));
      usize += job->inLen;
      csize += job->outLen;
      if (!job->store) pieces.push_back({job->outLen, job->inLen});
      if (o_.count_only) {
        std::lock_guard lk(s_.mu);
        s_.ReleaseLocked(job->held);
        job->held = 0;
        continue;
      }
      if (!scratch && memBytes + job->outLen > o_.spill) {
        scratch = std::make_unique<Scratch>();
        Z_ASSIGN_OR_RETURN(auto created, platform::CreateLockedUnique(o_.scratch_dir, ".zandoric-zip-"));
        scratch->fd = std::move(created.first);
        scratch->path = std::move(created.second);
        for (auto& kj : kept) {
          Z_RETURN_IF_ERROR(platform::WriteAll(scratch->fd.get(), kj->out.data(), kj->outLen, scratch->path));
          std::lock_guard lk(s_.mu);
          Bytes().swap(kj->out);
          s_.ReleaseLocked(kj->held);
          kj->held = 0;
        }
        kept.clear();
      }
      if (scratch) {
        Z_RETURN_IF_ERROR(platform::WriteAll(scratch->fd.get(), job->out.data(), job->outLen, scratch->path));
        std::lock_guard lk(s_.mu);
        Bytes().swap(job->out);
        s_.ReleaseLocked(job->held);
        job->held = 0;
      } else {
        memBytes += job->outLen;
        kept.push_back(job);
      }
    }
    {
      std::lock_guard lk(s_.mu);
      if (it->err) return std::unexpected(FileError(*it, *it->err));
      // The reader drops its references to finished chunks with the item.
      s_.items.pop_front();
    }

    PackedEntry pe{*it->file, crc, usize, csize, {}, {}};
    if (pieces.size() > 1) pe.pieces = std::move(pieces);
    pe.WriteTo = [&](const std::function<Status(const void*, size_t)>& sink) -> Status {
      if (!scratch) {
        for (auto& kj : kept) Z_RETURN_IF_ERROR(sink(kj->out.data(), kj->outLen));
        return Ok();
      }
      if (copyBuf.empty()) copyBuf.resize(kChunkSize);
      uint64_t off = 0;
      while (off < csize) {
        if (auto e = ctx_.Err()) return std::unexpected(*e);
        size_t n = static_cast<size_t>(std::min<uint64_t>(copyBuf.size(), csize - off));
        Z_ASSIGN_OR_RETURN(size_t got, platform::PreadFull(scratch->fd.get(), copyBuf.data(), n, off, scratch->path));
        if (got != n) return std::unexpected(Errorf("read {}: unexpected end", scratch->path.string()));
        Z_RETURN_IF_ERROR(sink(copyBuf.data(), n));
        off += n;
      }
      return Ok();
    };
    Status st = consume(pe);
    {
      std::lock_guard lk(s_.mu);
      for (auto& kj : kept) {
        s_.ReleaseLocked(kj->held);
        kj->held = 0;
      }
    }
    kept.clear();
    if (!st) return st;
  }
}

}  // namespace
}  // namespace zandoric::fsops

namespace zandoric::fsops {

Status Pack(const Context& ctx, const PackOptions& opts, const NextFile& next,
            const std::function<Status(PackedEntry&)>& consume) {
  Packer p(ctx, opts, next);
  p.Start();
  return p.Consume(consume);
}

const Error kErrPackStopped("pack: stopped");

std::string DeflateLikePack(std::string_view data, CompressionLevel level) {
  Deflater d(level);
  std::string out;
  size_t off = 0;
  do {
    size_t n = std::min(kChunkSize, data.size() - off);
    bool last = off + n >= data.size();
    Bytes piece;
    if (!d.Piece(reinterpret_cast<const unsigned char*>(data.data()) + off, n, last, piece)) return {};
    out.append(piece.begin(), piece.end());
    off += n;
  } while (off < data.size());
  return out;
}

}  // namespace zandoric::fsops
