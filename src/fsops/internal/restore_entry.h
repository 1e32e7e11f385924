#pragma once

// Writing one planned entry: the data read at its offset with positional reads (or, for
// methods only libzip decodes, through libzip under the archive's lock), inflated here,
// never producing more than the entry declares, and proven by its size and CRC-32 computed
// by us, whatever the method.

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "fsops/internal/deflate_piece.h"
#include "fsops/internal/pack.h"
#include "fsops/internal/restore_plan.h"

namespace zandoric::fsops {

// The extraction was called off because another entry failed first.
extern const Error kErrRestoreStopped;

// Buffers of one extraction thread.
struct EntryBuffers {
  static constexpr size_t kSize = 256 * 1024;
  std::vector<unsigned char> in = std::vector<unsigned char>(kSize);
  std::vector<unsigned char> out = std::vector<unsigned char>(kSize);
};

// Creates the entry's file (exclusively, never through a link) in the open folder dirfd
// and writes its data. Messages name the entry, not the staging folder.
Status extractEntry(const Context& ctx, RestoreArchive& a, const PlannedEntry& e, int dirfd, EntryBuffers& b,
                    const std::atomic<bool>& stop);

// Entries from this size on are worth inflating in pieces on several threads.
inline constexpr uint64_t kSplitFrom = uint64_t{4} << 20;

// The pieces a deflated entry of kSplitFrom bytes or more looks cut into by the packer:
// every piece but the last ends with the empty stored block that joins it to the next and
// holds kChunkSize bytes. Only a guess, read from the data (another machine's archive may
// hold anything): empty when the data shows no such cut, and the entry is extracted in one
// pass; a wrong guess is caught by the pieces' own checks. Reads the entry's data once.
std::vector<DeflatePiece> findPieces(const Context& ctx, RestoreArchive& a, const PlannedEntry& e, EntryBuffers& b,
                                     const std::atomic<bool>& stop);

// One entry inflated in pieces on several threads: its file is made first, each piece is
// written at its own offset within the entry's declared size, never beyond, and the entry
// is settled once every piece ran. A piece that does not check out, or a combined CRC-32
// other than the declared one, has the entry extracted again in one pass, whose verdict
// holds: the file ends up as one pass would write it, or the restore fails.
class SplitEntry {
 public:
  // Creates the entry's file in dirfd, as extractEntry would.
  static Result<std::unique_ptr<SplitEntry>> Create(RestoreArchive& a, const PlannedEntry& e, size_t index, int dirfd,
                                                    std::vector<DeflatePiece> pieces);

  const PlannedEntry& entry() const { return e_; }
  size_t index() const { return index_; }
  size_t Pieces() const { return pieces_.size(); }
  // Inflates piece k into the file. True when it was the last piece left: the caller then
  // settles the entry.
  bool Run(const Context& ctx, size_t k, InflateBuffers& b, const std::atomic<bool>& stop);
  // The entry's verdict, once every piece ran; the file is closed.
  Status Settle(const Context& ctx, EntryBuffers& b, const std::atomic<bool>& stop);

 private:
  SplitEntry(RestoreArchive& a, const PlannedEntry& e, size_t index, platform::Fd fd, std::vector<DeflatePiece> pieces);

  RestoreArchive& a_;
  const PlannedEntry& e_;
  size_t index_;
  platform::Fd fd_;
  std::vector<DeflatePiece> pieces_;
  std::vector<uint64_t> at_;   // each piece's data in the archive
  std::vector<uint64_t> out_;  // and its place in the file
  std::vector<uint32_t> crc_;
  std::atomic<size_t> left_;
  std::atomic<bool> bad_{false};
};

}  // namespace zandoric::fsops
