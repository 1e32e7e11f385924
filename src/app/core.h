#pragma once

// What every operation of the application shares: the open catalogue, this machine, the
// logger and journal, the clock and id source, and the seams that tests and CI replace.
// A Core is built over a catalogue reference, so no operation can run without one; the
// services (Projects, Board, Archives, ...) each hold a const Core& and no state of their
// own, which keeps them safe to call from many threads.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/log.h"
#include "base/time.h"
#include "fsops/recycle.h"
#include "journal/journal.h"
#include "store/store.h"

namespace zandoric::app {

struct Core {
  explicit Core(store::Store& store) : Store(store) {}
  // The same settings and seams over another catalogue.
  Core(const Core& other, store::Store& store);
  Core(const Core&) = default;
  Core& operator=(const Core&) = delete;

  store::Store& Store;                     // the open catalogue
  std::string MachineID;                   // this machine's environment id
  std::string MachineName;                 // display name for journal events and archive names
  std::optional<zandoric::Logger> Logger;  // absent: DefaultLogger()
  journal::Journal* Journal = nullptr;     // absent: no journal events are written

  // Seams; each empty member means the real service. Tests and CI, whose tmpfs and overlay
  // volumes have no usable trash, set them.
  std::function<std::string(std::string_view path)> FilesystemName;                        // storagekind::Filesystem
  std::function<fsops::RecyclePolicy(const std::filesystem::path& path)> RecyclePolicyOf;  // fsops::CheckRecycle
  fsops::RecycleFunc RecycleSend;                                                          // fsops::RecyclePath
  std::function<Time()> Clock;                                                             // Time::Now
  std::function<std::string()> IDSource;                                                   // domain::NewID
  std::function<std::string(std::string_view path)> VolumeKind;                            // storagekind::Detect
  // Where the processes holding files open are looked up; empty: /proc.
  std::filesystem::path OpenFilesProcRoot;

  // MachineName without surrounding white space, or MachineID when that is empty.
  std::string DisplayName() const;
  // Logger, or the process-wide default.
  zandoric::Logger Log() const;
  // Fills the event's time and machine and appends it to the journal; a failure is logged
  // ("write journal"), never returned. Without a journal it does nothing.
  void Record(journal::Event ev) const;

  // The seams with their defaults.
  std::string FilesystemOf(std::string_view path) const;
  fsops::RecyclePolicy RecyclePolicyFor(const std::filesystem::path& path) const;
  fsops::RecycleFunc Recycler() const;
  Time Now() const;
  std::string NewID() const;
  std::string VolumeKindOf(std::string_view path) const;
};

}  // namespace zandoric::app
