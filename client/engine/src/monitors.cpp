#include "quorvanta/engine/monitors.hpp"

#include <asio/co_spawn.hpp>
#include <asio/experimental/as_tuple.hpp>
#include <asio/posix/stream_descriptor.hpp>
#include <asio/post.hpp>
#include <asio/steady_timer.hpp>
#include <asio/strand.hpp>
#include <asio/use_awaitable.hpp>

#include <unistd.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <optional>

#include "quorvanta/async/runtime.hpp"
#include "quorvanta/async/time.hpp"
#include "quorvanta/engine/shared_client.hpp"
#include "quorvanta/logging/log.hpp"
#include "quorvanta/machine/usage_monitors.hpp"
#include "quorvanta/machine/usb_monitor.hpp"
#include "quorvanta/net/tcp_connection.hpp"

namespace quorvanta::engine {
namespace {

namespace cs = types::client_server;
using machine::ReportFailure;

constexpr const char* kMonitorsTarget = "quorvanta_client::models::client::monitors";

// What the worker does with one attempt's outcome.
void settle(machine::ReportQueue& queue, machine::QueuedFinding finding,
            const Expected<void, ReportFailure>& outcome, std::chrono::milliseconds retry_base) {
  const std::string& category = finding.finding.category;
  if (outcome) {
    queue.complete(finding);
    return;
  }
  const ReportFailure& failure = outcome.error();
  if (!failure.retryable) {
    QV_LOG_ERROR(kMonitorsTarget, "[tamper] permanent report failure category={} reason={}", category, failure.reason);
    queue.complete(finding);
    return;
  }
  if (queue.now() - finding.enqueued_at >= machine::kReportExpiry) {
    QV_LOG_ERROR(kMonitorsTarget, "[tamper] report retry expired category={} attempts={} reason={}", category,
                 finding.attempts, failure.reason);
    queue.complete(finding);
    return;
  }
  finding.schedule_retry(retry_base, queue.now());
  if (finding.attempts == 1 || finding.attempts % 30 == 0) {
    QV_LOG_WARN(kMonitorsTarget, "[tamper] report queued for retry category={} attempts={} reason={}", category,
                finding.attempts, failure.reason);
  }
  queue.requeue(std::move(finding));
}

// The worker's wake-up: a timer on a strand of its own. A push leaves the
// queue's pending flag and posts a cancel to the strand; the worker checks
// the flag and starts its wait in one step on that strand, so no wake-up is
// lost. Pending waits live in the executor, so nothing outlives it.
struct WorkerWake {
  explicit WorkerWake(const asio::any_io_executor& executor) : strand(asio::make_strand(executor)), timer(strand) {}
  asio::strand<asio::any_io_executor> strand;
  asio::steady_timer timer;
};

constexpr auto kWaitTuple = asio::experimental::as_tuple(asio::use_awaitable);

// Delivers the queue's findings one at a time for the life of the process.
asio::awaitable<void> report_worker_loop(ClientHandle handle, std::shared_ptr<machine::ReportQueue> queue,
                                         std::shared_ptr<WorkerWake> wake) {
  const std::chrono::milliseconds retry_base = handle->env().timings.report_retry_base;
  for (;;) {
    machine::PollOutcome polled = queue->poll();
    if (polled.kind != machine::PollOutcome::Kind::Ready) {
      // A wake-up left while the worker was busy satisfies this wait at once.
      if (queue->take_wake()) continue;
      if (polled.kind == machine::PollOutcome::Kind::Wait) {
        wake->timer.expires_after(polled.wait);
      } else {
        wake->timer.expires_at(asio::steady_timer::time_point::max());
      }
      const auto waited = co_await wake->timer.async_wait(kWaitTuple);
      (void)waited;  // expired or woken: poll again
      continue;
    }
    machine::QueuedFinding finding = std::move(*polled.finding);
    const Expected<void, ReportFailure> outcome = co_await send_finding_once(handle, finding);
    settle(*queue, std::move(finding), outcome, retry_base);
  }
}

asio::awaitable<void> run_report_worker(ClientHandle handle, std::shared_ptr<machine::ReportQueue> queue,
                                        std::shared_ptr<WorkerWake> wake) {
  asio::awaitable<void> loop = report_worker_loop(std::move(handle), std::move(queue), wake);
  co_await asio::co_spawn(wake->strand, std::move(loop), asio::use_awaitable);
}

// Runs a machine read on the blocking executor; a read that throws answers empty.
template <class T>
asio::awaitable<std::vector<T>> read_blocking(const ClientEnvironment& env, std::function<std::vector<T>()> read) {
  std::function<std::vector<T>()> guarded = [read = std::move(read)] {
    try {
      return read();
    } catch (...) {
      return std::vector<T>{};
    }
  };
  co_return co_await async::run_blocking_on(env.blocking_executor, guarded);
}

// Waits for the next USB pass: until the change source announces a device
// added or removed, at most `period`. An announcement counts only once
// `spaced` says the last pass is far enough behind: the debounce window is
// measured against that spacing, so a device pulled and plugged back between
// two passes goes unnoticed instead of being reported gone with its return
// suppressed. An earlier one is left to the pass at the end of the period.
// Without a source, or once it fails (then dropped), a plain sleep. False
// when the task is being stopped.
asio::awaitable<bool> wait_for_usb_change(std::optional<asio::posix::stream_descriptor>& socket,
                                          std::shared_ptr<platform::UsbChangeSource>& source,
                                          std::chrono::milliseconds period, std::function<bool()> spaced) {
  const auto deadline = std::chrono::steady_clock::now() + period;
  while (source) {
    if (!socket) {
      const int copy = source->fd() < 0 ? -1 : ::dup(source->fd());
      if (copy < 0) break;
      const asio::any_io_executor executor = co_await asio::this_coro::executor;
      socket.emplace(executor, copy);
    }
    const auto left = deadline - std::chrono::steady_clock::now();
    if (left <= std::chrono::steady_clock::duration::zero()) co_return true;
    asio::awaitable<std::tuple<std::error_code>> readable =
        socket->async_wait(asio::posix::stream_descriptor::wait_read, kWaitTuple);
    const auto waited = co_await async::with_timeout(left, std::move(readable));
    if (!waited) co_return true;  // the pass period is over
    const std::error_code error = std::get<0>(*waited);
    if (error == asio::error::operation_aborted) co_return false;
    if (error) break;
    const platform::UsbChangeRead read = source->take_changes();
    if (read == platform::UsbChangeRead::Changed && spaced()) co_return true;
    if (read == platform::UsbChangeRead::Failed) break;
  }
  if (source) QV_LOG_WARN(kMonitorsTarget, "[usb] device announcements unavailable; listing on the pass period only");
  socket.reset();
  source.reset();
  const auto left = deadline - std::chrono::steady_clock::now();
  co_return co_await async::sleep_for(std::max(left, std::chrono::steady_clock::duration::zero()));
}

asio::awaitable<void> run_usb_monitor(ClientHandle handle,
                                      std::function<std::shared_ptr<machine::ReportQueue>()> report_queue) {
  const ClientEnvironment& env = handle->env();
  const bool started = co_await async::sleep_for(env.timings.monitor_start_delay);
  if (!started) co_return;
  machine::UsbMonitorState state;
  std::shared_ptr<platform::UsbChangeSource> changes = env.usb_changes;
  std::optional<asio::posix::stream_descriptor> socket;
  for (;;) {
    types::security::ClientSecurityConfig security;
    {
      auto client = co_await handle->lock();
      security = client->server_push.security_config;
    }
    if (!security.enabled || !security.usb_monitor.enabled) {
      state.switch_off();
      const bool waited = co_await async::sleep_for(env.timings.usb_off_period);
      if (!waited) co_return;
      continue;
    }
    const std::vector<platform::UsbDeviceEntry> entries = co_await read_blocking(env, env.usb_devices);
    std::vector<machine::UsbDevice> devices;
    for (const auto& e : entries) devices.push_back(machine::make_usb_device(e.name, e.location));
    const auto pass_at = env.clock->steady_now();
    const auto findings = state.observe(security.usb_monitor, devices, pass_at);
    if (!findings.empty()) machine::report_usb_findings(findings, report_queue().get());
    // On the debounce's clock, from the instant its stamps got.
    const auto spaced = [&env, pass_at] { return env.clock->steady_now() - pass_at >= env.timings.usb_pass_spacing; };
    const bool waited = co_await wait_for_usb_change(socket, changes, env.timings.usb_pass_period, spaced);
    if (!waited) co_return;
  }
}

// Sends one pass's usage reports under the engine lock, each waited for in
// turn; a failure is logged and the next one goes. Not connected: dropped.
asio::awaitable<void> send_usage_reports(ClientHandle handle, std::vector<cs::Command> commands,
                                         std::string_view failure_text) {
  auto client = co_await handle->lock();
  if (!client->link.connected) co_return;
  for (auto& command : commands) {
    const auto sent = co_await client->send_data(std::move(command));
    if (!sent) QV_LOG_ERROR(kMonitorsTarget, "{}{}", failure_text, sent.error());
  }
}

// The jobs in the print queues; none when the print server could not be read.
asio::awaitable<std::optional<std::vector<platform::PrintJob>>> read_print_jobs(const ClientEnvironment& env) {
  using Jobs = std::optional<std::vector<platform::PrintJob>>;
  std::function<Jobs()> read = [list = env.print_jobs]() -> Jobs {
    try {
      auto jobs = list();
      if (!jobs) return std::nullopt;
      return std::move(*jobs);
    } catch (...) {
      return std::nullopt;
    }
  };
  co_return co_await async::run_blocking_on(env.blocking_executor, read);
}

asio::awaitable<void> run_print_monitor(ClientHandle handle) {
  const ClientEnvironment& env = handle->env();
  const bool started = co_await async::sleep_for(env.timings.monitor_start_delay);
  if (!started) co_return;
  machine::PrintJobTracker tracker;
  for (;;) {
    // A failed read is no empty queue: the tracked jobs stay as they are
    // until a read succeeds, so none is reported finished (and again later).
    const std::optional<std::vector<platform::PrintJob>> jobs = co_await read_print_jobs(env);
    std::vector<cs::Command> commands;
    if (jobs) {
      for (auto& report : tracker.pass(*jobs, env.clock->unix_seconds())) {
        commands.emplace_back(cs::commands::PrintJobReport{std::move(report)});
      }
    }
    if (!commands.empty()) co_await send_usage_reports(handle, std::move(commands), "[print] report send failed: ");
    const bool waited = co_await async::sleep_for(env.timings.print_pass_period);
    if (!waited) co_return;
  }
}

asio::awaitable<void> run_usb_copy_monitor(ClientHandle handle) {
  const ClientEnvironment& env = handle->env();
  const bool started = co_await async::sleep_for(env.timings.monitor_start_delay);
  if (!started) co_return;
  machine::CopyTracker tracker;
  for (;;) {
    const std::vector<platform::RemovableMount> drives = co_await read_blocking(env, env.removable_drives);
    std::vector<cs::Command> commands;
    for (auto& report : tracker.pass(drives, env.clock->unix_seconds())) {
      commands.emplace_back(cs::commands::UsbCopyReport{std::move(report)});
    }
    if (!commands.empty()) co_await send_usage_reports(handle, std::move(commands), "[usbcopy] report send failed: ");
    const bool waited = co_await async::sleep_for(env.timings.usb_copy_pass_period);
    if (!waited) co_return;
  }
}

}  // namespace

asio::awaitable<Expected<void, ReportFailure>> send_finding_once(ClientHandle handle, machine::QueuedFinding finding) {
  Client::Connection connection;
  std::optional<ClientMeta> meta;
  {
    auto client = co_await handle->lock();
    if (!client->link.connected) co_return unexpected(ReportFailure{true, "disconnected"});
    client->ensure_mac_address();
    connection = client->link.connection;
    meta = client->meta();
  }
  if (!connection) co_return unexpected(ReportFailure{true, "connection_missing"});
  cs::TamperReport report{finding.finding.category, finding.finding.detail, finding.finding.severity};
  cs::Command command = cs::commands::TamperReport{std::move(report)};
  auto envelope = meta->build_envelope_with_id(finding.report_id, std::move(command));
  if (!envelope) co_return unexpected(ReportFailure{false, "envelope_failed:" + envelope.error()});
  auto reply = co_await connection->send(std::move(*envelope));
  if (!reply) co_return unexpected(ReportFailure{true, "send_failed:" + reply.error()});
  co_return machine::validate_report_response(finding.report_id, reply->payload);
}

namespace {

struct QueueWithWake {
  explicit QueueWithWake(const ClientHandle& handle)
      : wake(std::make_shared<WorkerWake>(handle->env().executor)),
        // The steady clock itself: the worker's waits are real waits.
        queue(std::make_shared<machine::ReportQueue>(machine::ReportQueue::Now{},
                                                     [weak = std::weak_ptr<WorkerWake>(wake)] {
                                                       const auto w = weak.lock();
                                                       if (w) asio::post(w->strand, [w] { w->timer.cancel(); });
                                                     })) {}
  std::shared_ptr<WorkerWake> wake;
  std::shared_ptr<machine::ReportQueue> queue;
};

void start_worker(const ClientHandle& handle, const QueueWithWake& made) {
  // Named by the queue, so a second queue of one engine gets its own worker.
  const std::string name = fmt::format("report worker {}", static_cast<const void*>(made.queue.get()));
  handle->keep_running(name, [handle, queue = made.queue, wake = made.wake] {
    return run_report_worker(handle, queue, wake);
  });
}

}  // namespace

void spawn_report_queue(const ClientHandle& handle) {
  QueueWithWake made(handle);
  if (!machine::install_report_queue(made.queue)) return;
  start_worker(handle, made);
}

std::shared_ptr<machine::ReportQueue> start_report_worker(const ClientHandle& handle) {
  QueueWithWake made(handle);
  start_worker(handle, made);
  return made.queue;
}

void spawn_usb_monitor(const ClientHandle& handle, std::function<std::shared_ptr<machine::ReportQueue>()> queue) {
  handle->keep_running("usb monitor", [handle, queue] { return run_usb_monitor(handle, queue); });
}

void spawn_print_monitor(const ClientHandle& handle) {
  handle->keep_running("print monitor", [handle] { return run_print_monitor(handle); });
}

void spawn_usb_copy_monitor(const ClientHandle& handle) {
  handle->keep_running("usb copy monitor", [handle] { return run_usb_copy_monitor(handle); });
}

}  // namespace quorvanta::engine
