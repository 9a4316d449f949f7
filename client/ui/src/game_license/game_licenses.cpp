/*
 * Lends game licenses: it asks the engine for a grant, decrypts the credentials with the file
 * port's protocol password, starts the game, sends heartbeats while it lives and releases the
 * lease when it dies, is released or the user logs out. Three maps under mutex_ tie the steps
 * together: launched_ records, for each started process id, the moment before its start; watchers_
 * holds an Entry per watched license; unwatched_ keeps entries whose watcher was stopped but whose
 * game may still run. request and server-pushed grants both go through decode_and_launch, then
 * spawn_license_watcher starts watch; stop_watcher moves an entry to unwatched_, and
 * terminate_on_logout drains both maps into end_games. Instances come only from create, since
 * tasks hold shared_from_this.
 */
#include "quorvanta/ui/game_license/game_licenses.hpp"

#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <filesystem>
#include <limits>
#include <set>
#include <system_error>
#include <thread>

#include <asio/posix/stream_descriptor.hpp>

#include "quorvanta/async/notify.hpp"
#include "quorvanta/async/runtime.hpp"
#include "quorvanta/async/task.hpp"
#include "quorvanta/async/time.hpp"
#include "quorvanta/logging/log.hpp"
#include "quorvanta/platform/launcher.hpp"
#include "quorvanta/platform/processes.hpp"
#include "quorvanta/platform/spawn.hpp"
#include "quorvanta/types/client_server/command.hpp"
#include "quorvanta/types/codec.hpp"
#include "quorvanta/types/crypto/credentials.hpp"
#include "quorvanta/types/json/read.hpp"
#include "quorvanta/types/text.hpp"
#include "quorvanta/ui/game_license/launch_args.hpp"

