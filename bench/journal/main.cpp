/*
 * Passes the first argument to RunJournalBench as the command and the rest as its arguments; a
 * missing command counts as 2 and prints the usage.
 */
#include <cstdio>
#include <string>
#include <vector>

#include "bench_journal.h"

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + (argc > 1 ? 2 : 1), argv + argc);
  int rc = argc > 1 ? zandoric::bench::RunJournalBench(argv[1], args) : 2;
  if (rc == 2) {
    std::fprintf(stderr,
                 "usage: zandoric-journal-bench journal-corpus [--size-mb N] DIR | journal-append [--threads N] "
                 "[--events N] DIR | journal-read [--limit N] DIR | journal-parse DIR\n");
  }
  return rc;
}
