// Remote view figures, printed as text (a plain program: percentiles need
// every sample). Run under a 1920x1080 display for the X11 screenshot:
//   xvfb-run -a -s "-screen 0 1920x1080x24" bench_remote_view [frames] [part]
// `part` runs one of "screenshot", "stream", "latency", "allocations" alone
// (for a profiler). Beside each wall figure the CPU time of this process per
// operation (all its threads): less sensitive to a loaded machine. The X
// server's share of a screenshot (its copy into the shared segment) is not in
// it.
// 1. Stream throughput: the whole encode loop (frame copy, conversion, x264,
//    packetising, UDP sends to loopback) unpaced, against the x264 command-
//    line tool at the same settings and thread count on the same frames.
// 2. Capture-to-send latency at 1080p30 on 2 encoder threads: the capture
//    source's own thread grabs (a copy of a synthetic picture) and the
//    latency runs from the start of the grab to the last datagram of the
//    access unit sent; over 20 s, with the first second also shown apart.
// 3. A 1080p screenshot from capture to payload.
// 4. Heap allocations per frame: the stream loop, and the capture source
//    with scaling from 1440p and encoding, both drawing frame buffers from
//    a pool.
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <netinet/in.h>
#include <spawn.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <deque>
#include <random>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "alloc_counter.hpp"
#include "quorvanta/capture/frame_pool.hpp"
#include "quorvanta/capture/scale.hpp"
#include "quorvanta/display_capture/screenshot.hpp"
#include "quorvanta/platform/screen_grabber.hpp"
#include "quorvanta/remote/stream_session.hpp"

extern char** environ;

namespace qc = quorvanta::capture;
namespace qr = quorvanta::remote;
namespace qp = quorvanta::platform;
namespace dc = quorvanta::display_capture;
using Clock = std::chrono::steady_clock;
using quorvanta::Expected;
using quorvanta::unexpected;

namespace {

constexpr std::uint32_t kWidth = 1920;
constexpr std::uint32_t kHeight = 1080;
constexpr std::uint32_t kKbps = 4500;
constexpr std::uint32_t kFps = 30;
constexpr std::uint32_t kThreads = 2;
constexpr std::size_t kUnique = 30;

// A desktop-like picture: a gradient, a "document" of fine detail that
// scrolls, and a small area that changes every frame.
std::vector<qc::BgraFrame> make_frames() {
  std::mt19937 random(7);
  std::vector<std::uint8_t> text(800U * 500 * 4);
  for (std::size_t i = 0; i < text.size(); i += 8) {
    const auto v = static_cast<std::uint8_t>(random() % 4 == 0 ? 30 : 235);
    std::fill_n(text.begin() + static_cast<std::ptrdiff_t>(i), 8, v);
  }
  std::vector<qc::BgraFrame> frames(kUnique);
  for (std::size_t n = 0; n < kUnique; ++n) {
    qc::BgraFrame& f = frames[n];
    f.width = kWidth;
    f.height = kHeight;
    f.stride = kWidth * 4;
    f.data.resize(f.stride * kHeight);
    for (std::size_t y = 0; y < kHeight; ++y) {
      for (std::size_t x = 0; x < kWidth; ++x) {
        std::uint8_t* p = f.data.data() + y * f.stride + x * 4;
        p[0] = static_cast<std::uint8_t>(x / 8);
        p[1] = static_cast<std::uint8_t>(y / 5);
        p[2] = 90;
        p[3] = 0xFF;
      }
    }
    const std::size_t scroll = n * 12;
    for (std::size_t y = 0; y < 500; ++y) {
      const std::size_t from = ((y + scroll) % 500) * 800 * 4;
      std::memcpy(f.data.data() + (200 + y) * f.stride + 300 * 4, text.data() + from, 800 * 4);
    }
    for (std::size_t y = 900; y < 1000; ++y) {
      for (std::size_t x = 1500; x < 1700; ++x) f.data[y * f.stride + x * 4 + 1] = static_cast<std::uint8_t>(random());
    }
  }
  return frames;
}

// What the stream last took from its capture source: when that frame's grab
// started and when the stream took it; `fresh` counts the frames taken.
struct Taken {
  static inline Clock::time_point captured_at;
  static inline Clock::time_point taken_at;
  static inline std::uint64_t fresh = 0;
};

// Hands out copies of the frames in turn into pooled buffers, as the
// capture's read of the screen does, at once (for the unpaced stream).
class CyclingSource final : public qc::CaptureSource {
 public:
  explicit CyclingSource(const std::vector<qc::BgraFrame>& frames)
      : frames_(frames), pool_(std::make_shared<qc::FramePool>()) {}
  Expected<std::optional<qc::BgraFrame>, std::string> next_frame(std::chrono::milliseconds) override {
    Taken::captured_at = Clock::now();
    Taken::taken_at = Taken::captured_at;
    ++Taken::fresh;
    const qc::BgraFrame& from = frames_[n_++ % frames_.size()];
    qc::BgraFrame frame;
    frame.width = from.width;
    frame.height = from.height;
    frame.stride = from.stride;
    frame.pool = pool_;
    frame.data = pool_->take(from.data.size());
    std::memcpy(frame.data.data(), from.data.data(), from.data.size());
    return std::optional<qc::BgraFrame>{std::move(frame)};
  }
  std::string name() const override { return "cycling"; }

