// The stream's pipeline: pacing, scaling, encoding and packetising.
#include "quorvanta/remote/stream_session.hpp"

#include <algorithm>
#include <vector>

#include "quorvanta/capture/annexb.hpp"
#include "quorvanta/capture/scale.hpp"
#include "quorvanta/logging/log.hpp"
#include "quorvanta/types/network/udp_packet.hpp"

namespace quorvanta::remote {
namespace {

constexpr const char* kTarget = "quorvanta_client::remote::stream";
constexpr std::uint32_t kRefusalLimit = 15;
constexpr std::uint32_t kSendErrorLimit = 40;

using Clock = std::chrono::steady_clock;
namespace net = types::network;

std::uint32_t unix_millis_now(const StreamEnvironment& env) {
  if (env.unix_millis) return env.unix_millis();
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  if (since.count() < 0) return 0;
  return static_cast<std::uint32_t>(std::chrono::duration_cast<std::chrono::milliseconds>(since).count());
}

std::uint32_t even_down(std::uint32_t v) { return std::max<std::uint32_t>(v & ~1U, 2); }

// Fits a newly captured frame to the height cap and to even sides.
Expected<capture::BgraFrame, std::string> prepare(capture::BgraFrame frame, const EncoderConfig& config) {
  if (config.max_height) {
    if (auto size = capture::fit_to_height(frame.width, frame.height, *config.max_height)) {
      return capture::scale_bgra(std::move(frame), size->first, size->second);
    }
  }
  if ((frame.width & 1U) != 0 || (frame.height & 1U) != 0) {
    const std::uint32_t width = even_down(frame.width);
    const std::uint32_t height = even_down(frame.height);
    return capture::scale_bgra(std::move(frame), width, height);
  }
  return frame;
}

// How the settings changed against the running config.
enum class Change { None, Bitrate, Restart };

Change compare(const EncoderConfig& running, const EncoderConfig& next) {
  if (running == next) return Change::None;
  if (running.max_fps != next.max_fps || running.quality_value != next.quality_value) return Change::Restart;
  EncoderConfig same_rate = next;
  same_rate.bitrate_kbps = running.bitrate_kbps;
  return same_rate == running ? Change::Bitrate : Change::Restart;
}

struct SendState {
  std::uint32_t consecutive = 0;
  std::uint32_t suppressed = 0;
  Clock::time_point last_log;
};

enum class SendOutcome { Sent, Dropped, Stop };

// One access unit as datagrams of header + at most 1200 payload bytes.
SendOutcome send_unit(const std::vector<std::uint8_t>& unit, DatagramSender& socket, std::uint64_t session_id,
                      StreamShared& shared, const StreamEnvironment& env, SendState& state) {
  if (unit.empty()) {
    state.consecutive = 0;
    return SendOutcome::Sent;
  }
  net::UdpPacketHeader header;
  header.kind = capture::annexb_has_idr(unit) ? net::kMediaKindKeyframe : net::kMediaKindDelta;
  header.session_id = session_id;
  header.frame_seq = shared.frame_counter.fetch_add(1);
  header.timestamp_ms = unix_millis_now(env);
  const std::size_t chunks = (unit.size() + net::kMediaChunkSize - 1) / net::kMediaChunkSize;
  header.chunk_count = static_cast<std::uint16_t>(chunks);
  std::vector<std::uint8_t> datagram;
  datagram.reserve(net::kMediaHeaderSize + net::kMediaChunkSize);
  for (std::size_t i = 0; i < chunks; ++i) {
    header.chunk_index = static_cast<std::uint16_t>(i);
    const auto bytes = header.to_bytes();
    const std::size_t begin = i * net::kMediaChunkSize;
    const std::size_t end = std::min(begin + net::kMediaChunkSize, unit.size());
    datagram.assign(bytes.begin(), bytes.end());
    datagram.insert(datagram.end(), unit.begin() + static_cast<std::ptrdiff_t>(begin),
                    unit.begin() + static_cast<std::ptrdiff_t>(end));
    auto sent = socket.send(datagram);
    if (sent) continue;
    ++state.consecutive;
    const auto now = Clock::now();
    if (now - state.last_log < env.send_log_interval) {
      state.suppressed = state.suppressed == UINT32_MAX ? UINT32_MAX : state.suppressed + 1;
    } else {
      QV_LOG_ERROR(kTarget, "[rm] udp send failed: {} (consecutive={}, suppressed={})", sent.error().text,
                   state.consecutive, state.suppressed);
      state.last_log = now;
      state.suppressed = 0;
    }
    if (sent.error().refused && state.consecutive >= kRefusalLimit) {
      QV_LOG_ERROR(kTarget, "[rm] udp stream stopping after repeated connection refused session={}", session_id);
      shared.request_stop();
      return SendOutcome::Stop;
    }
    if (!sent.error().refused && state.consecutive >= kSendErrorLimit) {
      QV_LOG_ERROR(kTarget, "[rm] udp stream stopping after repeated send errors session={}", session_id);
      shared.request_stop();
      return SendOutcome::Stop;
    }
    return SendOutcome::Dropped;  // the rest of this unit is not sent
  }
  state.consecutive = 0;
  return SendOutcome::Sent;
}

}  // namespace

Expected<bool, std::string> run_native_encode_loop(capture::CaptureSourcePtr source, EncoderConfig& config,
                                                   DatagramSender& socket, std::uint64_t session_id,
                                                   StreamShared& shared, const StreamEnvironment& env) {
  const Clock::duration interval =
      env.frame_interval ? std::chrono::duration_cast<Clock::duration>(*env.frame_interval)
                         : std::chrono::duration_cast<Clock::duration>(std::chrono::seconds(1)) /
                               std::max<std::uint16_t>(config.max_fps, 1);
  const auto pipeline_start = Clock::now();
  auto due = pipeline_start;
  SendState send;
  send.last_log = pipeline_start - env.send_log_interval;
  auto diag_start = pipeline_start;
  std::uint64_t diag_units = 0;
  std::uint64_t diag_keyframes = 0;
  capture::H264EncoderPtr encoder;
  std::uint32_t encoder_width = 0;
  std::uint32_t encoder_height = 0;
  std::optional<capture::BgraFrame> captured;
  std::optional<capture::BgraFrame> prepared;
  bool recover_with_keyframe = false;

  while (!shared.stop.load(std::memory_order_relaxed)) {
    // 1. The settings may have changed.
    auto control = shared.control.get();
    if (!control) return unexpected(std::move(control.error()));
    const EncoderConfig next = derive_encoder_config(*control);
    switch (compare(config, next)) {
      case Change::None:
        break;
      case Change::Restart:
        return true;
      case Change::Bitrate:
        if (!encoder || !encoder->set_bitrate(next.bitrate_kbps)) return true;
        QV_LOG_DEBUG(kTarget, "[rm] bitrate updated in place session={} bitrate_kbps={}", session_id,
                     next.bitrate_kbps);
        config = next;
        break;
    }

    // 2. Pacing: wait for frames until the due instant, then encode.
    const auto now = Clock::now();
    if (now < due) {
      // Rounded up to whole milliseconds: the wait ends at the due instant,
      // or less than a millisecond after it, never a whole one late.
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(due - now);
      auto frame = source->next_frame(std::min(left, env.longest_frame_wait));
      if (!frame) return unexpected(std::move(frame.error()));
      if (*frame) captured = std::move(**frame);
      continue;
    }
    due = std::max(due + interval, now);
    // The capture has the next frame ready by the instant it is taken.
    source->align_to(due);
    auto polled = source->next_frame(std::chrono::milliseconds(0));
    if (!polled) return unexpected(std::move(polled.error()));
    if (*polled) captured = std::move(**polled);

    // 3. A new frame is fitted to the cap; a static screen re-encodes the last one.
    capture::BgraFrame frame;
    if (captured) {
      auto fitted = prepare(std::move(*captured), config);
      captured.reset();
      if (!fitted) return unexpected(std::move(fitted.error()));
      frame = std::move(*fitted);
    } else if (prepared) {
      frame = std::move(*prepared);
      prepared.reset();
    } else {
      continue;
    }
    frame.timestamp = Clock::now() - pipeline_start;

    // 4. An encoder of the frame's size.
    if (!encoder || frame.width != encoder_width || frame.height != encoder_height) {
      const std::uint32_t fps = std::max<std::uint16_t>(config.max_fps, 1);
      auto made = env.create_encoder(capture::EncoderSettings{.width = frame.width,
                                                              .height = frame.height,
                                                              .fps = fps,
                                                              .bitrate_kbps = config.bitrate_kbps,
                                                              .keyframe_interval = fps,
                                                              .threads = env.encoder_threads});
      if (!made) return unexpected("create native encoder: " + made.error());
      encoder = std::move(*made);
      encoder_width = frame.width;
      encoder_height = frame.height;
      QV_LOG_DEBUG(kTarget, "[rm] pipeline backend={}+{} session={} {}x{}@{}fps {}kbps", source->name(),
                   encoder->name(), session_id, frame.width, frame.height, config.max_fps, config.bitrate_kbps);
    }

    // 5. Keyframes on request, and after a unit that did not go out whole,
    // so the picture recovers at once.
    const bool requested = shared.keyframe_request.exchange(false, std::memory_order_relaxed);
    if (requested || recover_with_keyframe) encoder->force_keyframe();
    recover_with_keyframe = false;

    // 6. Encode.
    auto unit = encoder->encode(frame);
    if (!unit) return unexpected("native encode: " + unit.error());
    if (*unit) {
      // 7. Diagnostics.
      ++diag_units;
      if ((*unit)->keyframe) ++diag_keyframes;
      const auto diag_now = Clock::now();
      if (diag_now - diag_start >= env.diagnostics_window) {
        QV_LOG_DEBUG(kTarget, "[rm] native diag session={} frames/5s={} keyframes/5s={} {}x{}", session_id,
                     diag_units, diag_keyframes, frame.width, frame.height);
        diag_start = diag_now;
        diag_units = 0;
        diag_keyframes = 0;
      }
      // 8. Send.
      const SendOutcome outcome = send_unit((*unit)->data, socket, session_id, shared, env, send);
      if (outcome == SendOutcome::Stop) return false;
      if (outcome == SendOutcome::Dropped) recover_with_keyframe = true;
    }
    // 9. The frame just encoded is the one a static screen repeats.
    prepared = std::move(frame);
  }
  return false;
}

Expected<void, std::string> run_native_stream(DatagramSender& socket, std::uint64_t session_id, StreamShared& shared,
                                              const StreamEnvironment& env) {
  std::uint32_t failures = 0;
  while (!shared.stop.load(std::memory_order_relaxed)) {
    auto control = shared.control.get();
    if (!control) return unexpected(std::move(control.error()));
    EncoderConfig config = derive_encoder_config(*control);

    auto source =
        env.create_capture(config.max_height, config.show_cursor, config.cursor_highlight, config.max_fps);
    if (!source) {
      ++failures;
      if (failures > 2) return unexpected("native capture init failed: " + source.error());
      QV_LOG_ERROR(kTarget, "[rm] native capture init failed (attempt {}): {}", failures, source.error());
      shared.pause(env.failure_pause);
      continue;
    }
    const auto started = Clock::now();
    auto ran = run_native_encode_loop(std::move(*source), config, socket, session_id, shared, env);
    if (!ran) {
      if (shared.stop.load(std::memory_order_relaxed)) return {};
      // The desktop-duplication fallback of other platforms has no X11
      // counterpart: every loop error follows the retry rule.
      if (Clock::now() - started < env.quick_failure) {
        ++failures;
        if (failures >= 3) return unexpected("native encode loop failed repeatedly: " + ran.error());
      } else {
        failures = 1;
      }
      QV_LOG_ERROR(kTarget, "[rm] native encode loop error: {}, restarting", ran.error());
      shared.pause(env.failure_pause);
      continue;
    }
    if (!*ran) return {};
    failures = 0;
    shared.pause(env.restart_pause);
  }
  return {};
}

}  // namespace quorvanta::remote
