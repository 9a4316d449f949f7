// Server commands run on an engine linked to the test cafe server, with
// recording fakes for every machine seam of the environment.
#pragma once

#include <atomic>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "engine_fixture.hpp"

namespace quorvanta::engine::testing {

// Shared through a shared_ptr between the fixture and every fake; the mutex guards calls and the
// optional and Expected fields, which tests set while engine threads read them, and the two
// atomics are read without it.
struct SeamRecorder {
  // Mutable so the const taken and wait_for can still lock it.
  mutable std::mutex mutex;
  std::vector<std::string> calls;
  std::optional<std::uint32_t> active_pid;
  std::optional<cs::AppInfo> foreground;
  // Counted rather than noted, so the watcher's periodic polling never adds to calls and tests can
  // compare counts across sleeps.
  std::atomic<int> foreground_queries{0};
  std::atomic<bool> home_missing{false};  // the startup scan fails
  // Tests set these under the mutex to choose what shell_open and run_client_update return.
  Expected<void, std::string> open_result;
  Expected<void, std::string> update_result;

  void note(std::string call) {
    std::lock_guard lock(mutex);
    calls.push_back(std::move(call));
  }
  // Returns a copy, so callers inspect the list without holding the lock.
  std::vector<std::string> taken() const {
    std::lock_guard lock(mutex);
    return calls;
  }
  void clear() {
    std::lock_guard lock(mutex);
    calls.clear();
  }
  // Polls every 2ms and returns true as soon as at least count calls exist; once limit has passed
  // with fewer it returns false.
  bool wait_for(std::size_t count, std::chrono::milliseconds limit = kLeastWait) const {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (taken().size() < count) {
      if (std::chrono::steady_clock::now() > until) return false;
      std::this_thread::sleep_for(2ms);
    }
    return true;
  }
};

class ServerCommandTest : public EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    // The client under test is built from the base environment with every machine seam replaced by
    // a recording fake.
    handle_ = Client::new_shared(with_seams(environment()));
  }

  // Each fake captures r, a copy of the shared_ptr, so the recorder outlives the fixture for as
  // long as an engine thread holds a fake; only app_local_data_dir captures this.
  ClientEnvironment with_seams(ClientEnvironment env) {
    auto r = seams_;
    // Reads data_dir_ at each call, so a test may change that member after SetUp.
    env.app_local_data_dir = [this]() -> Expected<std::filesystem::path, std::string> { return data_dir_; };
    env.running_process_list = [r] {
      r->note("running_process_list");
      return std::vector<cs::AppInfo>{cs::AppInfo{"bash", "/bin/bash", "", 1, 2, 77, 0, 0, 0, "1000", std::nullopt}};
    };
    env.windowed_apps = [r](bool icons) {
      r->note(std::string("windowed_apps ") + (icons ? "true" : "false"));
      return std::vector<cs::WindowedAppsInfo>{};
    };
    env.startup_apps = [r]() -> Expected<std::vector<cs::StartupAppsInfo>, std::string> {
      r->note("startup_apps");
      // home_missing picks the failing branch; by default the scan succeeds with an empty list.
      if (r->home_missing) return unexpected(std::string("home directory not found"));
      return std::vector<cs::StartupAppsInfo>{};
    };
    env.installed_apps = [r]() -> std::vector<cs::InstalledAppsInfo> {
      r->note("installed_apps");
      // Every installed-apps scan notes the call and then throws.
      throw std::runtime_error("scanner broke");
    };
    env.health_report = [r](const std::string& user, bool enabled) {
      r->note("health_report " + user + " " + (enabled ? "true" : "false"));
      return cs::HealthReportData{};
    };
    env.terminate_running_apps = [r] { r->note("terminate_running_apps"); };
    env.terminate_pid = [r](std::uint32_t pid) { r->note("terminate_pid " + std::to_string(pid)); };
    env.active_window_pid = [r] {
      r->note("active_window_pid");
      std::lock_guard lock(r->mutex);
      return r->active_pid;
    };
    env.foreground_app = [r] {
      ++r->foreground_queries;
      std::lock_guard lock(r->mutex);
      return r->foreground;
    };
    env.shell_open = [r](const std::string& target) {
      r->note("shell_open " + target);
      std::lock_guard lock(r->mutex);
      return r->open_result;
    };
    env.power_action = [r](cs::ShutdownData kind) {
      r->note(std::string("power_action ") + std::string(types::enum_name(kind)));
    };
    env.capture_screenshot = [r](bool flag) -> std::optional<types::Bytes> {
      r->note(std::string("capture_screenshot ") + (flag ? "true" : "false"));
      return types::Bytes{1, 2, 3};
    };
    env.capture_window = [r](std::uint32_t pid) -> std::optional<types::Bytes> {
      r->note("capture_window " + std::to_string(pid));
      // Pid 0 gives no image; any other pid gives a single byte, so tests can tell the two
      // outcomes apart.
      return pid == 0 ? std::nullopt : std::optional<types::Bytes>(types::Bytes{4});
    };
    env.run_client_update = [r](UpdateSource source,
                                cs::ClientUpdateOffer offer) -> asio::awaitable<Expected<void, std::string>> {
      r->note("run_client_update " + offer.version + " " + source.server_host + ":" + std::to_string(source.file_port));
      // When the source carries an idle check, it is awaited and its answer noted right after the
      // offer line, so tests see both in order.
      if (source.client_idle) {
        const bool idle = co_await source.client_idle();
        r->note(idle ? "client_idle true" : "client_idle false");
      }
      Expected<void, std::string> result;
      {
        std::lock_guard lock(r->mutex);
        // Copied under the lock; the lock is released before co_return.
        result = r->update_result;
      }
      co_return result;
    };
    env.start_client_sync = [r](ClientSyncStart start) { r->note("start_client_sync " + start.release_id); };
    // Short periods, 20ms active and 30ms idle, keep foreground tests fast; the tests' 40ms and
    // 80ms sleeps are sized against them.
    env.timings.foreground_active_period = 20ms;
    env.timings.foreground_idle_period = 30ms;
    return env;
  }

  // One server request through `Client::process_command`, as the connection loop runs it.
  void process(cs::Command command) {
    // The coroutine takes the handle and command as parameters, so the lambda captures nothing and
    // the command lives in the coroutine frame.
    run([](ClientHandle h, cs::Command c) -> asio::awaitable<void> {
      auto client = co_await h->lock();
      cs::ClientServerData data;
      data.id = "req-1";
      data.command = std::move(c);
      // Runs under the client lock taken just above, with the same fixed id "req-1" given both as
      // argument and in the data.
      co_await client->process_command("req-1", std::move(data), h);
    }(handle_, std::move(command)));
  }

  // Pings are counted apart, since replies_since leaves them out.
  std::size_t pings() const { return server_->received_of<cs::commands::Ping>().size(); }

  // The events to the interface, leaving out those every heartbeat answer or status change sends.
  std::vector<std::string> events() const {
    static const std::set<std::string> kHeartbeatEvents = {
        std::string(kRuntimeStateEvent), std::string(kShutdownGuardEvent), std::string(kLocaleChangedEvent),
        std::string(kGameLicenseSessionEndingEvent)};
    std::vector<std::string> out;
    for (const auto& e : app_->events()) {
      if (!kHeartbeatEvents.count(e.name)) out.push_back(e.name);
    }
    return out;
  }

  // Waits until the expected effects since reset_records arrived, then a
  // little longer for extra ones. The bound is generous: on a loaded 2-core
  // machine a sanitized engine can take seconds to answer.
  void settle(std::size_t calls, std::size_t replies_count, std::size_t events_count) {
    const auto until = std::chrono::steady_clock::now() + kLeastWait;
    while (
        std::chrono::steady_clock::now() < until &&
        (seams_->taken().size() < calls || replies_since().size() < replies_count || events().size() < events_count)) {
      std::this_thread::sleep_for(2ms);
    }
    std::this_thread::sleep_for(60ms);
  }

  void reset_records() {
    seams_->clear();
    app_->clear();
    log_->clear();
    // Drops any request handler a test scripted earlier.
    server_->script([](ScriptedServer& s) { s.on_request = nullptr; });
    // The received list keeps growing; tests compare what came after this point.
    baseline_ = server_->received().size();
  }
  std::vector<std::string> replies_since() const {
    auto all = server_->received();
    std::vector<std::string> out;
    for (std::size_t i = baseline_; i < all.size(); ++i) {
      // Each non-Ping command received since the baseline is named by its variant alternative's
      // name.
      if (!all[i].body.command.is<cs::commands::Ping>()) {
        out.emplace_back(cs::Command::variant_names[all[i].body.command.index()]);
      }
    }
    return out;
  }

  // Puts the client straight into an online, unlocked session with one segment {1, 2}, without any
  // server exchange.
  void start_session(std::string session_id = "s-1") {
    locked([session_id](Client& c) {
      c.session.session_id = session_id;
      c.session.locked = false;
      c.session.status = Client::Status::Online;
      c.session.session_segments = {{1, 2}};
    });
  }

  std::shared_ptr<SeamRecorder> seams_ = std::make_shared<SeamRecorder>();
  std::filesystem::path data_dir_ = std::filesystem::temp_directory_path() / "qv-engine-data-unset";
  // Index into server_->received() from which replies_since starts; set by reset_records.
  std::size_t baseline_ = 0;
};


}  // namespace quorvanta::engine::testing
