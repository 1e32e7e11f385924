#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace zandoric::fsops {

// Turns a complete raw DEFLATE stream into one that can be continued: the final-block bit
// of its last block is cleared and an empty stored block aligns it to a byte, as a zlib
// sync flush would end it. False (stream unchanged) when the stream cannot be parsed.
bool MakeContinuable(std::vector<unsigned char>& stream);

}  // namespace zandoric::fsops
