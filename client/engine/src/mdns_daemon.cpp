#include "quorvanta/engine/mdns_daemon.hpp"

#include <algorithm>
#include <array>
#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <asio/ip/multicast.hpp>
#include <asio/ip/udp.hpp>
#include <asio/post.hpp>
#include <asio/steady_timer.hpp>
#include <atomic>
#include <map>
#include <optional>
#include <thread>

#include "quorvanta/logging/log.hpp"
#include "quorvanta/net/udp_socket.hpp"
#include "quorvanta/platform/network_interfaces.hpp"

namespace quorvanta::engine::mdns {
namespace {

constexpr std::string_view kMdnsDaemonTarget = "quorvanta_client::models::client";
constexpr std::size_t kMaxDatagram = 9000;  // the largest multicast DNS message

asio::ip::udp::endpoint group_endpoint(std::uint16_t port) {
  return {asio::ip::address_v4(kMdnsGroupV4), port};
}

}  // namespace

struct MdnsDaemon::Impl {
  struct Browse {
    Browse(asio::io_context& io, std::string type, BrowseClock::duration follow_up, async::Sender<ServiceEvent> sender,
           BrowseClock::duration first)
        : state(std::move(type), follow_up), tx(std::move(sender)), timer(io), next_requery(first) {}
    BrowseState state;
    async::Sender<ServiceEvent> tx;
    asio::steady_timer timer;
    BrowseClock::duration next_requery;
  };

  explicit Impl(MdnsDaemonOptions opts) : options(std::move(opts)), socket(io), work(io.get_executor()) {}

  ~Impl() {
    shutdown();
    if (thread.joinable()) thread.join();
  }

  Expected<void, std::string> open() {
    // Other responders on this machine may hold 5353 too; multicast reaches every one of them.
    std::error_code ec = net::open_shared_udp_v4(socket, options.port);
    if (!ec) socket.set_option(asio::ip::multicast::hops(255), ec);
    if (ec) return unexpected(ec.message());
    if (!options.interfaces) options.interfaces = platform::make_linux_network_interface_lister();
    receive();
    thread = std::thread([this] { io.run(); });
    return {};
  }

  void shutdown() {
    if (stopped.exchange(true)) return;
    asio::post(io, [this] {
      for (auto& entry : browses) finish(*entry.second);
      browses.clear();
      std::error_code ignored;
      socket.close(ignored);
      work.reset();
    });
  }

  // ---- on the daemon's thread ----

  void refresh_interfaces() {
    for (const auto& nic : options.interfaces->list()) {
      if ((nic.flags & platform::kIfFlagUp) == 0 || (nic.flags & platform::kIfFlagLoopback) != 0) continue;
      for (const auto& text : nic.ipv4) {
        std::error_code ec;
        const auto address = asio::ip::make_address_v4(text, ec);
        if (ec || std::ranges::find(joined, address) != joined.end()) continue;
        socket.set_option(asio::ip::multicast::join_group(asio::ip::address_v4(kMdnsGroupV4), address), ec);
        if (ec) {
          QV_LOG_DEBUG(kMdnsDaemonTarget, "mdns: cannot join the group on {}: {}", text, ec.message());
          continue;
        }
        joined.push_back(address);
      }
    }
  }

  void send_questions(std::vector<Question> questions) {
    if (questions.empty()) return;
    Message query;
    query.questions = std::move(questions);
    auto bytes = encode_message(query);
    if (!bytes) {
      QV_LOG_DEBUG(kMdnsDaemonTarget, "mdns: query not encoded: {}", bytes.error());
      return;
    }
    const auto target = group_endpoint(options.port);
    std::error_code ec;
    if (joined.empty()) {
      socket.send_to(asio::buffer(*bytes), target, 0, ec);
      if (ec) QV_LOG_DEBUG(kMdnsDaemonTarget, "mdns: query not sent: {}", ec.message());
      return;
    }
    for (const auto& address : joined) {
      socket.set_option(asio::ip::multicast::outbound_interface(address), ec);
      if (!ec) socket.send_to(asio::buffer(*bytes), target, 0, ec);
      if (ec) QV_LOG_DEBUG(kMdnsDaemonTarget, "mdns: query not sent on {}: {}", address.to_string(), ec.message());
    }
  }

  void emit(Browse& browse, ServiceEvent event) {
    // A reader that fell 64 events behind loses the newest ones rather than stalling the daemon.
    (void)browse.tx.try_send(std::move(event));
  }

  void finish(Browse& browse) {
    browse.timer.cancel();
    emit(browse, {ServiceEventKind::SearchStopped, browse.state.service_type(), {}, std::nullopt});
  }

