/*
 * Adapts the shared client to the LoopEngine interface that the connection loop drives, and starts
 * the engine's background work. Each ClientLoopEngine method takes the client lock for its own
 * step only. start_engine spawns the monitors and emits Connecting. It then builds the loop
 * context with a shared ServerOnline and BeaconHintSlot, keeps the beacon listener running with
 * the same two objects, and finally runs the connection loop under run_restarting, so a failed
 * loop starts again after task_restart_delay.
 */
#include "quorvanta/engine/monitors.hpp"
#include "quorvanta/engine/connection_loop_client.hpp"

#include "quorvanta/async/task.hpp"
#include "quorvanta/engine/engine_tasks.hpp"
#include "quorvanta/engine/server_commands.hpp"
#include "quorvanta/logging/log.hpp"

namespace quorvanta::engine {
namespace {

using types::network::TcpConnection;

class ClientLoopEngine final : public LoopEngine {
 public:
  explicit ClientLoopEngine(ClientHandle handle) : handle_(std::move(handle)) {}

  // Overwrites the configured address, so later cycles without a hint try the beacon's server
  // first.
  asio::awaitable<void> adopt_beacon_address(std::string host, std::uint16_t port) override {
    auto client = co_await handle_->lock();
    client->identity.server_host = std::move(host);
    client->identity.server_port = port;
  }

  asio::awaitable<ConfiguredAddress> configured_address() override {
    auto client = co_await handle_->lock();
    // A port stored above 65535 is used modulo 65536.
    co_return ConfiguredAddress{client->identity.server_host,
                                static_cast<std::uint16_t>(client->identity.server_port & 0xFFFFU)};
  }

  asio::awaitable<bool> auto_discover() override {
    auto client = co_await handle_->lock();
    co_return client->identity.auto_discover;
  }

  // The decision is made under the lock. Only when it asks for notification is the shared callback
  // pointer copied into a lambda the loop can run after the lock is released.
  asio::awaitable<DiscoveryApplied> apply_discovery(DiscoveredServer server) override {
    auto client = co_await handle_->lock();
    DiscoveryApplied applied;
    applied.decision = apply_discovered_server(server, client->identity.server_host, client->identity.server_port,
                                               client->identity.locked_cafe_id);
    if (applied.decision.notify() && client->shell.on_address_discovered) {
      applied.callback = [callback = client->shell.on_address_discovered](const std::string& host, std::uint32_t port,
                                                                          const std::optional<std::string>& cafe_id) {
        (*callback)(host, port, cafe_id);
      };
      applied.cafe_id = client->identity.locked_cafe_id;
    }
    co_return applied;
  }

  asio::awaitable<std::string> protocol_password() override {
    auto client = co_await handle_->lock();
    co_return client->identity.protocol_password;
  }

  asio::awaitable<void> store_connection(std::shared_ptr<TcpConnection> link) override {
    auto client = co_await handle_->lock();
    client->link.connection = std::move(link);
    client->link.connected = true;
    // Each new link starts with access_log_level 1.
    client->link.access_log_level = 1;
  }

  asio::awaitable<void> mark_disconnected() override {
    auto client = co_await handle_->lock();
    disconnect(*client);
  }

  // Leaves the link fields as they are; the loop clears them with mark_disconnected once
  // serve_link returns.
  asio::awaitable<void> link_lost() override {
    auto client = co_await handle_->lock();
    client->stop_remote_stream();
    client->emit_runtime_event(ConnectionFailed{});
  }

  asio::awaitable<Expected<void, std::string>> first_heartbeat() override {
    // The lock is held for the whole exchange: nothing else uses the new link before it is proven.
    auto client = co_await handle_->lock();
    auto sent = co_await client->send_ping();
    // A failed first ping clears the link at once, before the loop closes it at the end of the
    // cycle.
    if (!sent) disconnect(*client);
    co_return sent;
  }

