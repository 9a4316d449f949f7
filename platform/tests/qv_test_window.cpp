// A test program for the screen and window captures: one minimized window,
// then a 120 x 80 window whose left half is 0x336699 and right half
// 0xCC2211, both owned (_NET_WM_PID) by this process. Runs until killed.
// Usage: qv_test_window <display>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <poll.h>
#include <unistd.h>

namespace {

Atom atom(Display* display, const char* name) { return XInternAtom(display, name, False); }

Window make_window(Display* display, unsigned long background) {
  const Window window = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 120, 80, 0, 0, background);
  const long pid = ::getpid();
  XChangeProperty(display, window, atom(display, "_NET_WM_PID"), XA_CARDINAL, 32, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(&pid), 1);
  return window;
}

bool managed(Display* display, Window window) {
  Atom type = None;
  int format = 0;
  unsigned long items = 0;
  unsigned long after = 0;
  unsigned char* data = nullptr;
  XGetWindowProperty(display, window, atom(display, "WM_STATE"), 0, 2, False, AnyPropertyType, &type, &format, &items,
                     &after, &data);
  if (data != nullptr) XFree(data);
  return items > 0;
}

void pump(Display* display) {
  XFlush(display);
  while (XPending(display) > 0) {
    XEvent event;
    XNextEvent(display, &event);
  }
  pollfd p{ConnectionNumber(display), POLLIN, 0};
  ::poll(&p, 1, 100);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  Display* display = XOpenDisplay(argv[1]);
  if (display == nullptr) return 1;

  // The minimized one first, so the window manager lists it first.
  const Window hidden = make_window(display, 0x000000);
  XWMHints hints{};
  hints.flags = StateHint;
  hints.initial_state = IconicState;
  XSetWMHints(display, hidden, &hints);
  // Mapping an iconic window again would restore it: ask once, and again
  // only when the window manager has not taken it over for a while.
  for (int rounds = 0; !managed(display, hidden); ++rounds) {
    if (rounds % 30 == 0) XMapWindow(display, hidden);
    pump(display);
  }

  const Window shown = make_window(display, 0x336699);
  const Window right = XCreateSimpleWindow(display, shown, 60, 0, 60, 80, 0, 0, 0xCC2211);
  XMapWindow(display, right);
  // A window manager may drop an early map request: ask until it is shown.
  for (;;) {
    XWindowAttributes attributes;
    if (XGetWindowAttributes(display, shown, &attributes) != 0 && attributes.map_state == IsUnmapped) {
      XMapWindow(display, shown);
    }
    pump(display);
  }
}
