// Fixtures shared by the command tests: a runner of the commands' tasks on the
// test's own thread, a fake engine,
// a fake presentation backend, a recorder of invocation answers, a clock moved
// by hand and a path resolver over a test's configuration folder.
#pragma once

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <asio/io_context.hpp>
#include <nlohmann/json.hpp>

#include "fake_app.hpp"
#include "quorvanta/stores/client_config.hpp"
#include "quorvanta/ui/app_state.hpp"
#include "quorvanta/ui/commands/dispatcher.hpp"
#include "quorvanta/ui/kiosk/presentation.hpp"

namespace quorvanta::ui::testing {

// The executor the dispatcher under test starts its tasks on. Nothing runs
// until `run`, which carries every task started so far on the test's thread
// until each has ended or waits for something only another task could give.
class TestTasks {
 public:
  asio::any_io_executor executor() { return io_.get_executor(); }
  std::size_t run() {
    io_.restart();
    return io_.run();
  }

 private:
  asio::io_context io_;
};

class FakeEngine final : public EngineHandle {
 public:
  asio::awaitable<std::optional<ClientDisplayMode>> display_mode() override {
    ++reads;
    co_return mode;
  }
  asio::awaitable<ServerAdmin> server_admin() override { co_return admin; }
  bool admin_session_active() override { return admin_session; }
  asio::awaitable<void> apply_config(const stores::ClientConfig& config) override {
    applied.push_back(config);
    co_return;
  }
  asio::awaitable<std::optional<FoundServer>> discover_server(std::chrono::seconds limit) override {
    discovery_limits.push_back(limit);
    co_return found;
  }
  std::optional<ClientDisplayMode> mode;
  std::atomic<int> reads{0};
  ServerAdmin admin;
  bool admin_session = false;
  std::vector<stores::ClientConfig> applied;
  std::optional<FoundServer> found;
  std::vector<std::chrono::seconds> discovery_limits;
};

class FakePresentation final : public kiosk::PresentationBackend {
 public:
  bool is_main_thread() const override { return main_thread; }
  std::uint64_t presentation_options() const override { return options; }
  void set_presentation_options(std::uint64_t value) override {
    options = value;
    history.push_back(value);
  }
  void activate() override { ++activations; }
  std::uint64_t options = 0;
  std::vector<std::uint64_t> history;
  int activations = 0;
  bool main_thread = true;
};

// One invocation's answer.
struct Answer {
  bool answered = false;
  bool ok = false;
  std::string payload;  // JSON text

  webview::Responder responder() {
    return webview::Responder([this](bool success, std::string json) {
      answered = true;
      ok = success;
      payload = std::move(json);
    });
  }
  // The failure text (the payload is a JSON string).
  std::string failure() const { return nlohmann::json::parse(payload).get<std::string>(); }
};

// A steady clock the test moves by hand.
struct ManualClock {
  std::shared_ptr<std::chrono::steady_clock::time_point> now =
      std::make_shared<std::chrono::steady_clock::time_point>(std::chrono::steady_clock::time_point{} + std::chrono::hours(1));
  std::function<std::chrono::steady_clock::time_point()> clock() const {
    return [now = now] { return *now; };
  }
  void advance(std::chrono::steady_clock::duration by) const { *now += by; }
};

// Paths whose configuration folder (XDG_CONFIG_HOME) is `config_home`.
inline webview::PathResolver config_paths(const std::filesystem::path& config_home) {
  return webview::PathResolver([config = config_home.string()](const char* name) -> std::optional<std::string> {
    if (std::string_view(name) == "XDG_CONFIG_HOME") return config;
    return std::nullopt;
  });
}

}  // namespace quorvanta::ui::testing
