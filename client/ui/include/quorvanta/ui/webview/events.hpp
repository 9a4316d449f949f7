// Native listeners of named events. A listener runs on the thread that sends
// the event, before the send returns, so it must not wait for anything the
// sender may hold (the engine sends some events under its lock).
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace quorvanta::ui::webview {

using EventId = std::uint64_t;
using EventHandler = std::function<void(const std::string& payload_json)>;

class EventHub {
 public:
  EventId listen(std::string event, EventHandler handler);
  void unlisten(EventId id);

  // Calls every listener of `event` on this thread, in registration order. The
  // list is copied first, so a listener may add or remove listeners.
  void dispatch(std::string_view event, const std::string& payload_json) const;

 private:
  struct Entry {
    std::string event;
    EventHandler handler;
  };
  mutable std::mutex mutex_;
  EventId next_id_ = 1;
  std::map<EventId, Entry> entries_;
};

}  // namespace quorvanta::ui::webview
