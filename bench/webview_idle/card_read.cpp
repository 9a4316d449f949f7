// Types a card UID as a card reader does (keys a few milliseconds apart, then
// Enter) into whichever window holds the keyboard, through XTest: the idle
// measurement logs the demo cafe's member in this way.
//
//   qv_card_read <uid>        (letters and digits)
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <chrono>
#include <cstdio>
#include <string_view>
#include <thread>

namespace {

void press(Display* display, KeySym symbol) {
  const KeyCode code = XKeysymToKeycode(display, symbol);
  XTestFakeKeyEvent(display, code, True, CurrentTime);
  XTestFakeKeyEvent(display, code, False, CurrentTime);
  XFlush(display);
  std::this_thread::sleep_for(std::chrono::milliseconds(5));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: qv_card_read <uid>\n");
    return 2;
  }
  Display* display = XOpenDisplay(nullptr);
  int event_base = 0, error_base = 0, major = 0, minor = 0;
  if (display == nullptr || XTestQueryExtension(display, &event_base, &error_base, &major, &minor) == 0) {
    std::fprintf(stderr, "no display with XTest\n");
    return 2;
  }
  for (const char c : std::string_view(argv[1])) {
    const char text[2] = {c, '\0'};
    const KeySym symbol = XStringToKeysym(text);
    if (symbol == NoSymbol) {
      std::fprintf(stderr, "cannot type '%c'\n", c);
      return 2;
    }
    press(display, symbol);
  }
  press(display, XK_Return);
  XSync(display, False);
  XCloseDisplay(display);
  return 0;
}
