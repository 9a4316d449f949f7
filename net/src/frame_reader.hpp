#pragma once
// The frame reader of a link's reader task. It keeps read_envelope_inner's
// contract (whole bodies only, the body's time limit counted from its length
// prefix), but hands each body over whole, undecoded, so that the link can
// check a large body's signature on another thread while it reads the next;
// the reads of every frame are cancelled
// through one signal of the link's and the body's time limit is watched by
// one timer kept from frame to frame: no timer, no spawned task and no race
// is set up per frame, each of which cost the reader a hand-off between
// threads. The timer is re-armed only when it fires (about once per time
// limit while frames flow) and then only while a body is being read.
//
// Everything here runs on the link's strand: next(), the timer's handler,
// and whoever emits the stop signal.

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <asio/cancellation_signal.hpp>
#include <asio/ip/tcp.hpp>

#include <chrono>
#include <memory>
#include <vector>

#include "quorvanta/net/frame_io.hpp"

namespace quorvanta::types::network {

// now + limit, saturating rather than overflowing for a limit of years.
inline std::chrono::steady_clock::time_point deadline_after(std::chrono::steady_clock::time_point now, Duration limit) {
  if (limit > std::chrono::steady_clock::time_point::max() - now) return std::chrono::steady_clock::time_point::max();
  return now + limit;
}

class FrameReader {
 public:
  // `stop` cancels the read in progress when emitted (the result is then an
  // input/output error, operation_aborted); it must outlive the reader.
  FrameReader(asio::ip::tcp::socket& stream, const FrameAuth* auth, Duration body_timeout, asio::any_io_executor strand,
              asio::cancellation_signal& stop);
  ~FrameReader();
  FrameReader(const FrameReader&) = delete;
  FrameReader& operator=(const FrameReader&) = delete;

  // The next frame's body, read whole, into `buffer` (a spent body's, so
  // that its memory is reused; its contents do not matter).
  asio::awaitable<Expected<std::vector<std::uint8_t>, FrameIoError>> next_body(std::vector<std::uint8_t> buffer = {});

 private:
  struct Watch;
  asio::ip::tcp::socket& stream_;
  const FrameAuth* auth_;
  asio::cancellation_signal& stop_;
  std::vector<std::uint8_t> body_;
  std::shared_ptr<Watch> watch_;
};

}  // namespace quorvanta::types::network
