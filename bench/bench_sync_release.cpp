// A sync release on loopback beside a plain TCP copy of the same bytes into
// the same files. The server (a child process, so that the memory figures
// are the client's) answers from memory: every answer is encoded and signed
// before the run and written as it is asked for, so the time measured is the
// client's. The client fetches the files in chunks over an authenticated
// link, 4 requests in flight, verifies them and swaps the target in. A first
// plain copy, not counted, runs before both, so that neither pays for the
// server's first pass over its answers.
//
//   bench_sync_release [MiB=500] [files=2000] [chunk_KiB=256]
//   bench_sync_release 1024 1      # one file of 1 GiB: a single-file release
//
// Prints both throughputs, their ratio, the processor time each side spent on
// each copy, the client's resident memory (before, the most during the sync
// and the most added by it), and where a file's time goes: the client's own
// steps (the frame's HMAC check, the decoding, the write, the digest) timed
// on their own with the same sizes, beside the time per file in the sync and
// in the plain copy.
#include <arpa/inet.h>
#include <fcntl.h>
#include <malloc.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <asio/ip/tcp.hpp>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <unordered_set>
#include <vector>

#include "quorvanta/async/channel.hpp"
#include "quorvanta/async/runtime.hpp"
#include "quorvanta/async/time.hpp"
#include "quorvanta/net/tcp_connection.hpp"
#include "quorvanta/sync/sync_release.hpp"
#include "quorvanta/test_support/cafe_server.hpp"
#include "quorvanta/test_support/run.hpp"
#include "quorvanta/test_support/sync_service.hpp"
#include "quorvanta/types/client_server/request.hpp"
#include "quorvanta/types/codec.hpp"
#include "quorvanta/types/crypto/hash.hpp"
#include "quorvanta/types/network/frame.hpp"

namespace {

namespace fs = std::filesystem;
namespace cs = quorvanta::types::client_server;
using namespace quorvanta;
using namespace std::chrono_literals;
using types::Bytes;
using types::network::TcpConnection;
using Clock = std::chrono::steady_clock;

constexpr const char* kRelease = "sync-1-bench";

struct Layout {
  std::size_t total = 0;
  std::size_t files = 0;
  std::uint32_t chunk = 0;
  fs::path target;

  bool single() const { return files == 1; }
  std::string name(std::size_t i) const {
    return single() ? "big.bin" : "d" + std::to_string(i / 100) + "/f" + std::to_string(i) + ".bin";
  }
  std::size_t size(std::size_t i) const { return total / files + (i + 1 == files ? total % files : 0); }
};

// The resident size, from /proc/self/statm read through one descriptor kept
// open: a stream opened afresh every millisecond cost the sampler about a
// tenth of the two cores the benchmark runs on, taken from the sync alone.
class ResidentSize {
 public:
  ResidentSize() : fd_(::open("/proc/self/statm", O_RDONLY | O_CLOEXEC)), page_kib_(sysconf(_SC_PAGESIZE) / 1024) {}
  ~ResidentSize() {
    if (fd_ >= 0) ::close(fd_);
  }
  ResidentSize(const ResidentSize&) = delete;
  ResidentSize& operator=(const ResidentSize&) = delete;

  long kib() const {
    char text[128];
    const ssize_t n = ::pread(fd_, text, sizeof text - 1, 0);
    if (n <= 0) return 0;
    text[n] = '\0';
    char* rest = nullptr;
    std::strtol(text, &rest, 10);  // the total size, then the resident size
    return std::strtol(rest, nullptr, 10) * page_kib_;
  }

 private:
  int fd_;
  long page_kib_;
};

// Samples the resident size every millisecond while a run lasts.
class PeakSampler {
 public:
  PeakSampler() : base_(resident_.kib()), thread_([this] {
    while (!stop_) {
      const long now = resident_.kib();
      if (now > peak_) peak_ = now;
      ++sleeps_;
      std::this_thread::sleep_for(1ms);
    }
  }) {}
  void stop() {
    stop_ = true;
    thread_.join();
  }
  long base() const { return base_; }
  long peak() const { return peak_; }
  long sleeps() const { return sleeps_; }

