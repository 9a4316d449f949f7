// The server's control messages for a running stream: settings changes, the
// keyframe request, and, in full control only, pointer, wheel, key and
// clipboard input on this computer.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "quorvanta/base/expected.hpp"
#include "quorvanta/platform/remote_input.hpp"
#include "quorvanta/remote/input_mapping.hpp"
#include "quorvanta/remote/stream_session.hpp"
#include "quorvanta/types/remote_management/remote_control.hpp"

namespace quorvanta::remote {

using types::remote_management::RemoteControlMessage;

// Where the input of a full-control session goes. A simulator connection is
// opened for each input message and closed after it.
struct InputDevices {
  std::function<Expected<platform::InputSimulatorPtr, std::string>()> open_input;
  std::shared_ptr<platform::ClipboardText> clipboard;  // none: clipboard texts are dropped
};

// Applies one message of the session `session_id` (used in log lines) to the
// stream's shared state; input and clipboard messages act only while the mode
// is FullControl. Failures are dropped without a word. StopSession and Ping
// change nothing here.
void apply_control(StreamShared& shared, std::uint64_t session_id, const RemoteControlMessage& message,
                   const InputDevices& devices);

}  // namespace quorvanta::remote
