// The monitoring tasks against the scripted cafe server: the report worker's
// delivery, retries and lock use, and the USB, print and copy monitors from
// fake machine readers to the messages on the link.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <deque>

#include "engine_fixture.hpp"
#include "quorvanta/engine/monitors.hpp"
#include "quorvanta/machine/report_queue.hpp"

namespace quorvanta::engine::testing {
namespace {

using machine::TamperSeverity;

machine::PushOutcome push(machine::ReportQueue& queue, std::string category, std::string detail) {
  return queue.push(machine::QueuedFinding::make(
      machine::Finding{std::move(detail), std::move(category), TamperSeverity::Warn}, queue.now()));
}

class MonitorTest : public EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    handle_ = Client::new_shared(monitor_environment());
  }

  ClientEnvironment monitor_environment() {
    ClientEnvironment env = environment();
    env.timings.monitor_start_delay = 0ms;
    env.timings.usb_pass_period = 5ms;
    env.timings.usb_off_period = 5ms;
    env.timings.print_pass_period = 5ms;
    env.timings.usb_copy_pass_period = 5ms;
    env.timings.report_retry_base = 5ms;
    env.usb_devices = [this] {
      std::lock_guard lock(mutex_);
      ++usb_reads_;
      return usb_;
    };
    env.print_jobs = [this]() -> Expected<std::vector<platform::PrintJob>, std::string> {
      std::lock_guard lock(mutex_);
      ++print_reads_;
      if (print_script_.empty()) return jobs_;
      auto next = std::move(print_script_.front());
      print_script_.pop_front();
      return next;
    };
    env.removable_drives = [this] {
      std::lock_guard lock(mutex_);
      ++drive_reads_;
      return drives_;
    };
    return env;
  }

  // The ids of the TamperReport requests the server received, in order.
  std::vector<std::string> tamper_ids() {
    std::vector<std::string> ids;
    for (const auto& frame : server_->server.wait_for_link()->received()) {
      if (!frame.envelope) continue;
      auto body = types::decode_from_bytes<cs::ClientServerData>(frame.envelope->payload);
      if (body && body->value.command.is<cs::commands::TamperReport>()) ids.push_back(frame.envelope->id);
    }
    return ids;
  }
  cs::TamperReport tamper(std::size_t index) {
    return server_->received_of<cs::commands::TamperReport>().at(index).body.command.get_if<cs::commands::TamperReport>()->value;
  }

  std::mutex mutex_;
  std::vector<platform::UsbDeviceEntry> usb_;
  std::vector<platform::PrintJob> jobs_;
  // Answers of the print queue read before it falls back to jobs_, one per read.
  std::deque<Expected<std::vector<platform::PrintJob>, std::string>> print_script_;
  std::atomic<int> print_reads_{0};
  std::vector<platform::RemovableMount> drives_;
  // Reads of the machine, each counted under mutex_ with what it returned.
  std::atomic<int> usb_reads_{0};
  std::atomic<int> drive_reads_{0};
};

TEST_F(MonitorTest, FindingsAreDeliveredUnderTheirOwnIdAndRetriedOnRetryableAnswers) {
  connect();
  auto answered = std::make_shared<std::atomic<int>>(0);
  server_->script([answered](ScriptedServer& s) {
    s.on_request = [answered](const cs::ClientServerData&) -> std::optional<cs::ServerResponse> {
      // 429, then 503, then accepted.
      const int n = ++*answered;
      if (n == 1) return error_response("", "slow down", 429);
      if (n == 2) return error_response("", "busy", 503);
      return ok_response("");
    };
  });
  auto queue = start_report_worker(handle_);
  ASSERT_EQ(push(*queue, "usb_attach", "device=\"Disk\" kind=storage"), machine::PushOutcome::Queued);
  ASSERT_TRUE(server_->wait_for<cs::commands::TamperReport>(3));
  ASSERT_TRUE(eventually([&] { return queue->keys() == 0; }));

  const auto ids = tamper_ids();
  ASSERT_EQ(ids.size(), 3u);
  EXPECT_EQ(ids[0], ids[1]);
  EXPECT_EQ(ids[1], ids[2]);
  const auto report = tamper(2);
  EXPECT_EQ(report.category, "usb_attach");
  EXPECT_EQ(report.detail, "device=\"Disk\" kind=storage");
  EXPECT_EQ(report.severity, TamperSeverity::Warn);
  // Warned at the first retry only.
  EXPECT_EQ(log_->count("[tamper] report queued for retry category=usb_attach attempts=1 "
                        "reason=server_retryable:429:slow down"),
            1u);
  EXPECT_EQ(log_->count("report queued for retry"), 1u);
  // Delivered: the same finding is accepted again.
  EXPECT_EQ(push(*queue, "usb_attach", "device=\"Disk\" kind=storage"), machine::PushOutcome::Queued);
}

