#pragma once

// Work handed to the main loop (the default GLib context) from any thread.

#include <functional>

namespace zandoric::ui {

// Records the calling thread as the one that runs the main loop; called once, where the
// toolkit is started.
void MarkMainThread();

// Runs f on the main loop, after what was posted before it: always as a source that the loop
// dispatches, never at once on the calling thread, even while no loop runs yet.
void PostToMain(std::function<void()> f);

// Runs f on the main loop and waits for it; at once when called on the main loop's thread.
void RunOnMain(std::function<void()> f);

}  // namespace zandoric::ui
