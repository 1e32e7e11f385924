// Trash planning over generated build trees: a wide 200,000-entry project with 50 rules, and
// nested trash folders whose depth doubles (the planner must stay linear in the entries).
// ZANDORIC_BENCH_SCALE (default 1) scales the trees, their depths and the wide tree's minimum
// time, for a run that only shows the benchmarks still work.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>

#include "fsops/trash_plan.h"

namespace fs = std::filesystem;
using namespace zandoric;
using namespace zandoric::fsops;

namespace {

// Removes the corpus at exit.
class Corpus {
 public:
  Corpus() {
    const char* base = getenv("TMPDIR");
    std::string tmpl = std::string(base && *base ? base : "/tmp") + "/trash-bench-XXXXXX";
    if (!mkdtemp(tmpl.data())) abort();
    dir_ = tmpl;
  }
  ~Corpus() {
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  const fs::path& dir() const { return dir_; }

 private:
  fs::path dir_;
};

Corpus& TheCorpus() {
  static Corpus c;
  return c;
}

int64_t g_entries = 0;

double Scale() {
  static const double scale = [] {
    const char* v = getenv("ZANDORIC_BENCH_SCALE");
    const double d = v != nullptr ? std::atof(v) : 1.0;
    return d > 0 ? d : 1.0;
  }();
  return scale;
}

// N scaled, at least LEAST.
int Scaled(int n, int least) { return std::max(least, static_cast<int>(n * Scale())); }

void Touch(const fs::path& p) {
  const int fd = ::open(p.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
  if (fd < 0) abort();
  if (::write(fd, "x", 1) != 1) abort();
  ::close(fd);
  ++g_entries;
}

void Dir(const fs::path& p) {
  fs::create_directories(p);
  ++g_entries;
}

// 100 modules of about 2,000 entries each: sources, a build folder with objects (one file in
// it kept by an ignore rule, so it is planned child by child), logs, a TIA project with IM.
const fs::path& WideTree() {
  static const fs::path root = [] {
    const fs::path r = TheCorpus().dir() / "wide";
    g_entries = 0;
    for (int m = 0, modules = Scaled(100, 1); m < modules; ++m) {
      const fs::path mod = r / ("m" + std::to_string(m));
      for (int s = 0; s < 10; ++s) {
        Dir(mod / "src" / ("s" + std::to_string(s)));
        for (int f = 0; f < 80; ++f)
          Touch(mod / "src" / ("s" + std::to_string(s)) / ("f" + std::to_string(f) + (f % 2 ? ".c" : ".h")));
      }
      for (int s = 0; s < 10; ++s) {
        Dir(mod / "build" / "obj" / ("o" + std::to_string(s)));
        for (int f = 0; f < 80; ++f)
          Touch(mod / "build" / "obj" / ("o" + std::to_string(s)) / ("f" + std::to_string(f) + ".o"));
      }
      Touch(mod / "build" / "keep.cfg");
      Dir(mod / "logs");
      for (int f = 0; f < 300; ++f) Touch(mod / "logs" / ("run" + std::to_string(f) + ".log"));
      Touch(mod / "Plant.ap17");
      Dir(mod / "IM");
      for (int f = 0; f < 70; ++f) Touch(mod / "IM" / ("c" + std::to_string(f) + ".bin"));
    }
    return r;
  }();
  return root;
}

RuleSet FiftyRules() {
  std::vector<Rule> rules = {
      {"delete", "dir", "build", "", "", 0},
      {"ignore", "file", "keep.cfg", "", "", 0},
      {"delete", "file", "*.log", "", "", 0},
      {"delete", "dir", "IM", "", "*.ap*", 0},
  };
  for (int i = 0; rules.size() < 50; ++i) {
    switch (i % 3) {
      case 0: rules.push_back({"delete", "file", "*.tmp" + std::to_string(i), "", "", i % 5}); break;
      case 1:
        rules.push_back({"delete", "dir", "cache" + std::to_string(i), "m" + std::to_string(i) + "/x", "", 0});
        break;
      default: rules.push_back({"ignore", "any", "*.keep" + std::to_string(i), "", "", -1}); break;
    }
  }
  auto set = NewRuleSet(rules);
  if (!set) abort();
  return *set;
}

void BM_PlanWideTree(benchmark::State& state) {
  const fs::path& root = WideTree();
  const int64_t entries = g_entries;
  const RuleSet rules = FiftyRules();
  size_t items = 0;
  for (auto _ : state) {
    auto plan = PlanTrashWithRules(root, "bench", {"*.pdb"}, {}, rules);
    if (!plan) {
      state.SkipWithError(plan.error().Text().c_str());
      return;
    }
    items = plan->items.size();
    benchmark::DoNotOptimize(plan->total_bytes);
  }
  state.counters["entries"] = static_cast<double>(entries);
  state.counters["items"] = static_cast<double>(items);
  state.counters["entries/s"] =
      benchmark::Counter(static_cast<double>(entries), benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_PlanWideTree)->Unit(benchmark::kMillisecond)->MinTime(2.0 * Scale());

// A chain of nested trash folders with a kept file at the bottom: no level can go whole, so
// every level is decided child by child. Entries grow with the depth.
const fs::path& DeepTree(int depth) {
  static std::map<int, fs::path> trees;
  auto it = trees.find(depth);
  if (it != trees.end()) return it->second;
  const fs::path r = TheCorpus().dir() / ("deep" + std::to_string(depth));
  fs::path cur = r / "g";
  for (int d = 0; d < depth; ++d) {
    fs::create_directories(cur);
    for (int f = 0; f < 8; ++f) Touch(cur / ("f" + std::to_string(f) + ".o"));
    if (d + 1 < depth) cur /= "g";
  }
  Touch(cur / "keep.cfg");
  return trees.emplace(depth, r).first->second;
}

void BM_PlanDeepTree(benchmark::State& state) {
  const int depth = static_cast<int>(state.range(0));
  const fs::path& root = DeepTree(depth);
  auto set = NewRuleSet({{"delete", "dir", "g", "", "", 0}, {"ignore", "file", "keep.cfg", "", "", 0}});
  if (!set) abort();
  for (auto _ : state) {
    auto plan = PlanTrashWithRules(root, "bench", {}, {}, *set);
    if (!plan) {
      state.SkipWithError(plan.error().Text().c_str());
      return;
    }
    benchmark::DoNotOptimize(plan->items.size());
  }
  state.SetComplexityN(depth);
  state.counters["entries"] = depth * 9.0 + 1;
}
BENCHMARK(BM_PlanDeepTree)
    ->Apply([](benchmark::internal::Benchmark* b) {
      for (int depth : {250, 500, 1000, 2000}) b->Arg(Scaled(depth, 2));
    })
    ->Complexity(benchmark::oN)
    ->Unit(benchmark::kMicrosecond);

// The same number of entries (about 100,000) arranged as nested trash chains of a given
// depth, with the 50 rules: the cost per entry must not grow with the depth.
const fs::path& NestedTree(int depth) {
  static std::map<int, fs::path> trees;
  auto it = trees.find(depth);
  if (it != trees.end()) return it->second;
  const fs::path r = TheCorpus().dir() / ("nested" + std::to_string(depth));
  const int chains = Scaled(100000, 5 * depth) / (5 * depth);
  for (int c = 0; c < chains; ++c) {
    fs::path cur = r / ("m" + std::to_string(c)) / "build";
    for (int d = 0; d < depth; ++d) {
      fs::create_directories(cur);
      for (int f = 0; f < 4; ++f) Touch(cur / ("f" + std::to_string(f) + ".o"));
      if (d + 1 < depth) cur /= "o";
    }
    Touch(cur / "keep.cfg");
  }
  return trees.emplace(depth, r).first->second;
}

void BM_PlanNestedFixedEntries(benchmark::State& state) {
  const int depth = static_cast<int>(state.range(0));
  const fs::path& root = NestedTree(depth);
  const RuleSet rules = FiftyRules();
  for (auto _ : state) {
    auto plan = PlanTrashWithRules(root, "bench", {}, {}, rules);
    if (!plan) {
      state.SkipWithError(plan.error().Text().c_str());
      return;
    }
    benchmark::DoNotOptimize(plan->items.size());
  }
  state.counters["entries"] = (Scaled(100000, 5 * depth) / (5 * depth)) * (5.0 * depth + 2);
}
BENCHMARK(BM_PlanNestedFixedEntries)->Arg(10)->Arg(20)->Arg(40)->Arg(80)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
