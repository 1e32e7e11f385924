#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace zandoric::bench {

// The journal benchmarks, one result line each:
//   journal-corpus [--size-mb N] DIR                200 session files, N MiB in all (128)
//   journal-append [--threads N] [--events N] DIR   seconds= and ref_seconds= (the same lines
//                                                   pre-encoded, written under one mutex)
//   journal-read [--limit N] DIR                    seconds=, events=, maxrss_kb=
//   journal-parse DIR                               seconds= for a bare parse of every line
// Returns the exit code; 2 for a command it does not know.
int RunJournalBench(std::string_view cmd, const std::vector<std::string>& args);

}  // namespace zandoric::bench
