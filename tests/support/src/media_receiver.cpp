/*
 * Collects fragmented video units sent as UDP datagrams to a loopback port, reassembles them and
 * decodes each with the H.264 decoder from libavcodec. A jthread polls the socket every 50 ms and
 * hands each datagram to take. take checks a fixed 28-byte header, files the payload under its
 * sequence number and, once every chunk of a unit is present, joins them, decodes the result and
 * appends a ReceivedFrame. All counters and results sit under one mutex that the accessors also
 * take. wait_for_frames sleeps on the condition variable that take signals.
 */
#include "quorvanta/test_support/media_receiver.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <condition_variable>
#include <cstring>
#include <map>
#include <mutex>
#include <stdexcept>
#include <thread>

extern "C" {
#include <libavcodec/avcodec.h>
}

namespace quorvanta::test_support {
namespace {

constexpr std::uint32_t kMagic = 0x56514D47;
constexpr std::size_t kHeader = 28;
// Most payload bytes per datagram; every chunk but the last must be exactly this size.
constexpr std::size_t kChunk = 1200;

// Little-endian: bytes 01 02 read as a uint16_t give 0x0201.
template <class T>
T read_le(const std::uint8_t* p) {
  T value = 0;
  for (std::size_t i = 0; i < sizeof(T); ++i) value = static_cast<T>(value | (T(p[i]) << (8 * i)));
  return value;
}

// Chunks are keyed by index, so a duplicate overwrites instead of counting twice and arrival order
// does not matter.
struct Partial {
  ReceivedFrame frame;
  std::uint16_t count = 0;
  std::map<std::uint16_t, std::vector<std::uint8_t>> chunks;
};

}  // namespace

struct MediaReceiver::State {
  int fd = -1;
  std::uint16_t port = 0;
  mutable std::mutex mutex;
  mutable std::condition_variable arrived;
  std::vector<ReceivedFrame> frames;
  std::size_t malformed = 0;
  std::size_t largest = 0;
  std::map<std::uint32_t, Partial> partial;
  const AVCodec* codec = nullptr;
  AVCodecContext* context = nullptr;
  AVPacket* packet = nullptr;
  AVFrame* picture = nullptr;
  std::jthread thread;

  // Sends the whole unit as one packet and drains every picture it yields, so the frame keeps the
  // last picture's values. decoded stays false if the decoder returns no picture for this packet.
  // Decoder state carries over from earlier units.
  void decode(const std::vector<std::uint8_t>& unit, ReceivedFrame& frame) {
    // The packet points at the unit's storage, which stays alive for the send call.
    packet->data = const_cast<std::uint8_t*>(unit.data());
    packet->size = static_cast<int>(unit.size());
    if (avcodec_send_packet(context, packet) < 0) return;
    while (avcodec_receive_frame(context, picture) == 0) {
      frame.decoded = true;
      frame.width = picture->width;
      frame.height = picture->height;
      frame.key_picture = picture->key_frame != 0;
    }
  }

  void take(const std::uint8_t* data, std::size_t size) {
    std::lock_guard lock(mutex);
    // Recorded before any checks, so rejected datagrams count too.
    largest = std::max(largest, size);
    // The size must cover the header plus 1 to 1200 payload bytes. The magic sits at offset 0,
    // byte 4 must be 1, and the kind in byte 5 must be 1 or 2.
    if (size <= kHeader || size > kHeader + kChunk || read_le<std::uint32_t>(data) != kMagic || data[4] != 1 ||
        (data[5] != 1 && data[5] != 2)) {
      ++malformed;
      return;
    }
    // Header layout: session id at 8, sequence at 16, timestamp at 20, chunk index at 24, chunk
    // count at 26.
    const auto seq = read_le<std::uint32_t>(data + 16);
    const auto index = read_le<std::uint16_t>(data + 24);
    const auto count = read_le<std::uint16_t>(data + 26);
    if (count == 0 || index >= count) {
      ++malformed;
      return;
    }
    Partial& unit = partial[seq];
    // The first chunk fixes count, kind, session and timestamp. Later chunks must match count,
    // kind and timestamp.
    if (unit.count == 0) {
      unit.count = count;
      unit.frame.seq = seq;
      unit.frame.kind = data[5];
      unit.frame.session_id = read_le<std::uint64_t>(data + 8);
      unit.frame.timestamp_ms = read_le<std::uint32_t>(data + 20);
    } else if (unit.count != count || unit.frame.kind != data[5] ||
               unit.frame.timestamp_ms != read_le<std::uint32_t>(data + 20)) {
      ++malformed;
      return;
    }
    // A repeated index replaces the earlier payload.
    unit.chunks[index].assign(data + kHeader, data + size);
    // Every index is below count, so the map only reaches count entries once every index from 0 to
    // count-1 is present.
    if (unit.chunks.size() < unit.count) return;
    std::vector<std::uint8_t> bytes;
    for (std::uint16_t i = 0; i < unit.count; ++i) {
      const auto& chunk = unit.chunks[i];
      // A short non-final chunk is counted as malformed, but the unit is still delivered. For
      // chunks of 1200, 1000 and 500 bytes that means one malformed count and 2700 bytes.
      if (i + 1 < unit.count && chunk.size() != kChunk) ++malformed;
      bytes.insert(bytes.end(), chunk.begin(), chunk.end());
    }
    ReceivedFrame frame = unit.frame;
    frame.bytes = bytes.size();
    frame.datagrams = unit.count;
    // Erased before decoding. A late duplicate of this sequence starts a fresh entry.
    partial.erase(seq);
    decode(bytes, frame);
    frames.push_back(frame);
    arrived.notify_all();
  }

