// The file-port download. The body streams from the socket to the file
// through one 64 KiB buffer; the header is bounded before its buffer exists.
#include "quorvanta/sync/file_port.hpp"

#include <asio/experimental/as_tuple.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/read.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/write.hpp>
#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <fmt/format.h>
#include <system_error>
#include <vector>

#include "quorvanta/async/time.hpp"
#include "quorvanta/base/unique_fd.hpp"
#include "quorvanta/logging/log.hpp"
#include "quorvanta/net/frame_io.hpp"
#include "quorvanta/types/codec.hpp"
#include "text_helpers.hpp"

namespace quorvanta::sync {

namespace {

using asio::ip::tcp;
using types::client_server::download_body_deadline_secs;
using types::client_server::download_header_refusal;

constexpr auto kTuple = asio::experimental::as_tuple(asio::use_awaitable);

std::uint32_t read_le32(const std::array<std::uint8_t, 4>& raw) {
  return static_cast<std::uint32_t>(raw[0]) | static_cast<std::uint32_t>(raw[1]) << 8 |
         static_cast<std::uint32_t>(raw[2]) << 16 | static_cast<std::uint32_t>(raw[3]) << 24;
}

// Reads exactly buffer.size() bytes; the error code of a failed read.
asio::awaitable<std::error_code> read_exactly(tcp::socket& socket, asio::mutable_buffer buffer) {
  auto result = co_await asio::async_read(socket, buffer, kTuple);
  co_return std::get<0>(result);
}

// Writes the whole buffer to fd; an error text on failure.
Expected<void, std::string> write_all(int fd, const std::uint8_t* data, std::size_t size) {
  while (size > 0) {
    const ssize_t written = ::write(fd, data, size);
    if (written < 0 && errno == EINTR) continue;
    if (written < 0) return unexpected("write file: " + errno_text(errno));
    if (written == 0) return unexpected(std::string("write file: no bytes accepted"));
    data += written;
    size -= static_cast<std::size_t>(written);
  }
  return {};
}

// Steps 12 to 14: create the file, stream the body into it, close it.
asio::awaitable<Expected<void, std::string>> receive_body(tcp::socket& socket, const std::filesystem::path& destination,
                                                          std::uint64_t size, const DownloadProgress& on_progress,
                                                          std::uint64_t& written) {
  // O_NOFOLLOW: a symbolic link planted at the destination is refused, never written through.
  base::UniqueFd file(::open(destination.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644));
  if (!file) co_return unexpected("create file: " + errno_text(errno));
  std::vector<std::uint8_t> buffer(kFileReadBuffer);
  std::uint64_t remaining = size;
  while (remaining > 0) {
    const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), remaining));
    auto read = co_await socket.async_read_some(asio::buffer(buffer.data(), want), kTuple);
    const std::error_code ec = std::get<0>(read);
    const std::size_t got = std::get<1>(read);
    if (ec == asio::error::eof || (!ec && got == 0)) {
      co_return unexpected(fmt::format("connection closed prematurely, {} bytes remaining", remaining));
    }
    if (ec) co_return unexpected("read data: " + ec.message());
    auto stored = write_all(file.get(), buffer.data(), got);
    if (!stored) co_return unexpected(std::move(stored).error());
    remaining -= got;
    written = size - remaining;
    if (on_progress) on_progress(written);
  }
  if (file.close() != 0) co_return unexpected("write file: " + errno_text(errno));
  co_return Expected<void, std::string>();
}

void remove_quietly(const std::filesystem::path& path) {
  std::error_code ignored;
  std::filesystem::remove(path, ignored);
}

}  // namespace

Duration body_time_limit(std::uint64_t size, const FilePortTimings& timings) {
  return timings.body_base + timings.body_per_mib * static_cast<std::int64_t>(size >> 20);
}

