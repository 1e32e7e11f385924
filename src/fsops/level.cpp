/*
 * Turns compression level names into deflate settings and supplies the default list of extensions
 * to store uncompressed.
 */
#include "fsops/level.h"

#include "base/quote.h"

namespace zandoric::fsops {

Result<CompressionLevel> ParseLevel(std::string_view level) {
  if (level == "store") return CompressionLevel::kStore;
  if (level == "fast") return CompressionLevel::kFast;
  if (level == "normal" || level.empty()) return CompressionLevel::kNormal;
  if (level == "max") return CompressionLevel::kMax;
  return std::unexpected(Errorf("неизвестный уровень сжатия {}", Quote(level)));
}

const std::vector<std::string>& DefaultStoreExt() {
  // Built on the first call, once even if several threads arrive together; the returned reference
  // stays good until static objects are destroyed at exit.
  static const std::vector<std::string> kList = {".jpg",  ".jpeg", ".png", ".gif", ".webp", ".bmp",  ".zip",
                                                 ".7z",   ".rar",  ".gz",  ".xz",  ".pdf",  ".docx", ".xlsx",
                                                 ".pptx", ".mp4",  ".mkv", ".avi", ".mov",  ".mp3",  ".flac"};
  return kList;
}

}  // namespace zandoric::fsops
