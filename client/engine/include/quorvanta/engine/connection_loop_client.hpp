// Client::start and the connection loop over the real engine: the LoopEngine
// whose steps take the engine lock of the shared Client.
#pragma once

#include <asio/awaitable.hpp>
#include <cstdint>
#include <memory>
#include <optional>

#include "quorvanta/engine/connection_loop.hpp"
#include "quorvanta/engine/shared_client.hpp"

namespace quorvanta::engine {

struct EngineStartOptions {
  LoopTimings timings;
  std::uint16_t beacon_port = kBeaconPort;
  std::optional<LoopHooks> hooks;  // the standard ones over the engine's blocking pool when none
};

// The loop's steps on the shared Client.
std::unique_ptr<LoopEngine> make_client_loop_engine(ClientHandle handle);

// Client::start with its timings and effects given: the session timer, the
// "connecting" event, the beacon listener, then the loop. Never returns.
asio::awaitable<void> start_engine(ClientHandle handle, EngineStartOptions options);

}  // namespace quorvanta::engine
