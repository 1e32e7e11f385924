#include "fsops/internal/deflate_piece.h"

#include <libdeflate.h>

#include <algorithm>

#include "platform/locked_file.h"

namespace zandoric::fsops {

z_stream* InflateBuffers::Fresh() {
  if (!inflater) inflater.emplace(ZStream::RawInflate());
  if (!*inflater) return nullptr;
  z_stream* z = (*inflater)->get();
  return inflateReset(z) == Z_OK ? z : nullptr;
}

std::optional<std::string_view> inflateBuffer(z_stream* z, InflateBuffers& b, size_t n, uint64_t limit, uint32_t& crc,
                                              uint64_t& produced, bool& ended, const InflateSink* sink, int flush) {
  z->next_in = b.in.data();
  z->avail_in = static_cast<uInt>(n);
  // A full output buffer may leave decoded bytes behind in zlib even when all the input is
  // taken: the loop goes on until it has room to spare.
  while (!ended && (z->avail_in > 0 || z->avail_out == 0)) {
    z->next_out = b.out.data();
    z->avail_out = static_cast<uInt>(b.out.size());
    int rc = inflate(z, flush);
    if (rc != Z_OK && rc != Z_STREAM_END && rc != Z_BUF_ERROR) return "Zlib error";
    // A call that could make no progress leaves the stream where it was, but may turn zlib's
    // "at a block's start" into "about to read a block's header", which data_type no longer
    // shows.
    if (rc != Z_BUF_ERROR) b.data_type = z->data_type;
    size_t made = b.out.size() - z->avail_out;
    if (produced > limit || made > limit - produced) return "Zip archive inconsistent";
    if (sink && made > 0 && !(*sink)(b.out.data(), made, produced)) return "Write error";
    crc = libdeflate_crc32(crc, b.out.data(), made);
    produced += made;
    ended = rc == Z_STREAM_END;
    if (rc == Z_BUF_ERROR) break;  // no progress possible without more input
  }
  return std::nullopt;
}

bool inflatePiece(const Context& ctx, int fd, const std::filesystem::path& shown, uint64_t at, const DeflatePiece& p,
                  bool last, InflateBuffers& b, uint32_t& crc, const InflateSink* sink) {
  z_stream* z = b.Fresh();
  if (!z) return false;
  crc = 0;
  uint64_t produced = 0, off = 0;
  bool ended = false;
  while (off < p.compressed) {
    if (ctx.Err()) return false;
    size_t n = static_cast<size_t>(std::min<uint64_t>(b.in.size(), p.compressed - off));
    auto r = platform::PreadFull(fd, b.in.data(), n, at + off, shown);
    if (!r || *r != n || ended) return false;
    off += n;
    if (auto w = inflateBuffer(z, b, n, p.uncompressed, crc, produced, ended, sink)) return false;
    if (ended && (z->avail_in > 0 || !last)) return false;
  }
  if (produced != p.uncompressed) return false;
  if (last) return ended;
  // Between blocks (128), not in the final one (64), no bit of a byte left over (low bits).
  return (b.data_type & (128 | 64 | 63)) == 128;
}

uint32_t combinedCrc(const std::vector<uint32_t>& crc, const std::vector<DeflatePiece>& pieces) {
  uint32_t whole = crc.empty() ? 0 : crc[0];
  for (size_t k = 1; k < crc.size() && k < pieces.size(); ++k) {
    whole = static_cast<uint32_t>(crc32_combine(whole, crc[k], static_cast<z_off_t>(pieces[k].uncompressed)));
  }
  return whole;
}

}  // namespace zandoric::fsops
