// Construction, setters and envelopes of the engine object.
#include "quorvanta/engine/client.hpp"

#include <linux/capability.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <asio/strand.hpp>
#include <ctime>

#include "machine_environment.hpp"
#include "quorvanta/engine/hardware_address.hpp"
#include "quorvanta/engine/shared_client.hpp"
#include "quorvanta/logging/log.hpp"
#include "quorvanta/net/tcp_connection.hpp"
#include "quorvanta/stores/client_config.hpp"
#include "quorvanta/stores/paths.hpp"
#include "quorvanta/types/codec.hpp"
#include "quorvanta/types/crypto/random.hpp"

namespace quorvanta::engine {
namespace {

constexpr const char* kClientTarget = "quorvanta_client::models::client::client";
// Sent when the operating system names no host: every request must carry one.
constexpr const char* kUnknownHost = "unknown-host";

// The real clock: epoch milliseconds from system_clock, and the local time of day as text.
class SystemWallClock final : public WallClock {
 public:
  std::int64_t unix_millis() override {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
  }
  // localtime_r is the reentrant form; "%H:%M:%S" writes eight characters plus the terminator,
  // within the 16-byte buffer.
  std::string local_hms() override {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    ::localtime_r(&now, &local);
    char buffer[16] = {};
    std::strftime(buffer, sizeof buffer, "%H:%M:%S", &local);
    return buffer;
  }
};

// CAP_SYS_TIME in the effective set; when the question cannot be asked the
// answer is yes, and the first refusal tells.
bool process_may_set_clock() {
  // The version 3 header with pid 0 asks about the calling process, and data holds the
  // _LINUX_CAPABILITY_U32S_3 words the kernel fills.
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3] = {};
  if (::syscall(SYS_capget, &header, data) != 0) return true;
  // A capability numbered c sits in word c/32 at bit c%32; for example, capability 40 would be bit
  // 8 of word 1.
  return (data[CAP_SYS_TIME / 32].effective & (1U << (CAP_SYS_TIME % 32))) != 0;
}

}  // namespace

// CLOCK_BOOTTIME keeps counting through suspend. Nanoseconds are truncated to whole milliseconds:
// 3 s and 999999999 ns gives 3999.
std::int64_t WallClock::monotonic_millis() {
  timespec now{};
  ::clock_gettime(CLOCK_BOOTTIME, &now);
  return static_cast<std::int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1'000'000;
}

// Every caller shares one instance, created on first use.
std::shared_ptr<WallClock> system_wall_clock() {
  static const auto clock = std::make_shared<SystemWallClock>();
  return clock;
}