 private:
  ResidentSize resident_;
  long base_;
  std::atomic<long> peak_{0};
  std::atomic<long> sleeps_{0};
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// The id of a request, chosen from what it asks for, so that the server can
// build its answer, id included, before the request arrives.
std::string request_id(const cs::Command& command, long serial) {
  if (const auto* chunk = command.get_if<cs::commands::GetClientSyncChunk>()) {
    return "c:" + chunk->value.relative_path + "@" + std::to_string(chunk->value.offset);
  }
  if (command.get_if<cs::commands::GetClientSyncManifest>() != nullptr) return "manifest";
  return "other-" + std::to_string(serial);
}

Bytes content_of(const Layout& layout, std::size_t i) {
  Bytes bytes(layout.size(i));
  for (std::size_t j = 0; j < bytes.size(); ++j) bytes[j] = static_cast<std::uint8_t>(i * 7 + j * 131);
  return bytes;
}

// One answer as it goes on the wire: the whole frame, and where the chunk's
// data lies in it (for the plain copy, which sends the same bytes).
struct Answer {
  std::string id;
  Bytes frame;
  std::size_t data_at = 0;
  std::size_t data_size = 0;
};

Bytes framed(const Bytes& body) {
  Bytes frame(4 + body.size());
  const auto size = static_cast<std::uint32_t>(body.size());
  for (std::size_t i = 0; i < 4; ++i) frame[i] = static_cast<std::uint8_t>(size >> (24 - 8 * i));
  std::copy(body.begin(), body.end(), frame.begin() + 4);
  return frame;
}

Answer signed_answer(types::network::FrameAuth& auth, std::string id, Bytes payload) {
  cs::ServerResponse response{id, cs::ResponseStatus(), std::move(payload)};
  types::network::WireEnvelope envelope{id, 1'700'000'000, types::network::WireKind::Response,
                                        types::encode_to_bytes(response)};
  auto body = types::network::encode_authenticated_frame(types::encode_to_bytes(envelope), auth);
  if (!body) std::_Exit(3);
  return Answer{std::move(id), framed(*body), 0, 0};
}

// Every answer of the release in the order the client asks for them: the
// manifest, then each file's chunks in offset order, file after file. They
// take their sequence numbers in that order (the contents are made twice:
// once for the manifest's digests, once for the chunks).
std::vector<Answer> build_answers(const Layout& layout) {
  auto auth = types::network::FrameAuth::make(test_support::CafeServerOptions{}.key, false, true,
                                              types::network::kDirectionServerToClient,
                                              types::network::kDirectionClientToServer);
  cs::ClientSyncManifestData manifest;
  manifest.release_id = kRelease;
  manifest.target_path = layout.target.string();
  manifest.target_is_dir = !layout.single();
  manifest.kind = "folder";
  manifest.chunk_size = layout.chunk;
  for (std::size_t i = 0; i < layout.files; ++i) {
    manifest.files.push_back(test_support::SyncService::file_entry(layout.name(i), content_of(layout, i)));
  }
  std::vector<Answer> answers;
  answers.push_back(signed_answer(auth, "manifest", types::encode_to_bytes(manifest)));
  for (std::size_t i = 0; i < layout.files; ++i) {
    const Bytes bytes = content_of(layout, i);
    for (std::size_t offset = 0; offset < bytes.size(); offset += layout.chunk) {
      const std::size_t length = std::min<std::size_t>(layout.chunk, bytes.size() - offset);
      const auto first = bytes.begin() + static_cast<std::ptrdiff_t>(offset);
      const auto last = first + static_cast<std::ptrdiff_t>(length);
      cs::ClientSyncChunkData chunk{kRelease, layout.name(i), offset, bytes.size(), Bytes(first, last),
                                    offset + length == bytes.size()};
      const auto id = "c:" + layout.name(i) + "@" + std::to_string(offset);
      answers.push_back(signed_answer(auth, id, types::encode_to_bytes(chunk)));
      Answer& answer = answers.back();
      const auto probe = first + static_cast<std::ptrdiff_t>(std::min<std::size_t>(length, 64));
      const auto found = std::search(answer.frame.begin(), answer.frame.end(), first, probe);
      if (found == answer.frame.end() || !std::equal(first, last, found)) std::_Exit(4);
      answer.data_at = static_cast<std::size_t>(found - answer.frame.begin());
      answer.data_size = length;
    }
  }
  return answers;
}

bool read_exact(int fd, std::uint8_t* into, std::size_t size) {
  for (std::size_t done = 0; done < size;) {
    const ssize_t n = ::recv(fd, into + done, size - done, 0);
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

bool send_all(int fd, const std::uint8_t* data, std::size_t size) {
  for (std::size_t sent = 0; sent < size;) {
    const ssize_t n = ::send(fd, data + sent, size - sent, MSG_NOSIGNAL);
    if (n <= 0) return false;
    sent += static_cast<std::size_t>(n);
  }
  return true;
}

// The server's side of the sync link: reads each request's id and writes
// the answers, in their order, as soon as each has been asked for.
void answer_in_order(int fd, const std::vector<Answer>& answers) {
  std::unordered_set<std::string> asked;
  std::size_t next = 0;
  Bytes body;
  std::uint8_t prefix[4];
  while (read_exact(fd, prefix, 4)) {
    const std::size_t size = (std::size_t{prefix[0]} << 24) | (std::size_t{prefix[1]} << 16) |
                             (std::size_t{prefix[2]} << 8) | prefix[3];
    body.resize(size);
    if (!read_exact(fd, body.data(), size)) return;
    std::span<const std::uint8_t> envelope(body);
    const bool signed_frame = size >= types::network::kAuthOverhead && std::equal(body.begin(), body.begin() + 4, "VQF2");
    if (signed_frame) {
      envelope = envelope.subspan(types::network::kAuthHeaderSize, size - types::network::kAuthOverhead);
    }
    auto decoded = types::decode_from_bytes<types::network::WireEnvelope>(envelope);
    if (!decoded) return;
    asked.insert(decoded->value.id);
    while (next < answers.size() && asked.erase(answers[next].id) == 1) {
      if (!send_all(fd, answers[next].frame.data(), answers[next].frame.size())) return;
      ++next;
    }
  }
}

int listen_on_loopback() {
  const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address);
  ::listen(listener, 4);
  return listener;
}

std::uint16_t port_of(int listener) {
  sockaddr_in address{};
  socklen_t length = sizeof address;
  ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
  return ntohs(address.sin_port);
}

// The child: the answers built, then the sync server and a plain TCP sender
// of the same bytes in file order, one connection per copy.
[[noreturn]] void serve(const Layout& layout, int port_fd, int stop_fd) {
  const std::vector<Answer> answers = build_answers(layout);
  const int sync_listener = listen_on_loopback();
  const int plain_listener = listen_on_loopback();
  const std::uint16_t ports[2] = {port_of(sync_listener), port_of(plain_listener)};
  (void)!::write(port_fd, ports, sizeof ports);
  std::thread sync([&] {
    for (;;) {
      const int fd = ::accept(sync_listener, nullptr, nullptr);
      if (fd < 0) return;
      answer_in_order(fd, answers);
      ::close(fd);
    }
  });
  sync.detach();
  std::thread plain([&] {
    for (;;) {
      const int fd = ::accept(plain_listener, nullptr, nullptr);
      if (fd < 0) return;
      for (std::size_t i = 1; i < answers.size(); ++i) {
        if (!send_all(fd, answers[i].frame.data() + answers[i].data_at, answers[i].data_size)) break;
      }
      ::close(fd);
    }
  });
  plain.detach();
  char byte = 0;
  (void)!::read(stop_fd, &byte, 1);
  std::_Exit(0);
}

// The processor time (user and system, all threads) a process has used so
// far. Beside the wall-clock times, which other work on a shared machine
// stretches, it shows what each side of each copy costs.
double cpu_seconds(pid_t pid) {
  const std::string path = "/proc/" + std::to_string(pid) + "/stat";
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 0;
  char text[1024];
  const ssize_t n = ::read(fd, text, sizeof text - 1);
  ::close(fd);
  if (n <= 0) return 0;
  text[n] = '\0';
  // After the command's closing parenthesis: the state, then ten fields, then
  // the user and system times in clock ticks.
  const char* rest = std::strrchr(text, ')');
  if (rest == nullptr) return 0;
  std::istringstream fields(rest + 1);
  std::string skipped;
  for (int i = 0; i < 11; ++i) fields >> skipped;
  long user = 0;
  long system = 0;
  fields >> user >> system;
  return static_cast<double>(user + system) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// How often this process's threads have gone to sleep so far (voluntary
// switches): on loopback each is a wake-up that the next step waits for, and
// on a busy machine each wake-up may wait for a processor.
long sleeps_so_far() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  return usage.ru_nvcsw;
}

// The plain copy: every byte received straight into its file.
double plain_copy(const Layout& layout, std::uint16_t port, const fs::path& into) {
  const auto start = Clock::now();
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(port);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) return -1;
  std::vector<std::uint8_t> buffer(65'536);
  for (std::size_t i = 0; i < layout.files; ++i) {
    const fs::path path = into / layout.name(i);
    fs::create_directories(path.parent_path());
    const int out = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    for (std::size_t left = layout.size(i); left > 0;) {
      const ssize_t n = ::recv(fd, buffer.data(), std::min(left, buffer.size()), 0);
      if (n <= 0) return -1;
      if (::write(out, buffer.data(), static_cast<std::size_t>(n)) != n) return -1;
      left -= static_cast<std::size_t>(n);
    }
    ::close(out);
  }
  ::close(fd);
  return std::chrono::duration<double>(Clock::now() - start).count();
}

asio::awaitable<Expected<cs::ServerResponse, std::string>> exchange(std::shared_ptr<TcpConnection> link,
                                                                    std::shared_ptr<std::atomic<long>> counter,
                                                                    cs::Command command) {
  const std::string id = request_id(command, counter->fetch_add(1));
  cs::ClientServerData data{id, 1'700'000'000, {}, std::move(command)};
  types::network::WireEnvelope envelope{id, 1'700'000'000, types::network::WireKind::Request,
                                        types::encode_to_bytes(data)};
  auto reply = co_await link->send(std::move(envelope));
  if (!reply) co_return unexpected("syncSendFailed:" + reply.error());
  auto decoded = cs::take_server_response(std::move(reply->payload));
  if (!decoded) co_return unexpected("syncResponseDecodeFailed:" + decoded.error().describe());
  co_return std::move(*decoded);
}

// The client's own steps for one chunk answer of `size` data bytes, each
// timed alone (microseconds): the frame's HMAC check, decoding the envelope,
// the response and the chunk, writing the data into a new file, its digest.
struct StepTimes {
  double hmac = 0;
  double decode = 0;
  double write = 0;
  double digest = 0;
};

template <class F>
double microseconds_each(int rounds, F step) {
  const auto start = Clock::now();
  for (int i = 0; i < rounds; ++i) step(i);
  return std::chrono::duration<double, std::micro>(Clock::now() - start).count() / rounds;
}

StepTimes time_steps(std::size_t size, const fs::path& scratch) {
  const auto key = test_support::CafeServerOptions{}.key;
  auto auth = types::network::FrameAuth::make(key, false, true, types::network::kDirectionServerToClient,
                                              types::network::kDirectionClientToServer);
  const Bytes data(size, 0x5a);
  const cs::ClientSyncChunkData chunk{kRelease, "d0/f0.bin", 0, size, data, true};
  const Answer answer = signed_answer(auth, "c:d0/f0.bin@0", types::encode_to_bytes(chunk));
  const std::span<const std::uint8_t> body = std::span<const std::uint8_t>(answer.frame).subspan(4);
  const auto keyed = types::crypto::HmacSha256::make(key);
  const int rounds = 100;
  StepTimes times;
  times.hmac = microseconds_each(rounds, [&](int) {
    auto mac = keyed->clone();
    mac->update(body.first(body.size() - types::network::kAuthTagSize));
    const auto tag = mac->finish();
    if (!types::crypto::constant_time_equal(tag, body.last(types::network::kAuthTagSize))) std::_Exit(5);
  });
  times.decode = microseconds_each(rounds, [&](int) {
    const auto envelope_bytes = body.subspan(types::network::kAuthHeaderSize, body.size() - types::network::kAuthOverhead);
    auto envelope = types::decode_from_bytes<types::network::WireEnvelope>(envelope_bytes);
    auto response = cs::take_server_response(std::move(envelope->value.payload));
    auto taken = cs::take_sync_chunk(std::move(*response->payload));
    if (!taken || taken->data.size() != size) std::_Exit(6);
  });
  fs::create_directories(scratch);
  times.write = microseconds_each(rounds, [&](int i) {
    const fs::path path = scratch / ("w" + std::to_string(i));
    const int out = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (::write(out, data.data(), data.size()) != static_cast<ssize_t>(data.size())) std::_Exit(7);
    ::close(out);
  });
  times.digest = microseconds_each(rounds, [&](int) {
    types::crypto::Sha256 digest;
    digest.update(data);
    (void)digest.finish();
  });
  std::error_code ignored;
  fs::remove_all(scratch, ignored);
  return times;
}

}  // namespace

int main(int argc, char** argv) {
  Layout layout;
  layout.total = (argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 500) << 20;
  layout.files = argc > 2 ? std::strtoul(argv[2], nullptr, 10) : 2000;
  layout.chunk = static_cast<std::uint32_t>((argc > 3 ? std::strtoul(argv[3], nullptr, 10) : 256) << 10);
  if (layout.files == 0 || layout.total < layout.files) return 2;
  char folder_name[] = "/tmp/qv-bench-sync-XXXXXX";  // 0700
  if (::mkdtemp(folder_name) == nullptr) return 1;
  const fs::path folder = fs::canonical(folder_name);
  layout.target = folder / "target";

  int port_pipe[2];
  int stop_pipe[2];
  if (::pipe(port_pipe) != 0 || ::pipe(stop_pipe) != 0) return 1;
  const pid_t child = ::fork();  // before any thread exists in this process
  if (child == 0) {
    ::close(stop_pipe[1]);
    serve(layout, port_pipe[1], stop_pipe[0]);
  }
  ::close(stop_pipe[0]);
  std::uint16_t ports[2] = {0, 0};
  if (::read(port_pipe[0], ports, sizeof ports) != sizeof ports) return 1;

  int rc = 0;
  {
    async::Runtime runtime(async::RuntimeOptions{2, 2});
    auto events = async::make_channel<types::network::IncomingEvent>(256);
    auto closes = async::make_channel<types::network::CloseNotice>(8);
    auto socket = test_support::run_on(runtime, types::network::connect_with_timeout("127.0.0.1", ports[0]));
    if (!socket) {
      std::fprintf(stderr, "connect failed: %s\n", socket.error().message.c_str());
      return 1;
    }
    const asio::ip::tcp::endpoint peer(asio::ip::make_address("127.0.0.1"), ports[0]);
    auto link = TcpConnection::new_client_authenticated(std::move(*socket), peer, std::move(events.first),
                                                        std::move(closes.first), test_support::CafeServerOptions{}.key,
                                                        {30s, 60s});
    auto counter = std::make_shared<std::atomic<long>>(0);
    sync::SyncLink sync_link{[link, counter](cs::Command command) { return exchange(link, counter, std::move(command)); },
                             true};
    sync::SyncRunOptions options;
    options.blocking_executor = runtime.blocking_executor();
    options.policy.allowed_roots = {folder};
    options.policy.home = "/nonexistent-home";

    // A first plain copy, not counted: on this kind of virtual machine the
    // server's first pass over its answers costs several times what later
    // passes cost (measured: 3.0 s against 0.6 s for 1 GiB), which would be
    // charged to whichever copy ran first.
    const double warm_up_s = plain_copy(layout, ports[1], folder / "warm-up");
    std::error_code warm_up_removed;
    fs::remove_all(folder / "warm-up", warm_up_removed);
    const pid_t self = ::getpid();
    const double client_cpu_0 = cpu_seconds(self);
    const double server_cpu_0 = cpu_seconds(child);
    const long sleeps_0 = sleeps_so_far();
    PeakSampler sampler;
    const auto start = Clock::now();
    auto counts = test_support::run_on(runtime, sync::run_client_sync_release(sync_link, kRelease, options),
                                       std::chrono::seconds(3600));
    const double sync_s = std::chrono::duration<double>(Clock::now() - start).count();
    sampler.stop();
    const double client_cpu_1 = cpu_seconds(self);
    const double server_cpu_1 = cpu_seconds(child);
    const long sleeps_1 = sleeps_so_far() - sampler.sleeps();
    const double plain_s = plain_copy(layout, ports[1], folder / "plain");
    const double client_cpu_2 = cpu_seconds(self);
    const double server_cpu_2 = cpu_seconds(child);
    const double mib = static_cast<double>(layout.total) / (1 << 20);
    if (!counts) {
      std::fprintf(stderr, "sync failed: %s\n", counts.error().c_str());
      rc = 1;
    } else {
      std::printf("%zu files, %.0f MiB, chunks of %u KiB, 4 in flight\n", layout.files, mib, layout.chunk >> 10);
      std::printf("sync release:   %.3f s (%.0f MiB/s), %llu bytes downloaded, %u files added\n", sync_s,
                  mib / sync_s, static_cast<unsigned long long>(counts->bytes_downloaded), counts->added_files);
      std::printf("plain TCP copy: %.3f s (%.0f MiB/s); the first, uncounted: %.3f s\n", plain_s, mib / plain_s,
                  warm_up_s);
      std::printf("ratio: %.2fx of the plain copy\n", plain_s / sync_s);
      std::printf("processor time: sync %.2f s client + %.2f s server, plain copy %.2f s client + %.2f s server\n",
                  client_cpu_1 - client_cpu_0, server_cpu_1 - server_cpu_0, client_cpu_2 - client_cpu_1,
                  server_cpu_2 - server_cpu_1);
      std::printf("client threads went to sleep %ld times during the sync (%.1f a file)\n", sleeps_1 - sleeps_0,
                  static_cast<double>(sleeps_1 - sleeps_0) / static_cast<double>(layout.files));
      std::printf("client resident memory: %ld KiB before, %ld KiB at most during the sync (+%ld KiB)\n",
                  sampler.base(), sampler.peak(), sampler.peak() - sampler.base());
      const std::size_t chunk_bytes = std::min<std::size_t>(layout.chunk, layout.size(0));
      const double chunks_per_file =
          static_cast<double>((layout.size(0) + chunk_bytes - 1) / chunk_bytes);
      const StepTimes steps = time_steps(chunk_bytes, folder / "steps");
      const double per_file_sync = sync_s * 1e6 / static_cast<double>(layout.files);
      const double per_file_plain = plain_s * 1e6 / static_cast<double>(layout.files);
      const double own = chunks_per_file * (steps.hmac + steps.decode + steps.write + steps.digest);
      std::printf("per file (%.0f chunk(s) of %zu KiB): sync %.0f us, plain copy %.0f us\n", chunks_per_file,
                  chunk_bytes >> 10, per_file_sync, per_file_plain);
      std::printf("  client steps per chunk, timed alone: HMAC check %.0f us, decode %.0f us, write %.0f us, "
                  "digest %.0f us\n",
                  steps.hmac, steps.decode, steps.write, steps.digest);
      std::printf("  the rest per file (requests on the wire, hand-offs between threads, waits): %.0f us\n",
                  per_file_sync - own);
    }
    link->close();
    auto receiver = std::move(closes.second);
    (void)test_support::run_on(runtime, async::with_timeout(5s, receiver.receive()));
  }
  ::close(stop_pipe[1]);
  int status = 0;
  ::waitpid(child, &status, 0);
  std::error_code ignored;
  fs::remove_all(folder, ignored);
  return rc;
}
