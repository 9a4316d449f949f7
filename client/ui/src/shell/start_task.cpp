/*
 * Starts the engine for the client. The start task loads the saved configuration and copies it,
 * with the security settings and the application handle, into the engine's start settings; it then
 * configures the engine and starts it. Addresses the engine discovers come back through
 * save_discovered_address, which writes them to the process's config store.
 * spawn_client_start_task passes keep_running a factory that builds the task from its own copies
 * of app, client and security.
 */
#include "quorvanta/ui/start_task.hpp"

#include "quorvanta/logging/log.hpp"

namespace quorvanta::ui {

asio::awaitable<void> configure_engine(engine::ClientHandle client, engine::AppHandle app,
                                       types::security::ClientSecurityConfig security, stores::ClientConfig config,
                                       engine::AddressDiscovered on_address_discovered) {
  engine::api::StartSettings settings;
  settings.app = std::move(app);
  settings.server_host = std::move(config.server_host);
  settings.server_port = config.server_tcp_port;
  settings.protocol_password = std::move(config.protocol_password);
  settings.security = std::move(security);
  settings.auto_discover = config.auto_discover;
  // The cafe id saved by an earlier discovery is handed over as the locked one.
  settings.locked_cafe_id = std::move(config.discovered_cafe_id);
  settings.on_address_discovered = std::move(on_address_discovered);
  co_await engine::api::configure(std::move(client), std::move(settings));
}

void persist_discovered_address(stores::ConfigStore& store, const std::string& host, std::uint32_t port,
                                const std::optional<std::string>& cafe_id) {
  // Read, compare and write in one step of the store: a configuration saved
  // meanwhile by the web interface (a new password, say) is never written back
  // over with the values this callback read before it.
  auto saved = store.update_config([&](stores::ClientConfig& config) {
    // When host, port and cafe id all match, the callback reports no change. A repeated
    // announcement of the same address therefore leaves the stored configuration as it was.
    if (config.server_host == host && config.server_tcp_port == port && config.discovered_cafe_id == cafe_id) {
      return false;
    }
    config.server_host = host;
    config.server_tcp_port = port;
    config.discovered_cafe_id = cafe_id;
    return true;
  });
  if (!saved) {
    QV_LOG_ERROR(kShellLogTarget, "[mdns] failed to persist discovered address: {}", saved.error());
  }
}

void save_discovered_address(std::string host, std::uint32_t port, std::optional<std::string> cafe_id) {
  persist_discovered_address(stores::process_config_store(), host, port, cafe_id);
}

asio::awaitable<void> client_start_task(engine::AppHandle app, engine::ClientHandle client,
                                        types::security::ClientSecurityConfig security) {
  // The configuration is read on each call of the task, so settings saved since an earlier call
  // are used.
  stores::ClientConfig config = stores::load_config();
  co_await configure_engine(client, std::move(app), std::move(security), std::move(config), save_discovered_address);
  // start runs only after configure has finished, so the engine begins with these settings.
  co_await engine::api::start(std::move(client));
}

void spawn_client_start_task(engine::AppHandle app, engine::ClientHandle client,
                             types::security::ClientSecurityConfig security) {
  engine::api::keep_running(client, "client start task",
                            [app, client, security] { return client_start_task(app, client, security); });
}

}  // namespace quorvanta::ui
