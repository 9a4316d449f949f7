// Server commands that change the client's settings or start its upkeep: the
// security settings, the access log, update offers and sync releases.
#include "families.hpp"
#include "quorvanta/async/runtime.hpp"
#include "quorvanta/logging/log.hpp"
#include "quorvanta/engine/shared_client.hpp"
#include "quorvanta/net/tcp_connection.hpp"
#include "quorvanta/stores/atomic_file.hpp"
#include "quorvanta/stores/security_cache.hpp"
#include "quorvanta/sync/update_installer.hpp"
#include "quorvanta/types/json/write.hpp"

namespace quorvanta::engine::server_commands {
namespace {

namespace cs = types::client_server;
using types::security::ClientSecurityConfig;

// Writes "security_config.json", which the shell reads at its next start.
asio::awaitable<void> cache_security_config(ClientEnvironment env, ClientSecurityConfig config) {
  // The env and config are taken by value, so the spawned task keeps its own copies after the
  // handler returns; a folder that cannot be resolved is only logged.
  const auto folder = env.app_local_data_dir();
  if (!folder) {
    QV_LOG_ERROR(kServerCommandTarget, "[security] cannot resolve app_local_data_dir: {}", folder.error());
    co_return;
  }
  const std::filesystem::path dir = *folder;
  // The pretty JSON text is built on the calling executor; only the disk work below moves to the
  // blocking pool.
  std::string text = types::to_json_text(config, types::JsonStyle::Pretty);
  std::function<Expected<void, std::string>()> write = [dir, text = std::move(text)] {
    // A failure to create the folder shows in the write's error.
    (void)stores::create_folders(dir, 0755);
    return stores::security_cache::write_cache_text(dir, text);
  };
  // Folder creation and the write run on the blocking executor, keeping file I/O off the engine's
  // executor.
  const auto written = co_await async::run_blocking_on(env.blocking_executor, write);
  if (written) {
    QV_LOG_DEBUG(kServerCommandTarget, "[security] config cached to disk");
  } else {
    QV_LOG_ERROR(kServerCommandTarget, "[security] cache write failed: {}", written.error());
  }
}

asio::awaitable<void> run_update_offer(ClientEnvironment env, UpdateSource source, cs::ClientUpdateOffer offer) {
  // The installer's outcome is only logged; a failed update changes nothing here.
  const auto installed = co_await env.run_client_update(std::move(source), std::move(offer));
  if (!installed) QV_LOG_WARN(sync::kClientUpdateTarget, "[update] failed: {}", installed.error());
}

// One sync request on the link the release came over, without the engine
// lock: the envelope from the identity copy, the send with its 10 s wait, the
// decoded response.
asio::awaitable<Expected<cs::ServerResponse, std::string>> sync_exchange(ClientMeta meta, Client::Connection link,
                                                                         cs::Command command) {
  // Each step's failure becomes a string with its own prefix (envelope, send, decode), which tells
  // the sync side which step stopped.
  auto envelope = meta.build_envelope(std::move(command));
  if (!envelope) co_return unexpected("syncEnvelopeBuildFailed:" + envelope.error());
  auto reply = co_await link->send(std::move(*envelope));
  if (!reply) co_return unexpected("syncSendFailed:" + reply.error());
  // A chunk's data keeps the envelope's buffer rather than a copy of it.
  auto decoded = cs::take_server_response(std::move(reply->payload));
  if (!decoded) co_return unexpected("syncResponseDecodeFailed:" + decoded.error().describe());
  co_return std::move(*decoded);
}

// Locked with no session time: no customer is using the computer.
asio::awaitable<bool> client_is_idle(ClientHandle handle) {
  // Takes the engine lock, unlike the inline check in client_update_available, because it is
  // called from callbacks that hold no command context.
  auto client = co_await handle->lock();
  co_return client->session.locked && client->session.session_segments.empty();
}

void apply_access_log(CommandContext& context, std::uint8_t level,
                      const types::access_log::AccessLogClientConfigV3& config) {
  // The level records which config version arrived last (1, 2 or 3); the tracker always gets the
  // v3 shape.
  context.link.access_log_level = level;
  context.activities.connection_tracker->apply_config(config);
}

}  // namespace

asio::awaitable<void> security_config_changed(CommandContext& context, commands::SecurityConfigChanged command) {
  QV_LOG_DEBUG(kServerCommandTarget, "[security] SecurityConfigChanged received from server (enabled={})",
               command.value.enabled);
  // The latest config is kept even when no shell is present; it is only written to disk when the
  // shell has an app handle.
  context.server_push.security_config = std::move(command.value);
  if (!context.engine().shell.app_handle) co_return;
  spawn_task(context, "cache_security_config",
             cache_security_config(context.engine().env(), context.server_push.security_config));
}

asio::awaitable<void> access_log_config(CommandContext& context, commands::AccessLogConfig command) {
  const auto& c = command.value;
  QV_LOG_DEBUG(kServerCommandTarget, "AccessLogConfig from server: collect={} interval={}s dedup={}s",
               c.collect_connections, c.snapshot_interval_secs, c.dedup_window_secs);
  // A v1 config is converted with to_v3 so the tracker has a single shape to apply.
  apply_access_log(context, 1, c.to_v3());
  co_return;
}

asio::awaitable<void> access_log_config_v2(CommandContext& context, commands::AccessLogConfigV2 command) {
  const auto& c = command.value;
  QV_LOG_DEBUG(kServerCommandTarget, "AccessLogConfigV2 from server: collect={} interval={}s dedup={}s domains={}",
               c.collect_connections, c.snapshot_interval_secs, c.dedup_window_secs, c.resolve_domains);
  apply_access_log(context, 2, c.to_v3());
  co_return;
}

asio::awaitable<void> access_log_config_v3(CommandContext& context, commands::AccessLogConfigV3 command) {
  const auto& c = command.value;
  QV_LOG_DEBUG(
      kServerCommandTarget, "AccessLogConfigV3 from server: collect={} interval={}s dedup={}s domains={} processes={}",
      c.collect_connections, c.snapshot_interval_secs, c.dedup_window_secs, c.resolve_domains, c.resolve_processes);
  apply_access_log(context, 3, c);
  co_return;
}

asio::awaitable<void> client_update_available(CommandContext& context, commands::ClientUpdateAvailable command) {
  cs::ClientUpdateOffer offer = std::move(command.value);
  QV_LOG_INFO(kServerCommandTarget, "[update] offer received version={} asset_id={} bytes={} kind={}", offer.version,
              offer.asset_id, offer.file_size, offer.artifact_kind);
  // Only an idle client updates: locked, with no session time recorded.
  const bool idle = context.session.locked && context.session.session_segments.empty();
  // A client in use drops the offer; nothing of a skipped offer is kept.
  if (!idle) {
    QV_LOG_INFO(kServerCommandTarget,
                "[update] skip: client not idle (locked={}, sessions={}, version={}, asset_id={})",
                context.session.locked, context.session.session_segments.size(), offer.version, offer.asset_id);
    co_return;
  }
  QV_LOG_INFO(kServerCommandTarget, "[update] offer accepted; starting download task version={} asset_id={}",
              offer.version, offer.asset_id);
  const Client::Connection& link = context.link.connection;
  // The link counts as authenticated only when a connection exists and its frame authentication
  // reports the peer verified; the last member re-checks idleness through the handle under the
  // engine lock.
  UpdateSource source{context.identity.server_host, context.link.file_port, context.identity.protocol_password,
                      link && link->frame_auth() && link->frame_auth()->peer_authenticated(),
                      [handle = context.handle()] { return client_is_idle(handle); }};
  // The download runs as its own task with copies of env, source and offer, so the handler returns
  // at once.
  spawn_task(context, "run_update_offer",
             run_update_offer(context.engine().env(), std::move(source), std::move(offer)));
}

asio::awaitable<void> client_sync_trigger(CommandContext& context, commands::ClientSyncTrigger command) {
  QV_LOG_DEBUG(kServerCommandTarget, "ClientSyncTrigger received release_id={}", command.value.release_id);
  Client::Connection link = context.link.connection;
  // Without a connection nothing can carry the sync requests, so the trigger is dropped.
  if (!link) {
    QV_LOG_WARN(kServerCommandTarget, "ClientSyncTrigger ignored: no active connection");
    co_return;
  }
  ClientSyncStart start;
  start.release_id = std::move(command.value.release_id);
  start.link_authenticated = link->frame_auth() && link->frame_auth()->peer_authenticated();
  // The exchange captures a copy of the meta and the shared connection, so requests made after
  // this handler returns still use the link the trigger came over.
  start.exchange = [meta = context.meta(), link](cs::Command request) {
    return sync_exchange(meta, link, std::move(request));
  };
  start.client_idle = [handle = context.handle()] { return client_is_idle(handle); };
  // The sync itself runs under the environment's starter; this handler only prepares its inputs.
  context.engine().env().start_client_sync(std::move(start));
}

}  // namespace quorvanta::engine::server_commands
