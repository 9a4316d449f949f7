#include "quorvanta/remote/stream_control.hpp"

#include <algorithm>

namespace quorvanta::remote {
namespace {

struct QualityRow {
  std::uint32_t default_kbps;
  std::uint32_t height;
  std::uint8_t index;
  std::uint8_t value;
};

// Auto takes the P1080 row.
QualityRow row_of(RemoteQuality quality) {
  switch (quality) {
    case RemoteQuality::P480:
      return {1300, 480, 1, 27};
    case RemoteQuality::P720:
      return {2700, 720, 2, 23};
    case RemoteQuality::P2K:
      return {8000, 1440, 4, 19};
    case RemoteQuality::P4K:
      return {14000, 2160, 5, 17};
    case RemoteQuality::Auto:
    case RemoteQuality::P1080:
      break;
  }
  return {4500, 1080, 3, 21};
}

}  // namespace

RemoteStreamControl RemoteStreamControl::from_preset(const RemoteStreamPreset& preset) {
  RemoteStreamControl control;
  control.quality = preset.quality;
  control.effective_quality = preset.quality == RemoteQuality::Auto ? RemoteQuality::P1080 : preset.quality;
  control.mode = preset.mode;
  control.auto_quality = preset.auto_quality;
  control.auto_bitrate = preset.auto_bitrate;
  control.show_cursor = preset.show_cursor;
  control.cursor_highlight = preset.cursor_highlight;
  const std::uint32_t kbps = preset.bitrate_kbps == 0 ? row_of(preset.quality).default_kbps : preset.bitrate_kbps;
  control.bitrate_kbps = std::clamp(kbps, kMinBitrateKbps, kMaxBitrateKbps);
  control.max_fps = preset.max_fps == 0 ? std::uint16_t{1} : std::min(preset.max_fps, kMaxFps);
  return control;
}

EncoderConfig derive_encoder_config(RemoteStreamControl control) {
  EncoderConfig config;
  const QualityRow row = control.mode == RemoteMode::Thumbnail
                             ? row_of(RemoteQuality::P480)
                             : row_of(control.auto_quality ? control.effective_quality : control.quality);
  config.max_height = row.height;
  config.quality_index = row.index;
  config.quality_value = row.value;
  config.bitrate_kbps = std::clamp(control.bitrate_kbps, kMinBitrateKbps, kMaxBitrateKbps);
  config.max_fps = std::clamp(control.max_fps, kMinEncoderFps, kMaxFps);
  config.show_cursor = control.show_cursor;
  config.cursor_highlight = control.cursor_highlight;
  return config;
}

Expected<RemoteStreamControl, std::string> SharedStreamControl::get() const {
  std::lock_guard lock(mutex_);
  if (poisoned_) return unexpected(std::string("remote control mutex poisoned"));
  return control_;
}

}  // namespace quorvanta::remote
