// Applying the server's answer to a heartbeat: clock, shutdown guard, locale,
// display mode, file port and the server's administrator, then "server_sync".
#include <openssl/crypto.h>

#include "quorvanta/async/runtime.hpp"
#include "quorvanta/engine/client.hpp"
#include "quorvanta/logging/log.hpp"
#include "quorvanta/stores/atomic_file.hpp"
#include "quorvanta/stores/local_admin.hpp"
#include "quorvanta/types/codec.hpp"
#include "quorvanta/types/crypto/credentials.hpp"
#include "quorvanta/types/text.hpp"
#include "quorvanta/types/unicode_case.hpp"

namespace quorvanta::engine {
namespace {

namespace cs = types::client_server;

constexpr const char* kPingResponseTarget = "quorvanta_client::models::client::heartbeat";
constexpr const char* kNoClockPermission = "this process lacks CAP_SYS_TIME";
// The end of the clock setter's failure text when the system refused for want of the right.
constexpr const char* kEpermSuffix = "errno=1)";

// Wipes a decrypted password when it goes out of scope.
struct Wiped {
  std::string text;
  ~Wiped() {
    if (!text.empty()) OPENSSL_cleanse(text.data(), text.size());
  }
};

}  // namespace

asio::awaitable<Expected<void, std::string>> Client::handle_ping_response(WireEnvelope reply) {
  auto response = types::decode_from_bytes<cs::ServerResponse>(reply.payload);
  if (!response) co_return unexpected(response.error().describe());
  if (!response->value.status.ok()) co_return unexpected(response->value.status.error().message);
  if (!response->value.payload) co_return unexpected(std::string(kPingMissingPayload));
  auto decoded = types::decode_from_bytes<cs::ClientRuntimeSync>(*response->value.payload);
  if (!decoded) co_return unexpected(decoded.error().describe());
  const cs::ClientRuntimeSync sync = std::move(decoded->value);

  server_push.terminate_apps_on_logout = sync.terminate_apps_on_logout;

  // Clock: only a real server time more than a minute away moves ours.
  if (sync.server_time >= 1) {
    const std::uint64_t local = now_unix();
    const auto server = static_cast<std::uint64_t>(sync.server_time);
    const std::uint64_t diff = local > server ? local - server : server - local;
    if (diff > kClockToleranceSeconds && !clock_settable_) {
      clock_settable_ = env_.may_set_clock();
      if (!*clock_settable_) {
        QV_LOG_WARN(kPingResponseTarget, "clock_sync: failed to set OS clock: {}; the server's time is not applied",
                    kNoClockPermission);
      }
    }
    if (diff > kClockToleranceSeconds && *clock_settable_) {
      QV_LOG_INFO(kPingResponseTarget, "clock_sync: local={} server={} diff={}s, adjusting OS clock", local, sync.server_time,
                  diff);
      if (auto set = env_.clock_setter->set_system_time(sync.server_time); set) {
        QV_LOG_INFO(kPingResponseTarget, "clock_sync: OS clock set to epoch={}", sync.server_time);
      } else {
        QV_LOG_WARN(kPingResponseTarget, "clock_sync: failed to set OS clock: {}", set.error());
        // Refused for want of the right: not tried (nor logged) again.
        if (set.error().find(kEpermSuffix) != std::string::npos) clock_settable_ = false;
      }
    }
  }

  if (sync.file_port != 0) link.file_port = sync.file_port;

  if (!server_push.shutdown_guard || *server_push.shutdown_guard != sync.shutdown_guard) {
    server_push.shutdown_guard = sync.shutdown_guard;
    if (shell.app_handle) {
      if (auto sent = shell.app_handle->emit(kShutdownGuardEvent, sync.shutdown_guard ? "true" : "false"); !sent) {
        QV_LOG_ERROR(kPingResponseTarget, "[shutdown-guard] emit failed: {}", sent.error());
      }
    }
  }

  const std::string new_locale = types::unicode_lowercase(types::trim_white_space(sync.locale));
  if (!new_locale.empty() && (!server_push.locale || *server_push.locale != new_locale)) {
    server_push.locale = new_locale;
    if (shell.app_handle) {
      if (auto sent = shell.app_handle->emit(kLocaleChangedEvent, types::to_json_text(new_locale)); !sent) {
        QV_LOG_ERROR(kPingResponseTarget, "[locale] emit failed: {}", sent.error());
      }
    }
  }

  server_push.desktop_mode = sync.display_mode == types::client_menu::ClientDisplayMode::Desktop;
  const std::string mode_text(server_push.desktop_mode ? kDisplayModeDesktop : kDisplayModeGame);

  bool admin_known = false;
  if (!sync.admin_username.empty() && (!sync.admin_fingerprint.empty() || !sync.admin_password_ciphertext.empty())) {
    const bool changed = sync.admin_username != server_push.server_admin_name ||
                         sync.admin_fingerprint != server_push.server_admin_password_digest;
    server_push.server_admin_name = sync.admin_username;
    server_push.server_admin_password_digest = sync.admin_fingerprint;
    // Tried once per change: a failure is not retried until the credentials change again.
    if (changed && !sync.admin_password_ciphertext.empty()) {
      co_await store_server_admin(sync.admin_username, sync.admin_password_ciphertext);
    }
    admin_known = true;
  } else {
    server_push.server_admin_name.clear();
    server_push.server_admin_password_digest.clear();
  }

  const bool admin_session = session.user_type == UserType::Admin || session.user_type == UserType::Cashier;
  emit_runtime_event(
      ServerSync{sync.kiosk_mode && !admin_session, sync.session, mode_text, admin_known, sync.display_name});
  co_return Expected<void, std::string>();
}

asio::awaitable<void> Client::store_server_admin(std::string user_name, std::string ciphertext) {
  auto decrypted = types::crypto::decrypt_with_key(ciphertext, identity.protocol_password);
  if (!decrypted) {
    QV_LOG_ERROR(kPingResponseTarget, "[admin] decrypt failed: {}", decrypted.error());
    co_return;
  }
  auto password = std::make_shared<Wiped>(Wiped{std::move(*decrypted)});
  if (!shell.app_handle) co_return;
  const auto config_dir = env_.app_config_dir();
  if (!config_dir) co_return;
  const std::filesystem::path folder = *config_dir / stores::local_admin::kFolderName;
  (void)stores::create_folders(folder, 0777);
  // Two Argon2id hashes: on the blocking pool, the engine lock still held so
  // the store sees the answers in their order.
  std::function<Expected<void, std::string>()> write = [folder, user_name, password, env = env_.env] {
    return stores::local_admin_writer::write_local_admin(folder, user_name, password->text,
                                                         stores::local_admin::Options{env});
  };
  const auto written = co_await async::run_blocking_on(env_.blocking_executor, std::move(write));
  if (written) {
    QV_LOG_DEBUG(kPingResponseTarget, "[admin] local admin updated from server");
  } else {
    QV_LOG_ERROR(kPingResponseTarget, "[admin] local admin write failed: {}", written.error());
  }
}

}  // namespace quorvanta::engine
