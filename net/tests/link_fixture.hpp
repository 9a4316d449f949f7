// A client link to the test cafe server over loopback, for the connection tests.
#pragma once

#include <gtest/gtest.h>

#include <asio/this_coro.hpp>

#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "quorvanta/async/channel.hpp"
#include "quorvanta/async/oneshot.hpp"
#include "quorvanta/async/task.hpp"
#include "quorvanta/async/runtime.hpp"
#include "quorvanta/async/time.hpp"
#include "quorvanta/logging/log.hpp"
#include "quorvanta/test_support/cafe_server.hpp"
#include "quorvanta/test_support/run.hpp"
#include "quorvanta/net/tcp_connection.hpp"

namespace quorvanta::types::network::testing {

using namespace std::chrono_literals;
using test_support::AuthMode;
using test_support::bytes_of;
using test_support::CafeServer;
using test_support::CafeServerOptions;
using test_support::FrameFault;
using test_support::ServerLink;

inline WireEnvelope make_envelope(std::string id, WireKind kind, Bytes payload) {
  return WireEnvelope{std::move(id), 1'700'000'000, kind, std::move(payload)};
}
inline WireEnvelope request(std::string id, std::string_view payload = "ping") {
  return make_envelope(std::move(id), WireKind::Request, bytes_of(payload));
}

// Records what goes through the logging facade.
class RecordingSink final : public logging::LogSink {
 public:
  struct Line {
    logging::Level level;
    std::string target;
    std::string message;
    std::vector<std::pair<std::string, std::string>> fields;
  };
  bool enabled(logging::Level, std::string_view) const override { return true; }
  void write(const logging::LogRecord& record) override {
    Line line{record.level, std::string(record.target), record.message, {}};
    for (const auto& f : record.fields) line.fields.emplace_back(std::string(f.key), f.value);
    std::lock_guard lock(mutex_);
    lines_.push_back(std::move(line));
  }
  std::vector<Line> lines() const {
    std::lock_guard lock(mutex_);
    return lines_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<Line> lines_;
};

struct LinkOptions {
  bool authenticated = true;  // new_client_authenticated, else new_inner without auth
  ConnectionTimings timings{5s, 5s};
  std::size_t event_capacity = 256;
};

// The client's side: the connection and the receiving ends of its channels.
class LinkFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    sink_ = std::make_shared<RecordingSink>();
    logging::install_sinks({sink_});
  }
  void TearDown() override {
    finish_link();
    logging::install_sinks({});
  }

  // Closes the connection and waits until its reader has ended (its end of
  // the close-notice channel is gone), so no task outlives the runtime.
  void finish_link() {
    if (connection_) connection_->close();
    connection_.reset();
    if (!closes_) return;
    for (;;) {
      auto got = run(async::with_timeout(5s, closes_.receive()));
      if (!got || !got->has_value()) break;
    }
    closes_ = {};
  }

  void start_server(CafeServerOptions options = {}) { server_ = std::make_unique<CafeServer>(std::move(options)); }

  // Connects to the server and builds the connection; returns the server's side.
  std::shared_ptr<ServerLink> connect(LinkOptions options = {}) {
    auto events = async::make_channel<IncomingEvent>(options.event_capacity);
    auto closes = async::make_channel<CloseNotice>(8);
    const std::size_t index = server_->link_count();
    events_ = std::move(events.second);
    closes_ = std::move(closes.second);
    auto socket = test_support::run_on(runtime_, connect_with_timeout("127.0.0.1", server_->port()));
    if (!socket) throw std::runtime_error("connect failed: " + socket.error().message);
    const auto peer = server_->endpoint();
    if (options.authenticated) {
      connection_ = TcpConnection::new_client_authenticated(std::move(*socket), peer, std::move(events.first),
                                                            std::move(closes.first), key(), options.timings);
    } else {
      connection_ = TcpConnection::new_inner(std::move(*socket), peer, std::move(events.first),
                                             std::move(closes.first), std::nullopt, options.timings);
    }
    auto link = server_->wait_for_link(index);
    if (!link) throw std::runtime_error("server saw no connection");
    return link;
  }

  Bytes key() const { return CafeServerOptions{}.key; }

  template <class T>
  T run(asio::awaitable<T> body) {
    return test_support::run_on(runtime_, std::move(body));
  }

  // The next close notice, waiting at most a few seconds.
  std::optional<CloseNotice> next_close_notice() {
    auto got = run(async::with_timeout(5s, closes_.receive()));
    if (!got || !*got) return std::nullopt;
    return std::move(**got);
  }

  // True when the close-notice channel has ended without another notice.
  bool no_more_close_notices() {
    auto got = run(async::with_timeout(5s, closes_.receive()));
    return got.has_value() && !got->has_value() && got->error() == async::ChannelError::Closed;
  }

  std::string peer_text() const { return format_peer(server_->endpoint()); }

  async::Runtime runtime_{async::RuntimeOptions{4, 2}};
  std::unique_ptr<CafeServer> server_;
  std::shared_ptr<TcpConnection> connection_;
  async::Receiver<IncomingEvent> events_;
  async::Receiver<CloseNotice> closes_;
  std::shared_ptr<RecordingSink> sink_;
};

// send from inside a coroutine, for run().
inline asio::awaitable<Expected<WireEnvelope, std::string>> send_one(std::shared_ptr<TcpConnection> c,
                                                                     WireEnvelope e) {
  co_return co_await c->send(std::move(e));
}

}  // namespace quorvanta::types::network::testing