 private:
  const std::vector<qc::BgraFrame>& frames_;
  std::shared_ptr<qc::FramePool> pool_;
  std::size_t n_ = 0;
};

// The screen read of the capture thread: copies the frames in turn and
// writes the grab's number into its first 8 bytes, noting when it started.
class StampingGrabber final : public qp::ScreenGrabber {
 public:
  explicit StampingGrabber(const std::vector<qc::BgraFrame>& frames) : frames_(frames) {}
  Expected<void, std::string> grab(qp::ScreenImage& image) override {
    const auto start = Clock::now();
    const std::uint64_t number = grabs++;
    const qc::BgraFrame& from = frames_[number % frames_.size()];
    image.width = from.width;
    image.height = from.height;
    image.stride = from.stride;
    image.bgra.resize(from.data.size());
    std::memcpy(image.bgra.data(), from.data.data(), from.data.size());
    std::memcpy(image.bgra.data(), &number, sizeof number);
    starts[number % starts.size()] = start;
    return {};
  }
  Expected<void, std::string> grab_window(std::uint64_t, qp::ScreenImage&) override {
    return unexpected(std::string("none"));
  }
  Expected<bool, std::string> is_minimized(std::uint64_t) override { return false; }
  Expected<std::vector<qp::ScreenRect>, std::string> visible_parts(std::uint64_t) override {
    return std::vector<qp::ScreenRect>{};
  }
  std::string name() const override { return "stamping"; }
  // Written by the capture thread, read by the stream's after the frame
  // came through the channel (its lock orders the two).
  std::vector<Clock::time_point> starts = std::vector<Clock::time_point>(4096);
  std::uint64_t grabs = 0;

 private:
  const std::vector<qc::BgraFrame>& frames_;
};

// The capture source, noting the grab start of each frame the stream takes.
class StampReader final : public qc::CaptureSource {
 public:
  StampReader(qc::CaptureSourcePtr inner, const StampingGrabber& grabber)
      : inner_(std::move(inner)), grabber_(grabber) {}
  Expected<std::optional<qc::BgraFrame>, std::string> next_frame(std::chrono::milliseconds limit) override {
    auto frame = inner_->next_frame(limit);
    if (frame && *frame) {
      std::uint64_t number = 0;
      std::memcpy(&number, (*frame)->data.data(), sizeof number);
      Taken::captured_at = grabber_.starts[number % grabber_.starts.size()];
      Taken::taken_at = Clock::now();
      ++Taken::fresh;
    }
    return frame;
  }
  std::string name() const override { return inner_->name(); }
  void align_to(Clock::time_point due) override { inner_->align_to(due); }