  void run(const std::stop_token& stop) {
    // 64 KiB holds any UDP datagram.
    std::vector<std::uint8_t> buffer(65536);
    while (!stop.stop_requested()) {
      pollfd p{fd, POLLIN, 0};
      // The 50 ms timeout lets a stop request be seen within about that time.
      if (::poll(&p, 1, 50) <= 0) continue;
      const ssize_t got = ::recv(fd, buffer.data(), buffer.size(), 0);
      if (got > 0) take(buffer.data(), static_cast<std::size_t>(got));
    }
  }
};

// Binds to loopback with port 0 so the kernel picks a port, and asks for an 8 MiB receive buffer
// without checking the result. Throws if binding fails or no H.264 decoder opens.
MediaReceiver::MediaReceiver() : state_(std::make_unique<State>()) {
  State& s = *state_;
  s.fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  const int big = 8 << 20;
  ::setsockopt(s.fd, SOL_SOCKET, SO_RCVBUF, &big, sizeof big);
  if (s.fd < 0 || ::bind(s.fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::getsockname(s.fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    throw std::runtime_error("media receiver: cannot bind 127.0.0.1");
  }
  s.port = ntohs(address.sin_port);
  s.codec = avcodec_find_decoder(AV_CODEC_ID_H264);
  s.context = s.codec != nullptr ? avcodec_alloc_context3(s.codec) : nullptr;
  if (s.context == nullptr || avcodec_open2(s.context, s.codec, nullptr) < 0) {
    throw std::runtime_error("media receiver: no H.264 decoder");
  }
  s.packet = av_packet_alloc();
  s.picture = av_frame_alloc();
  // The lambda holds State by reference; state_ lives until the destructor has stopped the thread.
  s.thread = std::jthread([&s](std::stop_token stop) { s.run(stop); });
}

MediaReceiver::~MediaReceiver() {
  // Assigning an empty jthread requests stop and joins, so take never runs after the codec objects
  // below are freed.
  state_->thread = {};
  av_frame_free(&state_->picture);
  av_packet_free(&state_->packet);
  avcodec_free_context(&state_->context);
  ::close(state_->fd);
}

std::uint16_t MediaReceiver::port() const { return state_->port; }

std::vector<ReceivedFrame> MediaReceiver::frames() const {
  std::lock_guard lock(state_->mutex);
  return state_->frames;
}

// Returns false on timeout, and true at once if enough frames are already there.
bool MediaReceiver::wait_for_frames(std::size_t count, std::chrono::milliseconds limit) const {
  std::unique_lock lock(state_->mutex);
  return state_->arrived.wait_for(lock, limit, [&] { return state_->frames.size() >= count; });
}

std::size_t MediaReceiver::malformed() const {
  std::lock_guard lock(state_->mutex);
  return state_->malformed;
}

std::size_t MediaReceiver::largest_datagram() const {
  std::lock_guard lock(state_->mutex);
  return state_->largest;
}

}  // namespace quorvanta::test_support
