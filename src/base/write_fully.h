#pragma once

// The one loop of the tree that writes a whole buffer to a descriptor. It sits below the
// platform layer so that the logger and the flag printer use it too, and it is safe in a
// signal handler (no allocation, no lock).

#include <cstddef>
#include <cstdint>
#include <optional>

namespace zandoric {

// A write that took no byte of a non-empty rest.
inline constexpr int kWriteTookNothing = -1;

// Writes all n bytes, at the descriptor's offset or, given off, at the file offset off
// (leaving the descriptor's offset alone); retries short writes and EINTR. 0 on success,
// else the errno of the failed write or kWriteTookNothing. written, when given, is how many
// bytes went out.
int WriteFully(int fd, const void* data, size_t n, std::optional<uint64_t> off = std::nullopt,
               size_t* written = nullptr);

}  // namespace zandoric
