#pragma once

// Text forms of the archive services' records.

#include <string>
#include <string_view>

#include "app/archive.h"
#include "cmd/zandoric/output.h"
#include "fsops/inventory.h"

namespace zandoric::cli {

// A single archive by its file name; a part set by its part list without ".parts.json",
// followed by " (комплект)".
std::string archiveTitle(const domain::ArchiveRun& run);
// The trash status in words.
std::string trashWords(std::string_view status);
// The trash line of a folder (nothing when cleaning was not requested).
void printTrashReport(Output& out, const app::TrashReport& r);
// The lines of one copy report under an archived folder.
void printCopyReportLines(Output& out, const app::CopyReport& c);
// The batch: project, folder, one block per archived folder, warnings.
void printArchiveBatch(Output& out, const app::ArchiveBatch& b);

// A run's manifest with its part and file lists. Every text in it was written by the machine
// that made the set, so it prints terminal-safe.
void printManifest(Output& out, const fsops::ManifestDetails& d);

}  // namespace zandoric::cli
