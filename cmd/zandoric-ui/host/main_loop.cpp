#include "cmd/zandoric-ui/host/main_loop.h"

#include <glib.h>

#include <atomic>
#include <future>
#include <thread>

namespace zandoric::ui {

namespace {

std::atomic<std::thread::id>& mainThread() {
  static std::atomic<std::thread::id> id{};
  return id;
}

bool onMainThread() {
  return g_main_context_is_owner(g_main_context_default()) ||
         mainThread().load(std::memory_order_acquire) == std::this_thread::get_id();
}

}  // namespace

void MarkMainThread() { mainThread().store(std::this_thread::get_id(), std::memory_order_release); }

// An idle source attached to the default context: g_main_context_invoke would run the work
// right here, on the calling thread, whenever no thread holds the context (before the loop
// runs or after it has ended), and the toolkit must never be touched from another thread.
void PostToMain(std::function<void()> f) {
  GSource* s = g_idle_source_new();
  g_source_set_priority(s, G_PRIORITY_DEFAULT);
  g_source_set_callback(
      s,
      [](gpointer p) -> gboolean {
        (*static_cast<std::function<void()>*>(p))();
        return G_SOURCE_REMOVE;
      },
      new std::function<void()>(std::move(f)), [](gpointer p) { delete static_cast<std::function<void()>*>(p); });
  g_source_attach(s, g_main_context_default());
  g_source_unref(s);
}

void RunOnMain(std::function<void()> f) {
  // The main thread itself would wait for a loop that only it can run.
  if (onMainThread()) {
    f();
    return;
  }
  std::promise<void> done;
  auto fut = done.get_future();
  PostToMain([&f, &done] {
    f();
    done.set_value();
  });
  fut.wait();
}

}  // namespace zandoric::ui
