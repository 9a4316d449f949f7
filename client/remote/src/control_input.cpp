#include "quorvanta/remote/control_input.hpp"

#include <algorithm>
#include <string>

#include "quorvanta/logging/log.hpp"
#include "quorvanta/types/record.hpp"

namespace quorvanta::remote {
namespace {

constexpr const char* kTarget = "quorvanta_client::models::remote_management";

namespace rm = types::remote_management;
template <class Alt>
const Alt* alt(const RemoteControlMessage& message) {
  return std::get_if<Alt>(&message.as_variant());
}

std::string_view flag(bool value) {
  return value ? "true" : "false";
}

// The settings part; returns the mode after it, or none when the settings
// are poisoned.
std::optional<rm::RemoteMode> apply_settings(StreamShared& shared, std::uint64_t session,
                                             const RemoteControlMessage& m) {
  std::optional<rm::RemoteMode> mode;
  const bool applied = shared.control.update([&](RemoteStreamControl& c) {
    if (const auto* v = alt<RemoteControlMessage::SetMode>(m)) {
      c.mode = v->value;
      QV_LOG_DEBUG(kTarget, "[rm] control applied session={} mode={}", session, types::enum_name(c.mode));
    } else if (const auto* q = alt<RemoteControlMessage::SetQuality>(m)) {
      c.quality = q->value;
      c.effective_quality = q->value == rm::RemoteQuality::Auto ? rm::RemoteQuality::P1080 : q->value;
      QV_LOG_DEBUG(kTarget, "[rm] control applied session={} quality={}", session, types::enum_name(c.quality));
    } else if (const auto* aq = alt<RemoteControlMessage::SetAutoQuality>(m)) {
      c.auto_quality = aq->value;
      QV_LOG_DEBUG(kTarget, "[rm] control applied session={} auto_quality={}", session, flag(c.auto_quality));
    } else if (const auto* fps = alt<RemoteControlMessage::SetMaxFps>(m)) {
      c.max_fps = fps->value == 0 ? std::uint16_t{1} : std::min(fps->value, kMaxFps);
      QV_LOG_DEBUG(kTarget, "[rm] control applied session={} max_fps={}", session, c.max_fps);
    } else if (const auto* kbps = alt<RemoteControlMessage::SetBitrateKbps>(m)) {
      c.bitrate_kbps = std::clamp(kbps->value, kMinBitrateKbps, kMaxBitrateKbps);
      QV_LOG_DEBUG(kTarget, "[rm] control applied session={} bitrate_kbps={}", session, c.bitrate_kbps);
    } else if (const auto* ab = alt<RemoteControlMessage::SetAutoBitrate>(m)) {
      c.auto_bitrate = ab->value;
      QV_LOG_DEBUG(kTarget, "[rm] control applied session={} auto_bitrate={}", session, flag(c.auto_bitrate));
    } else if (const auto* sc = alt<RemoteControlMessage::SetShowCursor>(m)) {
      c.show_cursor = sc->value;
      QV_LOG_DEBUG(kTarget, "[rm] control applied session={} show_cursor={}", session, flag(c.show_cursor));
    } else if (const auto* ch = alt<RemoteControlMessage::SetCursorHighlight>(m)) {
      c.cursor_highlight = ch->value;
      QV_LOG_DEBUG(kTarget, "[rm] control applied session={} cursor_highlight={}", session, flag(c.cursor_highlight));
    } else if (m.is<RemoteControlMessage::StartRecording>()) {
      QV_LOG_DEBUG(kTarget, "[rm] control applied session={} recording=true (ignored on client; server-side only)",
                   session);
    } else if (m.is<RemoteControlMessage::StopRecording>()) {
      QV_LOG_DEBUG(kTarget, "[rm] control applied session={} recording=false (ignored on client; server-side only)",
                   session);
    } else if (m.is<RemoteControlMessage::RequestKeyframe>()) {
      shared.keyframe_request.store(true);
      QV_LOG_DEBUG(kTarget, "[rm] control applied session={} request_keyframe", session);
    }
    mode = c.mode;
  });
  if (!applied) return std::nullopt;
  return mode;
}

// The input part: each failure ends the message quietly.
void apply_input(const RemoteControlMessage& m, const InputDevices& devices) {
  if (const auto* clip = alt<RemoteControlMessage::SetClipboard>(m)) {
    if (devices.clipboard) (void)devices.clipboard->write(clip->value);
    return;
  }
  std::optional<platform::KeyInput> key;
  if (const auto* k = alt<RemoteControlMessage::Key>(m)) {
    key = key_of(k->key);
    if (!key) return;  // an unknown key opens nothing
  }
  const bool input = key || m.is<RemoteControlMessage::PointerMove>() || m.is<RemoteControlMessage::PointerButton>() ||
                     m.is<RemoteControlMessage::PointerWheel>();
  if (!input || !devices.open_input) return;
  auto opened = devices.open_input();
  if (!opened || !*opened) return;
  platform::InputSimulator& sim = **opened;
  if (const auto* move = alt<RemoteControlMessage::PointerMove>(m)) {
    auto size = sim.display_size();
    if (!size) return;
    (void)sim.move_pointer(scale_coordinate(move->x_norm, size->width), scale_coordinate(move->y_norm, size->height));
  } else if (const auto* button = alt<RemoteControlMessage::PointerButton>(m)) {
    const platform::PointerButtonId id = button->button == rm::RemoteMouseButton::Left ? platform::PointerButtonId::Left
                                         : button->button == rm::RemoteMouseButton::Right
                                             ? platform::PointerButtonId::Right
                                             : platform::PointerButtonId::Middle;
    (void)sim.button(id, button->down);
  } else if (const auto* wheel = alt<RemoteControlMessage::PointerWheel>(m)) {
    if (wheel->delta_y != 0 && !sim.scroll(platform::ScrollAxis::Vertical, wheel_notches(wheel->delta_y))) return;
    if (wheel->delta_x != 0) (void)sim.scroll(platform::ScrollAxis::Horizontal, wheel_notches(wheel->delta_x));
  } else if (key) {
    (void)sim.key(*key, alt<RemoteControlMessage::Key>(m)->down);
  }
}

}  // namespace

void apply_control(StreamShared& shared, std::uint64_t session_id, const RemoteControlMessage& message,
                   const InputDevices& devices) {
  const std::optional<rm::RemoteMode> mode = apply_settings(shared, session_id, message);
  if (!mode || *mode != rm::RemoteMode::FullControl) return;
  apply_input(message, devices);
}

}  // namespace quorvanta::remote
