// Lending the cafe's game accounts: a grant's game started with the decrypted
// credentials, one watcher per lent game (heartbeats while it runs, the lease
// released once when it ends), every lent game ended at logout, and the
// grants the server pushes on its own.
//
// A game is alive by its own process: the started process id, or any process
// of the session it leads (the processes it forked, also after it ended), or
// else a process bearing the watched name: launchers often start the real
// game detached, or hand the start to an instance already running, and end.
// A process counts by its name only when it runs under this session's user
// and was started after the launch began; a same-named program of another
// user, or one that already ran, never keeps a lease alive. Start times count
// in clock ticks (10 ms), so the launch's own tick may hold processes that
// started just before it: the launch lists those before it starts anything.
// Started games are our children and are reaped as soon as they end.
//
// Logout ends a lent game by the process id it was started as and by the
// session that process leads (only for processes this service started), and
// by its names under the same rule, never matching a protected name or the
// client itself.
//
// A game stays on the logout list until it has died or logout has ended it:
// a watcher stopped by the page (a revocation, a release from the interface)
// ends its heartbeats, not the game's place on that list.
//
// The password never reaches a log line, an error text or an answer. A
// template that puts "{PASSWORD}" on the command line makes it readable in
// /proc/<pid>/cmdline for the machine's other users; the template is the
// cafe's choice, and nothing else can carry the password to such a game.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>

#include "quorvanta/base/expected.hpp"
#include "quorvanta/engine/event_sink.hpp"
#include "quorvanta/types/game_license/lending.hpp"
#include "quorvanta/ui/app_state.hpp"

namespace quorvanta::platform {
class ProcessTable;
}

namespace quorvanta::ui::game_license {

inline constexpr std::string_view kProcessDiedEvent = "game-license-process-died";
inline constexpr std::string_view kServerGrantEvent = "server-game-license-grant";
// The refusal of a start while the screen is locked without a session or a staff login.
inline constexpr std::string_view kLaunchRefusedLocked = "launchDeniedLocked";

// Starts a game as a child of ours (the service reaps it).
class GameStarter {
 public:
  virtual ~GameStarter() = default;
  virtual Expected<std::uint32_t, std::string> start_program(const std::vector<std::string>& argv,
                                                             const std::string& working_dir) = 0;
  // A desktop entry with the arguments; 0 when the start gives no process id.
  virtual Expected<std::uint32_t, std::string> open_bundle(const std::string& path,
                                                           const std::vector<std::string>& args) = 0;
};
std::shared_ptr<GameStarter> system_game_starter();

struct Timings {
  std::chrono::milliseconds heartbeat_second{1000};  // one second of a heartbeat interval
  std::chrono::milliseconds bundle_check{200};       // an opened bundle must still run after this
};

struct Services {
  asio::any_io_executor executor;  // the watchers' and the other tasks'
  asio::any_io_executor blocking;  // process listings and starts
  std::shared_ptr<platform::ProcessTable> processes;
  std::function<void(std::uint32_t)> terminate_pid;  // machine control's, with its protected list
  std::shared_ptr<GameStarter> starter;
  Timings timings;
};

// What a started lent game is, as the page learns it.
struct LaunchedLicense {
  std::int64_t license_id = 0;
  std::string lease_token;
  std::string provider_key;
  std::string username;
  std::string executable_path;
  std::string watch_process_name;
  std::uint32_t process_pid = 0;
  std::int64_t suspension_timeout_seconds = 0;
  std::int64_t heartbeat_interval_seconds = 0;
};

// When a launch began: its clock tick (the unit of process start times), and
// the processes that already ran then and started in that tick or later.
// Only processes started at or after `since` and not in `earlier` may be the
// game's.
struct LaunchMoment {
  std::uint64_t since = 0;
  std::vector<std::pair<std::uint32_t, std::uint64_t>> earlier;  // process id, start ticks
};

struct WatchRequest {
  std::int64_t license_id = 0;
  std::string lease_token;
  std::int64_t process_pid = 0;
  std::string process_name;
  std::string executable_path;
  std::int64_t heartbeat_interval_seconds = 0;
};

// The answer of "request_game_license": started, or the server's refusal.
struct LicenseOutcome {
  std::optional<LaunchedLicense> launched;
  std::optional<types::game_license::GameLicenseDenialData> denied;
};

class GameLicenses : public std::enable_shared_from_this<GameLicenses> {
 public:
  static std::shared_ptr<GameLicenses> create(Services services);
  ~GameLicenses();

