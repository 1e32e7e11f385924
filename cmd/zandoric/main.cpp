#include "cmd/zandoric/cli.h"
#include "platform/interrupt.h"

int main(int argc, char** argv) {
  // Before any thread exists, so that only the interrupt watcher ever takes these signals.
  if (auto st = zandoric::platform::BlockInterruptSignals(); !st) zandoric::cli::fatal("{}", st.error().Text());
  return zandoric::cli::Main(argc, argv, zandoric::cli::FrameOptions{});
}