TEST_F(MonitorTest, APermanentRefusalDropsTheFindingAndADisconnectedEngineRetries) {
  auto queue = start_report_worker(handle_);
  ASSERT_EQ(push(*queue, "feature_blocked", "remote_management: x"), machine::PushOutcome::Queued);
  ASSERT_TRUE(eventually([&] { return log_->count("attempts=1 reason=disconnected") == 1; }));
  EXPECT_EQ(queue->keys(), 1u);

  // Scripted before the link exists: the worker retries every few
  // milliseconds and would otherwise reach the server's default answer.
  server_ = std::make_unique<ScriptedServer>(sequence_);
  server_->script([](ScriptedServer& s) {
    s.on_request = [](const cs::ClientServerData&) { return std::optional(error_response("", "nope", 404)); };
  });
  connect();
  ASSERT_TRUE(server_->wait_for<cs::commands::TamperReport>(1));
  ASSERT_TRUE(eventually([&] { return queue->keys() == 0; }));
  EXPECT_EQ(log_->count("[tamper] permanent report failure category=feature_blocked reason=server_rejected:404:nope"),
            1u);
  EXPECT_EQ(server_->received_of<cs::commands::TamperReport>().size(), 1u);
}

// The worker holds the engine lock only to copy the link: a server that does
// not answer never keeps the heartbeat, commands or the shell waiting.
TEST_F(MonitorTest, TheEngineLockIsFreeWhileAReportWaitsForItsAnswer) {
  connect();
  server_->script([](ScriptedServer& s) {
    s.on_request = [](const cs::ClientServerData&) { return std::optional<cs::ServerResponse>(); };
  });
  auto queue = start_report_worker(handle_);
  for (int i = 0; i < 3; ++i) push(*queue, "usb_attach", "device=" + std::to_string(i));
  ASSERT_TRUE(server_->wait_for<cs::commands::TamperReport>(1));
  EXPECT_TRUE(handle_->try_lock().has_value());
  // One finding in delivery at a time.
  EXPECT_EQ(server_->received_of<cs::commands::TamperReport>().size(), 1u);
}

TEST_F(MonitorTest, UsbChangesAfterTheBaselineReachTheServer) {
  connect();
  usb_ = {{"Keyboard", "1-1"}};
  locked([](Client& c) {
    c.server_push.security_config.enabled = true;
    c.server_push.security_config.usb_monitor.enabled = true;
    c.server_push.security_config.usb_monitor.debounce_sec = 1;
  });
  auto queue = start_report_worker(handle_);
  spawn_usb_monitor(handle_, [queue] { return queue; });
  // The baseline pass has listed the keyboard alone.
  ASSERT_TRUE(eventually([&] { return usb_reads_ >= 1; }));
  {
    std::lock_guard lock(mutex_);
    usb_.push_back({"USB \"Flash\" Disk", "2-1"});
  }
  ASSERT_TRUE(server_->wait_for<cs::commands::TamperReport>(1));
  const auto report = tamper(0);
  EXPECT_EQ(report.category, "usb_attach");
  EXPECT_EQ(report.detail, "device=\"USB Flash Disk\" kind=storage");
  EXPECT_EQ(server_->received_of<cs::commands::TamperReport>().size(), 1u);  // the keyboard never
}

// A pipe standing in for udev's monitor socket: a byte written is an
// announcement pending. Non-blocking, as udev's socket is.
struct AnnouncementPipe {
  AnnouncementPipe() {
    if (::pipe2(ends, O_NONBLOCK) != 0) ends[0] = ends[1] = -1;
  }
  ~AnnouncementPipe() {
    for (const int end : ends) {
      if (end >= 0) ::close(end);
    }
  }
  AnnouncementPipe(const AnnouncementPipe&) = delete;
  AnnouncementPipe& operator=(const AnnouncementPipe&) = delete;
  void announce() const { ASSERT_EQ(::write(ends[1], "x", 1), 1); }
  // What reading finds, answered as udev's own source answers it: a wake-up
  // with nothing pending finds nothing; only a broken read fails.
  platform::UsbChangeRead drain(platform::UsbChangeRead announced) const {
    char byte = 0;
    const ssize_t n = ::read(ends[0], &byte, 1);
    if (n == 1) return announced;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return platform::UsbChangeRead::Nothing;
    return platform::UsbChangeRead::Failed;
  }
  int ends[2] = {-1, -1};
};

