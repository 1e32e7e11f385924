/*
 * Streams a zip archive to a descriptor while computing its SHA-256. ZipWriter builds headers and
 * records as little-endian strings and passes them, with the entry data, to HashingFile, which
 * fills a buffer and hands it to a Worker whose two threads digest and write it. Entries go one at
 * a time through BeginEntry, WriteData and EndEntry, then Finish adds the central directory and
 * flushes. A write fails on the worker's thread, so its error comes back from a later Write or
 * Flush, and an archive counts as written only once Finish succeeds.
 */
#include "fsops/internal/zip_writer.h"

#include <zlib.h>

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <ctime>
#include <deque>
#include <mutex>
#include <optional>
#include <thread>

#include "fsops/internal/sha256.h"
#include "platform/file_io.h"
#include "platform/locked_file.h"
#include "platform/stat.h"

namespace zandoric::fsops {
namespace {

// In a 32-bit size or offset field this value means that the real number is in the zip64 extra
// field. A number equal to it therefore needs zip64 too, hence the >= tests.
constexpr uint32_t kMax32 = 0xFFFFFFFFu;
constexpr uint16_t kMadeBy = 0x0300;  // Unix host, version 0
constexpr uint16_t kZip64Version = 45;

// Low byte first, whatever the host's order: 0x1234 goes out as 34 12.
void put16(std::string& b, uint16_t v) {
  b.push_back(static_cast<char>(v & 0xFF));
  b.push_back(static_cast<char>(v >> 8));
}
void put32(std::string& b, uint32_t v) {
  for (int i = 0; i < 4; ++i) b.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}
void put64(std::string& b, uint64_t v) {
  for (int i = 0; i < 8; ++i) b.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

// For the local header only, where both sizes move to zip64 together. Finish decides field by
// field.
bool sizesNeedZip64(const ZipEntryHeader& h) { return h.compressed >= kMax32 || h.uncompressed >= kMax32; }

}  // namespace

// The digest and the write of the archive run on two threads of their own, over the same
// buffers: each is about as costly as the other, and one thread doing both was the slowest
// stage of a stored build. A buffer goes back to the spares once both have passed it.
struct HashingFile::Worker {
  // Borrowed: nothing here closes it, so the owner keeps it open until the threads are joined.
  int fd;
  std::filesystem::path path;
  Sha256 sha;
  // Guards the queue, the counters, spare, stop and err. The stages themselves run without it.
  std::mutex mu;
  std::condition_variable cv;
  std::deque<std::vector<unsigned char>> queue;  // handed and not yet passed by both
  uint64_t front = 0;                            // the number of the queue's first buffer
  uint64_t handed = 0, hashed = 0, wrote = 0;    // buffers handed, digested, written
  std::vector<std::vector<unsigned char>> spare;
  bool stop = false;
  uint64_t written = 0;  // bytes, on the writer's thread only
  std::optional<Error> err;
  std::jthread hasher;  // last: joined before the rest goes
  std::jthread writer;

  // The threads start in the body, when the members they use are already built.
  Worker(int f, std::filesystem::path p, Sha256 s) : fd(f), path(std::move(p)), sha(std::move(s)) {
    hasher = std::jthread([this] { Run(hashed, [this](const std::vector<unsigned char>& b) { return Hash(b); }); });
    writer = std::jthread([this] { Run(wrote, [this](const std::vector<unsigned char>& b) { return Put(b); }); });
  }
  ~Worker() {
    {
      // Set under the lock, so that a thread between its test and its sleep cannot miss the
      // wake-up.
      std::lock_guard lk(mu);
      stop = true;
    }
    cv.notify_all();
  }
  // The caller holds mu.
  bool Idle() const { return hashed == handed && wrote == handed; }

  std::optional<Error> Hash(const std::vector<unsigned char>& b) {
    sha.Update(b.data(), b.size());
    return std::nullopt;
  }
  std::optional<Error> Put(const std::vector<unsigned char>& b) {
    auto st = platform::WriteAll(fd, b.data(), b.size(), path);
    if (!st) return st.error();
    // Start the writeback of what is complete; errors surface at the final sync.
    platform::StartWriteback(fd, written, b.size());
    written += b.size();
    return std::nullopt;
  }

