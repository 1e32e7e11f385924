#pragma once

#include <filesystem>
#include <string_view>

#include "base/error.h"
#include "base/json_fwd.h"
#include "fsops/manifest.h"
#include "platform/fs.h"

namespace zandoric::fsops {

// Writes a document under path: two-space indented JSON without a final newline, into
// path + ".part" (created exclusively and locked, fsynced), committed by a rename that never
// replaces an existing path, then the folder is fsynced. A taken path fails with
// "archive: <kind> уже существует: <path>". On a failed rename the ".part" file is removed
// and both errors are returned joined.
// committed, when given, tells whether the final name was created (even when a later
// folder sync failed), so a clean-up removes only its own document.
Status writeJSONAtomic(const std::filesystem::path& path, const Json& doc, std::string_view kind,
                       bool* committed = nullptr);
Status writeJSONAtomic(const std::filesystem::path& path, const Manifest& m);
Status writeJSONAtomic(const std::filesystem::path& path, const PartSet& s);

// The document of a set while its files are committed: written under its final name +
// ".part", locked for as long as this object lives, rewritten in place as the set grows, and
// renamed to its final name last. A build that dies leaves it behind, unlocked, naming the
// files it vouches for; the sweep completes or removes such a set (sweep.h).
// The name prefix of a pending document's next version while it is written: a scratch name
// of the builder, which a sweep removes once no writer holds it.
inline constexpr std::string_view kDocumentStagePrefix = ".zandoric-zip-doc-";

class PendingDocument {
 public:
  // A ".part" a dead writer left may go; one that a live writer holds may not (the removal
  // fails: another build of the same set is running).
  static Result<PendingDocument> Open(const std::filesystem::path& path, std::string_view kind);

  PendingDocument(PendingDocument&&) = default;
  PendingDocument& operator=(PendingDocument&&) = default;
  // Removes the temporary, while still holding its lock, unless it was committed.
  ~PendingDocument();

  // Replaces the whole content with doc in the written form, fsynced: after the first, each
  // new document is written beside the last under kDocumentStagePrefix and renamed over the
  // temporary, so the temporary always holds one whole document once it held one. step, when given, is the build step
  // reported (SetBuildStepHookForTest) once the new document is written, before it takes the name.
  Status Write(const Json& doc, std::string_view step = {});
  // Renames the temporary to the final name without replacing anything, only while the
  // temporary name still holds this file, then fsyncs the folder. A taken name is the
  // kind's "already exists" error; the temporary is then removed. committed tells whether
  // the final name was created (even when the folder sync failed).
  Status Commit(bool* committed = nullptr);
  const std::filesystem::path& tempPath() const { return tmp_; }

 private:
  PendingDocument() = default;
  std::filesystem::path path_, tmp_;
  std::string kind_;
  platform::Fd fd_;
  bool written_ = false;  // the first document is written into the new, empty file itself
  bool done_ = false;
};

// The "already exists" error of a set file: "archive: %s уже существует: %s", testable as
// kErrSetExists.
Error existsError(std::string_view kind, const std::filesystem::path& path);

}  // namespace zandoric::fsops