// Only members left unset are filled, so caller-supplied hooks always win. The list fallbacks
// return empty results, shell_open and run_client_update fail with fixed messages, and the
// terminate and power fallbacks do nothing.
void fill_defaults(ClientEnvironment& env) {
  // With no separate pool, blocking work runs on the main executor.
  if (!env.blocking_executor) env.blocking_executor = env.executor;
  if (!env.system_info) env.system_info = platform::make_linux_system_info();
  if (!env.display) env.display = platform::make_linux_display_info();
  if (!env.idle_time) env.idle_time = platform::make_linux_idle_time();
  if (!env.clock_setter) env.clock_setter = platform::make_linux_system_clock_setter();
  if (!env.may_set_clock) env.may_set_clock = process_may_set_clock;
  if (!env.interfaces) env.interfaces = platform::make_linux_network_interface_lister();
  if (!env.clock) env.clock = system_wall_clock();
  if (!env.app_config_dir) {
    env.app_config_dir = []() -> std::optional<std::filesystem::path> { return stores::config_dir(); };
  }
  if (!env.env) env.env = stores::process_env;
  if (!env.app_local_data_dir) env.app_local_data_dir = [] { return stores::app_local_data_dir(); };
  namespace cs = types::client_server;
  if (!env.running_process_list) env.running_process_list = [] { return std::vector<cs::AppInfo>{}; };
  if (!env.windowed_apps) env.windowed_apps = [](bool) { return std::vector<cs::WindowedAppsInfo>{}; };
  if (!env.startup_apps) {
    env.startup_apps = []() -> Expected<std::vector<cs::StartupAppsInfo>, std::string> {
      return std::vector<cs::StartupAppsInfo>{};
    };
  }
  if (!env.installed_apps) env.installed_apps = [] { return std::vector<cs::InstalledAppsInfo>{}; };
  if (!env.health_report) {
    env.health_report = [](const std::string& os_user, bool security_enabled) {
      cs::HealthReportData report;
      report.os.os_user = os_user;
      report.security.config_applied = security_enabled;
      return report;
    };
  }
  if (!env.terminate_running_apps) env.terminate_running_apps = [] {};
  if (!env.terminate_pid) env.terminate_pid = [](std::uint32_t) {};
  if (!env.active_window_pid) env.active_window_pid = [] { return std::optional<std::uint32_t>(); };
  if (!env.foreground_app) env.foreground_app = [] { return std::optional<cs::AppInfo>(); };
  if (!env.shell_open) {
    env.shell_open = [](const std::string&) -> Expected<void, std::string> {
      return unexpected(std::string("open failed: no opener"));
    };
  }
  if (!env.power_action) env.power_action = [](cs::ShutdownData) {};
  if (!env.usb_devices) env.usb_devices = [] { return std::vector<platform::UsbDeviceEntry>{}; };
  if (!env.print_jobs) {
    env.print_jobs = []() -> Expected<std::vector<platform::PrintJob>, std::string> {
      return std::vector<platform::PrintJob>{};
    };
  }
  if (!env.removable_drives) env.removable_drives = [] { return std::vector<platform::RemovableMount>{}; };
  if (!env.connection_snapshot) env.connection_snapshot = [](bool) { return machine::ConnectionSnapshot{}; };
  if (!env.run_client_update) {
    env.run_client_update = [](UpdateSource, cs::ClientUpdateOffer) -> asio::awaitable<Expected<void, std::string>> {
      co_return unexpected(std::string(kNoUpdateInstaller));
    };
  }
  if (!env.start_client_sync) env.start_client_sync = [](ClientSyncStart) {};
}

// The machine environment is filled first; fill_defaults then covers only what it left empty.
ClientEnvironment ClientEnvironment::linux_defaults(asio::any_io_executor executor,
                                                    asio::any_io_executor blocking_executor) {
  ClientEnvironment env;
  env.executor = std::move(executor);
  env.blocking_executor = std::move(blocking_executor);
  fill_machine_environment(env);
  fill_defaults(env);
  return env;
}

// Each request id is the text of a fresh random version 4 UUID.
std::string new_request_id() {
  return types::crypto::Uuid::v4().to_string();
}

// The id and timestamp are written twice: inside the encoded body and on the envelope itself.
Expected<types::network::WireEnvelope, std::string> build_request_envelope(std::string id, std::uint64_t timestamp,
                                                                           types::client_server::ClientServerInfo info,
                                                                           types::client_server::Command command) {
  types::client_server::ClientServerData body{id, timestamp, std::move(info), std::move(command)};
  types::network::WireEnvelope envelope;
  envelope.payload = types::encode_to_bytes(body);
  envelope.id = std::move(id);
  envelope.timestamp = timestamp;
  envelope.kind = types::network::WireKind::Request;
  return envelope;
}

Expected<types::network::WireEnvelope, std::string> ClientMeta::build_envelope(
    types::client_server::Command command) const {
  return build_envelope_with_id(new_request_id(), std::move(command));
}

Expected<types::network::WireEnvelope, std::string> ClientMeta::build_envelope_with_id(
    std::string id, types::client_server::Command command) const {
  // When the meta carries no clock, the process-wide system clock supplies the time.
  const std::uint64_t now = clock ? clock->unix_seconds() : system_wall_clock()->unix_seconds();
  types::client_server::ClientServerInfo info{std::string(types::client_server::kClientVersion),
                                              protocol_tag,
                                              protocol_password,
                                              hostname,
                                              std::string(),
                                              mac_address};
  return build_request_envelope(std::move(id), now, std::move(info), std::move(command));
}

