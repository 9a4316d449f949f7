// The live settings of a remote stream and the encoding they ask for.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>

#include "quorvanta/base/expected.hpp"
#include "quorvanta/types/remote_management/remote_control.hpp"

namespace quorvanta::remote {

using types::remote_management::RemoteMode;
using types::remote_management::RemoteQuality;
using types::remote_management::RemoteStreamPreset;

inline constexpr std::uint32_t kMinBitrateKbps = 350;
inline constexpr std::uint32_t kMaxBitrateKbps = 25000;
inline constexpr std::uint16_t kMaxFps = 60;
inline constexpr std::uint16_t kMinEncoderFps = 5;

struct RemoteStreamControl {
  std::uint32_t bitrate_kbps = 4500;  // 350..25000
  std::uint16_t max_fps = 30;         // 1..60
  RemoteQuality quality = RemoteQuality::Auto;
  RemoteQuality effective_quality = RemoteQuality::P1080;  // quality, P1080 for Auto
  RemoteMode mode = RemoteMode::ViewOnly;
  bool auto_quality = false;
  bool auto_bitrate = false;
  bool show_cursor = false;
  bool cursor_highlight = false;

  static RemoteStreamControl from_preset(const RemoteStreamPreset& preset);
};

// What the running pipeline encodes to.
struct EncoderConfig {
  std::optional<std::uint32_t> max_height;
  std::uint32_t bitrate_kbps = 4500;  // 350..25000
  std::uint16_t max_fps = 30;         // 5..60
  bool show_cursor = false;
  bool cursor_highlight = false;
  std::uint8_t quality_index = 3;   // 1..5
  std::uint8_t quality_value = 21;  // 27, 23, 21, 19 or 17
  friend bool operator==(const EncoderConfig&, const EncoderConfig&) = default;
};

EncoderConfig derive_encoder_config(RemoteStreamControl control);

// The settings shared between the stream's thread (reader) and the session's
// control messages (writer). A writer that fails half-way marks the settings
// poisoned; the stream then ends.
class SharedStreamControl {
 public:
  explicit SharedStreamControl(RemoteStreamControl initial) : control_(initial) {}
  Expected<RemoteStreamControl, std::string> get() const;
  // Runs `change` on the settings under the lock; false when poisoned.
  template <class F>
  bool update(F&& change) {
    std::lock_guard lock(mutex_);
    if (poisoned_) return false;
    poisoned_ = true;
    change(control_);
    poisoned_ = false;
    return true;
  }

 private:
  mutable std::mutex mutex_;
  RemoteStreamControl control_;
  bool poisoned_ = false;
};

}  // namespace quorvanta::remote
