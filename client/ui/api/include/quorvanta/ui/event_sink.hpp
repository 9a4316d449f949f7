// What the engine holds as "the application handle": it sends named events with
// a JSON payload to the shell's listeners and to the web interface.
//
// Only the interface lives here, free of GTK and WebKit, so that the engine
// library can hold and call it without depending on the desktop shell.
#pragma once

#include <string>
#include <string_view>

#include "quorvanta/types/expected.hpp"

namespace quorvanta::ui {

class EventSink {
 public:
  virtual ~EventSink() = default;

  // Sends `event` with `payload_json` (one JSON text). Native listeners of the
  // event run on the calling thread before this returns; the web pages receive
  // it later on the main loop. Fails only when the application is gone.
  virtual Expected<void, std::string> emit(std::string_view event, std::string payload_json) = 0;
};

}  // namespace quorvanta::ui
