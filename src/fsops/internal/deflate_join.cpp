/*
 * Compresses file chunks independently into raw DEFLATE and edits their ends so that they join
 * into one stream. Deflater::Piece compresses with libdeflate and, unless the chunk is the last,
 * passes the bytes to MakeContinuable, which has BlockScanner find the final block's header and
 * the stream's last bit, then rewrites those bits. If the scan fails, the same input is compressed
 * again by zlib with a sync flush. ZStream owns the zlib state, and the mapping functions back
 * large buffers.
 */
#include "fsops/internal/deflate_join.h"

#include <libdeflate.h>
#include <sys/mman.h>

#include <array>
#include <bit>
#include <cstring>
#include <new>
#include <optional>

namespace zandoric::fsops {
namespace {

// Walks the blocks of a DEFLATE stream without producing output: enough decoding to find
// where each block ends.
class BlockScanner {
 public:
  BlockScanner(const unsigned char* p, size_t n) : p_(p), n_(n) {}

  // The bit position of the final block's header and of the end of the stream.
  bool Scan(uint64_t& finalHeader, uint64_t& end) {
    // Each block method leaves pos_ on the first bit after its block, so every turn starts at a
    // header. hdr is taken before reading because MakeContinuable needs the final-block bit
    // itself.
    for (;;) {
      uint64_t hdr = pos_;
      int last = Bits(1);
      int type = Bits(2);
      if (!ok_) return false;
      bool done = false;
      switch (type) {
        case 0: done = Stored(); break;
        case 1: done = Fixed(); break;
        case 2: done = Dynamic(); break;
        default: return false;
      }
      if (!done || !ok_) return false;
      if (last) {
        finalHeader = hdr;
        end = pos_;
        return true;
      }
    }
  }

 private:
  // Codes up to this many bits are decoded with one table look-up; longer ones bit by bit.
  static constexpr int kFastBits = 10;

  // count holds how many symbols have each code length; symbol lists the coded ones by length,
  // then by value. DecodeSlow needs nothing else.
  struct Huffman {
    std::array<uint16_t, 16> count{};
    std::array<uint16_t, 288> symbol{};
    // Indexed by the next kFastBits bits of the stream: (code length << 9) | symbol, or 0
    // where the code is longer or unused.
    std::array<uint16_t, size_t{1} << kFastBits> fast{};
  };

  // The stream's bits from pos_ on, first bit lowest; past the end they read as zero.
  uint64_t Peek() const {
    size_t at = static_cast<size_t>(pos_ >> 3);
    uint64_t v = 0;
    if (at + 8 <= n_) {
      std::memcpy(&v, p_ + at, 8);
      if constexpr (std::endian::native == std::endian::big) v = __builtin_bswap64(v);
    } else {
      for (size_t i = 0; at + i < n_; ++i) v |= static_cast<uint64_t>(p_[at + i]) << (8 * i);
    }
    // The shift drops at most 7 bits, leaving 57 of a full word; no caller needs more than 13.
    return v >> (pos_ & 7);
  }

  int Bits(int k) {
    if (k == 0) return 0;
    // A read past the end consumes nothing and clears ok_, which is never set again, so callers
    // may make several reads and test it once.
    if (pos_ + static_cast<uint64_t>(k) > uint64_t{n_} * 8) {
      ok_ = false;
      return 0;
    }
    int v = static_cast<int>(Peek() & ((uint64_t{1} << k) - 1));
    pos_ += static_cast<uint64_t>(k);
    return v;
  }

  int Decode(const Huffman& h) {
    // Peek pads with zeros, so near the end a table hit could consume bits that do not exist;
    // there the slow path checks each bit.
    if (pos_ + kFastBits <= uint64_t{n_} * 8) {
      uint16_t f = h.fast[static_cast<size_t>(Peek() & ((uint64_t{1} << kFastBits) - 1))];
      if (f != 0) {
        pos_ += f >> 9;
        return f & 511;
      }
    }
    return DecodeSlow(h);
  }

