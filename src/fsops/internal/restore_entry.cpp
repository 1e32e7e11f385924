#include "fsops/internal/restore_entry.h"

#include <libdeflate.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <optional>

#include "fsops/internal/archive_common.h"
#include "fsops/internal/central_directory.h"
#include "fsops/internal/deflate_join.h"
#include "fsops/internal/set_member.h"
#include "fsops/internal/zip_reader.h"
#include "platform/fs.h"
#include "platform/locked_file.h"
#include "platform/stat.h"
#include "platform/tree_at.h"

namespace zandoric::fsops {

const Error kErrRestoreStopped("restore: stopped");

namespace {

// Output of one entry: bounded by its declared size, CRC-32 over what was written.
class Sink {
 public:
  Sink(const PlannedEntry& e, int fd) : e_(e), fd_(fd) {}
  Status Write(const unsigned char* p, size_t n) {
    if (n > e_.size - written_) {
      return std::unexpected(Errorf("restore: {}: данных больше заявленного размера {}", shownName(e_.key), e_.size));
    }
    Z_RETURN_IF_ERROR(platform::WriteAll(fd_, p, n, e_.key));
    // libdeflate's CRC-32 (the same sum) runs on the carry-less multiply instructions,
    // several times zlib's speed.
    crc_ = libdeflate_crc32(crc_, p, n);
    written_ += n;
    return Ok();
  }
  // Exactly the declared size with the declared CRC.
  Status Finish() const {
    if (written_ != e_.size) {
      return std::unexpected(Errorf("zip: {}: Zip archive inconsistent", shownName(e_.key)));
    }
    if (crc_ != e_.crc) return std::unexpected(Errorf("zip: {}: CRC error", shownName(e_.key)));
    return Ok();
  }

