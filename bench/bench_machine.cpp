// Cost of one apps-watcher tick (50 titled windows over a snapshot that
// already knows 300 applications), on a fake desktop and on a real X server
// (a private Xvfb with openbox, when both are installed), and of turning two
// reads of a 300-process table into the server's running-process list. The
// watcher ticks every 500 ms: its share of one core is the tick time / 500 ms.
#include <benchmark/benchmark.h>
// clang-format off
#include <X11/Xatom.h>
#include <X11/Xlib.h>
// clang-format on
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

#include "quorvanta/machine/apps_watcher.hpp"
#include "quorvanta/machine/foreground.hpp"
#include "quorvanta/machine/running_processes.hpp"
#include "quorvanta/machine/windowed_apps.hpp"
#include "quorvanta/platform/fakes_desktop.hpp"

namespace {

namespace cs = quorvanta::types::client_server;
using namespace quorvanta;

// Fifty windows over thirty applications, a snapshot already holding 300 other applications, and a
// process table of 300 entries.
constexpr int kWindows = 50;
constexpr int kApplications = 300;
constexpr int kProcesses = 300;

// Builds 300 entries with distinct names and executable paths, each stored under its
// cs::app_signature. Both tick benchmarks start from this snapshot.
cs::AppsSnapshot seen_applications() {
  cs::AppsSnapshot snapshot;
  for (int i = 0; i < kApplications; ++i) {
    cs::RunningAppState seen;
    seen.app_name = "Seen earlier " + std::to_string(i);
    seen.app_exec = "/usr/lib/seen/" + std::to_string(i) + "/Program";
    snapshot.running_apps.emplace(cs::app_signature(seen), seen);
  }
  return snapshot;
}

void BM_AppsWatcherTick(benchmark::State& state) {
  platform::fakes::FakeDesktopWindows desktop;
  std::vector<platform::DesktopWindow> windows;
  for (int i = 0; i < kWindows; ++i) {
    // 30 applications, some with two windows.
    const int app = i % 30;
    // Windows 0–19 and 30–49 share applications 0–19, so 20 applications have two windows and 10
    // have one. Window i gets id 0x400000 + i, and its application's pid is 1000 + app.
    windows.push_back(platform::DesktopWindow{
        static_cast<std::uint64_t>(0x400000 + i), static_cast<std::uint32_t>(1000 + app), "App " + std::to_string(app),
        "/opt/apps/app" + std::to_string(app) + "/bin/App", "Window " + std::to_string(i) + " of a typical length"});
  }
  desktop.set_windows(windows);
  // 0x400003 is the id of window 3, so application 3 is in front.
  desktop.set_active(0x400003);
  cs::AppsSnapshot snapshot = seen_applications();
  std::uint64_t now = 1'700'000'000;
  std::uint64_t last = 0;
  for (auto _ : state) {
    const auto listed = machine::get_windowed_apps(desktop, false);
    const auto front = machine::foreground_app(desktop);
    machine::apps_watcher_tick(snapshot, listed, front, now, last);
    // now advances by one per tick and last holds the previous tick's time, so each tick sees a
    // gap of one.
    last = now++;
  }
  benchmark::DoNotOptimize(snapshot);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_AppsWatcherTick);

// A private Xvfb with openbox managing 50 windows of this process.
class PrivateDesktop {
 public:
  PrivateDesktop() {
    int fds[2];
    if (::pipe(fds) != 0) return;
    const std::string fd = std::to_string(fds[1]);
    // Xvfb picks a free display and writes its number and a newline to the descriptor given by
    // -displayfd. The parent closes its own write end so that an Xvfb that dies shows as end of
    // file.
    xvfb_ = spawn({"Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1280x800x24", "-nolisten", "tcp", nullptr});
    ::close(fds[1]);
    std::string number;
    pollfd p{fds[0], POLLIN, 0};
    // Reads until a newline arrives, the pipe closes, 20 s pass without data, or Xvfb was never
    // started (spawn returned 0).
    while (xvfb_ > 0 && number.find('\n') == std::string::npos && ::poll(&p, 1, 20000) > 0) {
      char buffer[16];
      const ssize_t n = ::read(fds[0], buffer, sizeof buffer);
      if (n <= 0) break;
      number.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fds[0]);
    // Without a full line the constructor returns with ready_ false, and the benchmark skips.
    if (number.find('\n') == std::string::npos) return;
    name_ = ":" + number.substr(0, number.find('\n'));
    ::setenv("DISPLAY", name_.c_str(), 1);
    // DISPLAY is set first because spawn hands this process's environment to openbox.
    wm_ = spawn({"openbox", "--sm-disable", nullptr});
    display_ = XOpenDisplay(name_.c_str());
    if (display_ == nullptr || wm_ <= 0) return;
    const long pid = ::getpid();
    // Each window carries a UTF-8 _NET_WM_NAME title and a _NET_WM_PID of this process. Xlib reads
    // format-32 property data as longs, which is why the pid is held in a long.
    for (int i = 0; i < kWindows; ++i) {
      const Window window = XCreateSimpleWindow(display_, DefaultRootWindow(display_), i, i, 120, 80, 0, 0, 0);
      const std::string title = "Window " + std::to_string(i) + " of a typical length";
      XChangeProperty(display_, window, XInternAtom(display_, "_NET_WM_NAME", False),
                      XInternAtom(display_, "UTF8_STRING", False), 8, PropModeReplace,
                      reinterpret_cast<const unsigned char*>(title.data()), static_cast<int>(title.size()));
      XChangeProperty(display_, window, XInternAtom(display_, "_NET_WM_PID", False), XA_CARDINAL, 32, PropModeReplace,
                      reinterpret_cast<const unsigned char*>(&pid), 1);
      XMapWindow(display_, window);
    }
    XFlush(display_);
    desktop_ = platform::make_x11_desktop_windows(name_);
    // Polls every 50 ms for up to 20 s until the listing shows at least 50 windows, because
    // mapping and the window manager's handling run in other processes.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < deadline) {
      auto listed = desktop_->list_windows();
      if (listed && listed->size() >= static_cast<std::size_t>(kWindows)) {
        ready_ = true;
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  }
  // Releases the desktop reader before closing the display and before killing the X processes.
  // Each started child gets SIGKILL and then waitpid to reap it; a pid of 0 is skipped.
  ~PrivateDesktop() {
    desktop_.reset();
    if (display_ != nullptr) XCloseDisplay(display_);
    for (const pid_t pid : {wm_, xvfb_}) {
      if (pid <= 0) continue;
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
    }
  }
  // Copying is deleted because the object owns two child processes and a display connection.
  PrivateDesktop(const PrivateDesktop&) = delete;
  PrivateDesktop& operator=(const PrivateDesktop&) = delete;

  bool ready() const { return ready_; }
  platform::DesktopWindows& desktop() { return *desktop_; }

 private:
  // Returns 0 when posix_spawnp fails, which every pid check here treats as not running. argv must
  // end with nullptr.
  static pid_t spawn(std::vector<const char*> argv) {
    pid_t pid = 0;
    if (posix_spawnp(&pid, argv[0], nullptr, nullptr, const_cast<char* const*>(argv.data()), environ) != 0) return 0;
    return pid;
  }

  pid_t xvfb_ = 0;
  pid_t wm_ = 0;
  std::string name_;
  Display* display_ = nullptr;
  std::unique_ptr<platform::DesktopWindows> desktop_;
  bool ready_ = false;
};

void BM_AppsWatcherTickX11(benchmark::State& state) {
  PrivateDesktop x11;
  if (!x11.ready()) {
    state.SkipWithError("no Xvfb with openbox");
    return;
  }
  cs::AppsSnapshot snapshot = seen_applications();
  std::uint64_t now = 1'700'000'000;
  std::uint64_t last = 0;
  for (auto _ : state) {
    const auto listed = machine::get_windowed_apps(x11.desktop(), false);
    const auto front = machine::foreground_app(x11.desktop());
    machine::apps_watcher_tick(snapshot, listed, front, now, last);
    last = now++;
  }
  state.SetItemsProcessed(state.iterations());
}
// Uses real time because much of a tick's work happens in the X server, outside this process's CPU
// time.
BENCHMARK(BM_AppsWatcherTickX11)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_RunningProcessList(benchmark::State& state) {
  std::vector<platform::ProcessEntry> before;
  for (int i = 0; i < kProcesses; ++i) {
    platform::ProcessEntry entry;
    entry.pid = static_cast<std::uint32_t>(100 + i);
    entry.name = "process-" + std::to_string(i);
    entry.comm = entry.name;
    entry.exe_path = "/usr/bin/" + entry.name;
    entry.start_time = 1'699'990'000;
    entry.start_ticks = static_cast<std::uint64_t>(5000 + i);
    entry.cpu_time_ms = static_cast<std::uint64_t>(i) * 10;
    entry.resident_bytes = 1 << 20;
    entry.uid = 1000;
    before.push_back(entry);
  }
  // The second read is the same table with 7 ms more CPU time for every process, taken 1000 ms
  // after the first.
  auto after = before;
  for (auto& entry : after) entry.cpu_time_ms += 7;
  for (auto _ : state) {
    benchmark::DoNotOptimize(machine::process_app_infos(before, after, std::chrono::milliseconds(1000), 1'700'000'000));
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_RunningProcessList);

}  // namespace

BENCHMARK_MAIN();