 private:
  qc::CaptureSourcePtr inner_;
  const StampingGrabber& grabber_;
};

// CPU time of this process (every thread), in milliseconds.
double cpu_ms() {
  timespec t{};
  ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}

// Sends for real and notes when each access unit's last datagram left, and
// the CPU time the process spent on it (everything since the last unit).
class TimingSender final : public qr::DatagramSender {
 public:
  TimingSender(std::unique_ptr<qr::DatagramSender> inner, qr::StreamShared& shared, std::size_t units)
      : inner_(std::move(inner)), shared_(shared), units_(units) {}
  Expected<void, qr::SendFailure> send(std::span<const std::uint8_t> datagram) override {
    auto sent = inner_->send(datagram);
    const auto index = static_cast<std::uint16_t>(datagram[24] | datagram[25] << 8);
    const auto count = static_cast<std::uint16_t>(datagram[26] | datagram[27] << 8);
    if (index + 1 == count) {
      const auto now = Clock::now();
      const double cpu_now = cpu_ms();
      if (last_cpu_ > 0) cpu.push_back(cpu_now - last_cpu_);
      if (datagram[5] == 1 && last_cpu_ > 0) keyframe_cpu.push_back(cpu_now - last_cpu_);
      last_cpu_ = cpu_now;
      if (Taken::fresh != last_fresh_) {
        full.push_back(std::chrono::duration<double, std::milli>(now - Taken::captured_at).count());
        processing.push_back(std::chrono::duration<double, std::milli>(now - Taken::taken_at).count());
        if (datagram[5] == 1) keyframes.push_back(full.back());
        last_fresh_ = Taken::fresh;
      }
      if (++sent_units >= units_) shared_.request_stop();
    }
    return sent;
  }
  std::vector<double> full, processing, keyframes, cpu, keyframe_cpu;
  std::size_t sent_units = 0;

 private:
  std::unique_ptr<qr::DatagramSender> inner_;
  qr::StreamShared& shared_;
  std::size_t units_;
  std::uint64_t last_fresh_ = 0;
  double last_cpu_ = 0;
};

double percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, static_cast<std::size_t>(p * static_cast<double>(v.size())))];
}

// A local UDP port nobody reads: sends succeed, the kernel drops the rest.
int sink_socket(std::uint16_t& port) {
  const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof a;
  ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &length);
  port = ntohs(a.sin_port);
  return fd;
}

struct StreamRun {
  double seconds = 0;
  double cpu_ms_per_unit = 0;
  double allocations_per_unit = 0;
  std::vector<double> full, processing, keyframes, cpu, keyframe_cpu;
};

StreamRun run_stream(const std::vector<qc::BgraFrame>& frames, std::size_t units, bool paced) {
  std::uint16_t port = 0;
  const int sink = sink_socket(port);
  qr::RemoteStreamPreset preset;
  preset.quality = qr::RemoteQuality::P1080;
  preset.max_fps = kFps;
  preset.bitrate_kbps = kKbps;
  qr::StreamShared shared(qr::RemoteStreamControl::from_preset(preset));
  auto udp = qr::open_udp_sender("127.0.0.1", port);
  TimingSender sender(std::move(*udp), shared, units);
  qr::StreamEnvironment env;
  env.encoder_threads = kThreads;
  if (!paced) env.frame_interval = std::chrono::nanoseconds(0);
  // Paced: the capture source of the program on its own thread.
  qc::CaptureSourcePtr source;
  if (paced) {
    auto grabber = std::make_unique<StampingGrabber>(frames);
    const StampingGrabber& stamps = *grabber;
    source = std::make_unique<StampReader>(qc::make_grabber_capture_source(std::move(grabber), kFps), stamps);
  } else {
    source = std::make_unique<CyclingSource>(frames);
  }
  auto config = qr::derive_encoder_config(*shared.control.get());
  const auto start = Clock::now();
  const double cpu_start = cpu_ms();
  const std::uint64_t allocations = quorvanta::bench::allocation_count();
  auto ran = qr::run_native_encode_loop(std::move(source), config, sender, 1, shared, env);
  StreamRun run;
  run.seconds = std::chrono::duration<double>(Clock::now() - start).count();
  run.cpu_ms_per_unit = (cpu_ms() - cpu_start) / static_cast<double>(std::max<std::size_t>(sender.sent_units, 1));
  run.allocations_per_unit = static_cast<double>(quorvanta::bench::allocation_count() - allocations) /
                             static_cast<double>(std::max<std::size_t>(sender.sent_units, 1));
  if (!ran) std::fprintf(stderr, "stream failed: %s\n", ran.error().c_str());
  run.full = std::move(sender.full);
  run.processing = std::move(sender.processing);
  run.keyframes = std::move(sender.keyframes);
  run.cpu = std::move(sender.cpu);
  run.keyframe_cpu = std::move(sender.keyframe_cpu);
  ::close(sink);
  return run;
}