namespace quorvanta::ui::game_license {

namespace cs = types::client_server;
namespace gl = types::game_license;

// Shared between a watcher coroutine and its Entry; fire sets the flag before waking waiters, so a
// watcher sleeping between heartbeats leaves at once rather than after the interval.
struct GameLicenses::Stop {
  std::atomic<bool> fired{false};
  async::Notify notify;
  void fire() {
    fired = true;
    notify.notify_waiters();
  }
};

// The stop of the entry being overwritten is fired first, so assigning a new entry to a license id
// in watchers_ ends the old watcher; the moved shared_ptr leaves other.stop empty, so destroying
// other fires nothing.
GameLicenses::Entry& GameLicenses::Entry::operator=(Entry&& other) noexcept {
  if (this != &other) {
    if (stop) stop->fire();
    lease_token = std::move(other.lease_token);
    process_name = std::move(other.process_name);
    executable_path = std::move(other.executable_path);
    process_pid = other.process_pid;
    start_ticks = other.start_ticks;
    since = other.since;
    stop = std::move(other.stop);
  }
  return *this;
}

// Dropping an entry ends its watcher, unless its stop was reset or moved out first.
GameLicenses::Entry::~Entry() {
  if (stop) stop->fire();
}

namespace {

constexpr std::string_view kGameLicensesTarget = "quorvanta_client_ui::game_license";

class SystemGameStarter final : public GameStarter {
 public:
  Expected<std::uint32_t, std::string> start_program(const std::vector<std::string>& argv,
                                                     const std::string& working_dir) override {
    return platform::spawn_process(argv, working_dir);
  }
  Expected<std::uint32_t, std::string> open_bundle(const std::string& path,
                                                   const std::vector<std::string>& args) override {
    return platform::launch_desktop_entry_with_args(path, args);
  }
};

// The platform's "spawn failed: " prefix is dropped: the failure names its launcher itself.
std::string reason(std::string text) {
  constexpr std::string_view prefix = "spawn failed: ";
  // E.g. "spawn failed: no such file" becomes "no such file"; text without the prefix is kept
  // whole.
  if (std::string_view(text).starts_with(prefix)) text.erase(0, prefix.size());
  return text;
}

std::string trimmed(std::string_view text) { return std::string(types::trim_white_space(text)); }

// Only 1 to 4294967295 is a process id; 0, negatives and 4294967296 give nullopt.
std::optional<std::uint32_t> pid_of(std::int64_t pid) {
  if (pid < 1 || pid > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
  return static_cast<std::uint32_t>(pid);
}

// The reply's content is discarded; only a failed exchange is reported.
asio::awaitable<Expected<void, std::string>> send_release(EngineHandle& engine, gl::GameLicenseReleaseData data) {
  cs::Command command = cs::commands::ReleaseGameLicense{std::move(data)};
  auto reply = co_await engine.exchange(std::move(command));
  if (!reply) co_return unexpected(std::move(reply).error());
  co_return Expected<void, std::string>();
}

// Does nothing once the sink is gone; the payload is the license id as decimal text, and the emit
// result is ignored.
void emit_died(const std::weak_ptr<engine::EventSink>& events, std::int64_t license_id) {
  if (auto sink = events.lock()) (void)sink->emit(kProcessDiedEvent, std::to_string(license_id));
}

// A lock refuses every launch; otherwise a session or staff access is enough.
bool gate_open(const LaunchGate& gate) { return !gate.locked && (gate.session || gate.staff); }

// The user this session runs under: the client's own.
std::optional<std::uint32_t> session_user(platform::ProcessTable& table) {
  // nullopt when the client's own process is missing from the table or has no known uid.
  const auto own = table.find(table.own_pid());
  return own ? own->uid : std::nullopt;
}

// A process that may stand for a lent game by its name alone: this session's
// user's, started after the launch began. Any program may take any name.
// The user is a plain value, known by the caller: a process of unknown user
// never counts.
bool may_be_the_game(const platform::ProcessEntry& entry, std::uint32_t user, const LaunchMoment& since) {
  // since.earlier lists processes already present in the since tick, so with since = 1000 a pid 42
  // started at 1000 and listed there is refused, while a new pid 43 started at 1000 counts.
  if (!entry.uid || *entry.uid != user || entry.start_ticks < since.since) return false;
  const std::pair<std::uint32_t, std::uint64_t> identity{entry.pid, entry.start_ticks};
  return std::find(since.earlier.begin(), since.earlier.end(), identity) == since.earlier.end();
}

// A start, and the moment just before it.
struct Launch {
  // The moment is taken before started is filled, inside the same blocking call.
  LaunchMoment moment;
  Expected<std::uint32_t, std::string> started;
};

}  // namespace

std::shared_ptr<GameStarter> system_game_starter() { return std::make_shared<SystemGameStarter>(); }

// Without a supplied terminate_pid, nothing is ever killed; the process table stays optional and
// every lookup checks for it.
std::shared_ptr<GameLicenses> GameLicenses::create(Services services) {
  if (!services.starter) services.starter = system_game_starter();
  if (!services.terminate_pid) services.terminate_pid = [](std::uint32_t) {};
  return std::shared_ptr<GameLicenses>(new GameLicenses(std::move(services)));
}

GameLicenses::GameLicenses(Services services) : services_(std::move(services)) {}
GameLicenses::~GameLicenses() = default;

// A task's exception is only logged under its name; it never reaches the caller.
void GameLicenses::spawn_task(asio::awaitable<void> task, std::string_view name) {
  // The task holds the service from the moment it is made: it may first run
  // after its caller has let go of the last other reference.
  auto done = [self = shared_from_this(), name = std::string(name)](std::exception_ptr error) {
    if (!error) return;
    try {
      std::rethrow_exception(error);
    } catch (const std::exception& e) {
      QV_LOG_ERROR(kGameLicensesTarget, "[game_license] {} task failed: {}", name, e.what());
    } catch (...) {
      QV_LOG_ERROR(kGameLicensesTarget, "[game_license] {} task failed", name);
    }
  };
  async::spawn(services_.executor, std::move(task), std::move(done));
}

// --- starting

Expected<std::uint32_t, std::string> GameLicenses::spawn_with_credentials(
    const std::string& executable, const std::string& launch_template, const std::string& username,
    const std::string& password, const std::string& app_id, const std::string& launch_uri) {
  // Runs on the blocking executor and may sleep; each failure is a short code, optionally followed
  // by the starter's text.
  const std::string exe = trimmed(executable);
  if (exe.empty()) return unexpected(std::string("executable_missing"));
  const std::vector<std::string> args =
      build_launch_args(launch_template, LaunchValues{username, password, exe, app_id, launch_uri});
  GameStarter& starter = *services_.starter;
  switch (launcher_kind(exe)) {
    case LauncherKind::Refused:
      return unexpected(std::string("unsupported_launcher_on_platform"));
    case LauncherKind::Shell: {
      // A script is handed to /bin/sh as its first argument and runs with no working directory
      // set.
      std::vector<std::string> argv{"/bin/sh", exe};
      argv.insert(argv.end(), args.begin(), args.end());
      auto started = starter.start_program(argv, {});
      if (!started) return unexpected("spawn_sh: " + reason(std::move(started).error()));
      return *started;
    }
    case LauncherKind::Bundle: {
      std::string bundle = exe;
      while (bundle.size() > 1 && bundle.back() == '/') bundle.pop_back();
      auto opened = starter.open_bundle(bundle, args);
      if (!opened) return unexpected("spawn_open_app: " + std::move(opened).error());
      const std::uint32_t pid = *opened;
      if (pid == 0) return unexpected(std::string("spawn_open_app_status: the opener gave no process id"));
      // Gives the opener time to fail before a non-blocking waitpid checks whether it has already
      // ended.
      std::this_thread::sleep_for(services_.timings.bundle_check);
      int status = 0;
      const pid_t waited = ::waitpid(static_cast<pid_t>(pid), &status, WNOHANG);
      // Only an exit that waitpid reaps here counts as failure; a running child gives 0 and passes
      // on.
      if (waited == static_cast<pid_t>(pid)) {
        const std::string how = WIFEXITED(status) ? "exit status " + std::to_string(WEXITSTATUS(status))
                                                  : "signal " + std::to_string(WTERMSIG(status));
        return unexpected("spawn_open_app_exit: " + how);
      }
      // ECHILD means the process is not this one's child; any other error fails the start.
      if (waited < 0 && errno != ECHILD) {
        return unexpected("spawn_open_app_status: " + std::generic_category().message(errno));
      }
      // Not our child (an opener that hands over): the process table decides.
      if (waited < 0 && !(services_.processes && services_.processes->find(pid))) {
        return unexpected(std::string("spawn_open_app_exit: ended"));
      }
      return pid;
    }
    case LauncherKind::Program:
      break;
  }
  std::string working_dir;
  std::error_code error;
  // The working directory is the executable's folder only when the path names an existing regular
  // file; a bare name keeps it empty, and the error_code overload does not throw.
  if (std::filesystem::is_regular_file(exe, error)) working_dir = std::filesystem::path(exe).parent_path().string();
  std::vector<std::string> argv{exe};
  argv.insert(argv.end(), args.begin(), args.end());
  auto started = starter.start_program(argv, working_dir);
  if (!started) return unexpected("spawn: " + reason(std::move(started).error()));
  return *started;
}

void GameLicenses::reap_when_ended(std::uint32_t pid) {
  // A pidfd becomes readable when the process ends; then it is reaped, so no
  // zombie is left even when nobody watches the game.
  const long fd = ::syscall(SYS_pidfd_open, static_cast<pid_t>(pid), 0);
  // When no pidfd can be opened, nothing waits for the process and it is not reaped here.
  if (fd < 0) return;
  // The descriptor owns the fd and is kept alive by the handler's copy of the shared_ptr until the
  // wait completes.
  auto descriptor = std::make_shared<asio::posix::stream_descriptor>(services_.executor, static_cast<int>(fd));
  // The wait's error code is ignored; waitpid with WNOHANG is tried either way.
  descriptor->async_wait(asio::posix::stream_descriptor::wait_read, [descriptor, pid](const std::error_code&) {
    int status = 0;
    (void)::waitpid(static_cast<pid_t>(pid), &status, WNOHANG);
  });
}

// The release is prepared before anything can fail and is sent both on a refused gate and on a
// failed start; its own failure is ignored.
asio::awaitable<Expected<LaunchedLicense, std::string>> GameLicenses::decode_and_launch(
    std::shared_ptr<EngineHandle> engine, gl::GameLicenseGrantData grant, std::string fallback_executable) {
  // Keeps the service alive across every suspension of this coroutine.
  const auto self = shared_from_this();
  gl::GameLicenseReleaseData release{grant.license_id, grant.lease_token, "spawn_failed", false};
  const LaunchGate gate = co_await engine->launch_gate();
  if (!gate_open(gate)) {
    QV_LOG_WARN(kGameLicensesTarget, "[game_license] start refused: locked={} session={} admin={} license_id={}", gate.locked,
                gate.session, gate.staff, grant.license_id);
    auto released = co_await send_release(*engine, std::move(release));
    (void)released;
    co_return unexpected(std::string(kLaunchRefusedLocked));
  }
  const FilePortAddress address = co_await engine->file_port_address();
  auto plain = types::crypto::decrypt_with_key(grant.credentials_ciphertext, address.protocol_password);
  if (!plain) co_return unexpected(std::string("decrypt_credentials_failed"));
  auto credentials = parse_credentials(*plain);
  if (!credentials) co_return unexpected(std::move(credentials).error());

  std::string exe = trimmed(grant.executable_path);
  // The grant's path wins; the caller's fallback is used only when it is blank, and both blank end
  // in "executable_missing".
  if (exe.empty()) exe = trimmed(fallback_executable);
  auto start = [self, exe, launch_template = grant.launch_args_template, user = credentials->username,
                password = credentials->password, app_id = grant.store_app_id.value_or(""),
                uri = grant.launch_uri.value_or("")] {
    Launch launch;
    // Taken before the start: whatever the launch starts begins after it.
    launch.moment = self->moment_now();
    launch.started = self->spawn_with_credentials(exe, launch_template, user, password, app_id, uri);
    return launch;
  };
  // The start runs off the executor's thread because a bundle start sleeps and waits.
  Launch launch = co_await async::run_blocking_on(services_.blocking, std::move(start));
  const Expected<std::uint32_t, std::string>& started = launch.started;
  if (!started) {
    auto released = co_await send_release(*engine, std::move(release));
    (void)released;
    co_return unexpected(started.error());
  }
  {
    std::lock_guard lock(mutex_);
    // A reused process id overwrites the older record; launched_since and terminate_game read this
    // map to recognise a process started here.
    launched_[*started] = std::move(launch.moment);
  }
  reap_when_ended(*started);
  LaunchedLicense launched;
  launched.license_id = grant.license_id;
  launched.lease_token = grant.lease_token;
  launched.provider_key = grant.provider_key;
  launched.username = credentials->username;
  launched.executable_path = exe;
  launched.watch_process_name = grant.watch_process_name;
  launched.process_pid = *started;
  launched.suspension_timeout_seconds = grant.suspension_timeout_seconds;
  launched.heartbeat_interval_seconds = grant.heartbeat_interval_seconds;
  co_return launched;
}

// The gate is checked before asking the server and again in decode_and_launch, after the reply has
// been awaited.
asio::awaitable<Expected<LicenseOutcome, std::string>> GameLicenses::request(std::shared_ptr<EngineHandle> engine,
                                                                             gl::GameLicenseRequestData data) {
  const LaunchGate gate = co_await engine->launch_gate();
  if (!gate_open(gate)) co_return unexpected(std::string(kLaunchRefusedLocked));
  // Copied before data is moved into the command.
  const std::string fallback = data.executable_path;
  cs::Command command = cs::commands::RequestGameLicense{std::move(data)};
  auto reply = co_await engine->exchange(std::move(command));
  if (!reply) co_return unexpected(std::move(reply).error());
  if (reply->empty()) co_return unexpected(std::string("empty_response"));
  auto decoded = types::decode_from_bytes<cs::Command>(std::span<const std::uint8_t>(*reply));
  if (!decoded) co_return unexpected("decode grant/denial: " + decoded.error().describe());
  LicenseOutcome outcome;
  // A denial is a successful outcome, not an error.
  if (const auto* denied = decoded->value.get_if<cs::commands::GameLicenseDenied>()) {
    outcome.denied = denied->value;
    co_return outcome;
  }
  const auto* granted = decoded->value.get_if<cs::commands::GameLicenseGranted>();
  if (!granted) co_return unexpected(std::string("unexpected_response"));
  gl::GameLicenseGrantData grant = granted->value;
  auto launched = co_await decode_and_launch(engine, std::move(grant), fallback);
  if (!launched) co_return unexpected(std::move(launched).error());
  outcome.launched = std::move(*launched);
  co_return outcome;
}

// --- watching

bool GameLicenses::game_alive(std::int64_t pid, std::optional<std::uint64_t> start_ticks, std::string_view watched,
                              const LaunchMoment& since) const {
  // The game counts as alive by any of three routes: its id with a matching start time, a process
  // in the session that id leads, or a process of this user with the watched name started after
  // the launch.
  if (!services_.processes) return false;
  // Only the low 32 bits are a process id.
  const auto id = static_cast<std::uint32_t>(static_cast<std::uint64_t>(pid) & 0xffffffffU);
  const bool by_name = !types::trim_white_space(watched).empty();
  if (id == 0 && !by_name) return false;
  platform::ProcessTable& table = *services_.processes;
  if (id != 0) {
    // Without a recorded start time any process holding the id counts.
    if (const auto entry = table.find(id); entry && (!start_ticks || entry->start_ticks == *start_ticks)) return true;
  }
  const std::uint32_t own = table.own_pid();
  // The user is looked up only when the name route can be used.
  const std::optional<std::uint32_t> user = by_name ? session_user(table) : std::nullopt;
  for (const auto& entry : table.list()) {
    if (entry.pid == own || entry.pid == 0) continue;
    // What it forked lives on in the session it leads.
    if (id != 0 && entry.session_id == id) return true;
    // What it handed the game to bears the watched name.
    if (by_name && user && may_be_the_game(entry, *user, since) &&
        watched_name_matches(entry.name, entry.comm, watched)) {
      return true;
    }
  }
  return false;
}

// Without a process table the moment keeps its default values.
LaunchMoment GameLicenses::moment_now() const {
  LaunchMoment moment;
  if (!services_.processes) return moment;
  platform::ProcessTable& table = *services_.processes;
  // The tick first: whatever starts after the listing has begun starts in
  // this tick or a later one.
  moment.since = table.now_ticks();
  for (const auto& entry : table.list()) {
    // Only processes started in the current tick or later are listed; older ones already fail the
    // since test.
    if (entry.start_ticks >= moment.since) moment.earlier.emplace_back(entry.pid, entry.start_ticks);
  }
  return moment;
}

// Falls back, for a pid not started here, to one tick after now, so only processes that start
// later can match by name.
LaunchMoment GameLicenses::launched_since(std::optional<std::uint32_t> pid) const {
  {
    std::lock_guard lock(mutex_);
    if (const auto found = pid ? launched_.find(*pid) : launched_.end(); found != launched_.end()) {
      return found->second;
    }
  }
  LaunchMoment moment;
  if (services_.processes) moment.since = services_.processes->now_ticks() + 1;
  return moment;
}

void GameLicenses::spawn_license_watcher(std::shared_ptr<EngineHandle> engine, std::weak_ptr<engine::EventSink> events,
                                         WatchRequest request) {
  // Stops a previous watcher for the same license first; its entry is moved to unwatched_ and
  // removed again below.
  stop_watcher(request.license_id);
  std::optional<std::uint64_t> start_ticks;
  const auto id = pid_of(request.process_pid);
  // The start time is taken now; if the process is already gone, nullopt lets any process with
  // that id count.
  if (id && services_.processes) {
    if (const auto found = services_.processes->find(*id)) start_ticks = found->start_ticks;
  }
  LaunchMoment since = launched_since(id);
  auto stop = std::make_shared<Stop>();
  Entry entry;
  entry.lease_token = request.lease_token;
  entry.process_name = request.process_name;
  entry.executable_path = request.executable_path;
  entry.process_pid = request.process_pid;
  entry.start_ticks = start_ticks;
  entry.since = since;
  entry.stop = stop;
  {
    std::lock_guard lock(mutex_);
    // The same license is not kept in both maps, so logout does not end the game twice.
    unwatched_.erase(request.license_id);
    watchers_[request.license_id] = std::move(entry);  // an entry that appeared meanwhile is discarded (and stopped)
  }
  spawn_task(
      watch(std::move(engine), std::move(events), std::move(request), start_ticks, std::move(since), std::move(stop)),
      "watcher");
}

// The entry keeps the pid, name, path and start moment, so logout can still end the game.
void GameLicenses::stop_watcher(std::int64_t license_id) {
  std::lock_guard lock(mutex_);
  const auto found = watchers_.find(license_id);
  if (found == watchers_.end()) return;
  Entry entry = std::move(found->second);
  watchers_.erase(found);
  if (entry.stop) entry.stop->fire();
  entry.stop.reset();
  // Whoever stopped the watcher answers for the lease (released, or taken
  // back by the server); logout still ends the game, without a release.
  entry.lease_token.clear();
  unwatched_[license_id] = std::move(entry);
}

// Each round checks the game on the blocking executor, sends a heartbeat, then waits for the
// interval or a stop; the interval is timings.heartbeat_second times the clamped seconds.
asio::awaitable<void> GameLicenses::watch(std::shared_ptr<EngineHandle> engine, std::weak_ptr<engine::EventSink> events,
                                          WatchRequest request, std::optional<std::uint64_t> start_ticks,
                                          LaunchMoment since, std::shared_ptr<Stop> stop) {
  const auto self = shared_from_this();
  const auto interval =
      services_.timings.heartbeat_second * clamp_heartbeat_seconds(request.heartbeat_interval_seconds);
  const std::int64_t pid = request.process_pid;
  // Shared so each check lambda copies a pointer rather than the list of earlier processes.
  const auto launch = std::make_shared<const LaunchMoment>(std::move(since));
  for (;;) {
    if (stop->fired) co_return;
    auto check = [self, pid, start_ticks, watched = request.process_name, launch] {
      return self->game_alive(pid, start_ticks, watched, *launch);
    };
    const bool alive = co_await async::run_blocking_on(services_.blocking, std::move(check));
    // A stop that fires during the check discards its result.
    if (stop->fired) co_return;
    if (!alive) break;
    gl::GameLicenseHeartbeatData beat{request.license_id, request.lease_token, true, pid};
    cs::Command command = cs::commands::GameLicenseHeartbeat{std::move(beat)};
    auto sent = co_await engine->exchange(std::move(command));
    // A failed heartbeat is only logged and the loop goes on.
    if (!sent) QV_LOG_ERROR(kGameLicensesTarget, "[game_license] heartbeat error: {}", sent.error());
    auto fired = [stop] { return stop->fired.load(); };
    auto waiting = stop->notify.wait_unless(std::move(fired));
    // The wait ends on a stop notification or on the timeout; either way the loop re-checks the
    // flag.
    const auto waited = co_await async::with_timeout(interval, std::move(waiting));
    (void)waited;
  }
  // The game has ended. The entry is taken first, so that a logout running
  // at the same moment and this death never both release it.
  bool claimed = false;
  {
    std::lock_guard lock(mutex_);
    const auto found = watchers_.find(request.license_id);
    // The stop comparison makes sure the entry is still this watcher's and not a newer one for the
    // same license id.
    if (found != watchers_.end() && found->second.stop == stop) {
      // Reset before erasing, so the entry's destructor does not fire this watcher's own stop.
      found->second.stop.reset();
      watchers_.erase(found);
      claimed = true;
    }
  }
  if (!claimed) co_return;
  gl::GameLicenseReleaseData release{request.license_id, request.lease_token, "process_died", true};
  auto released = co_await send_release(*engine, std::move(release));
  (void)released;
  emit_died(events, request.license_id);
}

asio::awaitable<Expected<void, std::string>> GameLicenses::release(std::shared_ptr<EngineHandle> engine,
                                                                   gl::GameLicenseReleaseData data) {
  // Stopping first keeps the watcher from sending its own process_died release; the entry stays in
  // unwatched_ with a cleared token, so logout still ends the game but does not release it again.
  stop_watcher(data.license_id);
  auto released = co_await send_release(*engine, std::move(data));
  co_return released;
}

// --- logout

void GameLicenses::terminate_on_logout(std::shared_ptr<EngineHandle> engine, std::weak_ptr<engine::EventSink> events,
                                       bool session_still_active) {
  std::vector<std::pair<std::int64_t, Entry>> targets;
  {
    std::lock_guard lock(mutex_);
    // Both maps are drained under one lock, so a watcher finishing concurrently finds nothing to
    // claim and releases nothing.
    for (auto& watched : watchers_) targets.emplace_back(watched.first, std::move(watched.second));
    for (auto& kept : unwatched_) targets.emplace_back(kept.first, std::move(kept.second));
    watchers_.clear();
    unwatched_.clear();
  }
  if (targets.empty()) return;
  spawn_task(end_games(std::move(engine), std::move(events), std::move(targets), session_still_active), "logout");
}

asio::awaitable<void> GameLicenses::end_games(std::shared_ptr<EngineHandle> engine,
                                              std::weak_ptr<engine::EventSink> events,
                                              std::vector<std::pair<std::int64_t, Entry>> targets,
                                              bool session_still_active) {
  const auto self = shared_from_this();
  // Games are ended one after another, each on the blocking executor; a died event is emitted for
  // every target.
  for (auto& target : targets) {
    const std::int64_t license_id = target.first;
    Entry& entry = target.second;
    // Fired so a still-running watcher leaves without another heartbeat.
    if (entry.stop) entry.stop->fire();
    auto end = [self, pid = entry.process_pid, ticks = entry.start_ticks, since = entry.since,
                name = entry.process_name, exe = entry.executable_path] {
      self->terminate_game(pid, ticks, since, name, exe);
      return true;
    };
    const bool ended = co_await async::run_blocking_on(services_.blocking, std::move(end));
    (void)ended;
    emit_died(events, license_id);
    // A blank token marks a lease already answered for by whoever stopped its watcher.
    if (types::trim_white_space(entry.lease_token).empty()) continue;
    gl::GameLicenseReleaseData release{license_id, entry.lease_token, "logout", session_still_active};
    auto released = co_await send_release(*engine, std::move(release));
    if (!released) {
      QV_LOG_ERROR(kGameLicensesTarget, "[game_license] logout release ignored license_id={} err={}", license_id,
                   released.error());
    }
  }
}

void GameLicenses::terminate_game(std::int64_t pid, std::optional<std::uint64_t> start_ticks, const LaunchMoment& since,
                                  const std::string& process_name, const std::string& executable_path) const {
  // Ends the game in three ways: by its id when it was started here, by the session it leads, and
  // by name.
  const auto id = pid_of(pid);
  if (!services_.processes) return;
  platform::ProcessTable& table = *services_.processes;
  const std::uint32_t own = table.own_pid();
  bool ours = false;
  {
    std::lock_guard lock(mutex_);
    // Only ids recorded in launched_ are ended by id; any other watched game can be matched only
    // by name.
    ours = id && launched_.count(*id) > 0;
  }
  if (ours && *id != own) {
    // A recorded start time keeps a reused process id out.
    const auto found = start_ticks ? table.find(*id) : std::nullopt;
    // With no recorded start time, the id is ended unchecked.
    if (!start_ticks || (found && found->start_ticks == *start_ticks)) services_.terminate_pid(*id);
  }
  std::vector<std::string> candidates;
  push_process_candidate(candidates, process_name);
  push_process_candidate(candidates, last_path_component(types::trim_white_space(executable_path)));
  const auto own_entry = table.find(own);
  // When the client itself belongs to the session the game's id leads, the session route is turned
  // off, since it would end the client's own session members.
  const bool own_session = own_entry && own_entry->session_id == id;
  // By name only a process of this session's user counts; with that user
  // unknown, none does. Kept as a flag and a plain value: g++ -O2 took the
  // value in an optional copied from our entry for a read before it is set.
  const bool user_known = own_entry && own_entry->uid;
  const std::uint32_t user = user_known ? *own_entry->uid : 0;
  // Each process id is handled once, even if the listing repeats it.
  std::set<std::uint32_t> seen;
  for (const auto& entry : table.list()) {
    // The game's own id was handled above and is skipped here.
    if (entry.pid == 0 || entry.pid == own || entry.pid == id || !seen.insert(entry.pid).second) continue;
    const bool forked = ours && !own_session && entry.session_id == id;
    const bool named = !candidates.empty() && user_known && may_be_the_game(entry, user, since) &&
                       process_name_matches_any_candidate(entry.name, entry.comm, candidates);
    if (forked || named) services_.terminate_pid(entry.pid);
  }
}

// --- grants the server pushes

void GameLicenses::launch_server_grant(std::shared_ptr<EngineHandle> engine, std::weak_ptr<engine::EventSink> events,
                                       std::string grant_json) {
  // The grant text is parsed and launched in a task; failures are only logged.
  spawn_task(start_server_grant(std::move(engine), std::move(events), std::move(grant_json)), "server grant");
}

asio::awaitable<void> GameLicenses::start_server_grant(std::shared_ptr<EngineHandle> engine,
                                                       std::weak_ptr<engine::EventSink> events,
                                                       std::string grant_json) {
  auto grant = types::from_json_text<gl::GameLicenseGrantData>(grant_json);
  if (!grant) {
    QV_LOG_ERROR(kGameLicensesTarget, "[game_license] server grant parse failed: {}", grant.error().describe());
    co_return;
  }
  // Copied before the grant is moved into decode_and_launch.
  const std::string watch_name = grant->watch_process_name;
  const std::int64_t interval = grant->heartbeat_interval_seconds;
  auto launched = co_await decode_and_launch(engine, std::move(*grant), std::string());
  if (!launched) {
    QV_LOG_ERROR(kGameLicensesTarget, "[game_license] server-initiated launch failed: {}", launched.error());
    co_return;
  }
  WatchRequest request;
  request.license_id = launched->license_id;
  request.lease_token = launched->lease_token;
  request.process_pid = launched->process_pid;
  // A blank watch name falls back to the executable's file name.
  request.process_name =
      types::trim_white_space(watch_name).empty() ? last_path_component(launched->executable_path) : watch_name;
  request.executable_path = launched->executable_path;
  request.heartbeat_interval_seconds = interval;
  spawn_license_watcher(std::move(engine), std::move(events), std::move(request));
}

// Only licenses with a running watcher.
std::vector<std::int64_t> GameLicenses::watched() const {
  std::lock_guard lock(mutex_);
  std::vector<std::int64_t> ids;
  for (const auto& entry : watchers_) ids.push_back(entry.first);
  return ids;
}

// Watched and stopped-but-kept licenses together, sorted ascending.
std::vector<std::int64_t> GameLicenses::lent() const {
  std::lock_guard lock(mutex_);
  std::vector<std::int64_t> ids;
  for (const auto& entry : watchers_) ids.push_back(entry.first);
  for (const auto& entry : unwatched_) ids.push_back(entry.first);
  std::sort(ids.begin(), ids.end());
  return ids;
}

}  // namespace quorvanta::ui::game_license
