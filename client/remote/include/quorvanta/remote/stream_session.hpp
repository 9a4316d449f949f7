// The remote stream: the screen as H.264 in UDP datagrams, one way, for as
// long as a remote-management session lasts. Each access unit goes out in
// chunks of at most 1200 bytes behind the 28-byte media header. The stream is
// not encrypted: the server reads it as plain datagrams.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <thread>

#include "quorvanta/base/expected.hpp"
#include "quorvanta/capture/capture_source.hpp"
#include "quorvanta/capture/h264_encoder.hpp"
#include "quorvanta/remote/stream_control.hpp"

namespace quorvanta::remote {

// What the engine and the stream's thread share.
struct StreamShared {
  explicit StreamShared(RemoteStreamControl initial) : control(initial) {}
  SharedStreamControl control;
  std::atomic<bool> stop{false};
  std::atomic<bool> keyframe_request{false};
  // Numbers the access units sent; lives as long as the stream, so numbering
  // goes on across pipeline restarts.
  std::atomic<std::uint32_t> frame_counter{0};

  // Sets the stop flag and wakes the thread from its pauses.
  void request_stop();
  // Sleeps for `pause` or until a stop is requested; false when stopped.
  bool pause(std::chrono::milliseconds pause);

 private:
  std::mutex wake_mutex_;
  std::condition_variable wake_;
};

struct SendFailure {
  std::string text;
  bool refused = false;  // the peer's port is closed (ICMP port unreachable)
};

// A connected datagram socket.
class DatagramSender {
 public:
  virtual ~DatagramSender() = default;
  virtual Expected<void, SendFailure> send(std::span<const std::uint8_t> datagram) = 0;
};

// Binds to 0.0.0.0:0 and connects to host:port (the first address that
// connects); errors carry the contexts "bind remote udp" and "connect remote udp".
Expected<std::unique_ptr<DatagramSender>, std::string> open_udp_sender(const std::string& host, std::uint16_t port);

// Everything the pipeline creates or waits on, replaceable in tests.
struct StreamEnvironment {
  std::function<Expected<capture::CaptureSourcePtr, std::string>(
      std::optional<std::uint32_t> max_height, bool show_cursor, bool cursor_highlight, std::uint32_t fps)>
      create_capture = capture::create_capture_inner;
  std::function<Expected<capture::H264EncoderPtr, std::string>(const capture::EncoderSettings&)> create_encoder =
      capture::create_encoder;
  std::function<std::uint32_t()> unix_millis;  // empty: the system clock
  std::uint32_t encoder_threads = 0;           // 0: one per core
  std::chrono::milliseconds failure_pause{1000};
  std::chrono::milliseconds restart_pause{150};
  std::chrono::milliseconds longest_frame_wait{500};
  std::chrono::seconds quick_failure{5};
  std::chrono::seconds send_log_interval{3};
  std::chrono::seconds diagnostics_window{5};
  // Benchmarks only: a frame interval other than 1 s / max_fps (0: unpaced).
  std::optional<std::chrono::nanoseconds> frame_interval;
};

// One pipeline run; true asks for a restart with new settings, false means
// the stream is over.
Expected<bool, std::string> run_native_encode_loop(capture::CaptureSourcePtr source, EncoderConfig& config,
                                                   DatagramSender& socket, std::uint64_t session_id,
                                                   StreamShared& shared, const StreamEnvironment& env);

// Pipelines one after another, with the retry rules, until the stop flag.
Expected<void, std::string> run_native_stream(DatagramSender& socket, std::uint64_t session_id, StreamShared& shared,
                                              const StreamEnvironment& env);

// The running stream on a named thread of its own. stop() returns at once;
// dropping the object also waits for the thread (at most one frame).
class RemoteStream {
 public:
  // Opens the socket and starts the pipeline on the stream's thread; errors
  // are logged there ("[rm] stream failed: ...").
  static std::unique_ptr<RemoteStream> start(std::string host, std::uint16_t port, std::uint64_t session_id,
                                             std::shared_ptr<StreamShared> shared, StreamEnvironment env = {});
  ~RemoteStream();
  RemoteStream(const RemoteStream&) = delete;
  RemoteStream& operator=(const RemoteStream&) = delete;

  void stop();
  // True once the stream's thread has ended by itself or after stop().
  bool finished() const { return finished_.load(); }
  std::uint64_t session_id() const { return session_id_; }
  const std::shared_ptr<StreamShared>& shared() const { return shared_; }

 private:
  RemoteStream(std::uint64_t session_id, std::shared_ptr<StreamShared> shared)
      : session_id_(session_id), shared_(std::move(shared)) {}
  std::uint64_t session_id_;
  std::shared_ptr<StreamShared> shared_;
  std::atomic<bool> finished_{false};
  std::atomic<bool> stopped_{false};
  std::jthread thread_;
};

}  // namespace quorvanta::remote
