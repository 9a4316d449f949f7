// The client start task: what the shell hands the engine before it starts
// (the application handle, the stored server address and protocol password,
// the cached security settings, the discovery switch, the locked cafe id and
// the callback that saves a discovered server), then Client::start.
//
// The callback is the one way the engine writes to the configuration file.
#pragma once

#include <asio/awaitable.hpp>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "quorvanta/engine/engine_api.hpp"
#include "quorvanta/stores/client_config.hpp"
#include "quorvanta/types/security/security_config.hpp"

namespace quorvanta::ui {

inline constexpr std::string_view kShellLogTarget = "quorvanta_client_ui::client_ui";

// Steps 2 to 10 of the task: under the engine lock, the configuration's
// values and the callback go into the engine.
asio::awaitable<void> configure_engine(engine::ClientHandle client, engine::AppHandle app,
                                       types::security::ClientSecurityConfig security, stores::ClientConfig config,
                                       engine::AddressDiscovered on_address_discovered);

// The discovered-address callback's work on a store: nothing when the stored
// host, port and cafe id already equal the discovered ones; otherwise the
// three are replaced (password and discovery switch kept) and saved. A
// refused or failed save is logged as "[mdns] failed to persist discovered
// address: {}"; the engine keeps the address in memory either way.
void persist_discovered_address(stores::ConfigStore& store, const std::string& host, std::uint32_t port,
                                const std::optional<std::string>& cafe_id);

// The callback the task installs: persist_discovered_address on the
// process's store (CONFIG_CACHE and "client_config.dat").
void save_discovered_address(std::string host, std::uint32_t port, std::optional<std::string> cafe_id);

// The task: a copy of the cached configuration, configure_engine, then
// Client::start, which never returns.
asio::awaitable<void> client_start_task(engine::AppHandle app, engine::ClientHandle client,
                                        types::security::ClientSecurityConfig security);

// Runs the task as a long-lived task of the engine: a failure is logged and
// the task started again after the engine's restart delay.
void spawn_client_start_task(engine::AppHandle app, engine::ClientHandle client,
                             types::security::ClientSecurityConfig security);

}  // namespace quorvanta::ui
