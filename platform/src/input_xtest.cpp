// Injected input through the XTEST extension. Keys go through the keyboard's
// own keysym table: a keysym that no key of the current layout produces on
// its first two levels (plain or with Shift) is refused, never typed with a
// borrowed key code.
#include <X11/XKBlib.h>
#include <X11/Xlib-xcb.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include "quorvanta/platform/remote_input.hpp"
#include "x11_connection.hpp"

namespace quorvanta::platform {
namespace {

KeySym keysym_of(NamedKey key) {
  switch (key) {
    case NamedKey::Return: return XK_Return;
    case NamedKey::Shift: return XK_Shift_L;
    case NamedKey::Escape: return XK_Escape;
    case NamedKey::Up: return XK_Up;
    case NamedKey::Down: return XK_Down;
    case NamedKey::Left: return XK_Left;
    case NamedKey::Right: return XK_Right;
    case NamedKey::Control: return XK_Control_L;
    case NamedKey::Backspace: return XK_BackSpace;
    case NamedKey::Meta: return XK_Super_L;
    case NamedKey::Tab: return XK_Tab;
    case NamedKey::Alt: break;
  }
  return XK_Alt_L;
}

// Latin-1 printable characters are their own keysyms; the rest of Unicode
// sits at 0x01000000 + code point. Control characters have none.
KeySym keysym_of(char32_t c) {
  if (c < 0x20 || (c >= 0x7f && c < 0xa0) || c > 0x10ffff) return NoSymbol;
  if (c <= 0xff) return static_cast<KeySym>(c);
  return static_cast<KeySym>(0x01000000U | static_cast<unsigned>(c));
}

unsigned button_number(PointerButtonId button) {
  switch (button) {
    case PointerButtonId::Left: return 1;
    case PointerButtonId::Middle: return 2;
    case PointerButtonId::Right: break;
  }
  return 3;
}

class XTestInput final : public InputSimulator {
 public:
  explicit XTestInput(std::string display_name) : connection_(std::move(display_name)) {}

  Expected<void, std::string> open() {
    Display* display = connection_.get();
    if (display == nullptr) return unexpected(std::string("cannot open X display"));
    int event_base = 0;
    int error_base = 0;
    int major = 0;
    int minor = 0;
    if (!XTestQueryExtension(display, &event_base, &error_base, &major, &minor)) {
      return unexpected(std::string("X server has no XTEST extension"));
    }
    return {};
  }

  Expected<DisplaySize, std::string> display_size() override {
    Display* display = connection_.get();
    if (display == nullptr) return unexpected(std::string("cannot open X display"));
    const int screen = DefaultScreen(display);
    return DisplaySize{static_cast<std::uint32_t>(DisplayWidth(display, screen)),
                       static_cast<std::uint32_t>(DisplayHeight(display, screen))};
  }

  Expected<void, std::string> move_pointer(std::int32_t x, std::int32_t y) override {
    Display* display = connection_.get();
    if (display == nullptr) return unexpected(std::string("cannot open X display"));
    XTestFakeMotionEvent(display, DefaultScreen(display), x, y, CurrentTime);
    return sync(display);
  }

  Expected<void, std::string> button(PointerButtonId button, bool down) override {
    Display* display = connection_.get();
    if (display == nullptr) return unexpected(std::string("cannot open X display"));
    XTestFakeButtonEvent(display, button_number(button), down ? True : False, CurrentTime);
    return sync(display);
  }

  Expected<void, std::string> scroll(ScrollAxis axis, std::int32_t notches) override {
    Display* display = connection_.get();
    if (display == nullptr) return unexpected(std::string("cannot open X display"));
    // Buttons 4/5 are up/down, 6/7 left/right.
    const unsigned base = axis == ScrollAxis::Vertical ? 4 : 6;
    const unsigned button = notches > 0 ? base + 1 : base;
    const std::int64_t count = notches > 0 ? notches : -static_cast<std::int64_t>(notches);
    for (std::int64_t i = 0; i < count; ++i) {
      XTestFakeButtonEvent(display, button, True, CurrentTime);
      XTestFakeButtonEvent(display, button, False, CurrentTime);
    }
    return sync(display);
  }

  Expected<void, std::string> key(KeyInput key, bool down) override {
    Display* display = connection_.get();
    if (display == nullptr) return unexpected(std::string("cannot open X display"));
    const KeySym sym =
        std::holds_alternative<NamedKey>(key) ? keysym_of(std::get<NamedKey>(key)) : keysym_of(std::get<char32_t>(key));
    if (sym == NoSymbol) return unexpected(std::string("no keysym for this key"));
    const KeyCode code = XKeysymToKeycode(display, sym);
    if (code == 0) return unexpected(std::string("key not on this keyboard"));
    // The level the keysym sits on: plain, or with Shift.
    bool shifted = false;
    if (XkbKeycodeToKeysym(display, code, 0, 0) != sym) {
      if (XkbKeycodeToKeysym(display, code, 0, 1) != sym) return unexpected(std::string("key not on this keyboard"));
      shifted = true;
    }
    const KeyCode shift = shifted ? XKeysymToKeycode(display, XK_Shift_L) : KeyCode{0};
    if (shifted && shift == 0) return unexpected(std::string("key not on this keyboard"));
    if (down) {
      if (shifted) XTestFakeKeyEvent(display, shift, True, CurrentTime);
      XTestFakeKeyEvent(display, code, True, CurrentTime);
    } else {
      XTestFakeKeyEvent(display, code, False, CurrentTime);
      if (shifted) XTestFakeKeyEvent(display, shift, False, CurrentTime);
    }
    return sync(display);
  }

 private:
  Expected<void, std::string> sync(Display* display) {
    XSync(display, False);
    if (xcb_connection_has_error(XGetXCBConnection(display)) != 0) {
      connection_.drop_if_broken();
      return unexpected(std::string("X connection lost"));
    }
    return {};
  }

  x11::Connection connection_;
};

}  // namespace

Expected<InputSimulatorPtr, std::string> open_x11_input_simulator(std::string display_name) {
  auto input = std::make_unique<XTestInput>(std::move(display_name));
  if (auto opened = input->open(); !opened) return unexpected(std::move(opened.error()));
  return InputSimulatorPtr(std::move(input));
}

}  // namespace quorvanta::platform