ClientHandle Client::new_shared(ClientEnvironment env) {
  return std::make_shared<SharedClient>(std::move(env));
}

// fill_defaults runs again here, so a directly built environment is also complete before any
// member is dereferenced below.
Client::Client(ClientEnvironment env) : env_(std::move(env)) {
  QV_LOG_DEBUG(kClientTarget, "Client::new");
  fill_defaults(env_);
  // The event strand is created only when an executor is set.
  if (env_.executor) event_lane_ = asio::make_strand(env_.executor);
  apps.apps_snapshot = std::make_shared<SharedAppsSnapshot>();
  // The watcher is handed the shared apps snapshot; without a starter hook, no watcher is started.
  if (env_.start_apps_watcher) env_.start_apps_watcher(apps.apps_snapshot);
  const auto host = env_.system_info->host_name();
  if (!host) QV_LOG_WARN(kClientTarget, "host name unreadable, reporting \"{}\"", kUnknownHost);
  // An unreadable host name becomes kUnknownHost and an unreadable user name becomes "unknown", so
  // identity fields are never empty optionals.
  identity.hostname = host.value_or(kUnknownHost);
  identity.os_user = env_.system_info->user_name().value_or("unknown");
  identity.mac_address = resolve_mac_address(*env_.interfaces);
  identity.protocol_tag = std::string(types::client_server::kProtocolTag);
  identity.protocol_password = stores::default_protocol_password();
  // The tracker's time source turns the clock's milliseconds into whole seconds, for example
  // 1700000123456 into 1700000123. The clock pointer is captured by value, so the lambda keeps it
  // alive.
  activities.connection_tracker = std::make_shared<ConnectionTracker>(ConnectionTracker::Runner{
      env_.executor, env_.blocking_executor, env_.connection_snapshot,
      [clock = env_.clock] { return clock->unix_millis() / 1000; }, env_.timings.access_log_second});
}

Client::~Client() = default;

void Client::set_app_handle(AppHandle handle) {
  shell.app_handle = std::move(handle);
}

// Only stored; the connection loop reads it when it next asks for the configured address.
void Client::set_server_address(std::string host, std::uint32_t port) {
  identity.server_host = std::move(host);
  identity.server_port = port;
}

void Client::set_protocol_password(std::string password) {
  identity.protocol_password = std::move(password);
}

void Client::set_locked_cafe_id(std::optional<std::string> cafe_id) {
  identity.locked_cafe_id = std::move(cafe_id);
}

void Client::set_on_address_discovered(AddressDiscovered callback) {
  // Held in a shared_ptr so the connection loop can copy the callback out and run it after the
  // engine lock is released.
  shell.on_address_discovered = std::make_shared<AddressDiscovered>(std::move(callback));
}

void Client::destroy() {
  QV_LOG_DEBUG(kClientTarget, "Client::destroy");
  stop_remote_stream();
}

void Client::stop_remote_stream() {
  // std::exchange clears each member before it is used, so a second call finds nothing left to
  // stop.
  if (auto abort = std::exchange(activities.clipboard_sync_task, nullptr)) abort();
  if (auto stream = std::exchange(activities.remote_stream, nullptr)) stream->stop();
}

// The meta copies the identity fields, so envelopes built from it do not change with later
// setters.
ClientMeta Client::meta() const {
  return ClientMeta{identity.mac_address, identity.hostname, identity.protocol_password, identity.protocol_tag,
                    env_.clock};
}

// Builds the same body as ClientMeta::build_envelope_with_id, but takes its time from now_unix and
// always uses a fresh id.
Expected<types::network::WireEnvelope, std::string> Client::build_envelope(Command command) const {
  types::client_server::ClientServerInfo info{std::string(types::client_server::kClientVersion),
                                              identity.protocol_tag,
                                              identity.protocol_password,
                                              identity.hostname,
                                              std::string(),
                                              identity.mac_address};
  return build_request_envelope(new_request_id(), now_unix(), std::move(info), std::move(command));
}

void Client::ensure_mac_address() {
  engine::ensure_mac_address(identity.mac_address, *env_.interfaces);
}

}  // namespace quorvanta::engine
