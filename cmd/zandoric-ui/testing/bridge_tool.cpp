// zandoric-ui-bridge-tool: what the bridge offers, for the page's checks and for trying the
// eject on a real stick; not a product program.
//
//   zandoric-ui-bridge-tool methods      every bound method of the bridge, one name a line,
//                                        with its marks and deadline in seconds
//   zandoric-ui-bridge-tool eject PATH   safely removes the removable volume PATH lies on,
//                                        through UDisks2 as the storages panel does

#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "app/app.h"
#include "base/context.h"
#include "cmd/zandoric-ui/bridge/eject.h"
#include "cmd/zandoric-ui/bridge/frame.h"
#include "store/store.h"

namespace {

using namespace zandoric::ui::bridge;

int usage() {
  std::fprintf(stderr, "usage: zandoric-ui-bridge-tool methods | eject PATH\n");
  return 2;
}

std::string marks(unsigned m) {
  std::string out;
  const std::pair<unsigned, const char*> names[] = {{kMarkBusy, "busy"},
                                                    {kMarkCancelable, "cancelable"},
                                                    {kMarkAwake, "awake"},
                                                    {kMarkShell, "shell"},
                                                    {kMarkTimed, "timed"}};
  for (const auto& [bit, name] : names) {
    if (!(m & bit)) continue;
    if (!out.empty()) out += ",";
    out += name;
  }
  return out.empty() ? "-" : out;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return usage();
  const std::string cmd = argv[1];
  if (cmd == "methods" && argc == 2) {
    for (const auto& m : BridgeMethods()) {
      std::printf("%s\t%s\t%lld\n", m.name.c_str(), marks(m.marks).c_str(),
                  static_cast<long long>(std::chrono::duration_cast<std::chrono::seconds>(m.timeout).count()));
    }
    return 0;
  }
  if (cmd == "eject" && argc == 3) {
    // The eject needs only the core's volume kinds; the App stands over a scratch catalogue.
    std::string scratch = (std::filesystem::temp_directory_path() / "zandoric-bridge-tool-XXXXXX").string();
    if (::mkdtemp(scratch.data()) == nullptr) {
      std::perror("mkdtemp");
      return 1;
    }
    auto store =
        zandoric::store::Store::Open(zandoric::Context::Background(), std::filesystem::path(scratch) / "zandoric.db");
    if (!store) {
      std::fprintf(stderr, "%s\n", store.error().Text().c_str());
      std::filesystem::remove_all(scratch);
      return 1;
    }
    zandoric::Status st = zandoric::Ok();
    {
      zandoric::app::App app(**store);
      st = EjectStorage(app, argv[2]);
    }
    store->reset();
    std::filesystem::remove_all(scratch);
    if (!st) {
      std::fprintf(stderr, "%s\n", st.error().Text().c_str());
      return 1;
    }
    std::printf("ejected\n");
    return 0;
  }
  return usage();
}
