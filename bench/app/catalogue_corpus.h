#pragma once

// Catalogues for the application benchmarks: projects made through the store, bulk rows
// (runs, storages, copies) written straight into the file in one transaction.

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "base/error.h"
#include "store/store.h"

namespace zandoric::bench {

struct CorpusSpec {
  int projects = 0;
  int runs_per_project = 0;
  int storages_per_project = 0;
  bool with_copies = false;    // one pending copy on every tenth run
  size_t note_bytes = 0;       // a note of this size on every run (fills the catalogue)
  std::filesystem::path root;  // workspaces at root/ws/<i>, archives at root/out/<i>/<run>.zip
  bool archive_files = false;  // create every run's archive file (empty)
};

// The ids of the projects made ("p0000", ...), bound on machine "m1", each with a folder
// "PROJ_A" whose id is "<project>-f".
Result<std::vector<std::string>> MakeCorpus(store::Store& s, const std::filesystem::path& db, const CorpusSpec& spec);

}  // namespace zandoric::bench
