// Drops files on a window the way a file manager does, over the XDND protocol (version 5):
//   zandoric_xdnd_drop [-pass] TITLE PATH...
// The client titled TITLE gets XdndEnter with text/uri-list and XdndPosition at its centre;
// once it accepts (XdndStatus), XdndDrop; its request for the selection is answered with the
// paths as file:// URIs, one per line (an argument that is a URI already goes as it is), and
// the drop ends with its XdndFinished.
// A refusal is answered with the position again, as a pointer that moves would, ten times at
// most. Exit 0 when the window took the drop, 3 when it refused it, 4 when it did not answer.
// With -pass the files only pass over the window: its first answer is followed by XdndLeave
// (exit 0), and a request for the selection meanwhile is answered as before.

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#undef Status
#include <poll.h>

#include <cctype>
#include <chrono>
#include <cstdio>
#include <string>

#include "platform/x11/x11.h"

namespace {

std::string fileURI(const std::string& path) {
  static const char kHex[] = "0123456789ABCDEF";
  if (path.find("://") != std::string::npos) return path;
  std::string out = "file://";
  for (unsigned char c : path) {
    if (std::isalnum(c) || c == '/' || c == '-' || c == '_' || c == '.' || c == '~') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

// The next event, or false once the guard has passed.
bool nextEvent(Display* d, XEvent* e, std::chrono::steady_clock::time_point until) {
  while (XPending(d) == 0) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd p{ConnectionNumber(d), POLLIN, 0};
    ::poll(&p, 1, static_cast<int>(left.count()));
  }
  XNextEvent(d, e);
  return true;
}

int drop(Display* d, Window target, int count, char** paths, bool pass);

}  // namespace

int main(int argc, char** argv) {
  const bool pass = argc > 1 && std::string(argv[1]) == "-pass";
  if (pass) {
    --argc;
    ++argv;
  }
  if (argc < 3) {
    std::fprintf(stderr, "usage: zandoric_xdnd_drop [-pass] TITLE PATH...\n");
    return 2;
  }
  auto ws = zandoric::platform::x11::Open();
  if (!ws) return 2;
  auto target_id = (*ws)->FindClient(argv[1]);
  if (!target_id) {
    std::fprintf(stderr, "no window titled %s\n", argv[1]);
    return 2;
  }
  Display* d = XOpenDisplay(nullptr);
  if (!d) return 2;
  const int code = drop(d, static_cast<Window>(*target_id), argc - 2, argv + 2, pass);
  XCloseDisplay(d);
  return code;
}

namespace {

int drop(Display* d, Window target, int count, char** paths, bool pass) {
  const Window root = DefaultRootWindow(d);
  const Window src = XCreateSimpleWindow(d, root, 0, 0, 1, 1, 0, 0, 0);
  XSelectInput(d, src, PropertyChangeMask);
  auto atom = [&](const char* n) { return XInternAtom(d, n, False); };
  const Atom selection = atom("XdndSelection"), uri_list = atom("text/uri-list"), copy = atom("XdndActionCopy");

  // A server time for the selection: the time of a property change of our own.
  XChangeProperty(d, src, atom("ZANDORIC_TIME"), XA_STRING, 8, PropModeAppend, nullptr, 0);
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  XEvent e;
  Time now = CurrentTime;
  while (now == CurrentTime) {
    if (!nextEvent(d, &e, until)) return 4;
    if (e.type == PropertyNotify) now = e.xproperty.time;
  }
  XSetSelectionOwner(d, selection, src, now);

  int x = 0, y = 0;
  {
    XWindowAttributes a{};
    XGetWindowAttributes(d, target, &a);
    Window child = 0;
    XTranslateCoordinates(d, target, root, a.width / 2, a.height / 2, &x, &y, &child);
  }
  auto send = [&](const char* type, long l1, long l2, long l3, long l4) {
    XEvent m{};
    m.xclient.type = ClientMessage;
    m.xclient.window = target;
    m.xclient.message_type = atom(type);
    m.xclient.format = 32;
    m.xclient.data.l[0] = static_cast<long>(src);
    m.xclient.data.l[1] = l1;
    m.xclient.data.l[2] = l2;
    m.xclient.data.l[3] = l3;
    m.xclient.data.l[4] = l4;
    XSendEvent(d, target, False, NoEventMask, &m);
    XFlush(d);
  };
  send("XdndEnter", 5L << 24, static_cast<long>(uri_list), 0, 0);
  send("XdndPosition", 0, (static_cast<long>(x) << 16) | y, static_cast<long>(now), static_cast<long>(copy));

  std::string list;
  for (int i = 0; i < count; ++i) list += fileURI(paths[i]) + "\r\n";
  bool dropped = false;
  int refusals = 0;
  for (;;) {
    if (!nextEvent(d, &e, until)) return 4;
    if (e.type == ClientMessage && e.xclient.message_type == atom("XdndStatus") && pass) {
      send("XdndLeave", 0, 0, 0, 0);
      return 0;
    } else if (e.type == ClientMessage && e.xclient.message_type == atom("XdndStatus") && !dropped) {
      if ((e.xclient.data.l[1] & 1) == 0) {
        if (++refusals < 10) {
          send("XdndPosition", 0, (static_cast<long>(x) << 16) | y, static_cast<long>(now), static_cast<long>(copy));
          continue;
        }
        send("XdndLeave", 0, 0, 0, 0);
        return 3;
      }
      dropped = true;
      send("XdndDrop", 0, static_cast<long>(now), 0, 0);
    } else if (e.type == SelectionRequest) {
      const XSelectionRequestEvent& r = e.xselectionrequest;
      XEvent reply{};
      reply.xselection.type = SelectionNotify;
      reply.xselection.requestor = r.requestor;
      reply.xselection.selection = r.selection;
      reply.xselection.target = r.target;
      reply.xselection.time = r.time;
      reply.xselection.property = None;
      if (r.target == uri_list) {
        XChangeProperty(d, r.requestor, r.property, uri_list, 8, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(list.data()), static_cast<int>(list.size()));
        reply.xselection.property = r.property;
      }
      XSendEvent(d, r.requestor, False, NoEventMask, &reply);
      XFlush(d);
    } else if (e.type == ClientMessage && e.xclient.message_type == atom("XdndFinished")) {
      return 0;
    }
  }
}

}  // namespace
