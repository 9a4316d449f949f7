// The server's control messages for a running stream: settings changes, the
// keyframe request, and, in full control only, pointer, wheel, key and
// clipboard input on this computer.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>

#include "quorvanta/base/expected.hpp"
#include "quorvanta/platform/remote_input.hpp"
#include "quorvanta/remote/stream_session.hpp"
#include "quorvanta/types/remote_management/remote_control.hpp"

namespace quorvanta::remote {

using types::remote_management::RemoteControlMessage;

// Where the input of a full-control session goes. A simulator connection is
// opened for each input message and closed after it.
struct InputDevices {
  std::function<Expected<platform::InputSimulatorPtr, std::string>()> open_input;
  std::shared_ptr<platform::ClipboardText> clipboard;  // none: clipboard texts are dropped
};

// The key a `Key` message names: one character, or one of the names
// "Enter", "Shift", "Escape", "ArrowUp", "ArrowDown", "ArrowLeft",
// "ArrowRight", "Control", "Backspace", "Meta", "Tab", "Alt" (exact case).
// Anything else names no key.
std::optional<platform::KeyInput> key_of(std::string_view text);

// Wheel notches of a delta in 1/120 units: whole notches, at least one in
// the delta's direction; 0 for 0.
std::int32_t wheel_notches(std::int32_t delta);

// A fraction of the display (clamped to 0..1; not a number counts as 0) in
// pixels, rounded half away from zero.
std::int32_t scale_coordinate(float fraction, std::uint32_t extent);

// Applies one message of the session `session_id` (used in log lines) to the
// stream's shared state; input and clipboard messages act only while the mode
// is FullControl. Failures are dropped without a word. StopSession and Ping
// change nothing here.
void apply_control(StreamShared& shared, std::uint64_t session_id, const RemoteControlMessage& message,
                   const InputDevices& devices);

}  // namespace quorvanta::remote
