// An H.264 encoder producing Annex-B access units.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "quorvanta/base/expected.hpp"
#include "quorvanta/capture/frame.hpp"

namespace quorvanta::capture {

class H264Encoder {
 public:
  virtual ~H264Encoder() = default;
  // Encodes one frame; the oldest access unit ready, if any.
  virtual Expected<std::optional<EncodedAu>, std::string> encode(const BgraFrame& frame) = 0;
  // Finishes every frame in flight.
  virtual Expected<std::vector<EncodedAu>, std::string> drain() = 0;
  // The next frame given to encode becomes a keyframe.
  virtual void force_keyframe() = 0;
  // True when the running encoder now uses `kbps`.
  virtual bool set_bitrate(std::uint32_t kbps) = 0;
  virtual std::string name() const = 0;
};

using H264EncoderPtr = std::unique_ptr<H264Encoder>;

// libx264, Main profile, tuned for zero latency: no B-frames, no lookahead,
// one access unit out per frame in; the first frame is a keyframe, and later
// ones come at most `keyframe_interval` frames apart; the rate is capped at
// twice the average over any one second. Width and height are raised to at
// least 2 and rounded up to even, fps kept within 1..60.
Expected<H264EncoderPtr, std::string> create_encoder(const EncoderSettings& settings);

}  // namespace quorvanta::capture