// The x264 tool on the same frames (as I420 on its standard input); its CPU
// time per frame into `cpu_ms_per_frame`.
double run_x264_tool(const std::vector<qc::BgraFrame>& frames, std::size_t count, double& cpu_ms_per_frame) {
  std::vector<std::vector<std::uint8_t>> i420(frames.size());
  for (std::size_t n = 0; n < frames.size(); ++n) {
    auto& out = i420[n];
    out.resize(kWidth * kHeight * 3 / 2);
    std::uint8_t* y = out.data();
    std::uint8_t* u = y + kWidth * kHeight;
    std::uint8_t* v = u + kWidth * kHeight / 4;
    qc::bgra_to_i420(frames[n], y, kWidth, u, kWidth / 2, v, kWidth / 2);
  }
  const std::string rate = std::to_string(kKbps), ceiling = std::to_string(kKbps * 2);
  std::vector<std::string> args{"x264", "--quiet", "--no-progress", "--preset", "veryfast", "--tune", "zerolatency", "--profile",
                                "main", "--bitrate", rate, "--vbv-maxrate", ceiling, "--vbv-bufsize", ceiling,
                                "--keyint", std::to_string(kFps), "--min-keyint", "1", "--bframes", "0",
                                "--threads", std::to_string(kThreads), "--fps", std::to_string(kFps),
                                "--input-res", "1920x1080", "--input-csp", "i420", "--demuxer", "raw",
                                "-o", "/dev/null", "-"};
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  int pipe_fds[2];
  if (::pipe(pipe_fds) != 0) return 0;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipe_fds[0], 0);
  posix_spawn_file_actions_addclose(&actions, pipe_fds[1]);
  pid_t pid = 0;
  const auto start = Clock::now();
  if (posix_spawnp(&pid, "x264", &actions, nullptr, argv.data(), environ) != 0) {
    std::fprintf(stderr, "x264 tool not found\n");
    return 0;
  }
  ::close(pipe_fds[0]);
  for (std::size_t n = 0; n < count; ++n) {
    const auto& frame = i420[n % i420.size()];
    std::size_t done = 0;
    while (done < frame.size()) {
      const ssize_t w = ::write(pipe_fds[1], frame.data() + done, frame.size() - done);
      if (w <= 0) break;
      done += static_cast<std::size_t>(w);
    }
  }
  ::close(pipe_fds[1]);
  int status = 0;
  rusage usage{};
  ::wait4(pid, &status, 0, &usage);
  posix_spawn_file_actions_destroy(&actions);
  const auto ms = [](const timeval& t) { return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_usec) / 1e3; };
  cpu_ms_per_frame = (ms(usage.ru_utime) + ms(usage.ru_stime)) / static_cast<double>(count);
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// Copies one picture per grab, as the shared-memory read does, into the
// buffer handed back after the last one when the caller brings none.
class PictureGrabber final : public qp::ScreenGrabber {
 public:
  explicit PictureGrabber(const qc::BgraFrame& frame) : frame_(frame) {}
  Expected<void, std::string> grab(qp::ScreenImage& image) override {
    if (image.bgra.empty()) image.bgra = std::exchange(spare_, {});
    image.width = frame_.width;
    image.height = frame_.height;
    image.stride = frame_.stride;
    image.bgra.resize(frame_.data.size());
    std::memcpy(image.bgra.data(), frame_.data.data(), frame_.data.size());
    return {};
  }
  void give_back(std::vector<std::uint8_t> buffer) override { spare_ = std::move(buffer); }
  Expected<void, std::string> grab_window(std::uint64_t, qp::ScreenImage&) override {
    return unexpected(std::string("none"));
  }
  Expected<bool, std::string> is_minimized(std::uint64_t) override { return false; }
  Expected<std::vector<qp::ScreenRect>, std::string> visible_parts(std::uint64_t) override {
    return std::vector<qp::ScreenRect>{};
  }
  std::string name() const override { return "picture"; }

