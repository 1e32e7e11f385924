// A stand-in for zandoric-window under the X session: it maps one window of the project
// window's class, titled "<project> — Zandoric", with its pid and its restored rectangle
// published, serves the control socket (answering idle) and ends when asked to close
// through WM_DELETE_WINDOW. A project id that starts with "two-" also maps a window of
// another class; -class and -title replace the window's class and title (a stand-in main
// window is class "Zandoric"). ZANDORIC_FAKE_BUSY set: it answers busy;
// ZANDORIC_FAKE_CLOSE_DELAY_MS: it ends that long after the close request. The socket folder comes from
// ZANDORIC_WINDOW_LOCK_DIR.

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#undef Status
#include <poll.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "platform/x11/project_windows.h"
#include "platform/x11/window_control.h"

namespace {

Window makeWindow(Display* d, const char* cls, const std::string& title, int x) {
  Window w = XCreateSimpleWindow(d, DefaultRootWindow(d), x, 40, 400, 300, 0, 0, 0xddddcc);
  XClassHint hint{const_cast<char*>("zandoric-window"), const_cast<char*>(cls)};
  XSetClassHint(d, w, &hint);
  long pid = ::getpid();
  XChangeProperty(d, w, XInternAtom(d, "_NET_WM_PID", False), XA_CARDINAL, 32, PropModeReplace,
                  reinterpret_cast<unsigned char*>(&pid), 1);
  XChangeProperty(d, w, XInternAtom(d, "_NET_WM_NAME", False), XInternAtom(d, "UTF8_STRING", False), 8, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(title.data()), static_cast<int>(title.size()));
  Atom del = XInternAtom(d, "WM_DELETE_WINDOW", False);
  XSetWMProtocols(d, w, &del, 1);
  XWMHints hints{};
  hints.flags = InputHint | StateHint;
  hints.input = True;
  hints.initial_state = NormalState;
  XSetWMHints(d, w, &hints);
  XMapWindow(d, w);
  XSync(d, False);
  return w;
}

}  // namespace

int main(int argc, char** argv) {
  std::string project, cls = "ZandoricProjectWindow", title;
  bool titled = false;
  for (int i = 1; i + 1 < argc; ++i) {
    std::string_view a(argv[i]);
    if (a == "-project") project = argv[i + 1];
    if (a == "-class") cls = argv[i + 1];
    if (a == "-title") {
      title = argv[i + 1];
      titled = true;
    }
  }
  if (!titled) title = project + " — Zandoric";
  Display* d = XOpenDisplay(nullptr);
  if (!d) return 2;
  Window w = makeWindow(d, cls.c_str(), title, 40);
  if (project.starts_with("two-")) makeWindow(d, "ZandoricOtherWindow", project + " other", 500);
  XFlush(d);
  if (!zandoric::platform::x11::SetNormalRect(w, {40, 40, 440, 340})) return 2;
  const char* dir = std::getenv("ZANDORIC_WINDOW_LOCK_DIR");
  const bool busy = std::getenv("ZANDORIC_FAKE_BUSY") != nullptr;
  const char* delay = std::getenv("ZANDORIC_FAKE_CLOSE_DELAY_MS");
  auto server = zandoric::platform::x11::ControlServer::Listen(dir ? dir : "/nonexistent",
                                                               {[busy] { return busy; }, nullptr, nullptr});
  Atom protocols = XInternAtom(d, "WM_PROTOCOLS", False);
  Atom del = XInternAtom(d, "WM_DELETE_WINDOW", False);
  for (;;) {
    while (XPending(d) > 0) {
      XEvent ev;
      XNextEvent(d, &ev);
      if (ev.type == ClientMessage && ev.xclient.message_type == protocols &&
          static_cast<Atom>(ev.xclient.data.l[0]) == del) {
        XCloseDisplay(d);
        if (delay) ::usleep(static_cast<useconds_t>(std::atoi(delay)) * 1000);
        return 0;
      }
    }
    pollfd fds[2] = {{ConnectionNumber(d), POLLIN, 0}, {server ? (*server)->fd() : -1, POLLIN, 0}};
    if (::poll(fds, server ? 2 : 1, -1) < 0) continue;
    if (server && fds[1].revents) (*server)->Serve();
  }
}
