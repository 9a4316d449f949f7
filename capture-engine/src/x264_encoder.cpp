// H264Encoder over libx264.
#include <fmt/format.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>

extern "C" {
#include <x264.h>
}

#include "quorvanta/capture/h264_encoder.hpp"
#include "quorvanta/capture/scale.hpp"

namespace quorvanta::capture {
namespace {

// Lets unique_ptr close the x264 encoder when the handle is dropped.
struct EncoderCloser {
  void operator()(x264_t* encoder) const { x264_encoder_close(encoder); }
};
using EncoderHandle = std::unique_ptr<x264_t, EncoderCloser>;

// At least 2, then rounded up to even.
std::uint32_t even_at_least_2(std::uint32_t v) {
  // Worked values: 0 and 1 become 2, while 1279 becomes 1280.
  v = std::max<std::uint32_t>(v, 2);
  return v + (v & 1U);
}

// The rate ceiling: twice the average bit rate over any one second.
void apply_rate(x264_param_t& param, std::uint32_t kbps) {
  param.rc.i_rc_method = X264_RC_ABR;
  param.rc.i_bitrate = static_cast<int>(kbps);
  // Doubled in uint32 before the int cast; 500 kbps gives 1000 for both VBV values.
  param.rc.i_vbv_max_bitrate = static_cast<int>(kbps * 2);
  param.rc.i_vbv_buffer_size = static_cast<int>(kbps * 2);
}

class X264Encoder final : public H264Encoder {
 public:
  // Planes are tight I420: Y is width * height, U and V a quarter of that each, so 320 x 240 gives
  // 76800 and 19200 bytes. picture_ points into these vectors, so they must never be resized
  // afterwards. create_encoder passes even sides.
  X264Encoder(EncoderHandle encoder, x264_param_t param, std::uint32_t width, std::uint32_t height)
      : encoder_(std::move(encoder)), param_(param), width_(width), height_(height) {
    x264_picture_init(&picture_);
    y_.resize(std::size_t{width} * height);
    u_.resize(std::size_t{width / 2} * (height / 2));
    v_.resize(u_.size());
    picture_.img.i_csp = X264_CSP_I420;
    picture_.img.i_plane = 3;
    picture_.img.plane[0] = y_.data();
    picture_.img.plane[1] = u_.data();
    picture_.img.plane[2] = v_.data();
    picture_.img.i_stride[0] = static_cast<int>(width);
    picture_.img.i_stride[1] = static_cast<int>(width / 2);
    picture_.img.i_stride[2] = static_cast<int>(width / 2);
  }

  Expected<std::optional<EncodedAu>, std::string> encode(const BgraFrame& frame) override {
    // The frame must match the encoder's size exactly; nothing is scaled here.
    if (frame.width != width_ || frame.height != height_) {
      return unexpected(
          fmt::format("frame size {}x{} does not match encoder {}x{}", frame.width, frame.height, width_, height_));
    }
    // With sizes matched and even, this fails only when the frame's buffer falls short of its
    // rows.
    if (!bgra_to_i420(frame, y_.data(), picture_.img.i_stride[0], u_.data(), picture_.img.i_stride[1], v_.data(),
                      picture_.img.i_stride[2])) {
      return unexpected(fmt::format("x264: frame {}x{} holds too few bytes", frame.width, frame.height));
    }
    // force_keyframe_ starts true, so the first frame is an IDR; each request is used up by one
    // frame.
    picture_.i_type = force_keyframe_ ? X264_TYPE_IDR : X264_TYPE_AUTO;
    force_keyframe_ = false;
    // One pts tick per frame, matching the 1/fps time base set in create_encoder.
    picture_.i_pts = pts_++;
    picture_.opaque = nullptr;
    // collect stamps whatever unit comes out with the latest input's timestamp.
    timestamp_ = frame.timestamp;
    return collect(x264_encoder_encode(encoder_.get(), &nals_, &nal_count_, &picture_, &out_));
  }

  Expected<std::vector<EncodedAu>, std::string> drain() override {
    std::vector<EncodedAu> out;
    // Flushes frames x264 still holds by encoding with no picture; stops on an error or when a
    // call yields nothing.
    while (x264_encoder_delayed_frames(encoder_.get()) > 0) {
      auto unit = collect(x264_encoder_encode(encoder_.get(), &nals_, &nal_count_, nullptr, &out_));
      if (!unit) return unexpected(std::move(unit.error()));
      if (!*unit) break;
      out.push_back(std::move(**unit));
    }
    return out;
  }

