#pragma once

#include <filesystem>
#include <string_view>

#include "base/error.h"
#include "base/json.h"
#include "fsops/manifest.h"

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

// The "already exists" error of a set file: "archive: %s уже существует: %s".
Error existsError(std::string_view kind, const std::filesystem::path& path);

}  // namespace zandoric::fsops
