// A folder release synced on loopback beside a plain TCP copy of the same
// bytes into the same files: the test cafe server's sync service (in a child
// process, so the memory figures are the client's) publishes `files` files
// of `MiB` in all; the client fetches them in chunks over an authenticated
// link, 4 requests in flight, verifies and swaps the folder in.
//
//   bench_sync_release [MiB=500] [files=2000] [chunk_KiB=256]
//
// Prints both throughputs, their ratio, the processor time each side spent on
// each copy, and the client's resident memory: before, the most during the
// sync and the most added by it.
#include <arpa/inet.h>
#include <fcntl.h>
#include <malloc.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <asio/ip/tcp.hpp>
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

  std::string name(std::size_t i) const { return "d" + std::to_string(i / 100) + "/f" + std::to_string(i) + ".bin"; }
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

// The child: the cafe server with the release published, and a plain TCP
// sender of the same bytes in file order, one connection per copy.
[[noreturn]] void serve(const Layout& layout, int port_fd, int stop_fd) {
  // The test server builds every answer in fresh buffers; left to its
  // defaults, the allocator hands each answer's pages back to the system and
  // faults them in again for the next one, which would be measured as the
  // client's time. A cafe's server is not this process.
  ::mallopt(M_MMAP_THRESHOLD, 64 << 20);
  ::mallopt(M_TRIM_THRESHOLD, 256 << 20);
  std::map<std::string, Bytes> contents;
  cs::ClientSyncManifestData manifest;
  manifest.release_id = kRelease;
  manifest.target_path = layout.target.string();
  manifest.target_is_dir = true;
  manifest.kind = "folder";
  manifest.chunk_size = layout.chunk;
  for (std::size_t i = 0; i < layout.files; ++i) {
    Bytes bytes(layout.size(i));
    for (std::size_t j = 0; j < bytes.size(); ++j) bytes[j] = static_cast<std::uint8_t>(i * 7 + j * 131);
    manifest.files.push_back(test_support::SyncService::file_entry(layout.name(i), bytes));
    contents.emplace(layout.name(i), std::move(bytes));
  }
  test_support::SyncService service;
  service.publish(manifest, contents);
  test_support::CafeServer server({.auth = test_support::AuthMode::FromFirstReply});
  server.on_envelope([&service](test_support::ServerLink& link, const types::network::WireEnvelope& envelope) {
    if (envelope.kind != types::network::WireKind::Request) return;
    auto body = types::decode_from_bytes<cs::ClientServerData>(envelope.payload);
    if (!body) return;
    auto answer = service.answer(body->value.command);
    if (!answer) answer = cs::ServerResponse{envelope.id, cs::ResponseStatus(), std::nullopt};
    answer->id = envelope.id;
    link.reply(envelope, types::encode_to_bytes(*answer));
  });

  const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address);
  socklen_t length = sizeof address;
  ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
  ::listen(listener, 4);
  const std::uint16_t ports[2] = {server.port(), ntohs(address.sin_port)};
  (void)!::write(port_fd, ports, sizeof ports);
  std::thread plain([&] {
    for (;;) {
      const int fd = ::accept(listener, nullptr, nullptr);
      if (fd < 0) return;
      for (std::size_t i = 0; i < layout.files; ++i) {
        const Bytes& bytes = contents.at(layout.name(i));
        for (std::size_t sent = 0; sent < bytes.size();) {
          const ssize_t n = ::send(fd, bytes.data() + sent, std::min<std::size_t>(bytes.size() - sent, 65'536),
                                   MSG_NOSIGNAL);
          if (n <= 0) break;
          sent += static_cast<std::size_t>(n);
        }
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
  const std::string id = "bench-" + std::to_string(counter->fetch_add(1));
  cs::ClientServerData data{id, 1'700'000'000, {}, std::move(command)};
  types::network::WireEnvelope envelope{id, 1'700'000'000, types::network::WireKind::Request,
                                        types::encode_to_bytes(data)};
  auto reply = co_await link->send(std::move(envelope));
  if (!reply) co_return unexpected("syncSendFailed:" + reply.error());
  auto decoded = types::decode_from_bytes<cs::ServerResponse>(reply->payload);
  if (!decoded) co_return unexpected("syncResponseDecodeFailed:" + decoded.error().describe());
  co_return std::move(decoded->value);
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
      std::printf("plain TCP copy: %.3f s (%.0f MiB/s)\n", plain_s, mib / plain_s);
      std::printf("ratio: %.2fx of the plain copy\n", plain_s / sync_s);
      std::printf("processor time: sync %.2f s client + %.2f s server, plain copy %.2f s client + %.2f s server\n",
                  client_cpu_1 - client_cpu_0, server_cpu_1 - server_cpu_0, client_cpu_2 - client_cpu_1,
                  server_cpu_2 - server_cpu_1);
      std::printf("client threads went to sleep %ld times during the sync (%.1f a file)\n", sleeps_1 - sleeps_0,
                  static_cast<double>(sleeps_1 - sleeps_0) / static_cast<double>(layout.files));
      std::printf("client resident memory: %ld KiB before, %ld KiB at most during the sync (+%ld KiB)\n",
                  sampler.base(), sampler.peak(), sampler.peak() - sampler.base());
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
