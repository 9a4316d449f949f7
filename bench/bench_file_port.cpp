// The file-port download on loopback beside a plain TCP copy of the same
// bytes into a file, with the resident memory sampled during each run.
//
//   bench_file_port [MiB]     (default 200)
//
// Prints the throughput of both and their ratio, and the most resident
// memory added while the download ran (the server's copy of the bytes is
// allocated before either run starts).
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "quorvanta/sync/file_port.hpp"
#include "quorvanta/test_support/file_port_server.hpp"
#include "quorvanta/test_support/run.hpp"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Reads the second field of /proc/self/statm, the resident page count, and converts it to KiB.
// With 4096-byte pages, 5,000 resident pages give 5,000 × 4 = 20,000 KiB. If the file cannot be
// read, both fields stay 0 and so does the result.
long resident_kib() {
  std::ifstream statm("/proc/self/statm");
  long pages = 0;
  long resident = 0;
  statm >> pages >> resident;
  return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

// Samples the resident size every millisecond while a run lasts.
class PeakSampler {
 public:
  // base_ is taken before the sampling thread starts. thread_ is declared last, so the thread runs
  // only once peak_ and stop_ are initialised. peak_ starts at 0, so the first sample always
  // replaces it.
  PeakSampler() : base_(resident_kib()), thread_([this] {
    while (!stop_) {
      const long now = resident_kib();
      if (now > peak_) peak_ = now;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }) {}
  // Sets the flag the thread loops on and joins it, so no sample lands after the return. The
  // result is the highest sample minus the size at construction: a peak of 250,000 KiB over a base
  // of 230,000 KiB gives 20,000.
  long stop() {
    stop_ = true;
    thread_.join();
    return peak_ - base_;
  }

 private:
  long base_;
  std::atomic<long> peak_{0};
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// A plain TCP copy: one thread sends the bytes, the caller receives them into a file.
double plain_copy(const std::vector<std::uint8_t>& bytes, const fs::path& destination) {
  const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
  // The zeroed address leaves port 0, so bind gets a free loopback port from the kernel.
  // getsockname writes that port back into address, which the client's connect below reuses.
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address);
  socklen_t length = sizeof address;
  ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
  ::listen(listener, 1);
  std::thread sender([&] {
    const int fd = ::accept(listener, nullptr, nullptr);
    std::size_t sent = 0;
    while (sent < bytes.size()) {
      // Sends at most 64 KiB per call. MSG_NOSIGNAL makes a receiver that has gone away an error
      // return instead of SIGPIPE, and that error ends the loop.
      const ssize_t n = ::send(fd, bytes.data() + sent, std::min<std::size_t>(bytes.size() - sent, 65'536), MSG_NOSIGNAL);
      if (n <= 0) break;
      sent += static_cast<std::size_t>(n);
    }
    ::close(fd);
  });
  // Timing covers connecting, receiving and closing the output file, but not the listener setup.
  // The sender's close after its last byte makes recv return 0, which ends the loop.
  const auto start = Clock::now();
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  const int out = ::open(destination.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  std::vector<std::uint8_t> buffer(65'536);
  for (;;) {
    const ssize_t n = ::recv(fd, buffer.data(), buffer.size(), 0);
    if (n <= 0) break;
    if (::write(out, buffer.data(), static_cast<std::size_t>(n)) != n) break;
  }
  ::close(out);
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  ::close(fd);
  sender.join();
  ::close(listener);
  return seconds;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace quorvanta;
  // Without an argument the size is 200 MiB; the shift turns MiB into bytes, so 200 becomes
  // 209,715,200.
  const std::size_t mib = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 200;
  const std::size_t size = mib << 20;
  auto bytes = std::make_shared<types::Bytes>(size);
  // Each byte is the low byte of i × 131: i = 2 gives 262, stored as 6.
  for (std::size_t i = 0; i < size; ++i) (*bytes)[i] = static_cast<std::uint8_t>(i * 131);
  const fs::path folder = fs::temp_directory_path() / ("qv-bench-file-port-" + std::to_string(::getpid()));
  fs::create_directories(folder);

  test_support::FilePortServer server;
  // Every request gets the same reply, a header announcing the full size with the buffer built
  // above as body.
  server.on_request([bytes](const types::client_server::FileDownloadRequest&) {
    test_support::FilePortReply reply;
    reply.header = types::client_server::FileDownloadHeader{true, "", bytes->size(), "application/octet-stream", ""};
    reply.body = bytes;
    return reply;
  });
  async::Runtime runtime(async::RuntimeOptions{2, 2});

  double best_download = 1e9;
  double best_plain = 1e9;
  long most_added = 0;
  // Each printed time is the fastest of three rounds, and the memory figure is the largest amount
  // added in any round. The sampler runs only around the download, not around the plain copy.
  for (int round = 0; round < 3; ++round) {
    PeakSampler sampler;
    const auto start = Clock::now();
    auto result = test_support::run_on(
        runtime, sync::download_asset_via_file_port_with_header("127.0.0.1", server.port(),
                                                               {"bench", "update", "pw"}, folder / "download.bin"),
        std::chrono::seconds(600));
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    most_added = std::max(most_added, sampler.stop());
    if (!result) {
      std::fprintf(stderr, "download failed: %s\n", result.error().c_str());
      return 1;
    }
    best_download = std::min(best_download, seconds);
    best_plain = std::min(best_plain, plain_copy(*bytes, folder / "plain.bin"));
    fs::remove(folder / "download.bin");
    fs::remove(folder / "plain.bin");
  }
  fs::remove_all(folder);
  const double mb = static_cast<double>(mib);
  std::printf("file-port download: %zu MiB in %.3f s (%.0f MiB/s)\n", mib, best_download, mb / best_download);
  std::printf("plain TCP copy:     %zu MiB in %.3f s (%.0f MiB/s)\n", mib, best_plain, mb / best_plain);
  // A ratio above 1 means the download beat the plain copy; a plain 0.8 s against a download of
  // 1.0 s prints 0.80x.
  std::printf("ratio: %.2fx of the plain copy\n", best_plain / best_download);
  std::printf("most resident memory added during a download: %ld KiB\n", most_added);
  return 0;
}