asio::awaitable<Expected<FileDownloadHeader, std::string>> download_asset_via_file_port_with_header(
    std::string host, std::uint16_t port, FileDownloadRequest request, std::filesystem::path destination,
    DownloadProgress on_progress, FilePortTimings timings) {
  const std::string address = fmt::format("{}:{}", host, port);
  if (request.kind == "update") {
    QV_LOG_INFO("client_update", "[FILE] connecting to {} for {} asset_id={} destination={}", address, request.kind,
                request.asset_id, destination.string());
  }

  auto connected = co_await types::network::connect_with_timeout(host, port, timings.connect);
  if (!connected) {
    if (connected.error().io == asio::error::timed_out) {
      co_return unexpected("file_port connect timeout: " + address);
    }
    co_return unexpected("file_port connect failed: " + connected.error().message);
  }
  tcp::socket socket = std::move(*connected);

  // The codec cannot fail on three texts; the length is bounded all the same.
  const types::Bytes encoded = types::encode_to_bytes(request);
  if (encoded.size() > UINT32_MAX) co_return unexpected(std::string("encode request: request too large"));
  const auto length = static_cast<std::uint32_t>(encoded.size());
  const std::array<std::uint8_t, 4> length_bytes{static_cast<std::uint8_t>(length), static_cast<std::uint8_t>(length >> 8),
                                                 static_cast<std::uint8_t>(length >> 16),
                                                 static_cast<std::uint8_t>(length >> 24)};
  auto wrote_length = co_await asio::async_write(socket, asio::buffer(length_bytes), kTuple);
  if (std::get<0>(wrote_length)) co_return unexpected("write req len: " + std::get<0>(wrote_length).message());
  auto wrote_request = co_await asio::async_write(socket, asio::buffer(encoded), kTuple);
  if (std::get<0>(wrote_request)) co_return unexpected("write req: " + std::get<0>(wrote_request).message());

  std::array<std::uint8_t, 4> header_length_bytes{};
  asio::awaitable<std::error_code> length_read = read_exactly(socket, asio::buffer(header_length_bytes));
  auto got_length = co_await async::with_timeout(timings.header_length, std::move(length_read));
  if (!got_length) co_return unexpected(std::string("header read timeout"));
  if (*got_length) co_return unexpected("read header len: " + got_length->message());
  const std::uint32_t header_length = read_le32(header_length_bytes);
  if (header_length > kMaxFileHeaderBytes) co_return unexpected(std::string("header too large"));

  std::vector<std::uint8_t> header_bytes(header_length);
  asio::awaitable<std::error_code> header_read = read_exactly(socket, asio::buffer(header_bytes));
  auto got_header = co_await async::with_timeout(timings.header, std::move(header_read));
  if (!got_header) co_return unexpected(std::string("header body read timeout"));
  if (*got_header) co_return unexpected("read header: " + got_header->message());
  auto decoded = types::decode_from_bytes<FileDownloadHeader>(header_bytes);
  if (!decoded) co_return unexpected("decode header: " + decoded.error().describe());
  FileDownloadHeader header = std::move(decoded->value);
  if (auto refusal = download_header_refusal(header)) co_return unexpected(std::move(*refusal));

  std::uint64_t written = 0;
  const Duration body_limit = body_time_limit(header.size, timings);
  asio::awaitable<Expected<void, std::string>> body_transfer =
      receive_body(socket, destination, header.size, on_progress, written);
  auto body = co_await async::with_timeout(body_limit, std::move(body_transfer));
  if (!body) {
    remove_quietly(destination);
    co_return unexpected(fmt::format("transfer timeout after {}s for {} ({} bytes)",
                                     download_body_deadline_secs(header.size), request.asset_id, header.size));
  }
  if (!*body) {
    // A file that could not be created is not ours to delete.
    if (!body->error().starts_with("create file: ")) remove_quietly(destination);
    co_return unexpected(std::move(*body).error());
  }

  if (request.kind == "menu") {
    QV_LOG_DEBUG(kFilePortTarget, "[FILE] downloaded menu asset {} ({} bytes) from {}:{}", request.asset_id,
                 header.size, host, port);
  } else {
    QV_LOG_DEBUG(kFilePortTarget, "[FILE] downloaded {} ({} bytes) from {}:{}", request.asset_id, header.size, host,
                 port);
  }
  std::error_code ignored;
  socket.close(ignored);
  co_return header;
}

asio::awaitable<Expected<void, std::string>> download_asset_via_file_port(std::string host, std::uint16_t port,
                                                                           FileDownloadRequest request,
                                                                           std::filesystem::path destination,
                                                                           DownloadProgress on_progress,
                                                                           FilePortTimings timings) {
  auto header = co_await download_asset_via_file_port_with_header(std::move(host), port, std::move(request),
                                                                   std::move(destination), std::move(on_progress),
                                                                   timings);
  if (!header) co_return unexpected(std::move(header).error());
  co_return Expected<void, std::string>();
}

}  // namespace quorvanta::sync