  // Canonical decoding one bit at a time.
  int DecodeSlow(const Huffman& h) {
    int code = 0, first = 0, index = 0;
    for (int len = 1; len <= 15; ++len) {
      code |= Bits(1);
      if (!ok_) return -1;
      int count = h.count[static_cast<size_t>(len)];
      // first is the lowest code of this length and index its place in symbol. With lengths 1, 2,
      // 2 and bits 1, 1: length 1 fails, leaving index 1 and first 2; then code 3 gives symbol[1 +
      // 1], the third symbol.
      if (code - count < first) return h.symbol[static_cast<size_t>(index + (code - first))];
      index += count;
      first += count;
      first <<= 1;
      code <<= 1;
    }
    ok_ = false;
    return -1;
  }

  static bool Build(Huffman& h, const uint8_t* length, int n) {
    h.count.fill(0);
    for (int s = 0; s < n; ++s) h.count[length[s]]++;
    if (h.count[0] == n) return true;  // no codes: allowed for an unused distance code
    // left counts the codes still free at each length; three 1-bit codes give 2 - 3 = -1 and are
    // refused. An incomplete set passes, and its unused patterns fail in DecodeSlow.
    int left = 1;
    for (int len = 1; len <= 15; ++len) {
      left <<= 1;
      left -= h.count[static_cast<size_t>(len)];
      if (left < 0) return false;
    }
    std::array<uint16_t, 16> offs{};
    for (int len = 1; len < 15; ++len)
      offs[static_cast<size_t>(len + 1)] = offs[static_cast<size_t>(len)] + h.count[static_cast<size_t>(len)];
    for (int s = 0; s < n; ++s) {
      if (length[s] != 0) h.symbol[offs[length[s]]++] = static_cast<uint16_t>(s);
    }
    // The canonical code of every symbol, bit-reversed as the stream carries it, fills the
    // table at each index whose low bits are that code.
    h.fast.fill(0);
    std::array<int, 16> next{};
    int code = 0;
    for (int len = 1; len <= 15; ++len) {
      // The first code of each length follows the last one of the length before, extended by a
      // zero bit: lengths 1, 2, 2 get 0, 10, 11.
      code = (code + (len > 1 ? h.count[static_cast<size_t>(len - 1)] : 0)) << 1;
      next[static_cast<size_t>(len)] = code;
    }
    for (int s = 0; s < n; ++s) {
      int len = length[s];
      if (len == 0) continue;
      int c = next[static_cast<size_t>(len)]++;
      if (len > kFastBits) continue;
      unsigned rev = 0;
      for (int i = 0; i < len; ++i) rev |= ((static_cast<unsigned>(c) >> i) & 1u) << (len - 1 - i);
      // Code 10 of length 2 reverses to 01 and fills 1, 5, 9 and so on, since the higher bits
      // belong to whatever follows.
      for (size_t idx = rev; idx < h.fast.size(); idx += size_t{1} << len) {
        h.fast[idx] = static_cast<uint16_t>((len << 9) | s);
      }
    }
    return true;
  }

  bool Stored() {
    pos_ = (pos_ + 7) & ~uint64_t{7};
    size_t at = pos_ >> 3;
    if (at + 4 > n_) return false;
    unsigned len = p_[at] | (p_[at + 1] << 8);
    unsigned nlen = p_[at + 2] | (p_[at + 3] << 8);
    // The length is followed by its one's complement; a mismatch means this is no stored block.
    if (len != (~nlen & 0xFFFF) || at + 4 + len > n_) return false;
    pos_ += 8 * (4 + static_cast<uint64_t>(len));
    return true;
  }

