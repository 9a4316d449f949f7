// The display size and the seconds since the last user input, both reported
// by the heartbeat.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace quorvanta::platform {

struct DisplaySize {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  friend bool operator==(const DisplaySize&, const DisplaySize&) = default;
};

class DisplayInfo {
 public:
  virtual ~DisplayInfo() = default;
  // The first display the system lists; none when there is none.
  virtual std::optional<DisplaySize> first_display_size() = 0;
};

class IdleTime {
 public:
  virtual ~IdleTime() = default;
  // Seconds since the last keyboard or mouse input; none when unreadable.
  virtual std::optional<std::uint64_t> idle_seconds() = 0;
};

// The size of the X server's primary output (RandR; the first connected
// output when none is primary, the whole screen when RandR has no outputs),
// falling back to the DRM reader below when no X server is reachable.
// `display_name` empty: $DISPLAY.
std::unique_ptr<DisplayInfo> make_linux_display_info(std::string display_name = {});
// The input idleness of the X server's screen-saver extension; none while no
// X server is reachable (or it lacks the extension). `display_name` empty:
// $DISPLAY.
std::unique_ptr<IdleTime> make_linux_idle_time(std::string display_name = {});

// Without a display server connection: the preferred mode of the first
// connected DRM connector under /sys/class/drm (sorted by name).
std::unique_ptr<DisplayInfo> make_drm_display_info();
// Nothing reports input idleness: always none.
std::unique_ptr<IdleTime> make_no_idle_time();

// "1920x1080" (the first line of a connector's "modes" file).
std::optional<DisplaySize> parse_drm_mode(std::string_view text);

}  // namespace quorvanta::platform
