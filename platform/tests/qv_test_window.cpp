// A test program for the screen and window captures: one minimized window,
// then a 120 x 80 window whose left half is 0x336699 and right half
// 0xCC2211, both owned (_NET_WM_PID) by this process. Runs until killed.
// The shown window's pointer is an 8 x 8 square of 0x00FF00 with its hotspot
// in the top-left corner; with "--pointer" the program puts the pointer at
// (30, 40) of that window once it shows. SIGUSR1 moves the window to
// (200, 150) of the screen and makes it 160 x 100.
// Usage: qv_test_window <display> [--pointer]
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <cstring>

namespace {

volatile sig_atomic_t move_requested = 0;

void on_move_signal(int) { move_requested = 1; }

Cursor green_square(Display* display, Window window) {
  static const char bits[8] = {'\xff', '\xff', '\xff', '\xff', '\xff', '\xff', '\xff', '\xff'};
  const Pixmap shape = XCreateBitmapFromData(display, window, bits, 8, 8);
  XColor green{};
  green.green = 0xFFFF;
  green.flags = DoRed | DoGreen | DoBlue;
  XColor black{};
  black.flags = DoRed | DoGreen | DoBlue;
  const Cursor cursor = XCreatePixmapCursor(display, shape, shape, &green, &black, 0, 0);
  XFreePixmap(display, shape);
  return cursor;
}

Atom atom(Display* display, const char* name) { return XInternAtom(display, name, False); }

Window make_window(Display* display, unsigned long background) {
  const Window window = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 120, 80, 0, 0, background);
  const long pid = ::getpid();
  XChangeProperty(display, window, atom(display, "_NET_WM_PID"), XA_CARDINAL, 32, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(&pid), 1);
  return window;
}

// The ICCCM state the window manager gave the window: WithdrawnState while
// it has not taken the window over.
long wm_state(Display* display, Window window) {
  Atom type = None;
  int format = 0;
  unsigned long items = 0;
  unsigned long after = 0;
  unsigned char* data = nullptr;
  XGetWindowProperty(display, window, atom(display, "WM_STATE"), 0, 2, False, AnyPropertyType, &type, &format, &items,
                     &after, &data);
  long state = WithdrawnState;
  if (data != nullptr) {
    if (format == 32 && items > 0) state = *reinterpret_cast<const long*>(static_cast<const void*>(data));
    XFree(data);
  }
  return state;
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
  const bool place_pointer = argc > 2 && std::strcmp(argv[2], "--pointer") == 0;
  Display* display = XOpenDisplay(argv[1]);
  if (display == nullptr) return 1;
  signal(SIGUSR1, on_move_signal);

  // The minimized one first, so the window manager lists it first.
  const Window hidden = make_window(display, 0x000000);
  XWMHints hints{};
  hints.flags = StateHint;
  hints.initial_state = IconicState;
  XSetWMHints(display, hidden, &hints);
  // A window manager may drop an early map request: ask again while it has
  // not taken the window over. A slow one may then take it over iconified and
  // restore it at the next request still queued, so once it is managed the
  // program asks to iconify it (asking again does no harm) until it is: that
  // request comes after every map request, and the shown window after it.
  for (int rounds = 0;; ++rounds) {
    const long state = wm_state(display, hidden);
    if (state == IconicState) break;
    if (rounds % 30 == 0) {
      if (state == WithdrawnState) {
        XMapWindow(display, hidden);
      } else {
        XIconifyWindow(display, hidden, DefaultScreen(display));
      }
    }
    pump(display);
  }

  const Window shown = make_window(display, 0x336699);
  const Window right = XCreateSimpleWindow(display, shown, 60, 0, 60, 80, 0, 0, 0xCC2211);
  XMapWindow(display, right);
  XDefineCursor(display, shown, green_square(display, shown));
  bool pointer_placed = false;
  // A window manager may drop an early map request: ask until it is shown.
  for (;;) {
    // A map request of the first window still queued when the window manager
    // iconified it restores it later: the first stays iconified all along.
    if (wm_state(display, hidden) == NormalState) XIconifyWindow(display, hidden, DefaultScreen(display));
    XWindowAttributes attributes;
    if (XGetWindowAttributes(display, shown, &attributes) != 0) {
      if (attributes.map_state == IsUnmapped) XMapWindow(display, shown);
      if (attributes.map_state == IsViewable && place_pointer && !pointer_placed) {
        XWarpPointer(display, None, shown, 0, 0, 0, 0, 30, 40);
        pointer_placed = true;
      }
    }
    if (move_requested != 0) {
      move_requested = 0;
      XMoveResizeWindow(display, shown, 200, 150, 160, 100);
      XMoveWindow(display, right, 100, 0);
      XResizeWindow(display, right, 60, 100);
    }
    pump(display);
  }
}
