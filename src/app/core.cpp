/*
 * Resolves the optional settings of Core at call time. The accessors test the matching seam or
 * setting and fall back to the real service, so a seam may be set after construction. Record takes
 * the machine from DisplayName and reports a failed append through Log.
 */
#include "app/core.h"

#include "base/unicode.h"
#include "domain/id.h"
#include "storagekind/storagekind.h"

namespace zandoric::app {

// Store is a reference and has to bind to the new catalogue, so the members are listed by hand;
// one left out here would silently keep its default. Journal is copied as a pointer, so both cores
// write to the same journal.
Core::Core(const Core& o, store::Store& store)
    : Store(store),
      MachineID(o.MachineID),
      MachineName(o.MachineName),
      Logger(o.Logger),
      Journal(o.Journal),
      FilesystemName(o.FilesystemName),
      RecyclePolicyOf(o.RecyclePolicyOf),
      RecycleSend(o.RecycleSend),
      Clock(o.Clock),
      IDSource(o.IDSource),
      VolumeKind(o.VolumeKind),
      OpenFilesProcRoot(o.OpenFilesProcRoot) {}

std::string Core::DisplayName() const {
  std::string name = TrimSpace(MachineName);
  if (name.empty()) return MachineID;
  return name;
}

zandoric::Logger Core::Log() const {
  if (Logger) return *Logger;
  return DefaultLogger();
}

void Core::Record(journal::Event ev) const {
  if (Journal == nullptr) return;
  // A time or machine the caller has already set is kept.
  if (ev.time.IsZero()) ev.time = Time::Now();
  if (ev.machine.empty()) ev.machine = DisplayName();
  auto st = Journal->Append(std::move(ev));
  if (!st) Log().Warn("write journal", {Attr("error", st.error())});
}

std::string Core::FilesystemOf(std::string_view path) const {
  return FilesystemName ? FilesystemName(path) : storagekind::Filesystem(path);
}
fsops::RecyclePolicy Core::RecyclePolicyFor(const std::filesystem::path& path) const {
  if (RecyclePolicyOf) return RecyclePolicyOf(path);
  // The error of a failed check is dropped; the caller gets a default-built policy.
  auto p = fsops::CheckRecycle(path);
  return p ? *p : fsops::RecyclePolicy{};
}
fsops::RecycleFunc Core::Recycler() const { return RecycleSend ? RecycleSend : fsops::RecycleFunc(fsops::RecyclePath); }
Time Core::Now() const { return Clock ? Clock() : Time::Now(); }
std::string Core::NewID() const { return IDSource ? IDSource() : domain::NewID(); }
std::string Core::VolumeKindOf(std::string_view path) const {
  return VolumeKind ? VolumeKind(path) : storagekind::Detect(path);
}

}  // namespace zandoric::app
