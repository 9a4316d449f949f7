// A test program for injected input: one window covering the whole screen at
// (0, 0), holding the keyboard focus, that appends each input event it gets
// to a log file, one line each and flushed at once:
//   ready                   mapped and focused
//   motion X Y              pointer position in the window (= the screen)
//   press N / release N     button N (4 to 7: wheel notches)
//   key down NAME / key up NAME   the keysym's name with the modifiers applied
// Runs until killed. Usage: qv_test_input_window <display> <log file>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <cstdio>

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  Display* display = XOpenDisplay(argv[1]);
  if (display == nullptr) return 1;
  std::FILE* log = std::fopen(argv[2], "a");
  if (log == nullptr) return 1;
  const int screen = DefaultScreen(display);
  XSetWindowAttributes attributes{};
  attributes.override_redirect = True;
  attributes.event_mask =
      PointerMotionMask | ButtonPressMask | ButtonReleaseMask | KeyPressMask | KeyReleaseMask | StructureNotifyMask;
  const Window window =
      XCreateWindow(display, RootWindow(display, screen), 0, 0, static_cast<unsigned>(DisplayWidth(display, screen)),
                    static_cast<unsigned>(DisplayHeight(display, screen)), 0, CopyFromParent, InputOutput,
                    CopyFromParent, CWOverrideRedirect | CWEventMask, &attributes);
  XMapRaised(display, window);
  for (;;) {
    XEvent event{};
    XNextEvent(display, &event);
    if (event.type == MapNotify) {
      XSetInputFocus(display, window, RevertToParent, CurrentTime);
      XSync(display, False);
      std::fprintf(log, "ready\n");
    } else if (event.type == MotionNotify) {
      std::fprintf(log, "motion %d %d\n", event.xmotion.x, event.xmotion.y);
    } else if (event.type == ButtonPress || event.type == ButtonRelease) {
      std::fprintf(log, "%s %u\n", event.type == ButtonPress ? "press" : "release", event.xbutton.button);
    } else if (event.type == KeyPress || event.type == KeyRelease) {
      char text[32];
      KeySym sym = NoSymbol;
      XLookupString(&event.xkey, text, sizeof text, &sym, nullptr);
      const char* name = XKeysymToString(sym);
      std::fprintf(log, "key %s %s\n", event.type == KeyPress ? "down" : "up", name != nullptr ? name : "?");
    }
    std::fflush(log);
  }
}
