#pragma once

// The "remove what this call created" guard: the final names one call has created, removed
// again when the call fails, each only while its name still holds the very file created.

#include <sys/types.h>

#include <filesystem>
#include <vector>

#include "base/error.h"

namespace zandoric::fsops {

class CreatedFiles {
 public:
  CreatedFiles() = default;
  CreatedFiles(const CreatedFiles&) = delete;
  CreatedFiles& operator=(const CreatedFiles&) = delete;
  // Unless kept: removes the recorded names, newest first; errors are ignored (the call's
  // own failure is what gets reported).
  ~CreatedFiles();

  // p was created by this call and holds the file open at fd.
  Status Add(const std::filesystem::path& p, int fd);
  // p was created by this call and holds it now (lstat).
  Status Add(const std::filesystem::path& p);
  // The call succeeded: everything stays.
  void Keep() { files_.clear(); }
  bool empty() const { return files_.empty(); }

 private:
  struct File {
    std::filesystem::path path;
    dev_t dev;
    ino_t ino;
  };
  std::vector<File> files_;
};

}  // namespace zandoric::fsops
