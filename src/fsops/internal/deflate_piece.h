#pragma once

// Inflating a DEFLATE stream piece by piece: the packer compresses each 1 MiB of a large
// file on its own, from an empty window, and joins the pieces byte-aligned on block
// boundaries, so each piece can be inflated on a thread of its own. Whoever reads the
// stream that way proves it decodes what one pass would: the first piece starts where the
// stream does, every piece but the last must end byte-aligned between blocks, before the
// final one, exactly where the next begins, and a piece inflated from an empty window
// cannot reach back into its predecessor (zlib refuses a distance too far back).

#include <zlib.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "fsops/internal/deflate_join.h"
#include "fsops/internal/pack.h"

namespace zandoric::fsops {

// What one inflating thread keeps between entries and pieces.
struct InflateBuffers {
  explicit InflateBuffers(size_t size) : in(size), out(size) {}
  std::vector<unsigned char> in;
  std::vector<unsigned char> out;
  std::optional<Result<ZStream>> inflater;  // made on first use
  int data_type = 0;                        // zlib's, after the last call that made progress
  // The raw inflater, reset for a new stream; null when zlib cannot give one.
  z_stream* Fresh();
};

// Takes n bytes decoded at offset at of the stream or piece being inflated; false stops it.
using InflateSink = std::function<bool(const unsigned char* p, size_t n, uint64_t at)>;

// Inflates the first n bytes of b.in, adding what comes out to crc and produced, up to the
// stream's end (ended); what comes out goes to sink when there is one, and nothing beyond
// limit ever does. Why it failed, in libzip's words: the stream is broken ("Zlib error"),
// it produced more than limit ("Zip archive inconsistent"), or the sink refused ("Write
// error"). flush is zlib's: Z_BLOCK stops at each block boundary.
std::optional<std::string_view> inflateBuffer(z_stream* z, InflateBuffers& b, size_t n, uint64_t limit, uint32_t& crc,
                                              uint64_t& produced, bool& ended, const InflateSink* sink = nullptr,
                                              int flush = Z_NO_FLUSH);

// Inflates one piece (p.compressed bytes of fd at offset at) from an empty window: true
// when it decodes to exactly p.uncompressed bytes and ends as a piece must (the last at the
// stream's final block, with no byte after it; any other byte-aligned on a block boundary,
// before the final block). crc is the CRC-32 of what it decoded; sink, when given, receives
// it at offsets within the piece. Any other outcome is false, never an error of its own:
// the caller then goes over the whole stream in one pass, whose verdict holds.
bool inflatePiece(const Context& ctx, int fd, const std::filesystem::path& shown, uint64_t at, const DeflatePiece& p,
                  bool last, InflateBuffers& b, uint32_t& crc, const InflateSink* sink = nullptr);

// The CRC-32 of pieces joined in order, from the CRC-32 and length of each.
uint32_t combinedCrc(const std::vector<uint32_t>& crc, const std::vector<DeflatePiece>& pieces);

}  // namespace zandoric::fsops
