#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "fsops/level.h"

namespace zandoric::fsops {

// The fixed size of the pieces large files are compressed in. It is part of the archive
// format's determinism: never derive it from the thread count.
inline constexpr size_t kChunkSize = 1 << 20;

// One file to be packed, as the walk saw it.
struct PackFile {
  std::string name;            // entry name
  std::filesystem::path path;  // on disk
  int64_t size = 0;            // size seen by the walk
  int64_t mtime = 0;           // Unix seconds
  uint32_t mode = 0644;        // permission bits (no set-id or sticky bits)
  bool store = false;          // method 0
};

// The next file of a walk, nothing at its end, or the error that ends it. Called on one
// reader thread, in order.
using NextFile = std::function<Result<std::optional<PackFile>>()>;

// One independently compressed piece of an entry's DEFLATE stream: it starts on a block
// boundary with an empty window, and every piece but the last ends byte-aligned after a
// block that is not final.
struct DeflatePiece {
  uint64_t compressed = 0;
  uint64_t uncompressed = 0;
};

// One packed entry, handed to the consumer in walk order.
class PackedEntry {
 public:
  const PackFile& file;
  uint32_t crc32 = 0;
  uint64_t uncompressed = 0;  // bytes actually read
  uint64_t compressed = 0;
  // Streams the compressed bytes (exactly `compressed` of them).
  std::function<Status(const std::function<Status(const void*, size_t)>&)> WriteTo;
  // A deflated entry of more than one chunk: its chunks in order (empty otherwise).
  std::vector<DeflatePiece> pieces;
};

// File data in flight at most, and the compressed size from which an entry goes through a
// scratch file instead of memory.
inline constexpr size_t kPackMemory = size_t{160} << 20;
inline constexpr size_t kPackSpill = size_t{32} << 20;

// The reader's own signal that the pack is over (its consumer returned); never the pack's
// result.
extern const Error kErrPackStopped;

struct PackOptions {
  CompressionLevel level = CompressionLevel::kNormal;  // kStore stores everything
  int threads = 0;                                     // 0: all cores
  size_t memory = kPackMemory;                         // bytes of file data in flight
  size_t spill = kPackSpill;                           // an entry above this goes through a scratch file
  std::filesystem::path scratch_dir;                   // where ".zandoric-zip-*" scratch files go
  bool count_only = false;                             // only sizes and CRCs (the part planner's estimate)
  // Applied to an error of reading or compressing a file (not to walk errors).
  std::function<Error(const PackFile&, const Error&)> file_error;
};

// Reads and compresses the walk's files on all cores and hands them to consume, on the
// calling thread and in walk order. The bytes of every entry depend only on the file and
// the level: fixed-size chunks compressed independently and joined into one DEFLATE
// stream, CRCs combined. Memory stays within opts.memory (plus one chunk per thread); an
// entry whose compressed data outgrows opts.spill goes through a locked ".zandoric-zip-"
// scratch file beside the archive, removed on every way out. A walk error, a read error, cancellation (checked at every
// walk step and before every read) or the consumer's error ends it; that error is returned unchanged.
Status Pack(const Context& ctx, const PackOptions& opts, const NextFile& next,
            const std::function<Status(PackedEntry&)>& consume);

// The compressed bytes of one in-memory buffer, as Pack would produce them for a file with
// that content (tests and tools).
std::string DeflateLikePack(std::string_view data, CompressionLevel level);

}  // namespace zandoric::fsops