  void start_browse(const std::string& key, std::string type, async::Sender<ServiceEvent> tx) {
    if (stopped.load()) return;  // shut down meanwhile: the channel closes with tx
    if (auto old = browses.find(key); old != browses.end()) {
      finish(*old->second);
      browses.erase(old);
    }
    auto browse = std::make_unique<Browse>(io, type, options.follow_up_interval, std::move(tx), options.first_requery);
    emit(*browse, {ServiceEventKind::SearchStarted, type, {}, std::nullopt});
    Browse* raw = browse.get();
    browses.emplace(key, std::move(browse));
    refresh_interfaces();
    send_questions({Question{std::move(type), kTypePtr, false}});
    schedule_requery(key, raw);
  }

  void schedule_requery(const std::string& key, Browse* browse) {
    browse->timer.expires_after(browse->next_requery);
    browse->timer.async_wait([this, key, browse](std::error_code ec) {
      if (ec) return;  // cancelled: the browse ended
      const auto it = browses.find(key);
      if (it == browses.end() || it->second.get() != browse) return;
      browse->next_requery = std::min(browse->next_requery * 2, options.max_requery);
      send_questions({Question{browse->state.service_type(), kTypePtr, false}});
      send_questions(browse->state.follow_up_questions(BrowseClock::now()));
      schedule_requery(key, browse);
    });
  }

  void end_browse(const std::string& key) {
    const auto it = browses.find(key);
    if (it == browses.end()) return;
    finish(*it->second);
    browses.erase(it);
  }

  void receive() {
    socket.async_receive_from(asio::buffer(buffer), sender, [this](std::error_code ec, std::size_t n) {
      if (ec == asio::error::operation_aborted || !socket.is_open()) return;
      if (!ec) on_datagram(n);
      receive();
    });
  }

  void on_datagram(std::size_t n) {
    // Multicast DNS answers come from port 5353; anything else is not one.
    if (sender.port() != kMdnsPort || browses.empty()) return;
    const auto message = decode_message(std::span<const std::uint8_t>(buffer.data(), n));
    if (!message) {
      QV_LOG_TRACE(kMdnsDaemonTarget, "mdns: datagram from {} ignored: {}", sender.address().to_string(), message.error());
      return;
    }
    if (!message->is_response()) return;
    const auto now = BrowseClock::now();
    for (auto& entry : browses) {
      Browse& browse = *entry.second;
      for (auto& event : browse.state.on_message(*message)) emit(browse, std::move(event));
      send_questions(browse.state.follow_up_questions(now));
    }
  }

  MdnsDaemonOptions options;
  asio::io_context io;
  asio::ip::udp::socket socket;
  std::optional<asio::executor_work_guard<asio::io_context::executor_type>> work;
  std::thread thread;
  std::atomic<bool> stopped{false};
  std::vector<asio::ip::address_v4> joined;
  std::map<std::string, std::unique_ptr<Browse>> browses;  // by name_key of the type
  std::array<std::uint8_t, kMaxDatagram> buffer{};
  asio::ip::udp::endpoint sender;
};

Expected<MdnsDaemon, std::string> MdnsDaemon::start(MdnsDaemonOptions options) {
  auto impl = std::make_shared<Impl>(std::move(options));
  if (auto opened = impl->open(); !opened) return unexpected(opened.error());
  return MdnsDaemon(std::move(impl));
}

Expected<async::Receiver<ServiceEvent>, std::string> MdnsDaemon::browse(std::string_view service_type) const {
  if (impl_->stopped.load()) return unexpected(std::string("the mDNS daemon is shut down"));
  Message probe;
  probe.questions.push_back({std::string(service_type), kTypePtr, false});
  if (auto checked = encode_message(probe); !checked) return unexpected(checked.error());
  auto channel = async::make_channel<ServiceEvent>(impl_->options.event_capacity);
  asio::post(impl_->io,
             [impl = impl_.get(), key = name_key(service_type), type = std::string(service_type),
              tx = std::move(channel.first)]() mutable { impl->start_browse(key, std::move(type), std::move(tx)); });
  return std::move(channel.second);
}

Expected<void, std::string> MdnsDaemon::stop_browse(std::string_view service_type) const {
  if (impl_->stopped.load()) return unexpected(std::string("the mDNS daemon is shut down"));
  asio::post(impl_->io, [impl = impl_.get(), key = name_key(service_type)] { impl->end_browse(key); });
  return {};
}

void MdnsDaemon::shutdown() const {
  impl_->shutdown();
}

}  // namespace quorvanta::engine::mdns
