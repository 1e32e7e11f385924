#include "cmd/zandoric-ui/host/main_loop.h"

#include <glib.h>
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace zandoric::ui {
namespace {

// Dispatches what the default context holds until done says so.
template <typename F>
void iterateUntil(F done) {
  while (!done()) g_main_context_iteration(g_main_context_default(), TRUE);
}

// Posted from a worker before any loop runs: nothing runs on the worker, and the loop runs
// the work on its own thread, in the order posted. The synchronous twin waits for the loop.
TEST(MainLoopTest, WorkPostedBeforeTheLoopRunsOnTheLoopsThreadInOrder) {
  MarkMainThread();
  const auto main = std::this_thread::get_id();
  std::vector<std::string> ran;
  std::vector<std::thread::id> where;
  std::thread worker([&] {
    PostToMain([&] {
      ran.push_back("a");
      where.push_back(std::this_thread::get_id());
    });
    PostToMain([&] {
      ran.push_back("b");
      where.push_back(std::this_thread::get_id());
    });
  });
  worker.join();
  EXPECT_TRUE(ran.empty());
  iterateUntil([&] { return ran.size() == 2; });
  EXPECT_EQ(ran, (std::vector<std::string>{"a", "b"}));
  for (const auto& id : where) EXPECT_EQ(id, main);

  std::thread::id syncWhere;
  bool returned = false;
  std::thread caller([&] {
    RunOnMain([&] { syncWhere = std::this_thread::get_id(); });
    PostToMain([&] { returned = true; });
  });
  iterateUntil([&] { return returned; });
  caller.join();
  EXPECT_EQ(syncWhere, main);
}

// On the main thread, before a loop runs, the synchronous twin runs at once instead of
// waiting for a loop only this thread could run.
TEST(MainLoopTest, TheSynchronousTwinRunsAtOnceOnTheMainThread) {
  MarkMainThread();
  bool ran = false;
  RunOnMain([&] { ran = true; });
  EXPECT_TRUE(ran);
}

}  // namespace
}  // namespace zandoric::ui
