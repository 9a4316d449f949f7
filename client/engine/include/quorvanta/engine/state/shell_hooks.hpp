// What the shell hands the engine at start: the application handle every
// event goes through, and the callback that saves a server address found by
// discovery.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "quorvanta/engine/event_sink.hpp"

namespace quorvanta::engine {

// The application handle: every event to the web interface and the shell
// goes through it.
using AppHandle = std::shared_ptr<engine::EventSink>;
// Saves a server address found by discovery: host, port, locked cafe id (the
// same type as discovery.hpp's AddressDiscoveredCallback).
using AddressDiscovered =
    std::function<void(const std::string& host, std::uint32_t port, const std::optional<std::string>& cafe_id)>;

struct ShellHooks {
  AppHandle app_handle;
  std::shared_ptr<AddressDiscovered> on_address_discovered;
};

}  // namespace quorvanta::engine
