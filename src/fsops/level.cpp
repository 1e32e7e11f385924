#include "fsops/level.h"

#include "base/quote.h"

namespace zandoric::fsops {

Result<int> deflateLevel(std::string_view level) {
  if (level == "store") return 0;
  if (level == "fast") return 1;
  if (level == "normal" || level.empty()) return 6;
  if (level == "max") return 9;
  return std::unexpected(Errorf("неизвестный уровень сжатия {}", Quote(level)));
}

const std::vector<std::string>& DefaultStoreExt() {
  static const std::vector<std::string> kList = {
      ".jpg", ".jpeg", ".png",  ".gif",  ".webp", ".bmp", ".zip", ".7z",  ".rar", ".gz", ".xz",
      ".pdf", ".docx", ".xlsx", ".pptx", ".mp4",  ".mkv", ".avi", ".mov", ".mp3", ".flac"};
  return kList;
}

}  // namespace zandoric::fsops
