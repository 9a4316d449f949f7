/*
 * Keeps named event listeners for native code, and sends each emitted event first to them and then
 * to the pages.
 */
#include "quorvanta/ui/webview/events.hpp"

#include "quorvanta/ui/webview/app_handle.hpp"

namespace quorvanta::ui::webview {

EventId EventHub::listen(std::string event, EventHandler handler) {
  std::lock_guard lock(mutex_);
  EventId id = next_id_++;
  entries_.emplace(id, Entry{std::move(event), std::move(handler)});
  return id;
}

void EventHub::unlisten(EventId id) {
  std::lock_guard lock(mutex_);
  entries_.erase(id);
}

void EventHub::dispatch(std::string_view event, const std::string& payload_json) const {
  // Matching handlers are copied under the lock and called after it is released, so a handler may
  // call listen or unlisten without deadlocking; a handler removed meanwhile can still run this
  // once.
  std::vector<EventHandler> handlers;
  {
    std::lock_guard lock(mutex_);
    for (const auto& [id, entry] : entries_) {
      if (entry.event == event) handlers.push_back(entry.handler);
    }
  }
  for (const auto& handler : handlers) handler(payload_json);
}

Status AppHandle::emit(std::string_view event, std::string payload_json) {
  events_.dispatch(event, payload_json);
  return deliver_to_pages(event, payload_json);
}

}  // namespace quorvanta::ui::webview
