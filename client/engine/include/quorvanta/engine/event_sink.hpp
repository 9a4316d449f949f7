// What the engine holds as "the application handle": it sends named events with
// a JSON payload to the shell's listeners and to the web interface.
//
// The engine declares it; the desktop shell implements it. Free of GTK and
// WebKit, so the engine never depends on the shell.
#pragma once

#include <string>
#include <string_view>

#include "quorvanta/base/expected.hpp"

namespace quorvanta::engine {

class EventSink {
 public:
  virtual ~EventSink() = default;

  // Sends `event` with `payload_json` (one JSON text). Native listeners of the
  // event run on the calling thread before this returns; the web pages receive
  // it later on the main loop. Fails only when the application is gone.
  virtual Expected<void, std::string> emit(std::string_view event, std::string payload_json) = 0;
};

}  // namespace quorvanta::engine