  // Passes every handed buffer in order to one of the two stages; done counts its progress.
  template <class Stage>
  void Run(uint64_t& done, Stage stage) {
    std::unique_lock lk(mu);
    for (;;) {
      cv.wait(lk, [&] { return stop || done < handed; });
      // stop ends a stage only when nothing handed is left, so destruction still passes the queued
      // buffers.
      if (done == handed) return;
      // A deque keeps its elements in place while others are added or the front goes, and
      // this one goes only after this stage has passed it.
      const std::vector<unsigned char>& b = queue[done - front];
      // After a failure the buffers are still counted but no longer processed, so the queue
      // empties and both threads can end.
      const bool failed = err.has_value();
      lk.unlock();
      std::optional<Error> e = failed ? std::nullopt : stage(b);
      lk.lock();
      if (e && !err) err = std::move(e);
      ++done;
      // front is the number of buffers both stages have passed. With front 7, hashed 9 and wrote
      // 8, one buffer goes to the spares and front becomes 8.
      while (!queue.empty() && hashed > front && wrote > front) {
        // Kept at its size: growing it back to a full buffer then zeroes only the tail.
        spare.push_back(std::move(queue.front()));
        queue.pop_front();
        ++front;
      }
      cv.notify_all();
    }
  }
};

HashingFile::HashingFile(size_t bufferSize, std::unique_ptr<Worker> w) : buf_(bufferSize), w_(std::move(w)) {}

Result<std::unique_ptr<HashingFile>> HashingFile::Open(int fd, std::filesystem::path path, size_t bufferSize) {
  Z_ASSIGN_OR_RETURN(Sha256 sha, Sha256::New());
  return std::unique_ptr<HashingFile>(
      new HashingFile(bufferSize, std::make_unique<Worker>(fd, std::move(path), std::move(sha))));
}

HashingFile::~HashingFile() = default;

// Passes the filled buffer to the worker and takes a fresh one; at most a few buffers are
// in flight.
Status HashingFile::Hand() {
  if (used_ == 0) return Ok();
  size_t cap = buf_.size();
  // Cut to the bytes in use, since the stages take the whole vector. If an error returns below,
  // the buffer stays full at this size, so the next Write finds no room, comes back here and gets
  // the same error.
  buf_.resize(used_);
  std::unique_lock lk(w_->mu);
  // With four queued and one being filled, at most five buffers exist: 20 MiB at the default size.
  w_->cv.wait(lk, [&] { return w_->queue.size() < 4 || w_->err; });
  if (w_->err) return std::unexpected(*w_->err);
  w_->queue.push_back(std::move(buf_));
  ++w_->handed;
  if (!w_->spare.empty()) {
    buf_ = std::move(w_->spare.back());
    w_->spare.pop_back();
  } else {
    buf_ = {};
  }
  lk.unlock();
  w_->cv.notify_all();
  buf_.resize(cap);
  used_ = 0;
  return Ok();
}

// With a 4 MiB buffer holding 3 MiB, a write of 6 MiB copies 1 and hands it over, copies 4 and
// hands it over, and leaves 1 for later. offset_ counts bytes accepted, which may not be on disk
// yet.
Status HashingFile::Write(const void* data, size_t n) {
  auto p = static_cast<const unsigned char*>(data);
  offset_ += n;
  while (n > 0) {
    size_t k = std::min(n, buf_.size() - used_);
    std::memcpy(buf_.data() + used_, p, k);
    used_ += k;
    p += k;
    n -= k;
    if (used_ == buf_.size()) Z_RETURN_IF_ERROR(Hand());
  }
  return Ok();
}

Status HashingFile::Flush() {
  Z_RETURN_IF_ERROR(Hand());
  std::unique_lock lk(w_->mu);
  w_->cv.wait(lk, [&] { return w_->Idle() || w_->err; });
  if (w_->err) return std::unexpected(*w_->err);
  return Ok();
}

std::string HashingFile::HexDigest() {
  // The hasher updates sha without this lock. What keeps the two apart is the Flush before, after
  // which no buffer is left to digest.
  std::lock_guard lk(w_->mu);
  return w_->sha.HexDigest();
}

uint32_t ExternalAttributes(uint32_t mode) {
  // Set-user-ID and similar bits are dropped. 0644 gives 0x81A40000, and 0444 gives 0x81240001
  // with the read-only bit.
  const uint32_t perm = mode & 0777;
  return ((S_IFREG | perm) << 16) | ((perm & S_IWUSR) ? 0u : 0x01u);
}

uint32_t DosDateTime(int64_t unixSec) {
  constexpr int64_t k1980 = 315532800;   // 1980-01-01T00:00:00Z
  constexpr int64_t kLast = 4354819198;  // 2107-12-31T23:59:58Z
  // The year has seven bits counted from 1980, so a time outside the range would spill into other
  // fields. Unix time 0 becomes 0x00210000.
  if (unixSec < k1980) unixSec = k1980;
  if (unixSec > kLast) unixSec = kLast;
  time_t t = static_cast<time_t>(unixSec);
  struct tm tm {};
  gmtime_r(&t, &tm);
  uint32_t date = static_cast<uint32_t>(((tm.tm_year + 1900 - 1980) << 9) | ((tm.tm_mon + 1) << 5) | tm.tm_mday);
  // Seconds are stored in pairs: 12:30:45 gives 0x63D6, which reads back as 12:30:44.
  uint32_t time = static_cast<uint32_t>((tm.tm_hour << 11) | (tm.tm_min << 5) | (tm.tm_sec / 2));
  return (date << 16) | time;
}

std::string UnicodePathExtra(std::string_view name) {
  std::string b;
  put16(b, 0x7075);
  // The 5 is the version byte and the CRC. BeginEntry's name limit keeps the sum within 16 bits.
  put16(b, static_cast<uint16_t>(name.size() + 5));
  b.push_back(1);
  put32(b,
        static_cast<uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(name.data()), static_cast<uInt>(name.size()))));
  b.append(name);
  return b;
}

