// Starting and ending the customer's session.
#include "quorvanta/async/runtime.hpp"
#include "quorvanta/engine/client.hpp"
#include "quorvanta/logging/log.hpp"
#include "quorvanta/types/client_menu/client_menu_data.hpp"
#include "quorvanta/types/codec.hpp"

namespace quorvanta::engine {
namespace {

namespace cs = types::client_server;
using Status = cs::ClientStatus;

constexpr const char* kLoginTarget = "quorvanta_client::models::client::login";

bool is_admin_type(cs::UserType type) {
  return type == cs::UserType::Admin || type == cs::UserType::Cashier;
}

}  // namespace

asio::awaitable<UserLoginResult> Client::perform_login(Command command) {
  auto response = co_await send_data(std::move(command));
  if (!response) co_return UserLoginResult::fail(std::string(kServerNotConnected));
  if (!response->status.ok()) co_return login_refusal(response->status.error().message);
  if (!response->payload) co_return UserLoginResult::fail(std::string(kInvalidLoginPayload));
  auto decoded = types::decode_from_bytes<cs::LoginData>(*response->payload);
  if (!decoded) co_return UserLoginResult::fail(std::string(kInvalidLoginPayload));
  const bool is_admin = is_admin_type(decoded->value.user_type);
  co_await handle_server_login(std::move(decoded->value));
  co_return UserLoginResult::success(is_admin);
}

asio::awaitable<void> Client::handle_server_login(cs::LoginData login) {
  if (is_admin_type(login.user_type)) {
    reset_session();
    session.user_type = login.user_type;
    session.username = login.username;
    set_locked(false);
    co_await set_status(Status::Admin);
    callback(cs::ClientUICommand(cs::ui_commands::UserLogin{true}));
    emit_runtime_event(
        ServerSync{false, std::nullopt, std::string(kDisplayModeDesktop), has_server_admin(), identity.hostname});
    co_return;
  }

  const bool relogin = login.relogin;
  // A relogin returns to a session already running here: the applications
  // open now belong to it and keep their figures.
  std::optional<cs::AppsSnapshot> snapshot_copy;
  std::vector<cs::RunningAppState> running_apps_copy;
  std::map<cs::AppSignature, cs::RunningAppState> states_copy;
  std::set<cs::AppSignature> sigs_copy;
  if (relogin) {
    {
      std::lock_guard lock(apps.apps_snapshot->mutex);
      snapshot_copy = apps.apps_snapshot->value;
    }
    running_apps_copy = apps.running_apps;
    states_copy = apps.running_app_states;
    sigs_copy = apps.pre_login_sigs;
  }
  reset_session();
  if (relogin) {
    {
      std::lock_guard lock(apps.apps_snapshot->mutex);
      apps.apps_snapshot->value = std::move(*snapshot_copy);
    }
    apps.running_apps = std::move(running_apps_copy);
    apps.running_app_states = std::move(states_copy);
    apps.pre_login_sigs = std::move(sigs_copy);
  }

  session.total_seconds = login.total_seconds;
  session.time_limited = session.total_seconds != 0;
  session.iface_counters.clear();
  session.session_rx_bytes = parse_unsigned_decimal(login.rx).value_or(0);
  session.session_tx_bytes = parse_unsigned_decimal(login.tx).value_or(0);
  session.user_type = login.user_type;
  session.payment_type = login.payment_type;
  session.payment_method = login.payment_method;
  session.member = login.member;
  session.session_id = login.session_id;
  session.username = login.username;

  const std::uint64_t first_now = now_unix();
  SessionSegment segment{first_now, first_now};
  if (session.session_id) {
    segment = login_segment(login.start_time, login.used_seconds, now_unix());
    session.session_segments = {segment};
    take_up_running_segment();
  }

  if (!relogin) {
    // Listed off the runtime's task threads; a failed listing is no windows.
    std::function<std::vector<cs::WindowedAppsInfo>()> list = [windowed_apps = env_.windowed_apps] {
      try {
        return windowed_apps(false);
      } catch (...) {
        return std::vector<cs::WindowedAppsInfo>{};
      }
    };
    const auto windows = co_await async::run_blocking_on(env_.blocking_executor, std::move(list));
    std::set<cs::AppSignature> sigs;
    for (const auto& window : windows) sigs.insert(cs::app_signature(window.name, window.path));
    apps.pre_login_sigs = sigs;
    {
      std::lock_guard lock(apps.apps_snapshot->mutex);
      apps.apps_snapshot->value.baseline_signatures = sigs;
      apps.apps_snapshot->value.running_apps.clear();
      apps.apps_snapshot->value.window_signatures.clear();
    }
    QV_LOG_DEBUG(kLoginTarget, "[login] pre_login_sigs set={} arc_ptr={}", sigs.size(),
                 static_cast<const void*>(&apps.apps_snapshot->mutex));
  } else {
    QV_LOG_DEBUG(kLoginTarget, "[relogin] preserving running_apps={} arc_ptr={}", apps.running_app_states.size(),
                 static_cast<const void*>(&apps.apps_snapshot->mutex));
  }

  set_locked(false);
  co_await set_status(Status::Online);

  cs::SessionInfo info;
  info.mac_address = identity.mac_address;
  info.session_id = session.session_id;
  info.start_time = segment.first;
  info.active_from = segment.second;
  info.last_ping = now_unix();
  info.used_seconds = login.used_seconds;
  info.remaining_seconds = session.total_seconds > login.used_seconds ? session.total_seconds - login.used_seconds : 0;
  info.total_seconds = session.total_seconds;
  info.status = Status::Online;
  info.user_type = session.user_type;
  info.member = session.member;
  info.payment_type = session.payment_type;
  info.payment_method = session.payment_method;
  info.rx = info.tx = info.last_rx = info.last_tx = "0";
  info.hostname = identity.hostname;
  emit_runtime_event(ServerSync{false, std::move(info),
                                std::string(server_push.desktop_mode ? kDisplayModeDesktop : kDisplayModeGame),
                                has_server_admin(), std::string()});
  co_await request_client_menu();
}

asio::awaitable<void> Client::login_admin() {
  reset_session();
  session.user_type = UserType::Admin;
  set_locked(false);
  co_await set_status(Status::Admin);
  callback(cs::ClientUICommand(cs::ui_commands::UserLogin{true}));
  emit_runtime_event(
      ServerSync{false, std::nullopt, std::string(kDisplayModeDesktop), has_server_admin(), identity.hostname});
}

asio::awaitable<void> Client::handle_server_logout(cs::LogoutData logout) {
  co_await handle_server_logout_inner(std::move(logout), true);
}

asio::awaitable<void> Client::handle_server_logout_inner(cs::LogoutData /*logout*/, bool terminate_apps) {
  if (terminate_apps && server_push.terminate_apps_on_logout) env_.terminate_running_apps();
  apps.pre_login_sigs.clear();
  {
    std::lock_guard lock(apps.apps_snapshot->mutex);
    apps.apps_snapshot->value.baseline_signatures.clear();
  }
  reset_session();
  set_locked(true);
  co_await set_status(Status::Idle);
  emit_runtime_event(ServerSync{true, std::nullopt, std::nullopt, has_server_admin(), std::string()});
}

void Client::reset_session() {
  activities.connection_tracker->reset_session();
  session.total_seconds = 0;
  session.user_type = UserType::None;
  session.payment_type = PaymentType::PostPaid;
  session.payment_method.reset();
  session.session_id.reset();
  session.member.reset();
  session.time_limited = false;
  session.session_rx_bytes = 0;
  session.session_tx_bytes = 0;
  session.iface_counters.clear();
  session.username.clear();
  session.session_segments.clear();
  segment_closed_ = false;
  ++session_generation_;
  apps.running_apps.clear();
  apps.last_usage_batch_at = 0;
  apps.last_apps_refresh_at = 0;
  std::lock_guard lock(apps.apps_snapshot->mutex);
  apps.apps_snapshot->value.baseline_signatures.clear();
  apps.apps_snapshot->value.window_signatures.clear();
  apps.apps_snapshot->value.running_apps.clear();
}

asio::awaitable<void> Client::request_client_menu() {
  Command command = cs::commands::GetClientMenu{};
  auto response = co_await send_data(std::move(command));
  if (!response) {
    QV_LOG_ERROR(kLoginTarget, "Failed to request client menu: {}", response.error());
    co_return;
  }
  if (!response->status.ok() || !response->payload) co_return;
  auto menu = types::decode_from_bytes<types::client_menu::ClientMenuData>(*response->payload);
  if (!menu) co_return;
  if (!shell.app_handle) co_return;
  post_event(
      kClientMenuDataEvent, [menu = std::move(menu->value)] { return types::to_json_text(menu); },
      [] { QV_LOG_ERROR(kLoginTarget, "Emit error for client-menu-data"); });
}

}  // namespace quorvanta::engine