// The monitor relists as soon as a device is announced; a source that is
// missing or fails leaves it listing on its pass period, as without one.
struct AnnouncementCase {
  const char* name;
  bool with_descriptor;               // false: the source has no socket
  platform::UsbChangeRead read;       // what reading the announcement finds
  std::chrono::milliseconds pass;     // the pass period
  bool falls_back;                    // the fallback is logged
};

void PrintTo(const AnnouncementCase& c, std::ostream* out) { *out << c.name; }

class UsbAnnouncementTest : public MonitorTest, public ::testing::WithParamInterface<AnnouncementCase> {};

TEST_P(UsbAnnouncementTest, AFindingArrivesThroughTheAnnouncementOrThePassPeriod) {
  const AnnouncementCase& c = GetParam();
  usb_ = {{"Keyboard", "1-1"}};
  // Kept open as long as the source: the monitor may outlive this body.
  auto pipe = std::make_shared<AnnouncementPipe>();
  auto source = std::make_shared<platform::FakeUsbChangeSource>();
  source->descriptor = c.with_descriptor ? pipe->ends[0] : -1;
  source->answer = [pipe, read = c.read] { return pipe->drain(read); };
  auto listings = std::make_shared<std::atomic<int>>(0);
  auto env = monitor_environment();
  env.timings.usb_pass_period = c.pass;
  env.timings.usb_pass_spacing = 0ms;  // the spacing has a test of its own
  env.usb_changes = source;
  env.usb_devices = [this, listings] {
    ++*listings;
    std::lock_guard lock(mutex_);
    return usb_;
  };
  handle_ = Client::new_shared(env);
  connect();
  locked([](Client& client) {
    client.server_push.security_config.enabled = true;
    client.server_push.security_config.usb_monitor.enabled = true;
    client.server_push.security_config.usb_monitor.debounce_sec = 1;
  });
  auto queue = start_report_worker(handle_);
  spawn_usb_monitor(handle_, [queue] { return queue; });
  ASSERT_TRUE(eventually([&] { return listings->load() >= 1; }));  // the baseline
  {
    std::lock_guard lock(mutex_);
    usb_.push_back({"USB Flash Disk", "2-1"});
  }
  if (c.with_descriptor) pipe->announce();
  ASSERT_TRUE(server_->wait_for<cs::commands::TamperReport>(1));
  EXPECT_EQ(tamper(0).detail, "device=\"USB Flash Disk\" kind=storage");
  const char* fallback = "[usb] device announcements unavailable";
  if (c.falls_back) {
    // A failed read may come after the pass period found the device; once
    // logged, the source is dropped: two more passes, each after a wait, and
    // no second line.
    ASSERT_TRUE(eventually([&] { return log_->count(fallback) >= 1; }));
    const int seen = listings->load();
    ASSERT_TRUE(eventually([&] { return listings->load() >= seen + 2; }));
  }
  EXPECT_EQ(log_->count(fallback), c.falls_back ? 1u : 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Sources, UsbAnnouncementTest,
    ::testing::Values(
        // An hour between passes: only the announcement explains the finding.
        AnnouncementCase{"Announced", true, platform::UsbChangeRead::Changed, std::chrono::hours(1), false},
        AnnouncementCase{"NoSocket", false, platform::UsbChangeRead::Changed, 5ms, true},
        AnnouncementCase{"SocketFails", true, platform::UsbChangeRead::Failed, 5ms, true}),
    [](const ::testing::TestParamInfo<AnnouncementCase>& info) { return std::string(info.param.name); });

// Announcements sent one at a time: a USB device added or removed, or an
// event of another device. The monitor reads them in order on its one task,
// so once it has read a later one, whatever an earlier one started (a pass)
// is over.
class SentAnnouncements {
 public:
  SentAnnouncements() : state_(std::make_shared<State>()) {
    source->descriptor = state_->pipe.ends[0];
    source->answer = [state = state_] {
      char byte = 0;
      const ssize_t n = ::read(state->pipe.ends[0], &byte, 1);
      if (n != 1) return platform::UsbChangeRead::Nothing;
      std::lock_guard lock(state->mutex);
      ++state->read;
      state->changed.notify_all();
      return byte == 'u' ? platform::UsbChangeRead::Changed : platform::UsbChangeRead::Nothing;
    };
  }
  void usb_device() { send('u'); }
  // Waits until the monitor has read everything sent so far (and finished
  // any pass it started), with an event of another device as the marker.
  bool settled() {
    send('o');
    std::unique_lock lock(state_->mutex);
    return state_->changed.wait_for(lock, kLeastWait, [&] { return state_->read == state_->sent; });
  }

  std::shared_ptr<platform::FakeUsbChangeSource> source = std::make_shared<platform::FakeUsbChangeSource>();

 private:
  struct State {
    AnnouncementPipe pipe;
    std::mutex mutex;
    std::condition_variable changed;
    int sent = 0;
    int read = 0;
  };
  void send(char byte) {
    {
      std::lock_guard lock(state_->mutex);
      ++state_->sent;
    }
    ASSERT_EQ(::write(state_->pipe.ends[1], &byte, 1), 1);
  }
  // Kept open as long as the source: the monitor may outlive the test body.
  std::shared_ptr<State> state_;
};

// The findings a pass left in the queue, "category detail", taken out.
std::vector<std::string> take_findings(machine::ReportQueue& queue) {
  std::vector<std::string> taken;
  for (machine::PollOutcome polled = queue.poll(); polled.kind == machine::PollOutcome::Kind::Ready;
       polled = queue.poll()) {
    taken.push_back(polled.finding->finding.category + " " + polled.finding->finding.detail);
    queue.complete(*polled.finding);
  }
  return taken;
}

// However soon a device is announced, passes stay at least 5 s apart on the
// engine clock, the span the 5 s debounce is made for: a device pulled and
// plugged back (or reset) between two passes is never reported, and one gone
// in one pass and back in the next is reported gone, then back.
TEST_F(MonitorTest, UsbPassesStayFiveSecondsApartHoweverSoonADeviceIsAnnounced) {
  const platform::UsbDeviceEntry keyboard{"Keyboard", "1-1"};
  const platform::UsbDeviceEntry disk{"USB Flash Disk", "2-1"};
  const std::vector<platform::UsbDeviceEntry> both{keyboard, disk};
  const std::vector<platform::UsbDeviceEntry> disk_pulled{keyboard};
  usb_ = both;
  SentAnnouncements announcements;
  auto listings = std::make_shared<std::atomic<int>>(0);
  auto env = monitor_environment();
  env.timings.usb_pass_period = std::chrono::hours(1);  // only announcements start passes here
  env.usb_changes = announcements.source;
  env.usb_devices = [this, listings] {
    ++*listings;
    std::lock_guard lock(mutex_);
    return usb_;
  };
  handle_ = Client::new_shared(env);
  locked([](Client& client) {
    client.server_push.security_config.enabled = true;
    client.server_push.security_config.usb_monitor.enabled = true;
    client.server_push.security_config.usb_monitor.debounce_sec = 5;
  });
  auto queue = std::make_shared<machine::ReportQueue>();
  spawn_usb_monitor(handle_, [queue] { return queue; });
  const auto plug = [this](std::vector<platform::UsbDeviceEntry> devices) {
    std::lock_guard lock(mutex_);
    usb_ = std::move(devices);
  };
  ASSERT_TRUE(announcements.settled());
  ASSERT_EQ(listings->load(), 1);  // the baseline, at 0 s

  // Pulled and plugged back within 5 s of the last pass: no pass sees it gone.
  plug(disk_pulled);
  announcements.usb_device();
  ASSERT_TRUE(announcements.settled());
  clock_->advance(2s);
  plug(both);
  announcements.usb_device();
  ASSERT_TRUE(announcements.settled());
  EXPECT_EQ(listings->load(), 1);
  EXPECT_EQ(take_findings(*queue), std::vector<std::string>{});
  clock_->advance(3s);
  announcements.usb_device();
  ASSERT_TRUE(announcements.settled());
  EXPECT_EQ(listings->load(), 2);  // at 5 s: both devices, as before
  EXPECT_EQ(take_findings(*queue), std::vector<std::string>{});

  // Gone in one pass, back in the next: 5 s apart, as long as the debounce.
  plug(disk_pulled);
  clock_->advance(5s);
  announcements.usb_device();
  ASSERT_TRUE(announcements.settled());
  EXPECT_EQ(take_findings(*queue), std::vector<std::string>{"usb_detach device=\"USB Flash Disk\" kind=storage"});
  plug(both);
  clock_->advance(5s);
  announcements.usb_device();
  ASSERT_TRUE(announcements.settled());
  EXPECT_EQ(take_findings(*queue), std::vector<std::string>{"usb_attach device=\"USB Flash Disk\" kind=storage"});
  EXPECT_EQ(listings->load(), 4);
}

TEST_F(MonitorTest, UsbMonitorStaysQuietUnlessBothSwitchesAreOn) {
  auto listings = std::make_shared<std::atomic<int>>(0);
  auto env = monitor_environment();
  env.usb_devices = [listings] {
    ++*listings;
    return std::vector<platform::UsbDeviceEntry>{};
  };
  handle_ = Client::new_shared(env);
  locked([](Client& c) {
    c.server_push.security_config.enabled = false;
    c.server_push.security_config.usb_monitor.enabled = true;
  });
  spawn_usb_monitor(handle_, [] { return std::shared_ptr<machine::ReportQueue>(); });
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(listings->load(), 0);
  locked([](Client& c) { c.server_push.security_config.enabled = true; });
  EXPECT_TRUE(eventually([&] { return listings->load() > 0; }));
}

TEST_F(MonitorTest, FinishedPrintJobsAndEmptiedDrivesAreReported) {
  connect();
  jobs_ = {{"office", "report.pdf", 12, 0, false}};
  drives_ = {{"uuid-1", "STICK", 1000}};
  // Changes what both monitors read, then waits until each has read it.
  const auto change_seen = [this](auto change) {
    int prints = 0;
    int drives = 0;
    {
      std::lock_guard lock(mutex_);
      change();
      prints = print_reads_;
      drives = drive_reads_;
    }
    return eventually([&] { return print_reads_ > prints && drive_reads_ > drives; });
  };
  spawn_print_monitor(handle_);
  spawn_usb_copy_monitor(handle_);
  ASSERT_TRUE(eventually([&] { return print_reads_ >= 1 && drive_reads_ >= 1; }));
  ASSERT_TRUE(change_seen([&] {
    jobs_[0].pages = 3;
    drives_[0].free_bytes = 400;
  }));
  ASSERT_TRUE(change_seen([&] {
    jobs_.clear();
    drives_.clear();
  }));
  ASSERT_TRUE(server_->wait_for<cs::commands::PrintJobReport>(1));
  ASSERT_TRUE(server_->wait_for<cs::commands::UsbCopyReport>(1));
  const auto print =
      server_->received_of<cs::commands::PrintJobReport>()[0].body.command.get_if<cs::commands::PrintJobReport>()->value;
  EXPECT_TRUE(print.job_id.starts_with("office#12#")) << print.job_id;
  EXPECT_EQ(print.document, "report.pdf");
  EXPECT_EQ(print.bw_pages, 3u);
  EXPECT_EQ(print.color_pages, 0u);
  const auto copy =
      server_->received_of<cs::commands::UsbCopyReport>()[0].body.command.get_if<cs::commands::UsbCopyReport>()->value;
  EXPECT_TRUE(copy.transfer_id.starts_with("uuid-1#")) << copy.transfer_id;
  EXPECT_EQ(copy.label, "STICK");
  EXPECT_EQ(copy.bytes, 600u);
}

// The print server answers an error once while a job prints: the job is
// still tracked afterwards, and reported once, with all its pages.
TEST_F(MonitorTest, AFailedPrintQueueReadChangesNothing) {
  connect();
  const auto job = [](std::uint32_t pages) {
    return std::vector<platform::PrintJob>{{"office", "report.pdf", 12, pages, false}};
  };
  {
    std::lock_guard lock(mutex_);
    print_script_ = {job(3), job(5), unexpected(std::string("cups: connection refused")), job(6)};
    // Then the job has left the queue.
  }
  spawn_print_monitor(handle_);
  ASSERT_TRUE(eventually([&] { return print_reads_ >= 7; }));
  ASSERT_TRUE(server_->wait_for<cs::commands::PrintJobReport>(1));
  const auto reports = server_->received_of<cs::commands::PrintJobReport>();
  ASSERT_EQ(reports.size(), 1u);
  const auto& report = reports[0].body.command.get_if<cs::commands::PrintJobReport>()->value;
  EXPECT_TRUE(report.job_id.starts_with("office#12#")) << report.job_id;
  EXPECT_EQ(report.bw_pages, 6u);
}

}  // namespace
}  // namespace quorvanta::engine::testing