uint16_t NameFlags(std::string_view name) {
  for (unsigned char c : name) {
    if (c >= 0x80) return 0x0800;
  }
  return 0;
}

Status ZipWriter::BeginEntry(const ZipEntryHeader& h) {
  if (open_) return std::unexpected(Error("zip: entry still open"));
  // Leaves room in the 16-bit extra length for the Unicode path's 9 fixed bytes and a zip64 field
  // of at most 28.
  if (h.name.size() > 0xFFFF - 9 - 32) return std::unexpected(Errorf("zip: name too long: {}", h.name));
  // The offset is taken before the header is written, because the central directory must point at
  // the header's first byte.
  central_.push_back({h, out_.Offset()});
  bool z64 = sizesNeedZip64(h);
  std::string extra;
  // Both sizes go here even if one is small, uncompressed first, and both 32-bit fields below are
  // then masked.
  if (z64) {
    put16(extra, 0x0001);
    put16(extra, 16);
    put64(extra, h.uncompressed);
    put64(extra, h.compressed);
  }
  extra += UnicodePathExtra(h.name);
  uint32_t dt = DosDateTime(h.mtime_unix);
  std::string b;
  b.reserve(30 + h.name.size() + extra.size());
  put32(b, 0x04034b50);
  put16(b, z64 ? kZip64Version : 0);
  put16(b, NameFlags(h.name));
  put16(b, h.method);
  put16(b, static_cast<uint16_t>(dt & 0xFFFF));
  put16(b, static_cast<uint16_t>(dt >> 16));
  put32(b, h.crc32);
  put32(b, z64 ? kMax32 : static_cast<uint32_t>(h.compressed));
  put32(b, z64 ? kMax32 : static_cast<uint32_t>(h.uncompressed));
  put16(b, static_cast<uint16_t>(h.name.size()));
  put16(b, static_cast<uint16_t>(extra.size()));
  b += h.name;
  b += extra;
  Z_RETURN_IF_ERROR(out_.Write(b.data(), b.size()));
  remaining_ = h.compressed;
  open_ = true;
  return Ok();
}

