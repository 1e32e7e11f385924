#pragma once

// Writing one planned entry: the data read at its offset with positional reads (or, for
// methods only libzip decodes, through libzip under the archive's lock), inflated here,
// never producing more than the entry declares, and proven by its size and CRC-32 computed
// by us, whatever the method.

#include <atomic>
#include <vector>

#include "base/context.h"
#include "base/error.h"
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
Status extractEntry(const Context& ctx, RestoreArchive& a, const PlannedEntry& e, int dirfd,
                    EntryBuffers& b, const std::atomic<bool>& stop);

}  // namespace zandoric::fsops
