// A test file port: a TCP server on loopback (127.0.0.1, or ::1) that speaks
// the server's side of the file-port download and misbehaves on request.
//
//   test_support::FilePortServer server;
//   server.on_request([](const FileDownloadRequest& request) {
//     return FilePortReply::file(bytes_of("hello"), "text/plain");
//   });
//   ... download from "127.0.0.1", server.port() ...
//   EXPECT_EQ(server.requests().size(), 1U);
//
// Each connection is served on a thread of its own; the destructor wakes
// every stalled connection and joins them.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "quorvanta/types/client_server/file_transfer.hpp"

namespace quorvanta::test_support {

using types::Bytes;
using types::client_server::FileDownloadHeader;
using types::client_server::FileDownloadRequest;

// What the server does with one request.
struct FilePortReply {
  FileDownloadHeader header;
  // The body bytes sent after the header (fewer than header.size makes a
  // truncated body; the connection is then closed). Shared so that large
  // bodies are not copied per connection.
  std::shared_ptr<const Bytes> body;
  // Overrides the announced header length (the encoded header is still sent,
  // cut or padded with zero bytes to that length).
  std::optional<std::uint32_t> header_length;
  Bytes header_padding;                          // extra bytes inside the announced length
  std::chrono::milliseconds before_header{0};    // pause before the header's length
  bool stall_before_header = false;              // never sends the header's length
  bool close_before_header = false;              // closes after two bytes of the header's length
  bool stall_inside_header = false;              // sends the length and half the header, then waits
  std::size_t chunk = 65'536;                    // body bytes per write
  std::chrono::milliseconds between_chunks{0};   // a slow body
  bool stall_after_body = false;                 // keeps the connection open after the body bytes

  // A complete answer with these bytes.
  static FilePortReply file(Bytes bytes, std::string mime = "application/octet-stream", std::string checksum = "");
  static FilePortReply refuse(std::string error);
};

using FilePortHook = std::function<FilePortReply(const FileDownloadRequest& request)>;

class FilePortServer {
 public:
  // Listens on 127.0.0.1 (or ::1 when ipv6) on an ephemeral port.
  explicit FilePortServer(bool ipv6 = false);
  ~FilePortServer();
  FilePortServer(const FilePortServer&) = delete;
  FilePortServer& operator=(const FilePortServer&) = delete;

  std::uint16_t port() const { return port_; }
  void on_request(FilePortHook hook);

  // Every request that decoded, in arrival order.
  std::vector<FileDownloadRequest> requests() const;
  std::size_t connections() const { return connections_.load(); }
  // The most connections being served at the same time so far.
  std::size_t most_at_once() const { return most_at_once_.load(); }

 private:
  void accept_loop();
  void serve(int fd);
  // Returns once the server is stopping.
  void wait_for_stop();

  int listener_ = -1;
  std::uint16_t port_ = 0;
  std::thread acceptor_;
  mutable std::mutex mutex_;
  std::condition_variable stopped_cv_;
  bool stopping_ = false;
  FilePortHook hook_;
  std::vector<FileDownloadRequest> requests_;
  std::vector<std::thread> workers_;
  std::vector<int> open_fds_;
  std::atomic<std::size_t> connections_{0};
  std::atomic<std::size_t> active_{0};
  std::atomic<std::size_t> most_at_once_{0};
};

}  // namespace quorvanta::test_support
