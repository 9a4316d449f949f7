// The engine's handles on the remote-management activities it may have to
// stop: the running stream and the clipboard synchronisation task.
#pragma once

#include <functional>

namespace quorvanta::engine {

class RemoteStreamHandle {
 public:
  virtual ~RemoteStreamHandle() = default;
  // Stops the stream; returns without waiting for it to end.
  virtual void stop() = 0;
};

// Aborts a spawned task when called.
using TaskAbort = std::function<void()>;

}  // namespace quorvanta::engine
