#include "fsops/internal/progress_reporter.h"

namespace zandoric::fsops {

ProgressReporter::ProgressReporter(ProgressFunc fn, int64_t totalFiles, int64_t totalBytes,
                                   int parts)
    : fn_(std::move(fn)) {
  p_.total_files = totalFiles;
  p_.total_bytes = totalBytes;
  p_.parts = parts;
  p_.part = parts >= 1 ? 1 : 0;
}

void ProgressReporter::FileDone(int64_t size) {
  p_.files++;
  p_.bytes += size;
  Emit(false);
}

void ProgressReporter::PartStarted(int index) {
  p_.part = index;
  Emit(true);
}

void ProgressReporter::Emit(bool force) {
  if (!fn_) return;
  auto now = Clock::now();
  if (!force && p_.files < p_.total_files && last_ &&
      now - *last_ < std::chrono::milliseconds(100)) {
    return;
  }
  last_ = now;
  Progress copy = p_;
  fn_(copy);
}

}  // namespace zandoric::fsops
