#pragma once

// The deflate unit of the archiver: raw DEFLATE of one level, one chunk at a time, each
// chunk compressed on its own and joinable with the next into one stream; and the zlib
// streams that end themselves.

#include <zlib.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "base/error.h"
#include "fsops/level.h"

struct libdeflate_compressor;

namespace zandoric::fsops {

// Large blocks are mapped and unmapped on their own, never taken from the C library's heap:
// chunk buffers are allocated on one thread and freed on another, and the heap's per-thread
// arenas kept some 80 MiB of freed ones resident beside the packer's budget. A mapping is
// also resident only where it was written, which a compressor's room mostly is not.
inline constexpr size_t kMappedFrom = size_t{128} << 10;
void* MapBlock(size_t bytes);
void UnmapBlock(void* p, size_t bytes) noexcept;

// An allocator whose growing leaves the new bytes as they are: chunk buffers are filled by a
// read or a compressor right after they are sized, and zeroing them first cost as much as a
// copy of every byte archived.
template <class T>
struct UninitAllocator : std::allocator<T> {
  using value_type = T;
  template <class U>
  struct rebind {
    using other = UninitAllocator<U>;
  };
  UninitAllocator() = default;
  template <class U>
  UninitAllocator(const UninitAllocator<U>&) noexcept {}
  T* allocate(size_t n) {
    if (n > kMappedFrom / sizeof(T)) return static_cast<T*>(MapBlock(n * sizeof(T)));
    return std::allocator<T>::allocate(n);
  }
  void deallocate(T* p, size_t n) noexcept {
    if (n > kMappedFrom / sizeof(T)) return UnmapBlock(p, n * sizeof(T));
    std::allocator<T>::deallocate(p, n);
  }
  template <class U>
  bool operator==(const UninitAllocator<U>&) const noexcept {
    return true;
  }
  template <class U>
  void construct(U* p) noexcept {
    ::new (static_cast<void*>(p)) U;
  }
  template <class U, class... A>
  void construct(U* p, A&&... a) {
    ::new (static_cast<void*>(p)) U(std::forward<A>(a)...);
  }
};

using DeflateBytes = std::vector<unsigned char, UninitAllocator<unsigned char>>;

// Turns a complete raw DEFLATE stream into one that can be continued: the final-block bit
// of its last block is cleared and an empty stored block aligns it to a byte, as a zlib
// sync flush would end it. False (stream unchanged) when the stream cannot be parsed.
bool MakeContinuable(DeflateBytes& stream);

// A raw (no header, window 2^15) zlib stream, ended on destruction only when its init made it
// live. Held on the heap: zlib's state points back at the stream, so it never moves.
class ZStream {
 public:
  enum class Kind { kDeflate, kInflate };
  // "deflate: init failed" / "inflate: init failed".
  static Result<ZStream> RawDeflate(int level);
  static Result<ZStream> RawInflate();
  ZStream(ZStream&&) noexcept = default;
  ZStream& operator=(ZStream&&) noexcept = default;
  ~ZStream();
  z_stream* get() const { return z_.get(); }

 private:
  ZStream(Kind kind) : kind_(kind), z_(std::make_unique<z_stream>()) {}
  Kind kind_;
  std::unique_ptr<z_stream> z_;
  bool live_ = false;
};

// A reusable raw deflate compressor of one level. Every chunk is compressed on its own by
// libdeflate (several times faster than zlib, and smaller); a chunk that is not the file's
// last has its stream made continuable, so that the chunks join into one stream. One per
// thread.
class Deflater {
 public:
  explicit Deflater(CompressionLevel level);
  ~Deflater();
  Deflater(const Deflater&) = delete;
  Deflater& operator=(const Deflater&) = delete;

  // The whole stream of a file that is a single chunk.
  Status Whole(const unsigned char* in, size_t n, DeflateBytes& out);
  // One chunk of a file; last ends the stream.
  Status Piece(const unsigned char* in, size_t n, bool last, DeflateBytes& out);

 private:
  // zlib, ended by a sync flush: the stand-in for a stream the joiner cannot parse, which
  // does not happen for libdeflate's output; it is as deterministic.
  Status SyncFlushed(const unsigned char* in, size_t n, DeflateBytes& out);

  int level_;
  libdeflate_compressor* ld_;
  std::optional<Result<ZStream>> z_;  // made on first use
};

}  // namespace zandoric::fsops
