#include "fsops/internal/progress_reporter.h"

namespace zandoric::fsops {

ProgressReporter::ProgressReporter(ProgressFunc fn, int64_t totalFiles, int64_t totalBytes, int parts)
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
  // The last file always reports, so the callback sees the build complete.
  if (!throttle_.Pass(force || p_.files >= p_.total_files)) return;
  Progress copy = p_;
  fn_(copy);
}

}  // namespace zandoric::fsops
