// How the server steers a remote-management session: the stream settings a
// session starts with, the control operations for a running session, and the
// client's clipboard text. Binary form only.
#pragma once

#include <cstdint>
#include <string>

#include "quorvanta/types/record.hpp"

namespace quorvanta::types::remote_management {

enum class RemoteMode : std::uint32_t { ViewOnly, FullControl, Thumbnail };
QV_ENUM_NAMES(RemoteMode, ViewOnly, FullControl, Thumbnail)

// Picture heights of 480, 720, 1080, 1440 and 2160 lines; Auto leaves the
// choice to the stream.
enum class RemoteQuality : std::uint32_t { Auto, P480, P720, P1080, P2K, P4K };
QV_ENUM_NAMES(RemoteQuality, Auto, P480, P720, P1080, P2K, P4K)

enum class RemoteMouseButton : std::uint32_t { Left, Right, Middle };
QV_ENUM_NAMES(RemoteMouseButton, Left, Right, Middle)

// The variants of RemoteControlMessage that carry named fields.
namespace control {

// The position as fractions of the main display's width and height.
struct PointerMove {
  float x_norm = 0;
  float y_norm = 0;
  QV_RECORD(PointerMove, x_norm, y_norm)
};

struct PointerButton {
  RemoteMouseButton button = RemoteMouseButton::Left;
  bool down = false;
  QV_RECORD(PointerButton, button, down)
};

struct PointerWheel {
  std::int32_t delta_x = 0;
  std::int32_t delta_y = 0;
  QV_RECORD(PointerWheel, delta_x, delta_y)
};

// `key` is one character or a key name such as "Enter" or "ArrowUp".
struct Key {
  std::string key;
  bool down = false;
  QV_RECORD(Key, key, down)
};

}  // namespace control

// One control operation; the variant index is the binary tag (0 to 17).
struct RemoteControlMessage
    : DataEnum<RemoteControlMessage, Newtype<"SetMode", RemoteMode>, Newtype<"SetQuality", RemoteQuality>,
               Newtype<"SetAutoQuality", bool>, Newtype<"SetMaxFps", std::uint16_t>,
               Newtype<"SetBitrateKbps", std::uint32_t>, Newtype<"SetAutoBitrate", bool>,
               Newtype<"SetShowCursor", bool>, Newtype<"SetCursorHighlight", bool>,
               Newtype<"SetClipboard", std::string>, control::PointerMove, control::PointerButton,
               control::PointerWheel, control::Key, Unit<"StartRecording">, Unit<"StopRecording">, Unit<"StopSession">,
               Unit<"Ping">, Unit<"RequestKeyframe">> {
  using DataEnum::DataEnum;
  static constexpr std::string_view type_name = "RemoteControlMessage";

  using SetMode = Newtype<"SetMode", RemoteMode>;
  using SetQuality = Newtype<"SetQuality", RemoteQuality>;
  using SetAutoQuality = Newtype<"SetAutoQuality", bool>;
  using SetMaxFps = Newtype<"SetMaxFps", std::uint16_t>;
  using SetBitrateKbps = Newtype<"SetBitrateKbps", std::uint32_t>;
  using SetAutoBitrate = Newtype<"SetAutoBitrate", bool>;
  using SetShowCursor = Newtype<"SetShowCursor", bool>;
  using SetCursorHighlight = Newtype<"SetCursorHighlight", bool>;
  using SetClipboard = Newtype<"SetClipboard", std::string>;
  using PointerMove = control::PointerMove;
  using PointerButton = control::PointerButton;
  using PointerWheel = control::PointerWheel;
  using Key = control::Key;
  using StartRecording = Unit<"StartRecording">;
  using StopRecording = Unit<"StopRecording">;
  using StopSession = Unit<"StopSession">;
  using Ping = Unit<"Ping">;
  using RequestKeyframe = Unit<"RequestKeyframe">;
};

// A control operation for the session `session_id`; the engine ignores one
// meant for another session.
struct RemoteMgmtControl {
  std::uint64_t session_id = 0;
  RemoteControlMessage msg;
  QV_RECORD(RemoteMgmtControl, session_id, msg)
};

// The client's clipboard text during a session.
struct RemoteClipboardSync {
  std::uint64_t session_id = 0;
  std::string text;
  QV_RECORD(RemoteClipboardSync, session_id, text)
};

// The settings a session's stream starts with; the stream applies them within
// its own limits.
struct RemoteStreamPreset {
  RemoteMode mode = RemoteMode::ViewOnly;
  RemoteQuality quality = RemoteQuality::Auto;
  bool auto_quality = false;
  std::uint16_t max_fps = 0;
  std::uint32_t bitrate_kbps = 0;
  bool auto_bitrate = false;
  bool show_cursor = false;
  bool cursor_highlight = false;
  QV_RECORD(RemoteStreamPreset, mode, quality, auto_quality, max_fps, bitrate_kbps, auto_bitrate, show_cursor,
            cursor_highlight)
};

}  // namespace quorvanta::types::remote_management
