#pragma once

// Parsers of the command words that several commands share.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/flags.h"

namespace zandoric::cli {

// "store", "fast", "normal" or "max" from a level word (empty: normal; 1, 6, 9 as fast,
// normal, max). Failure: "неизвестный уровень сжатия %q".
Result<std::string> parseLevel(std::string_view text);

// A part size in bytes; 0 (one single archive) for an empty text or "0". Units GB/G, MB/M,
// KB/K (binary). Failures: "неверный размер части %q: ..." and "размер части слишком велик".
Result<int64_t> parseSize(std::string_view text);

// Comma-separated pieces, trimmed, empty ones dropped, in order.
std::vector<std::string> splitCSV(std::string_view text);

// A repeatable flag: each occurrence adds its trimmed value; an empty one is refused.
class stringList final : public FlagValue {
 public:
  Status Set(std::string_view text) override;
  std::string String() const override;
  std::string TypeName() const override { return "value"; }
  const std::vector<std::string>& values() const { return values_; }

 private:
  std::vector<std::string> values_;
};

}  // namespace zandoric::cli