 private:
  const qc::BgraFrame& frame_;
  std::vector<std::uint8_t> spare_;
};

void screenshot_figures(const char* label, const dc::GrabberFactory& grabbers) {
  // The first shot makes the buffers the later ones reuse: shown apart.
  std::vector<double> ms, cpu;
  std::size_t bytes = 0;
  for (int i = 0; i < 31; ++i) {
    const auto start = Clock::now();
    const double cpu_start = cpu_ms();
    auto payload = dc::take_screenshot(grabbers);
    cpu.push_back(cpu_ms() - cpu_start);
    ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    if (!payload) {
      std::printf("screenshot %s: failed: %s\n", label, payload.error().c_str());
      return;
    }
    bytes = payload->size();
  }
  const double first_ms = ms.front(), first_cpu = cpu.front();
  ms.erase(ms.begin());
  cpu.erase(cpu.begin());
  std::printf("screenshot %s 1920x1080: p50 %.1f ms, p99 %.1f ms (CPU p50 %.1f ms, p99 %.1f ms); first shot %.1f ms "
              "(CPU %.1f ms); payload %zu KB\n",
              label, percentile(ms, 0.5), percentile(ms, 0.99), percentile(cpu, 0.5), percentile(cpu, 0.99), first_ms,
              first_cpu, bytes / 1024);
}

// The capture source over a 2560 x 1440 picture, each frame scaled to
// 1920 x 1080 and encoded: heap allocations per frame once warmed up, and
// the frame buffers the pool had to make.
void pipeline_allocations() {
  qc::BgraFrame big;
  big.width = 2560;
  big.height = 1440;
  big.stride = 2560 * 4;
  big.data.assign(big.stride * big.height, 0x80);
  auto pool = std::make_shared<qc::FramePool>();
  auto source = qc::make_grabber_capture_source(std::make_unique<PictureGrabber>(big), 240, {}, pool);
  auto encoder = qc::create_encoder({.width = kWidth, .height = kHeight, .fps = kFps, .bitrate_kbps = kKbps,
                                     .keyframe_interval = kFps, .threads = kThreads});
  if (!encoder) return;
  std::optional<qc::BgraFrame> previous;
  std::uint64_t allocations = 0;
  constexpr int kWarmUp = 10;
  constexpr int kFrames = 120;
  for (int n = 0; n < kWarmUp + kFrames; ++n) {
    if (n == kWarmUp) allocations = quorvanta::bench::allocation_count();
    auto frame = source->next_frame(std::chrono::seconds(2));
    if (!frame || !*frame) return;
    auto scaled = qc::scale_bgra(std::move(**frame), kWidth, kHeight);
    if (!scaled) return;
    auto unit = (*encoder)->encode(*scaled);
    if (!unit) return;
    previous = std::move(*scaled);  // as the stream keeps the last frame
  }
  const double per_frame =
      static_cast<double>(quorvanta::bench::allocation_count() - allocations) / static_cast<double>(kFrames);
  std::printf("allocations per frame, capture 2560x1440 + scale to 1080p + encode: %.2f "
              "(frame buffers made by the pool in %d frames: %llu)\n",
              per_frame, kWarmUp + kFrames, static_cast<unsigned long long>(pool->created()));
}

}  // namespace

