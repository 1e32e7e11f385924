#include "fsops/internal/progress_reporter.h"

namespace zandoric::fsops {

progressReporter::progressReporter(ProgressFunc fn, int64_t totalFiles, int64_t totalBytes,
                                   int parts)
    : fn_(std::move(fn)) {
  p_.TotalFiles = totalFiles;
  p_.TotalBytes = totalBytes;
  p_.Parts = parts;
  p_.Part = parts >= 1 ? 1 : 0;
}

void progressReporter::fileDone(int64_t size) {
  p_.Files++;
  p_.Bytes += size;
  emit(false);
}

void progressReporter::partStarted(int index) {
  p_.Part = index;
  emit(true);
}

void progressReporter::emit(bool force) {
  if (!fn_) return;
  auto now = Clock::now();
  if (!force && p_.Files < p_.TotalFiles && last_ &&
      now - *last_ < std::chrono::milliseconds(100)) {
    return;
  }
  last_ = now;
  Progress copy = p_;
  fn_(copy);
}

}  // namespace zandoric::fsops