  asio::awaitable<bool> heartbeat_tick(std::shared_ptr<TcpConnection> link) override {
    // Takes no lock here; run_heartbeat_tick is given the handle, and only success or failure is
    // passed on.
    auto ticked = co_await run_heartbeat_tick(handle_, std::move(link));
    co_return ticked.has_value();
  }

  asio::awaitable<void> process_command(std::string id, types::client_server::ClientServerData data) override {
    auto client = co_await handle_->lock();
    co_await client->process_command(std::move(id), std::move(data), handle_);
  }

 private:
  // Marks the link down and drops the engine's reference before stopping the stream and announcing
  // the failure.
  static void disconnect(Client& client) {
    client.link.connected = false;
    client.link.connection.reset();
    client.stop_remote_stream();
    client.emit_runtime_event(ConnectionFailed{});
  }

  ClientHandle handle_;
};

// One run of the loop over its own engine view.
asio::awaitable<void> run_loop(ClientHandle handle, LoopContext context) {
  auto engine = make_client_loop_engine(std::move(handle));
  co_await run_connection_loop(*engine, std::move(context));
}

}  // namespace

std::unique_ptr<LoopEngine> make_client_loop_engine(ClientHandle handle) {
  return std::make_unique<ClientLoopEngine>(std::move(handle));
}

asio::awaitable<void> start_engine(ClientHandle handle, EngineStartOptions options) {
  // The watcher and monitors are spawned first, so they run whether or not a server is ever
  // reached.
  Client::start_foreground_watcher(handle);
  spawn_report_queue(handle);
  spawn_usb_monitor(handle);
  spawn_print_monitor(handle);
  spawn_usb_copy_monitor(handle);
  spawn_session_timer(handle);
  {
    auto client = co_await handle->lock();
    client->emit_runtime_event(Connecting{});
  }

  LoopContext context;
  context.timings = options.timings;
  // Without caller hooks, the standard set is built on the engine's blocking executor.
  context.hooks = options.hooks ? std::move(*options.hooks) : LoopHooks::standard(handle->env().blocking_executor);
  context.online = std::make_shared<ServerOnline>();
  context.hint = std::make_shared<BeaconHintSlot>();

  BeaconListenerState beacons;
  // Each call takes the lock and copies the current settings, so the listener sees later setter
  // changes.
  beacons.settings = [handle]() -> asio::awaitable<BeaconSettings> {
    auto client = co_await handle->lock();
    co_return BeaconSettings{client->identity.protocol_password, client->identity.locked_cafe_id,
                             client->identity.auto_discover};
  };
  beacons.online = context.online;
  beacons.hint = context.hint;
  // The lambda builds a new listener task, from copied state, on every call.
  handle->keep_running("beacon listener", [executor = handle->env().executor, beacons, port = options.beacon_port] {
    return beacon_listener_task(executor, beacons, port);
  });

  // The loop runs in this task (whoever owns it may cancel it) and is started
  // again after a failure.
  SharedClient::BodyFactory body = [handle, context] { return run_loop(handle, context); };
  async::TaskGroup::LongLivedTask run = handle->long_lived("connection loop", std::move(body));
  async::TaskGroup::RestartReport report = handle->restart_report();
  const std::chrono::milliseconds delay = handle->env().timings.task_restart_delay;
  co_await async::run_restarting("connection loop", std::move(run), delay, std::move(report));
}

// Starts the engine with default options.
asio::awaitable<void> Client::start(ClientHandle handle) {
  co_await start_engine(std::move(handle), {});
}

asio::awaitable<void> Client::process_command(std::string id, types::client_server::ClientServerData data,
                                              ClientHandle handle) {
  // Every request has been acknowledged already (SecurityConfigChanged is
  // acknowledged after); its handler runs to completion under the engine lock.
  CommandContext context(*this, std::move(handle), std::move(id));
  co_await dispatch_server_command(context, data.command);
}

}  // namespace quorvanta::engine
