/*
 * Starts the client engine from the stored configuration. client_start_task loads the
 * configuration. configure_engine then copies it into the engine under the engine lock, along with
 * the application handle, security settings and discovery callback. Only after that does
 * Client::start run. Addresses found later come back through save_discovered_address into the
 * process configuration store. spawn_client_start_task runs this whole sequence on the engine's
 * executor and only logs if it ends by an exception.
 */
#include "quorvanta/engine/start_task.hpp"

#include <exception>

#include "quorvanta/async/task.hpp"
#include "quorvanta/logging/log.hpp"

namespace quorvanta::engine {

asio::awaitable<void> configure_engine(ClientHandle client, AppHandle app,
                                       types::security::ClientSecurityConfig security, stores::ClientConfig config,
                                       AddressDiscovered on_address_discovered) {
  // Every setting is applied during one hold of the engine lock, so other tasks waiting on that
  // lock see either none of the settings or all of them.
  auto engine = co_await client->lock();
  engine->set_app_handle(std::move(app));
  engine->set_server_address(std::move(config.server_host), config.server_tcp_port);
  engine->set_protocol_password(std::move(config.protocol_password));
  engine->server_push.security_config = std::move(security);
  engine->identity.auto_discover = config.auto_discover;
  engine->set_locked_cafe_id(std::move(config.discovered_cafe_id));
  engine->set_on_address_discovered(std::move(on_address_discovered));
}

void persist_discovered_address(stores::ConfigStore& store, const std::string& host, std::uint32_t port,
                                const std::optional<std::string>& cafe_id) {
  // Read, compare and write in one step of the store: a configuration saved
  // meanwhile by the web interface (a new password, say) is never written back
  // over with the values this callback read before it.
  auto saved = store.update_config([&](stores::ClientConfig& config) {
    // When host, port and cafe id already match what was discovered, the lambda returns false and
    // changes nothing in the configuration.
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

asio::awaitable<void> client_start_task(AppHandle app, ClientHandle client,
                                        types::security::ClientSecurityConfig security) {
  stores::ClientConfig config = stores::load_config();
  // The engine must be fully configured before start runs, so that start reads the loaded address,
  // password and callback rather than defaults.
  co_await configure_engine(client, std::move(app), std::move(security), std::move(config), save_discovered_address);
  co_await Client::start(std::move(client));
}

void spawn_client_start_task(AppHandle app, ClientHandle client, types::security::ClientSecurityConfig security) {
  const auto executor = client->env().executor;
  // The completion handler only logs; an exception from the start task is not rethrown here.
  async::spawn(executor, client_start_task(std::move(app), std::move(client), std::move(security)),
               [](std::exception_ptr error) {
                 if (error) QV_LOG_ERROR(kShellLogTarget, "client start task ended by a failure");
               });
}

}  // namespace quorvanta::engine
