#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/json.h"

namespace zandoric::fsops {

inline constexpr std::string_view kManifestSchema = "zandoric.archive/1";
inline constexpr std::string_view kPartSetSchema = "zandoric.partset/1";

// The document beside a single archive.
struct Manifest {
  std::string schema;
  std::string archive;
  std::string project_id;     // left out when empty
  std::string run_id;
  std::string workspace;
  std::string project_folder;
  std::string machine;
  std::string machine_alias;  // left out when empty
  std::string created_at;     // RFC 3339 UTC, whole seconds, "Z"
  int64_t size_bytes = 0;
  std::string sha256;
  int64_t files = 0;
  int64_t parts = 0;
  std::string note_file;      // left out when empty
};

// One part of a part set.
struct PartInfo {
  int64_t index = 0;
  std::string name;
  int64_t size_bytes = 0;
  std::string sha256;
  std::vector<std::string> files;
};

// The document beside a part set.
struct PartSet {
  std::string schema;
  std::string base;
  std::string project_id;     // left out when empty
  std::string run_id;
  std::string workspace;
  std::string project_folder;
  std::string machine;
  std::string machine_alias;  // left out when empty
  std::string created_at;
  int64_t size_bytes = 0;
  int64_t files = 0;
  std::string note_file;      // left out when empty
  std::vector<PartInfo> parts;
};

Json ManifestToJson(const Manifest& m);
Json PartInfoToJson(const PartInfo& p);
Json PartSetToJson(const PartSet& s);

// Readers of documents from other machines: keys matched without letter case, unknown keys
// ignored, missing keys left empty, a value of the wrong type fails. The schema is not
// checked here (callers compare it exactly). Parsed unordered, in time n·log n in the
// number of members.
Result<Manifest> ManifestFromJson(const JsonDoc& j);
Result<PartSet> PartSetFromJson(const JsonDoc& j);
Result<Manifest> ParseManifest(std::string_view text);
Result<PartSet> ParsePartSet(std::string_view text);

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
