#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace zandoric::bench {

// The export and backup measurements, one result line each:
//   journal-export DIR OUT.zip        every session file of DIR into OUT.zip: seconds=
//   backup-corpus DB [--runs N]       a catalogue of N runs (default 100000, about 1 KiB each)
//   backup DB DIR                     seconds=, vacuum_seconds= (a bare snapshot beforehand),
//                                     max_stall_ms= (longest ListProjects of a second thread)
//   validate-backup ZIP WORK          seconds=
// Returns the exit code; 2 for a command it does not know.
int RunBackupBench(std::string_view cmd, const std::vector<std::string>& args);

}  // namespace zandoric::bench