  // "request_game_license": refused at once while locked without a session
  // or staff login; else the request, then on a grant the start.
  asio::awaitable<Expected<LicenseOutcome, std::string>> request(std::shared_ptr<EngineHandle> engine,
                                                                 types::game_license::GameLicenseRequestData data);
  // A grant's start: the launch gate, the credentials, the game. A failed
  // start (the gate's refusal included) releases the lease ("spawn_failed").
  asio::awaitable<Expected<LaunchedLicense, std::string>> decode_and_launch(
      std::shared_ptr<EngineHandle> engine, types::game_license::GameLicenseGrantData grant,
      std::string fallback_executable);
  // Blocking (a bundle's check waits): the started game's process id.
  Expected<std::uint32_t, std::string> spawn_with_credentials(const std::string& executable,
                                                              const std::string& launch_template,
                                                              const std::string& username, const std::string& password,
                                                              const std::string& app_id, const std::string& launch_uri);

  // Replaces any watcher of the licence.
  void spawn_license_watcher(std::shared_ptr<EngineHandle> engine, std::weak_ptr<engine::EventSink> events,
                             WatchRequest request);
  // Ends the licence's heartbeats; its game stays on the logout list.
  void stop_watcher(std::int64_t license_id);
  // "release_game_license": stop_watcher, then the release.
  asio::awaitable<Expected<void, std::string>> release(std::shared_ptr<EngineHandle> engine,
                                                       types::game_license::GameLicenseReleaseData data);
  // Returns at once: every lent game is ended, reported and released
  // ("logout") one after another in a task.
  void terminate_on_logout(std::shared_ptr<EngineHandle> engine, std::weak_ptr<engine::EventSink> events,
                           bool session_still_active);
  // Returns at once: the pushed grant (its JSON text) is started and watched in a task.
  void launch_server_grant(std::shared_ptr<EngineHandle> engine, std::weak_ptr<engine::EventSink> events,
                           std::string grant_json);

  // The licences with a running watcher, and those on the logout list.
  std::vector<std::int64_t> watched() const;
  std::vector<std::int64_t> lent() const;
  // Blocking: the game started as `pid` (at `start_ticks` when known) runs,
  // or a process of this session's user named `watched`, started after the
  // launch `since`.
  bool game_alive(std::int64_t pid, std::optional<std::uint64_t> start_ticks, std::string_view watched,
                  const LaunchMoment& since) const;

  // A watcher's stop signal: fired by stop_watcher, by a new watcher of the
  // licence, by logout, or when its entry is discarded.
  struct Stop;
  // A lent game as the logout needs it.
  struct Entry {
    std::string lease_token;
    std::string process_name;
    std::string executable_path;
    std::int64_t process_pid = 0;
    std::optional<std::uint64_t> start_ticks;
    LaunchMoment since;          // the launch: processes that ran before it are never the game's
    std::shared_ptr<Stop> stop;  // none once stopped
    Entry() = default;
    Entry(Entry&&) noexcept = default;
    Entry& operator=(Entry&& other) noexcept;
    ~Entry();
  };

 private:
  explicit GameLicenses(Services services);
  asio::awaitable<void> watch(std::shared_ptr<EngineHandle> engine, std::weak_ptr<engine::EventSink> events,
                              WatchRequest request, std::optional<std::uint64_t> start_ticks, LaunchMoment since,
                              std::shared_ptr<Stop> stop);
  asio::awaitable<void> end_games(std::shared_ptr<EngineHandle> engine, std::weak_ptr<engine::EventSink> events,
                                  std::vector<std::pair<std::int64_t, Entry>> targets, bool session_still_active);
  asio::awaitable<void> start_server_grant(std::shared_ptr<EngineHandle> engine,
                                           std::weak_ptr<engine::EventSink> events, std::string grant_json);
  void terminate_game(std::int64_t pid, std::optional<std::uint64_t> start_ticks, const LaunchMoment& since,
                      const std::string& process_name, const std::string& executable_path) const;
  // Blocking: now, as a launch's beginning.
  LaunchMoment moment_now() const;
  // When the process started as `pid` was launched; for one this service did
  // not start, the next clock tick (the current one may hold processes that
  // started before the call).
  LaunchMoment launched_since(std::optional<std::uint32_t> pid) const;
  void reap_when_ended(std::uint32_t pid);
  void spawn_task(asio::awaitable<void> task, std::string_view name);

  Services services_;
  mutable std::mutex mutex_;
  std::map<std::int64_t, Entry> watchers_;    // a running watcher per licence
  std::map<std::int64_t, Entry> unwatched_;  // stopped watchers' games, for logout
  // The process ids this service started (each also the id of the session the
  // game leads), with the moment just before each start. Logout ends a
  // process by its id, or by its session, only for these: a process id the
  // page passes on is never enough to end a process.
  std::map<std::uint32_t, LaunchMoment> launched_;
};

}  // namespace quorvanta::ui::game_license