 private:
  const PlannedEntry& e_;
  int fd_;
  uint32_t crc_ = 0;
  uint64_t written_ = 0;
};

Status stopCheck(const Context& ctx, const std::atomic<bool>& stop) {
  if (auto c = ctx.Err()) return std::unexpected(*c);
  if (stop.load(std::memory_order_relaxed)) return std::unexpected(kErrRestoreStopped);
  return Ok();
}

// Stored and deflated entries: the raw bytes read at the planned offset, so threads share
// nothing but the descriptor.
Status copyPlain(const Context& ctx, RestoreArchive& a, const PlannedEntry& e, Sink& out, EntryBuffers& b,
                 const std::atomic<bool>& stop) {
  std::optional<ZStream> inf;
  z_stream* zs = nullptr;
  if (e.method == ZIP_CM_DEFLATE) {
    auto made = ZStream::RawInflate();
    if (!made) return std::unexpected(Error("zlib: inflateInit failed"));
    inf.emplace(std::move(*made));
    zs = inf->get();
  }
  bool ended = zs == nullptr;
  uint64_t pos = 0;
  while (pos < e.comp_size) {
    Z_RETURN_IF_ERROR(stopCheck(ctx, stop));
    size_t n = static_cast<size_t>(std::min<uint64_t>(b.in.size(), e.comp_size - pos));
    Z_RETURN_IF_ERROR(preadExact(a.fd.get(), b.in.data(), n, e.data_offset + pos, a.path));
    pos += n;
    if (zs == nullptr) {
      Z_RETURN_IF_ERROR(out.Write(b.in.data(), n));
      continue;
    }
    if (ended) break;  // bytes after the end of the stream are not the file's
    zs->next_in = b.in.data();
    zs->avail_in = static_cast<uInt>(n);
    while (!ended && (zs->avail_in > 0 || zs->avail_out == 0)) {
      zs->next_out = b.out.data();
      zs->avail_out = static_cast<uInt>(b.out.size());
      int rc = inflate(zs, Z_NO_FLUSH);
      if (rc == Z_STREAM_END) {
        ended = true;
      } else if (rc != Z_OK && rc != Z_BUF_ERROR) {
        return std::unexpected(Errorf("zip: {}: Compression error", shownName(e.key)));
      }
      Z_RETURN_IF_ERROR(out.Write(b.out.data(), b.out.size() - zs->avail_out));
      if (rc == Z_BUF_ERROR) break;
    }
  }
  if (!ended) return std::unexpected(Errorf("zip: {}: Premature end of file", shownName(e.key)));
  return out.Finish();
}

// Other methods are decoded by libzip, under the archive's lock; what it gives is bounded
// and checked like any other entry's data, since a decoder that stops short or runs on
// is not trusted to say so.
Status copyOther(const Context& ctx, RestoreArchive& a, const PlannedEntry& e, Sink& out, EntryBuffers& b,
                 const std::atomic<bool>& stop) {
  std::lock_guard lk(a.zip_mu);
  Z_ASSIGN_OR_RETURN(zip_t * zip, libzipReader(a));
  ZipFile f(zip_fopen_index(zip, e.index, 0));
  if (!f) return std::unexpected(Errorf("zip: {}: {}", shownName(e.key), zip_strerror(zip)));
  uint64_t got = 0;
  for (;;) {
    Z_RETURN_IF_ERROR(stopCheck(ctx, stop));
    // One byte beyond the declared size is enough to prove a lie; no sum here can wrap.
    uint64_t left = e.size - got;
    size_t want = left < b.out.size() ? static_cast<size_t>(left) + 1 : b.out.size();
    zip_int64_t n = zip_fread(f.get(), b.out.data(), want);
    if (n < 0) {
      return std::unexpected(Errorf("zip: {}: {}", shownName(e.key), zip_error_strerror(zip_file_get_error(f.get()))));
    }
    if (n == 0) break;
    Z_RETURN_IF_ERROR(out.Write(b.out.data(), static_cast<size_t>(n)));
    got += static_cast<uint64_t>(n);
  }
  return out.Finish();
}

// The entry's time on its written file, then the file closed; st is the writing's verdict.
Status finishEntry(const PlannedEntry& e, platform::Fd fd, Status st) {
  if (st && e.mtime) {
    // The time the entry carries, as unzip and 7-Zip give it back; the access time stays.
    // A time the file system cannot hold (another machine's archive may carry any) leaves
    // the extraction's time rather than failing the restore.
    const struct timespec times[2] = {{0, UTIME_OMIT}, {static_cast<time_t>(*e.mtime), 0}};
    if (::futimens(fd.get(), times) != 0 && errno != EINVAL && errno != EOVERFLOW) {
      st = std::unexpected(platform::ErrnoError("futimens", e.key, errno));
    }
  }
  auto closed = fd.Close(e.key);
  if (auto j = Join({ErrorOf(st), ErrorOf(closed)})) return std::unexpected(*j);
  return Ok();
}

// The entry's data written to fd from its start in one pass.
Status writeEntry(const Context& ctx, RestoreArchive& a, const PlannedEntry& e, int fd, EntryBuffers& b,
                  const std::atomic<bool>& stop) {
  Sink out(e, fd);
  return e.plain ? copyPlain(ctx, a, e, out, b, stop) : copyOther(ctx, a, e, out, b, stop);
}

}  // namespace

Status extractEntry(const Context& ctx, RestoreArchive& a, const PlannedEntry& e, int dirfd, EntryBuffers& b,
                    const std::atomic<bool>& stop) {
  Z_ASSIGN_OR_RETURN(platform::Fd fd, platform::CreateFileAt(dirfd, e.base, e.mode, e.key));
  Status st = writeEntry(ctx, a, e, fd.get(), b, stop);
  return finishEntry(e, std::move(fd), std::move(st));
}

std::vector<DeflatePiece> findPieces(const Context& ctx, RestoreArchive& a, const PlannedEntry& e, EntryBuffers& b,
                                     const std::atomic<bool>& stop) {
  // A piece's last four bytes: the length and its complement of the empty stored block.
  static constexpr unsigned char kJoin[4] = {0x00, 0x00, 0xff, 0xff};
  // Pieces beyond this many (64 GiB of file) are not worth their list.
  constexpr uint64_t kMaxCuts = uint64_t{1} << 16;
  if (!e.plain || e.method != ZIP_CM_DEFLATE || e.size < kSplitFrom) return {};
  const uint64_t want = (e.size - 1) / kChunkSize;  // the cuts between kChunkSize pieces
  if (want > kMaxCuts) return {};
  std::vector<uint64_t> cuts;  // where, in the entry's data, each piece but the last ends
  uint64_t pos = 0;
  size_t kept = 0;  // the previous read's last bytes, in front of the next
  while (pos < e.comp_size) {
    if (!stopCheck(ctx, stop)) return {};
    size_t n = static_cast<size_t>(std::min<uint64_t>(b.in.size() - kept, e.comp_size - pos));
    if (!preadExact(a.fd.get(), b.in.data() + kept, n, e.data_offset + pos, a.path)) return {};
    const size_t len = kept + n;
    const uint64_t base = pos - kept;
    const unsigned char* p = b.in.data();
    const unsigned char* end = p + len;
    while (const void* hit = ::memmem(p, static_cast<size_t>(end - p), kJoin, sizeof kJoin)) {
      p = static_cast<const unsigned char*>(hit) + sizeof kJoin;
      uint64_t cut = base + static_cast<uint64_t>(p - b.in.data());
      if (cut >= e.comp_size) break;
      if (cuts.size() == want) return {};  // more cuts than pieces: not the packer's
      cuts.push_back(cut);
    }
    pos += n;
    // The pattern cannot overlap itself, so three bytes carried over find every one once.
    kept = std::min<size_t>(sizeof kJoin - 1, len);
    std::memmove(b.in.data(), end - kept, kept);
  }
  if (cuts.size() != want) return {};
  std::vector<DeflatePiece> pieces(cuts.size() + 1);
  uint64_t from = 0;
  for (size_t k = 0; k < pieces.size(); ++k) {
    uint64_t to = k < cuts.size() ? cuts[k] : e.comp_size;
    pieces[k].compressed = to - from;
    pieces[k].uncompressed = k < cuts.size() ? kChunkSize : e.size - want * kChunkSize;
    from = to;
  }
  return pieces;
}

Result<std::unique_ptr<SplitEntry>> SplitEntry::Create(RestoreArchive& a, const PlannedEntry& e, size_t index,
                                                       int dirfd, std::vector<DeflatePiece> pieces) {
  Z_ASSIGN_OR_RETURN(platform::Fd fd, platform::CreateFileAt(dirfd, e.base, e.mode, e.key));
  return std::unique_ptr<SplitEntry>(new SplitEntry(a, e, index, std::move(fd), std::move(pieces)));
}

SplitEntry::SplitEntry(RestoreArchive& a, const PlannedEntry& e, size_t index, platform::Fd fd,
                       std::vector<DeflatePiece> pieces)
    : a_(a),
      e_(e),
      index_(index),
      fd_(std::move(fd)),
      pieces_(std::move(pieces)),
      crc_(pieces_.size()),
      left_(pieces_.size()) {
  uint64_t at = e.data_offset, out = 0;
  for (const auto& p : pieces_) {
    at_.push_back(at);
    out_.push_back(out);
    at += p.compressed;
    out += p.uncompressed;
  }
  // The pieces hold the entry's data and sizes exactly, or none is run.
  if (at != e.data_offset + e.comp_size || out != e.size) bad_ = true;
}

bool SplitEntry::Run(const Context& ctx, size_t k, InflateBuffers& b, const std::atomic<bool>& stop) {
  if (!bad_ && stopCheck(ctx, stop)) {
    const int fd = fd_.get();
    const uint64_t base = out_[k];
    // Within the piece's own range of the file: inflatePiece hands out no byte beyond it.
    const InflateSink sink = [&](const unsigned char* p, size_t n, uint64_t at) {
      return static_cast<bool>(platform::PwriteAll(fd, p, n, base + at, e_.key));
    };
    const bool last = k + 1 == pieces_.size();
    if (!inflatePiece(ctx, a_.fd.get(), a_.path, at_[k], pieces_[k], last, b, crc_[k], &sink)) bad_ = true;
  } else {
    bad_ = true;
  }
  return left_.fetch_sub(1, std::memory_order_acq_rel) == 1;
}

Status SplitEntry::Settle(const Context& ctx, EntryBuffers& b, const std::atomic<bool>& stop) {
  Status st = Ok();
  if (bad_ || combinedCrc(crc_, pieces_) != e_.crc) {
    // Written again from the start: one pass that succeeds writes every byte of the
    // declared size, and the pieces wrote none beyond it.
    buildStage("restore-split-again");
    st = writeEntry(ctx, a_, e_, fd_.get(), b, stop);
  }
  return finishEntry(e_, std::move(fd_), std::move(st));
}

}  // namespace zandoric::fsops