int main(int argc, char** argv) {
  std::size_t units = 300;
  if (argc > 1 && std::isdigit(static_cast<unsigned char>(argv[1][0])) != 0) units = std::strtoul(argv[1], nullptr, 10);
  const std::string part = argc > 2 ? argv[2] : "";
  const auto runs = [&part](const char* name) { return part.empty() || part == name; };
  std::setvbuf(stdout, nullptr, _IOLBF, 0);  // lines in order with the x264 tool's
  const auto frames = make_frames();
  if (runs("screenshot")) {
    // As the program does: one grabber kept across captures.
    std::shared_ptr<qp::ScreenGrabber> picture = std::make_shared<PictureGrabber>(frames[0]);
    screenshot_figures("of a synthetic desktop",
                       [picture]() -> Expected<std::unique_ptr<qp::ScreenGrabber>, std::string> {
                         return qp::share_screen_grabber(picture);
                       });
    if (std::getenv("DISPLAY") != nullptr) {
      std::shared_ptr<qp::ScreenGrabber> kept = std::move(*qp::make_x11_screen_grabber());
      screenshot_figures("of the X11 screen", [kept]() -> Expected<std::unique_ptr<qp::ScreenGrabber>, std::string> {
        return qp::share_screen_grabber(kept);
      });
    }
  }

  if (runs("allocations")) pipeline_allocations();

  if (runs("stream")) {
    double ours = 0, tool = 0, allocations = 0, ours_cpu = 0, tool_cpu = 0;
    for (int round = 0; round < 2; ++round) {
      const StreamRun run = run_stream(frames, units, false);
      if (static_cast<double>(units) / run.seconds > ours) {
        ours = static_cast<double>(units) / run.seconds;
        ours_cpu = run.cpu_ms_per_unit;
      }
      allocations = run.allocations_per_unit;
      double cpu = 0;
      const double seconds = run_x264_tool(frames, units, cpu);
      if (seconds > 0 && static_cast<double>(units) / seconds > tool) {
        tool = static_cast<double>(units) / seconds;
        tool_cpu = cpu;
      }
    }
    std::printf("stream 1080p, %u threads, %u kbps: %.1f fps; x264 tool: %.1f fps; ratio %.2f\n", kThreads, kKbps,
                ours, tool, tool > 0 ? ours / tool : 0.0);
    std::printf("CPU per frame: stream %.1f ms, x264 tool %.1f ms\n", ours_cpu, tool_cpu);
    std::printf("allocations per access unit in the stream loop: %.2f\n", allocations);
  }

  if (runs("latency")) {
    // 20 s, so that p99 rests on a dozen frames; the first second (encoder
    // set-up, buffers touched for the first time) is shown apart as well.
    const StreamRun paced = run_stream(frames, 20 * kFps, true);
    const std::size_t first_second = std::min<std::size_t>(kFps, paced.full.size());
    const std::vector<double> steady(paced.full.begin() + static_cast<std::ptrdiff_t>(first_second), paced.full.end());
    const std::vector<double> start_up(paced.full.begin(),
                                       paced.full.begin() + static_cast<std::ptrdiff_t>(first_second));
    std::printf("latency 1080p30, %u threads: grab start to send p50 %.1f ms, p99 %.1f ms; "
                "taken from the channel to send p50 %.1f ms, p99 %.1f ms (%zu frames; CPU %.1f ms per frame)\n",
                kThreads, percentile(paced.full, 0.5), percentile(paced.full, 0.99), percentile(paced.processing, 0.5),
                percentile(paced.processing, 0.99), paced.full.size(), paced.cpu_ms_per_unit);
    std::printf("  after the first second: p50 %.1f ms, p99 %.1f ms; in the first second: p50 %.1f ms, max %.1f ms "
                "(the first frame %.1f ms)\n",
                percentile(steady, 0.5), percentile(steady, 0.99), percentile(start_up, 0.5),
                percentile(start_up, 1.0), start_up.empty() ? 0.0 : start_up.front());
    std::printf("latency of the %zu keyframes: p50 %.1f ms, max %.1f ms\n", paced.keyframes.size(),
                percentile(paced.keyframes, 0.5), percentile(paced.keyframes, 1.0));
    // On 2 cores of its own a frame takes between half its CPU time (both
    // encoder threads busy) and all of it.
    std::printf("CPU per access unit: p50 %.1f ms, p99 %.1f ms; keyframes p50 %.1f ms, max %.1f ms\n",
                percentile(paced.cpu, 0.5), percentile(paced.cpu, 0.99), percentile(paced.keyframe_cpu, 0.5),
                percentile(paced.keyframe_cpu, 1.0));
  }
  return 0;
}