  bool Codes(const Huffman& lit, const Huffman& dist) {
    static constexpr uint8_t kLenExtra[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                              2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
    static constexpr uint8_t kDistExtra[30] = {0, 0, 0, 0, 1, 1, 2, 2,  3,  3,  4,  4,  5,  5,  6,
                                               6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};
    for (;;) {
      int sym = Decode(lit);
      if (!ok_ || sym < 0) return false;
      if (sym < 256) continue;
      if (sym == 256) return true;
      sym -= 257;
      if (sym >= 29) return false;
      // The values of extra bits do not matter here, only their number. A failed read shows in
      // ok_, tested after the next Decode.
      Bits(kLenExtra[sym]);
      int d = Decode(dist);
      if (!ok_ || d < 0 || d >= 30) return false;
      Bits(kDistExtra[d]);
    }
  }

  bool Fixed() {
    static const std::pair<Huffman, Huffman> kTables = [] {
      std::pair<Huffman, Huffman> t;
      uint8_t len[288];
      int s = 0;
      for (; s < 144; ++s) len[s] = 8;
      for (; s < 256; ++s) len[s] = 9;
      for (; s < 280; ++s) len[s] = 7;
      for (; s < 288; ++s) len[s] = 8;
      Build(t.first, len, 288);
      uint8_t dl[30];
      // Only 30 of the 32 five-bit patterns get a code; the other two make Decode fail.
      for (auto& d : dl) d = 5;
      Build(t.second, dl, 30);
      return t;
    }();
    return Codes(kTables.first, kTables.second);
  }

  bool Dynamic() {
    static constexpr uint8_t kOrder[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};
    int nlen = Bits(5) + 257, ndist = Bits(5) + 1, ncode = Bits(4) + 4;
    if (!ok_ || nlen > 286 || ndist > 30) return false;
    uint8_t lengths[320] = {};
    for (int i = 0; i < ncode; ++i) lengths[kOrder[i]] = static_cast<uint8_t>(Bits(3));
    Huffman codeLen;
    if (!ok_ || !Build(codeLen, lengths, 19)) return false;
    // Literal and distance lengths form one sequence, so a repeat may run from the first set into
    // the second. At least 258 entries are written, which overwrites the code-length lengths held
    // here before.
    int index = 0;
    while (index < nlen + ndist) {
      int sym = Decode(codeLen);
      if (!ok_ || sym < 0) return false;
      if (sym < 16) {
        lengths[index++] = static_cast<uint8_t>(sym);
        continue;
      }
      int len = 0, rep;
      if (sym == 16) {
        if (index == 0) return false;
        len = lengths[index - 1];
        rep = 3 + Bits(2);
      } else if (sym == 17) {
        rep = 3 + Bits(3);
      } else {
        rep = 11 + Bits(7);
      }
      if (!ok_ || index + rep > nlen + ndist) return false;
      while (rep--) lengths[index++] = static_cast<uint8_t>(len);
    }
    if (lengths[256] == 0) return false;
    Huffman lit, dist;
    if (!Build(lit, lengths, nlen) || !Build(dist, lengths + nlen, ndist)) return false;
    return Codes(lit, dist);
  }

  const unsigned char* p_;
  size_t n_;
  uint64_t pos_ = 0;
  bool ok_ = true;
};

}  // namespace

bool MakeContinuable(DeflateBytes& s) {
  uint64_t hdr = 0, end = 0;
  if (!BlockScanner(s.data(), s.size()).Scan(hdr, end)) return false;
  // The last block must end in the last byte. This is tested before the first write, so a refused
  // stream stays unchanged.
  if ((end + 7) / 8 != s.size()) return false;
  s[hdr >> 3] = static_cast<unsigned char>(s[hdr >> 3] & ~(1u << (hdr & 7)));
  // An empty stored block: three zero header bits after the last block, then byte alignment.
  size_t bytes = static_cast<size_t>((end + 3 + 7) / 8);
  // With end at bit 13 the header fits in bits 13 to 15 and the size stays 2 bytes; at bit 14 it
  // spills over and a third is added.
  s.resize(bytes, 0);
  for (uint64_t b = end; b < uint64_t{bytes} * 8; ++b) {
    s[b >> 3] = static_cast<unsigned char>(s[b >> 3] & ~(1u << (b & 7)));
  }
  // Length 0 and its complement complete the empty stored block, leaving the next chunk to start
  // on a whole byte.
  s.insert(s.end(), {0x00, 0x00, 0xFF, 0xFF});
  return true;
}

ZStream::~ZStream() {
  // A moved-from stream has a null z_ but keeps live_ true, so both are tested.
  if (!z_ || !live_) return;
  if (kind_ == Kind::kDeflate) {
    deflateEnd(z_.get());
  } else {
    inflateEnd(z_.get());
  }
}

Result<ZStream> ZStream::RawDeflate(int level) {
  ZStream s(Kind::kDeflate);
  if (deflateInit2(s.z_.get(), level, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
    return std::unexpected(Error("deflate: init failed"));
  }
  s.live_ = true;
  return s;
}

Result<ZStream> ZStream::RawInflate() {
  ZStream s(Kind::kInflate);
  if (inflateInit2(s.z_.get(), -15) != Z_OK) return std::unexpected(Error("inflate: init failed"));
  s.live_ = true;
  return s;
}

namespace {
// deflateBound's margin for the sync flush marker and the stored block it may add.
constexpr size_t kSyncFlushSlack = 64;
}  // namespace

Deflater::Deflater(CompressionLevel level) : level_(DeflateNumber(level)), ld_(libdeflate_alloc_compressor(level_)) {}

Deflater::~Deflater() {
  if (ld_) libdeflate_free_compressor(ld_);
}

Status Deflater::Whole(const unsigned char* in, size_t n, DeflateBytes& out) {
  if (ld_ == nullptr) return std::unexpected(Error("deflate: init failed"));
  out.resize(libdeflate_deflate_compress_bound(ld_, n));
  size_t got = libdeflate_deflate_compress(ld_, in, n, out.data(), out.size());
  if (got == 0) return std::unexpected(Error("deflate: output exceeds its bound"));
  out.resize(got);
  return Ok();
}

Status Deflater::Piece(const unsigned char* in, size_t n, bool last, DeflateBytes& out) {
  Z_RETURN_IF_ERROR(Whole(in, n, out));
  if (last || MakeContinuable(out)) return Ok();
  return SyncFlushed(in, n, out);
}

Status Deflater::SyncFlushed(const unsigned char* in, size_t n, DeflateBytes& out) {
  // The Result is kept even when init failed, so later calls return the same error without trying
  // again.
  if (!z_) z_.emplace(ZStream::RawDeflate(level_));
  if (!*z_) return std::unexpected(z_->error());
  z_stream* z = (*z_)->get();
  if (deflateReset(z) != Z_OK) return std::unexpected(Error("deflate: reset failed"));
  out.resize(deflateBound(z, n) + kSyncFlushSlack);
  z->next_in = const_cast<unsigned char*>(in);
  z->avail_in = static_cast<uInt>(n);
  size_t produced = 0;
  for (;;) {
    // Set anew on each turn, because growing out may move its storage.
    z->next_out = out.data() + produced;
    z->avail_out = static_cast<uInt>(out.size() - produced);
    int rc = deflate(z, Z_SYNC_FLUSH);
    produced = out.size() - z->avail_out;
    if (rc != Z_OK && rc != Z_BUF_ERROR) return std::unexpected(Errorf("deflate: error {}", rc));
    // Room left over shows that the flush is complete; a full buffer may still hide pending
    // output.
    if (z->avail_in == 0 && z->avail_out > 0) break;
    if (z->avail_out == 0) out.resize(out.size() * 2 + kSyncFlushSlack);
  }
  out.resize(produced);
  return Ok();
}

void* MapBlock(size_t bytes) {
  void* p = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  // Thrown because UninitAllocator::allocate must not return null to the vector.
  if (p == MAP_FAILED) throw std::bad_alloc();
  return p;
}

void UnmapBlock(void* p, size_t bytes) noexcept { ::munmap(p, bytes); }

}  // namespace zandoric::fsops
