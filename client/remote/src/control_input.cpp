#include "quorvanta/remote/control_input.hpp"

#include <algorithm>
#include <cmath>
#include <string>

#include "quorvanta/logging/log.hpp"
#include "quorvanta/types/record.hpp"

namespace quorvanta::remote {
namespace {

constexpr const char* kTarget = "quorvanta_client::models::remote_management";

namespace rm = types::remote_management;
using platform::NamedKey;

template <class Alt>
const Alt* alt(const RemoteControlMessage& message) {
  return std::get_if<Alt>(&message.as_variant());
}

// The one code point of a text holding exactly one valid UTF-8 sequence.
std::optional<char32_t> single_code_point(std::string_view text) {
  if (text.empty()) return std::nullopt;
  const auto lead = static_cast<unsigned char>(text[0]);
  std::size_t length = 0;
  char32_t value = 0;
  if (lead < 0x80) {
    length = 1;
    value = lead;
  } else if ((lead & 0xe0) == 0xc0) {
    length = 2;
    value = lead & 0x1fU;
  } else if ((lead & 0xf0) == 0xe0) {
    length = 3;
    value = lead & 0x0fU;
  } else if ((lead & 0xf8) == 0xf0) {
    length = 4;
    value = lead & 0x07U;
  } else {
    return std::nullopt;
  }
  if (text.size() != length) return std::nullopt;
  for (std::size_t i = 1; i < length; ++i) {
    const auto next = static_cast<unsigned char>(text[i]);
    if ((next & 0xc0) != 0x80) return std::nullopt;
    value = (value << 6) | (next & 0x3fU);
  }
  static constexpr char32_t kSmallest[] = {0, 0, 0x80, 0x800, 0x10000};
  if (value < kSmallest[length] || value > 0x10ffff || (value >= 0xd800 && value <= 0xdfff)) return std::nullopt;
  return value;
}

struct NamedRow {
  std::string_view text;
  NamedKey key;
};
constexpr NamedRow kNamedKeys[] = {
    {"Enter", NamedKey::Return},     {"Shift", NamedKey::Shift},     {"Escape", NamedKey::Escape},
    {"ArrowUp", NamedKey::Up},       {"ArrowDown", NamedKey::Down},  {"ArrowLeft", NamedKey::Left},
    {"ArrowRight", NamedKey::Right}, {"Control", NamedKey::Control}, {"Backspace", NamedKey::Backspace},
    {"Meta", NamedKey::Meta},        {"Tab", NamedKey::Tab},         {"Alt", NamedKey::Alt},
};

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

std::optional<platform::KeyInput> key_of(std::string_view text) {
  for (const NamedRow& row : kNamedKeys) {
    if (row.text == text) return platform::KeyInput(row.key);
  }
  if (auto c = single_code_point(text)) return platform::KeyInput(*c);
  return std::nullopt;
}

std::int32_t wheel_notches(std::int32_t delta) {
  if (delta > 0) return std::max<std::int32_t>(1, delta / 120);
  if (delta < 0) return -std::max<std::int32_t>(1, static_cast<std::int32_t>(-static_cast<std::int64_t>(delta) / 120));
  return 0;
}

std::int32_t scale_coordinate(float fraction, std::uint32_t extent) {
  const double f = std::isnan(fraction) ? 0.0 : std::clamp(static_cast<double>(fraction), 0.0, 1.0);
  return static_cast<std::int32_t>(std::lround(f * static_cast<double>(extent)));
}

void apply_control(StreamShared& shared, std::uint64_t session_id, const RemoteControlMessage& message,
                   const InputDevices& devices) {
  const std::optional<rm::RemoteMode> mode = apply_settings(shared, session_id, message);
  if (!mode || *mode != rm::RemoteMode::FullControl) return;
  apply_input(message, devices);
}

}  // namespace quorvanta::remote
