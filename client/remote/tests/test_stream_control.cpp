#include <gtest/gtest.h>

#include "quorvanta/remote/stream_control.hpp"

namespace qr = quorvanta::remote;
using qr::RemoteMode;
using qr::RemoteQuality;

TEST(RemoteStreamControl, FromPresetAppliesDefaultsAndLimits) {
  struct Case {
    RemoteQuality quality;
    std::uint32_t kbps_in;
    std::uint16_t fps_in;
    std::uint32_t kbps;
    std::uint16_t fps;
    RemoteQuality effective;
  };
  const Case cases[] = {
      {RemoteQuality::Auto, 0, 30, 4500, 30, RemoteQuality::P1080},
      {RemoteQuality::P4K, 0, 30, 14000, 30, RemoteQuality::P4K},
      {RemoteQuality::P480, 0, 0, 1300, 1, RemoteQuality::P480},
      {RemoteQuality::P720, 100, 61, 350, 60, RemoteQuality::P720},
      {RemoteQuality::P2K, 30000, 60, 25000, 60, RemoteQuality::P2K},
  };
  for (const auto& c : cases) {
    qr::RemoteStreamPreset preset;
    preset.quality = c.quality;
    preset.bitrate_kbps = c.kbps_in;
    preset.max_fps = c.fps_in;
    preset.show_cursor = true;
    const auto control = qr::RemoteStreamControl::from_preset(preset);
    EXPECT_EQ(control.bitrate_kbps, c.kbps) << c.kbps_in;
    EXPECT_EQ(control.max_fps, c.fps) << c.fps_in;
    EXPECT_EQ(control.effective_quality, c.effective);
    EXPECT_TRUE(control.show_cursor);
  }
}

TEST(RemoteStreamControl, DerivedConfig) {
  struct Case {
    RemoteMode mode;
    RemoteQuality quality;
    bool auto_quality;
    std::uint32_t height;
    std::uint8_t index;
    std::uint8_t value;
  };
  const Case cases[] = {
      {RemoteMode::ViewOnly, RemoteQuality::Auto, false, 1080, 3, 21},
      {RemoteMode::ViewOnly, RemoteQuality::Auto, true, 1080, 3, 21},
      {RemoteMode::FullControl, RemoteQuality::P480, false, 480, 1, 27},
      {RemoteMode::FullControl, RemoteQuality::P720, true, 720, 2, 23},
      {RemoteMode::ViewOnly, RemoteQuality::P2K, false, 1440, 4, 19},
      {RemoteMode::ViewOnly, RemoteQuality::P4K, false, 2160, 5, 17},
      {RemoteMode::Thumbnail, RemoteQuality::P4K, false, 480, 1, 27},
  };
  for (const auto& c : cases) {
    qr::RemoteStreamPreset preset;
    preset.mode = c.mode;
    preset.quality = c.quality;
    preset.auto_quality = c.auto_quality;
    preset.max_fps = 0;
    const auto config = qr::derive_encoder_config(qr::RemoteStreamControl::from_preset(preset));
    EXPECT_EQ(config.max_height, c.height);
    EXPECT_EQ(config.quality_index, c.index);
    EXPECT_EQ(config.quality_value, c.value);
    EXPECT_EQ(config.max_fps, 5) << "the pipeline never runs below 5 fps";
  }
}

TEST(RemoteStreamControl, ChangesThatKeepTheSameConfig) {
  qr::RemoteStreamPreset preset;
  preset.quality = RemoteQuality::P1080;
  preset.max_fps = 30;
  const auto base = qr::RemoteStreamControl::from_preset(preset);
  const auto config = qr::derive_encoder_config(base);

  auto to_auto = base;
  to_auto.quality = RemoteQuality::Auto;
  to_auto.auto_quality = true;
  to_auto.auto_bitrate = true;
  EXPECT_EQ(qr::derive_encoder_config(to_auto), config);

  auto p480 = base;
  p480.quality = RemoteQuality::P480;
  auto thumbnail = p480;
  thumbnail.mode = RemoteMode::Thumbnail;
  EXPECT_EQ(qr::derive_encoder_config(p480), qr::derive_encoder_config(thumbnail));
  auto p1080_thumbnail = base;
  p1080_thumbnail.mode = RemoteMode::Thumbnail;
  EXPECT_NE(qr::derive_encoder_config(p1080_thumbnail), config);
}

TEST(SharedStreamControl, AFailedUpdatePoisonsTheSettings) {
  qr::SharedStreamControl shared(qr::RemoteStreamControl{});
  EXPECT_TRUE(shared.update([](qr::RemoteStreamControl& c) { c.bitrate_kbps = 1000; }));
  ASSERT_TRUE(shared.get());
  EXPECT_EQ(shared.get()->bitrate_kbps, 1000U);
  try {
    shared.update([](qr::RemoteStreamControl&) { throw std::runtime_error("half-way"); });
  } catch (const std::runtime_error&) {
  }
  auto poisoned = shared.get();
  ASSERT_FALSE(poisoned);
  EXPECT_EQ(poisoned.error(), "remote control mutex poisoned");
  EXPECT_FALSE(shared.update([](qr::RemoteStreamControl&) {}));
}
