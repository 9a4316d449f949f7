// The file-port download: bulk files (updates, pushed files, menu and
// background pictures, idle-screen media) come from the cafe server's file
// port, one TCP connection per file: the request, a header, then the raw body.
//
//   auto header = co_await download_asset_via_file_port_with_header(
//       host, port, {.asset_id = id, .kind = "menu", .password = password}, temporary_path);
//   if (!header) return header.error();   // one of the texts listed below
//
// The request carries the protocol password in clear: that is what the
// server's file port expects.
//
// Failure texts: "file_port connect timeout: {address}", "file_port connect
// failed: {}", "encode request: {}", "write req len: {}", "write req: {}",
// "header read timeout", "read header len: {}", "header too large", "header
// body read timeout", "read header: {}", "decode header: {}", "server error:
// {}", "server returned empty asset", "asset too large: {} bytes (max 500 MB)",
// "create file: {}", "read data: {}", "connection closed prematurely, {} bytes
// remaining", "write file: {}", "transfer timeout after {}s for {} ({} bytes)".
// Header failures leave no file; body failures delete the partial file.
#pragma once

#include <asio/awaitable.hpp>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>

#include "quorvanta/base/expected.hpp"
#include "quorvanta/types/client_server/file_transfer.hpp"

namespace quorvanta::sync {

using types::client_server::FileDownloadHeader;
using types::client_server::FileDownloadRequest;
using Duration = std::chrono::steady_clock::duration;

inline constexpr std::uint32_t kMaxFileHeaderBytes = 4'096;
inline constexpr std::size_t kFileReadBuffer = 65'536;
inline constexpr const char* kFilePortTarget = "quorvanta_client::utils::file_port";

// The download's time limits. Tests scale them down; the failure texts keep
// the real values (the body limit is reported in whole seconds of the real
// clock: 30 plus one per whole MiB).
struct FilePortTimings {
  Duration connect = std::chrono::seconds(30);
  Duration header_length = std::chrono::seconds(60);
  Duration header = std::chrono::seconds(60);
  Duration body_base = std::chrono::seconds(30);     // the body's limit: base
  Duration body_per_mib = std::chrono::seconds(1);   // plus this per whole MiB
};

// Called after each body chunk has been written, with the body bytes written so far.
using DownloadProgress = std::function<void(std::uint64_t written)>;

// Downloads one file into `destination` (created, or truncated once the
// header has passed its checks). The host is used as given, a name or an
// IPv4 or IPv6 literal; a port of 0 fails at the connection. Never retries.
asio::awaitable<Expected<FileDownloadHeader, std::string>> download_asset_via_file_port_with_header(
    std::string host, std::uint16_t port, FileDownloadRequest request, std::filesystem::path destination,
    DownloadProgress on_progress = {}, FilePortTimings timings = {});

// The same download, for callers that need no header.
asio::awaitable<Expected<void, std::string>> download_asset_via_file_port(std::string host, std::uint16_t port,
                                                                           FileDownloadRequest request,
                                                                           std::filesystem::path destination,
                                                                           DownloadProgress on_progress = {},
                                                                           FilePortTimings timings = {});

// The body's time limit for `size` bytes under `timings`.
Duration body_time_limit(std::uint64_t size, const FilePortTimings& timings);

}  // namespace quorvanta::sync
