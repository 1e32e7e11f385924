#pragma once

// Which files other processes are using. Linux has no sharing modes that would make a probe
// fail, so "held by another program" means another process has the file open, or holds a
// lock on it (a file server's locks for its remote clients show there too). Nothing is
// opened: a look-up is the device and inode a walk already has.

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <unordered_map>

namespace zandoric::platform {

class OpenFileIndex {
 public:
  // proc_root stands for /proc; tests give a tree of <pid>/fd/<n> links and a "locks" file.
  explicit OpenFileIndex(std::filesystem::path proc_root = "/proc");

  // Whether a process other than this one holds the file open or locked. The first call
  // takes the one snapshot of the index; later calls only look it up.
  bool Held(dev_t dev, ino_t ino);
  // The process that holds it, for a message that lets the user find that program: the first
  // one the snapshot met.
  std::optional<pid_t> Holder(dev_t dev, ino_t ino);

  // The number of snapshots taken (0 or 1).
  int64_t Snapshots() const { return snapshots_; }

 private:
  struct Key {
    dev_t dev;
    ino_t ino;
    bool operator==(const Key&) const = default;
  };
  struct KeyHash {
    size_t operator()(const Key& k) const noexcept {
      return std::hash<uint64_t>()(static_cast<uint64_t>(k.ino) * 0x9E3779B97F4A7C15ull ^ static_cast<uint64_t>(k.dev));
    }
  };
  void snapshot();
  void addDescriptors();
  void addLocks();

  std::filesystem::path root_;
  std::unordered_map<Key, pid_t, KeyHash> held_;
  int64_t snapshots_ = 0;
};

}  // namespace zandoric::platform
