// How the input of a remote operator maps onto this computer: key texts to
// keys, wheel deltas to notches, display fractions to pixels. Pure functions,
// kept apart from the stream session so that they can be checked on their own.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "quorvanta/platform/remote_input.hpp"

namespace quorvanta::remote {

// The key a `Key` message names: one character, or one of the names
// "Enter", "Shift", "Escape", "ArrowUp", "ArrowDown", "ArrowLeft",
// "ArrowRight", "Control", "Backspace", "Meta", "Tab", "Alt" (exact case).
// Anything else names no key.
std::optional<platform::KeyInput> key_of(std::string_view text);

// Wheel notches of a delta in 1/120 units: whole notches, at least one in
// the delta's direction; 0 for 0.
std::int32_t wheel_notches(std::int32_t delta);

// A fraction of the display (clamped to 0..1; not a number counts as 0) in
// pixels, rounded half away from zero; never beyond `extent` (nor beyond the
// largest 32-bit coordinate).
std::int32_t scale_coordinate(float fraction, std::uint32_t extent);

}  // namespace quorvanta::remote
