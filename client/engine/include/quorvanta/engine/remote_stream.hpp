// The engine's handles on the remote-management activities it may have to
// stop: the running stream and the clipboard synchronisation task.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "quorvanta/types/remote_management/remote_control.hpp"

namespace quorvanta::engine {

class RemoteStreamHandle {
 public:
  virtual ~RemoteStreamHandle() = default;
  // Stops the stream; returns without waiting for it to end.
  virtual void stop() = 0;
  // The remote-management session the stream belongs to.
  virtual std::uint64_t session_id() const = 0;
  // One control message of that session: settings, keyframe request and, in
  // full control, input and clipboard text. Failures are dropped.
  virtual void apply_control(const types::remote_management::RemoteControlMessage& message) = 0;
  // True while the session's mode is full control: only then does the
  // clipboard go to the server. Safe to call from any thread.
  virtual bool full_control() const = 0;
};

// What a new stream is started with.
struct RemoteStreamStart {
  std::string host;
  std::uint16_t udp_port = 0;
  std::uint64_t session_id = 0;
  types::remote_management::RemoteStreamPreset preset;
};

// Why a remote-management start failed: its message ("rm tcp connect",
// "rm handshake timeout", ...) and, where the system gave one, the reason
// beneath it.
struct RemoteStartFailure {
  std::string message;
  std::string cause;
  // Outermost first, joined by ": ".
  std::string chain() const { return cause.empty() ? message : message + ": " + cause; }
};

// Aborts a spawned task when called.
using TaskAbort = std::function<void()>;

}  // namespace quorvanta::engine
