// The cafe server's end of the remote-view stream for tests: a UDP socket on
// 127.0.0.1 that reassembles the datagrams into access units and decodes
// them with libavcodec, on a thread of its own.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace quorvanta::test_support {

struct ReceivedFrame {
  std::uint32_t seq = 0;
  std::uint8_t kind = 0;  // header kind: 1 keyframe, 2 delta
  std::uint64_t session_id = 0;
  std::uint32_t timestamp_ms = 0;
  std::size_t bytes = 0;      // access unit length
  std::size_t datagrams = 0;  // chunks it came in
  bool decoded = false;       // the decoder gave a picture for it
  bool key_picture = false;   // ... and that picture was a keyframe
  int width = 0;
  int height = 0;
};

class MediaReceiver {
 public:
  MediaReceiver();
  ~MediaReceiver();
  MediaReceiver(const MediaReceiver&) = delete;
  MediaReceiver& operator=(const MediaReceiver&) = delete;

  std::uint16_t port() const;
  // Whole access units in the order they completed.
  std::vector<ReceivedFrame> frames() const;
  // Waits until `count` whole units arrived; false at the limit.
  bool wait_for_frames(std::size_t count, std::chrono::milliseconds limit) const;
  // Datagrams that broke the format (bad magic, version, sizes, chunk fields).
  std::size_t malformed() const;
  std::size_t largest_datagram() const;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace quorvanta::test_support
