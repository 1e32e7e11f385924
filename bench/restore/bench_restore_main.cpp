// zandoric-bench-restore: the restore and copy measurements as a program of their own.

#include <string>
#include <vector>

#include "bench_restore.h"

int main(int argc, char** argv) {
  if (argc < 2) return zandoric::bench::RunRestoreBench("", {});
  return zandoric::bench::RunRestoreBench(argv[1], std::vector<std::string>(argv + 2, argv + argc));
}
