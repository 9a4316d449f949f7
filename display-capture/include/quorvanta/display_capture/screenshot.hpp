// The pictures the cafe server asks for: the screen, or the first visible
// window of a process, as the "VQL4" image payload (RGBA, LZ4 block).
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "quorvanta/base/expected.hpp"
#include "quorvanta/display_capture/capturer.hpp"

namespace quorvanta::platform {
class DesktopWindows;
}

namespace quorvanta::display_capture {

inline constexpr std::uint32_t kImagePayloadMagic = 0x344C5156;  // "VQL4"

// magic, width, height, raw length, compressed length (u32 LE), then the raw
// length again and the LZ4 block of the RGBA pixels.
std::vector<std::uint8_t> image_payload(std::uint32_t width, std::uint32_t height, std::span<const std::uint8_t> rgba);
// The raw pixels of a payload; an error when it is malformed.
Expected<std::vector<std::uint8_t>, std::string> decode_image_payload(std::span<const std::uint8_t> payload,
                                                                      std::uint32_t& width, std::uint32_t& height);

// The screen as a payload; `grabbers` empty: X11. Never an empty picture.
Expected<std::vector<std::uint8_t>, std::string> take_screenshot(GrabberFactory grabbers = {});
// The first window of `pid`, in the window manager's order, that is not
// minimized (a window whose owner is unknown counts as process 0).
Expected<std::vector<std::uint8_t>, std::string> take_window_capture(platform::DesktopWindows& windows,
                                                                     platform::ScreenGrabber& grabber,
                                                                     std::uint32_t pid);

}  // namespace quorvanta::display_capture