Status ZipWriter::WriteData(const void* data, size_t n) {
  if (!open_ || n > remaining_) return std::unexpected(Error("zip: entry data exceeds its size"));
  remaining_ -= n;
  return out_.Write(data, n);
}

// With the limit in WriteData this proves that exactly the announced bytes went out. An empty
// entry needs no WriteData.
Status ZipWriter::EndEntry() {
  if (!open_) return std::unexpected(Error("zip: no open entry"));
  open_ = false;
  if (remaining_ != 0) return std::unexpected(Error("zip: entry data shorter than its size"));
  return Ok();
}

Status ZipWriter::Finish() {
  if (open_) return std::unexpected(Error("zip: entry still open"));
  uint64_t cdStart = out_.Offset();
  std::string b;
  for (const Central& c : central_) {
    const ZipEntryHeader& h = c.h;
    // Each field moves to zip64 by itself, in this fixed order. If only the offset is too large,
    // the extra field holds 8 bytes.
    bool zu = h.uncompressed >= kMax32, zc = h.compressed >= kMax32, zo = c.offset >= kMax32;
    std::string extra;
    if (zu || zc || zo) {
      put16(extra, 0x0001);
      put16(extra, static_cast<uint16_t>(8 * (zu + zc + zo)));
      if (zu) put64(extra, h.uncompressed);
      if (zc) put64(extra, h.compressed);
      if (zo) put64(extra, c.offset);
    }
    extra += UnicodePathExtra(h.name);
    uint32_t dt = DosDateTime(h.mtime_unix);
    b.clear();
    put32(b, 0x02014b50);
    put16(b, kMadeBy);
    put16(b, (zu || zc || zo) ? kZip64Version : 0);
    put16(b, NameFlags(h.name));
    put16(b, h.method);
    put16(b, static_cast<uint16_t>(dt & 0xFFFF));
    put16(b, static_cast<uint16_t>(dt >> 16));
    put32(b, h.crc32);
    put32(b, zc ? kMax32 : static_cast<uint32_t>(h.compressed));
    put32(b, zu ? kMax32 : static_cast<uint32_t>(h.uncompressed));
    put16(b, static_cast<uint16_t>(h.name.size()));
    put16(b, static_cast<uint16_t>(extra.size()));
    put16(b, 0);  // comment
    put16(b, 0);  // disk number start
    put16(b, 0);  // internal attributes
    put32(b, ExternalAttributes(h.mode));
    put32(b, zo ? kMax32 : static_cast<uint32_t>(c.offset));
    b += h.name;
    b += extra;
    Z_RETURN_IF_ERROR(out_.Write(b.data(), b.size()));
  }
  uint64_t cdEnd = out_.Offset();
  uint64_t cdSize = cdEnd - cdStart;
  uint64_t n = central_.size();
  bool z64 = n >= 0xFFFF || cdSize >= kMax32 || cdStart >= kMax32;
  b.clear();
  if (z64) {
    put32(b, 0x06064b50);
    // The bytes of this record after the length itself: 2+2+4+4 and four times 8.
    put64(b, 44);
    put16(b, kMadeBy | kZip64Version);
    put16(b, kZip64Version);
    put32(b, 0);
    put32(b, 0);
    put64(b, n);
    put64(b, n);
    put64(b, cdSize);
    put64(b, cdStart);
    put32(b, 0x07064b50);
    put32(b, 0);
    // The zip64 end record starts where the central directory ends.
    put64(b, cdEnd);
    put32(b, 1);
  }
  put32(b, 0x06054b50);
  put16(b, 0);
  put16(b, 0);
  // One number too large masks all four fields: 70000 entries give 0xFFFF here, and the real count
  // is in the zip64 record.
  put16(b, z64 ? 0xFFFF : static_cast<uint16_t>(n));
  put16(b, z64 ? 0xFFFF : static_cast<uint16_t>(n));
  put32(b, z64 ? kMax32 : static_cast<uint32_t>(cdSize));
  put32(b, z64 ? kMax32 : static_cast<uint32_t>(cdStart));
  put16(b, 0);  // no comment
  Z_RETURN_IF_ERROR(out_.Write(b.data(), b.size()));
  return out_.Flush();
}

}  // namespace zandoric::fsops