  void force_keyframe() override { force_keyframe_ = true; }

  bool set_bitrate(std::uint32_t kbps) override {
    kbps = std::max<std::uint32_t>(kbps, 1);
    x264_param_t next = param_;
    apply_rate(next, kbps);
    // Reconfigured on a copy; param_ changes only on success, so a refused rate leaves the last
    // accepted settings as the base for the next change.
    if (x264_encoder_reconfig(encoder_.get(), &next) < 0) return false;
    param_ = next;
    return true;
  }

  std::string name() const override { return "x264"; }

 private:
  Expected<std::optional<EncodedAu>, std::string> collect(int bytes) {
    if (bytes < 0) return unexpected(fmt::format("x264_encoder_encode failed: {}", bytes));
    // Zero bytes means x264 kept the frame back and its output comes in a later call.
    if (bytes == 0 || nal_count_ <= 0) return std::optional<EncodedAu>{};
    // With Annex-B output the NAL payloads lie one after another in one buffer.
    const std::uint8_t* begin = nals_[0].p_payload;
    EncodedAu unit;
    // Copied because the payloads live in x264's buffer, which the next encode call reuses.
    unit.data.assign(begin, begin + bytes);
    unit.keyframe = out_.b_keyframe != 0;
    unit.timestamp = timestamp_;
    return std::optional<EncodedAu>{std::move(unit)};
  }

  EncoderHandle encoder_;
  // The settings last accepted, kept as the base for set_bitrate.
  x264_param_t param_;
  std::uint32_t width_;
  std::uint32_t height_;
  std::vector<std::uint8_t> y_, u_, v_;
  x264_picture_t picture_{};
  x264_picture_t out_{};
  x264_nal_t* nals_ = nullptr;
  int nal_count_ = 0;
  std::int64_t pts_ = 0;
  bool force_keyframe_ = true;
  std::chrono::nanoseconds timestamp_{0};
};

}  // namespace

Expected<H264EncoderPtr, std::string> create_encoder(const EncoderSettings& settings) {
  const std::uint32_t width = even_at_least_2(settings.width);
  const std::uint32_t height = even_at_least_2(settings.height);
  // fps 0 becomes 1 and anything above 60 becomes 60; the bit rate and keyframe interval are at
  // least 1.
  const std::uint32_t fps = settings.fps == 0 ? 1 : std::min<std::uint32_t>(settings.fps, 60);
  const std::uint32_t kbps = std::max<std::uint32_t>(settings.bitrate_kbps, 1);
  const std::uint32_t keyint = std::max<std::uint32_t>(settings.keyframe_interval, 1);

  x264_param_t param;
  // veryfast trades compression for speed; zerolatency turns off lookahead and frame delay, so a
  // frame normally yields output at once.
  if (x264_param_default_preset(&param, "veryfast", "zerolatency") < 0) {
    return unexpected(std::string("x264: preset veryfast/zerolatency refused"));
  }
  param.i_log_level = X264_LOG_NONE;
  param.i_threads = static_cast<int>(settings.threads);
  param.i_width = static_cast<int>(width);
  param.i_height = static_cast<int>(height);
  param.i_csp = X264_CSP_I420;
  param.i_fps_num = fps;
  param.i_fps_den = 1;
  param.i_timebase_num = 1;
  // Time base 1/fps, so pts counting frames makes each tick one frame.
  param.i_timebase_den = fps;
  param.i_keyint_max = static_cast<int>(keyint);
  param.i_keyint_min = 1;
  // No intra refresh and no B-frames: keyframes are whole IDR pictures and frames leave in input
  // order.
  param.b_intra_refresh = 0;
  param.i_bframe = 0;
  param.b_repeat_headers = 1;  // SPS and PPS in front of every keyframe
  // Start codes rather than length prefixes in front of each NAL.
  param.b_annexb = 1;
  apply_rate(param, kbps);
  // Applied after the settings, so the main profile's limits can refuse them.
  if (x264_param_apply_profile(&param, "main") < 0) return unexpected(std::string("x264: main profile refused"));
  EncoderHandle encoder(x264_encoder_open(&param));
  if (!encoder) return unexpected(fmt::format("x264_encoder_open failed for {}x{}@{}", width, height, fps));
  // param is copied into the encoder for later set_bitrate calls.
  return H264EncoderPtr(std::make_unique<X264Encoder>(std::move(encoder), param, width, height));
}

}  // namespace quorvanta::capture
