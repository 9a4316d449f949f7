// Input on this computer on behalf of a remote operator: the pointer, its
// buttons and wheel, and keys, injected as if they came from the devices; and
// the desktop clipboard's plain text, read and replaced.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "quorvanta/base/expected.hpp"
#include "quorvanta/platform/display.hpp"

namespace quorvanta::platform {

enum class NamedKey { Return, Shift, Escape, Up, Down, Left, Right, Control, Backspace, Meta, Tab, Alt };
enum class PointerButtonId { Left, Right, Middle };
enum class ScrollAxis { Vertical, Horizontal };

// A key given by name, or a character (one Unicode scalar value) to type.
using KeyInput = std::variant<NamedKey, char32_t>;

// One connection to the input system. Every call may fail with a text.
class InputSimulator {
 public:
  virtual ~InputSimulator() = default;
  // The main display's size in pointer coordinates.
  virtual Expected<DisplaySize, std::string> display_size() = 0;
  virtual Expected<void, std::string> move_pointer(std::int32_t x, std::int32_t y) = 0;
  virtual Expected<void, std::string> button(PointerButtonId button, bool down) = 0;
  // Whole wheel notches; positive is down (vertical) or right (horizontal).
  virtual Expected<void, std::string> scroll(ScrollAxis axis, std::int32_t notches) = 0;
  // A key the keyboard's layout cannot produce fails: it is never replaced
  // by another key.
  virtual Expected<void, std::string> key(KeyInput key, bool down) = 0;
};

using InputSimulatorPtr = std::unique_ptr<InputSimulator>;

// XTest on the X server; `display_name` empty: $DISPLAY. Fails when no X
// server is reachable or it lacks the XTEST extension.
Expected<InputSimulatorPtr, std::string> open_x11_input_simulator(std::string display_name = {});

// The desktop clipboard's plain text.
class ClipboardText {
 public:
  virtual ~ClipboardText() = default;
  // The current text; none when the clipboard is empty or holds no text.
  virtual Expected<std::optional<std::string>, std::string> read() = 0;
  // Makes `text` the clipboard's content.
  virtual Expected<void, std::string> write(std::string text) = 0;
};

// The X11 CLIPBOARD selection, as UTF-8 text. A written text is served by a
// thread of the object (its own display connection) until another program
// takes the selection or the object is destroyed. Reads wait at most
// `read_limit_ms` for the owner's answer. `display_name` empty: $DISPLAY.
std::unique_ptr<ClipboardText> make_x11_clipboard(std::string display_name = {}, int read_limit_ms = 500);

}  // namespace quorvanta::platform
