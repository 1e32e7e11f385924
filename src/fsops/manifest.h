#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/json_fwd.h"

namespace zandoric::fsops {

inline constexpr std::string_view kManifestSchema = "zandoric.archive/1";
inline constexpr std::string_view kPartSetSchema = "zandoric.partset/1";

// The document beside a single archive.
struct Manifest {
  std::string schema;
  std::string archive;
  std::string project_id;  // left out when empty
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
  std::string note_file;  // left out when empty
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
  std::string project_id;  // left out when empty
  std::string run_id;
  std::string workspace;
  std::string project_folder;
  std::string machine;
  std::string machine_alias;  // left out when empty
  std::string created_at;
  int64_t size_bytes = 0;
  int64_t files = 0;
  std::string note_file;  // left out when empty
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

// The cap on documents read from archive folders (manifests, part lists, notes).
inline constexpr int64_t kMaxDocumentBytes = int64_t{16} << 20;

}  // namespace zandoric::fsops
