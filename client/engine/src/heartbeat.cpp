// Building the heartbeat: the machine's figures, the session as the engine
// sees it, and the session's network byte accounting.
#include <limits>

#include "quorvanta/engine/client.hpp"
#include "quorvanta/machine/health.hpp"
#include "quorvanta/types/text.hpp"

namespace quorvanta::engine {

namespace cs = types::client_server;

Client::PingFigures Client::gather_ping_figures(const ClientEnvironment& env) {
  PingFigures figures;
  figures.os = env.system_info->os_release();
  figures.platform_name = env.system_info->platform_name();
  figures.distribution = env.system_info->distribution();
  const platform::MemoryFigures memory = env.system_info->memory();
  figures.ram_kib = cs::RamInfo{memory.used / 1024, memory.available / 1024, memory.free / 1024, memory.total / 1024};
  figures.interfaces = env.system_info->interface_counters();
  figures.idle_seconds = env.idle_time->idle_seconds().value_or(0);
  figures.display = env.display->first_display_size();
  return figures;
}

std::string Client::os_distro_label(const platform::OsRelease& os, const std::optional<std::string>& distribution,
                                    const std::string& platform_name) {
  return machine::os_distro_label(os, distribution, platform_name);
}

std::pair<std::uint64_t, std::uint64_t> Client::accumulate_session_network(
    const std::vector<platform::InterfaceCounters>& interfaces) {
  if (!session.session_id) return {0, 0};
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
  const auto add = [](std::uint64_t total, std::uint64_t delta) { return total > kMax - delta ? kMax : total + delta; };
  for (const auto& counters : interfaces) {
    auto it = session.iface_counters.find(counters.name);
    if (it != session.iface_counters.end()) {
      // A counter that went down (the interface was reset) adds nothing.
      const std::uint64_t rx = counters.received > it->second.first ? counters.received - it->second.first : 0;
      const std::uint64_t tx = counters.transmitted > it->second.second ? counters.transmitted - it->second.second : 0;
      session.session_rx_bytes = add(session.session_rx_bytes, rx);
      session.session_tx_bytes = add(session.session_tx_bytes, tx);
    }
    session.iface_counters[counters.name] = {counters.received, counters.transmitted};
  }
  return {session.session_rx_bytes, session.session_tx_bytes};
}

cs::PingInfo Client::build_ping_info(const PingFigures& figures) {
  apps.running_apps.clear();
  apps.running_apps.reserve(apps.running_app_states.size());
  for (const auto& entry : apps.running_app_states) apps.running_apps.push_back(entry.second);

  const auto totals = accumulate_session_network(figures.interfaces);
  const std::string rx = std::to_string(totals.first);
  const std::string tx = std::to_string(totals.second);

  cs::PingInfo ping;
  ping.os = cs::OsInfo{figures.os.os_type, identity.os_user, figures.os.version, figures.platform_name,
                       os_distro_label(figures.os, figures.distribution, figures.platform_name)};
  ping.ram = figures.ram_kib;
  ping.network = cs::NetworkInfo{rx, tx, identity.mac_address};

  const std::uint64_t now = now_unix();
  cs::SessionInfo& info = ping.session_info;
  info.mac_address = identity.mac_address;
  info.session_id = session.session_id;
  info.start_time = now;
  info.active_from = now;
  info.last_ping = now;
  info.used_seconds = get_used_seconds();
  info.remaining_seconds = get_remaining_seconds();
  info.total_seconds = session.total_seconds;
  info.status = session.status;
  info.user_type = session.user_type;
  info.member = session.member;
  info.payment_type = session.payment_type;
  info.payment_method = session.payment_method;
  info.rx = info.last_rx = rx;
  info.tx = info.last_tx = tx;
  info.hostname = identity.hostname;

  ping.screen_size =
      figures.display ? cs::ScreenSize{figures.display->width, figures.display->height} : cs::ScreenSize{};
  ping.t = now;
  ping.system_idle = figures.idle_seconds;
  ping.running_apps = apps.running_apps;
  ping.cpu_usage = 0.0F;
  return ping;
}

Expected<types::network::WireEnvelope, std::string> Client::build_ping_envelope() {
  return build_ping_envelope_with(gather_ping_figures(env_));
}

Expected<types::network::WireEnvelope, std::string> Client::build_ping_envelope_with(const PingFigures& figures) {
  ensure_mac_address();
  Command command = cs::commands::Ping{types::Box<cs::PingInfo>(build_ping_info(figures))};
  return build_envelope(std::move(command));
}

void Client::refresh_running_apps_cache() {
  const std::uint64_t now = now_unix();
  const std::uint64_t every = link.connected ? 1 : 5;
  if (apps.last_apps_refresh_at != 0 && now >= apps.last_apps_refresh_at && now - apps.last_apps_refresh_at < every)
    return;
  {
    std::lock_guard lock(apps.apps_snapshot->mutex);
    apps.running_app_states = apps.apps_snapshot->value.running_apps;
    // A tick whose foreground query failed keeps the application in front.
    if (apps.apps_snapshot->value.foreground_app) apps.foreground_app = apps.apps_snapshot->value.foreground_app;
  }
  apps.running_apps.clear();
  for (const auto& entry : apps.running_app_states) apps.running_apps.push_back(entry.second);
  apps.last_apps_refresh_at = now;
}

void Client::hydrate_running_apps_from_server(const cs::PingInfo& info) {
  if (!session.session_id || !info.session_info.session_id) return;
  const std::string_view ours = types::trim_white_space(*session.session_id);
  const std::string_view theirs = types::trim_white_space(*info.session_info.session_id);
  if (ours.empty() || theirs.empty() || ours != theirs || info.running_apps.empty()) return;

  std::map<cs::AppSignature, cs::RunningAppState> states;
  std::set<cs::AppSignature> pre_login;
  for (const auto& state : info.running_apps) {
    const cs::AppSignature signature = cs::app_signature(state);
    states.insert_or_assign(signature, state);
    if (!state.user_owned) pre_login.insert(signature);
  }
  // In front: the first active state, else the first live one, else the first.
  const cs::RunningAppState* front = nullptr;
  for (const auto& state : info.running_apps) {
    if (state.is_active) {
      front = &state;
      break;
    }
  }
  for (const auto& state : info.running_apps) {
    if (front) break;
    if (state.live) front = &state;
  }
  if (!front) front = &info.running_apps.front();
  const cs::AppInfo foreground = cs::app_info_from_state(*front);

  apps.running_app_states = states;
  apps.running_apps.clear();
  for (const auto& entry : states) apps.running_apps.push_back(entry.second);
  apps.pre_login_sigs = pre_login;
  apps.foreground_app = foreground;
  {
    std::lock_guard lock(apps.apps_snapshot->mutex);
    auto& snapshot = apps.apps_snapshot->value;
    snapshot.window_signatures.clear();
    for (const auto& entry : states) snapshot.window_signatures.insert(entry.first);
    snapshot.running_apps = std::move(states);
    snapshot.foreground_app = foreground;
    snapshot.baseline_signatures = std::move(pre_login);
  }
  // The next refresh waits its full interval.
  apps.last_apps_refresh_at = now_unix();
}

std::optional<cs::AppUsageBatchPayload> Client::build_app_usage_batch_if_due(std::uint64_t now) {
  const std::uint64_t since = now > apps.last_usage_batch_at ? now - apps.last_usage_batch_at : 0;
  if (since < static_cast<std::uint64_t>(env_.timings.usage_batch_every.count())) return std::nullopt;
  std::vector<cs::RunningAppState> states;
  states.reserve(apps.running_app_states.size());
  for (const auto& entry : apps.running_app_states) states.push_back(entry.second);
  const std::optional<std::string> member_id = session.member ? session.member->id : std::nullopt;
  auto batch =
      cs::app_usage_batch(states, session.session_id, member_id, identity.mac_address, static_cast<std::int64_t>(now));
  if (batch) apps.last_usage_batch_at = now;
  return batch;
}

}  // namespace quorvanta::engine
