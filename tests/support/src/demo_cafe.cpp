/*
 * A scripted cafe server for demos and tests, built on CafeServer with authentication from the
 * first reply. Impl::on_envelope runs on the server's thread for each decoded client request, logs
 * it as a Request, keeps a member session with pause and time accounting, and answers pings,
 * logins, menu and license commands, falling back to DemoServices and then to a bare success. The
 * test side pushes commands with send_command, which first applies them to the session through
 * follow so later ping answers agree. One mutex guards the shared state, and its condition
 * variable wakes wait_for_request.
 */
#include "quorvanta/test_support/demo_cafe.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <asio/ip/address.hpp>
#include <asio/system_error.hpp>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <ctime>
#include <mutex>

#include "demo_services.hpp"
#include "quorvanta/test_support/cafe_server.hpp"
#include "quorvanta/test_support/file_port_server.hpp"
#include "quorvanta/types/client_menu/client_menu_data.hpp"
#include "quorvanta/types/client_server/request.hpp"
#include "quorvanta/types/client_server/response.hpp"
#include "quorvanta/types/client_server/shop_chat.hpp"
#include "quorvanta/types/codec.hpp"
#include "quorvanta/types/crypto/hash.hpp"
#include "quorvanta/types/record.hpp"

namespace quorvanta::test_support {

namespace cs = types::client_server;

namespace {

// Wall-clock seconds since the epoch; session times and envelope timestamps use it, so they move
// with the system clock.
std::uint64_t now_unix() {
  return static_cast<std::uint64_t>(std::time(nullptr));
}

// ASCII letters and digits, upper-cased: the form a client sends a card UID in.
std::string normalised_uid(std::string_view uid) {
  std::string out;
  for (char c : uid) {
    // A lower-case letter is upper-cased and appended here, and the test below then fails for it,
    // so each letter is appended once; anything else is dropped: "04:a1 ff" becomes "04A1FF".
    if (c >= 'a' && c <= 'z') out += static_cast<char>(c - 'a' + 'A');
    if ((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) out += c;
  }
  return out;
}

// The answer to request id with a default-constructed ResponseStatus; no payload unless one is
// given.
cs::ServerResponse ok_answer(const std::string& id, std::optional<types::Bytes> payload = std::nullopt) {
  return cs::ServerResponse{id, cs::ResponseStatus(), std::move(payload)};
}

// Always code 401 with the reason and no payload; a wrong password and an unknown card both use
// it.
cs::ServerResponse refusal(const std::string& id, std::string_view reason) {
  return cs::ServerResponse{id, cs::ResponseStatus(cs::ResponseError{401, std::string(reason)}), std::nullopt};
}

}  // namespace

struct DemoCafe::Impl {
  // options is declared first in Impl, so it already holds the moved options when server's
  // initializer reads protocol_password and port; a failed bind throws here, which start turns
  // into an error.
  explicit Impl(DemoCafeOptions o)
      : options(std::move(o)),
        server(CafeServerOptions{bytes_of(options.protocol_password), AuthMode::FromFirstReply, 0, options.port}) {}

  // Called on the server's thread for every envelope that decoded.
  void on_envelope(ServerLink& link, const types::network::WireEnvelope& envelope) {
    if (envelope.kind == types::network::WireKind::Response) return;  // the client's acknowledgements
    // A payload that does not decode as ClientServerData is ignored and not logged.
    auto body = types::decode_from_bytes<cs::ClientServerData>(envelope.payload);
    if (!body) return;
    const cs::Command& command = body->value.command;
    std::optional<cs::ServerResponse> answer;
    SendOptions send;
    bool drop = false;
    std::optional<cs::Command> then;
    {
      std::lock_guard lock(mutex);
      // seq numbers logged requests from 1; answered starts true and is set from the answer below.
      Request request{++seq, std::string(command.variant_name()), {}, true};
      if (const auto* order = command.get_if<cs::commands::PlaceOrder>()) {
        for (const auto& item : order->value.items) {
          // Lists the items as "name xqty" joined by ", ", for example "Coffee x2, Bagel x1".
          request.detail += fmt::format("{}{} x{}", request.detail.empty() ? "" : ", ", item.product_name, item.qty);
        }
      } else if (const auto* question = command.get_if<cs::commands::AiChatMessage>()) {
        request.detail = question->value.text;
      }
      if (const auto* ping = command.get_if<cs::commands::Ping>()) {
        request.detail = std::string(types::enum_name(ping->value->session_info.status));
        answer = ok_answer(envelope.id, types::encode_to_bytes(runtime_sync()));
        // pings_answered counts across sessions and links, so only the first ping ever answered
        // gets options.first_answer_delay.
        if (pings_answered++ == 0) send.delay = options.first_answer_delay;
      } else if (const auto* login = command.get_if<cs::commands::UserLogin>()) {
        request.detail = login->value.username;
        // The login is logged but not answered; the connection is reset once the lock is released.
        if (drop_on_login) {
          drop = true;
        } else if (login->value.username == options.member_name && login->value.password == options.member_password) {
          answer = ok_answer(envelope.id, types::encode_to_bytes(open_session()));
        } else {
          answer = refusal(envelope.id, kDemoWrongPasswordReason);
        }
      } else if (const auto* card = command.get_if<cs::commands::CardLogin>()) {
        request.detail = card->value.uid;
        if (drop_on_login) {
          drop = true;
        } else if (card->value.uid == normalised_uid(options.card_uid)) {
          answer = ok_answer(envelope.id, types::encode_to_bytes(open_session()));
        } else {
          answer = refusal(envelope.id, kDemoUnknownCardReason);
        }
      } else if (const auto* status = command.get_if<cs::commands::FileTransferStatus>()) {
        request.detail = std::string(types::enum_name(status->value.state));
        answer = ok_answer(envelope.id);
      } else if (const auto* release = command.get_if<cs::commands::ReleaseGameLicense>()) {
        request.detail = fmt::format("{} {}", release->value.license_id, release->value.reason);
        answer = ok_answer(envelope.id);
      } else if (const auto* beat = command.get_if<cs::commands::GameLicenseHeartbeat>()) {
        request.detail = std::to_string(beat->value.license_id);
        answer = ok_answer(envelope.id);
      } else if (command.is<cs::commands::GetClientMenu>()) {
        // The demo menu when the cafe was started with one, else what a test served.
        answer = ok_answer(envelope.id, types::encode_to_bytes(options.menu_app_path.empty() ? menu : demo_menu(options)));
      } else if (const auto* guest = command.get_if<cs::commands::GuestLoginRequest>()) {
        request.detail = fmt::format("{} {}", guest->value.minutes, guest->value.quoted_amount);
        answer = ok_answer(envelope.id);
      } else if (command.is<cs::commands::Logout>()) {
        // Drops the session without touching the pause counters; open_session clears those on the
        // next login.
        session.reset();
        answer = ok_answer(envelope.id);
      } else if (auto served = services.answer(envelope.id, command)) {
        answer = std::move(served->response);
        then = std::move(served->then);
      } else {
        answer = ok_answer(envelope.id);
      }
      // False for a dropped login and whenever no answer was set.
      request.answered = answer.has_value();
      requests.push_back(std::move(request));
    }
    // Waiters are woken after the lock is released, and replies are queued outside it as well, so
    // the link's queue is never used while mutex is held.
    changed.notify_all();
    if (drop) {
      link.reset();
    } else if (answer) {
      link.reply(envelope, types::encode_to_bytes(*answer), send);
    }
    // The follow-up is a new server request with its own id "demo-service-N", queued 300 ms later
    // so it follows the answer in the link's queue.
    if (then) {
      const std::uint64_t now = now_unix();
      const std::string id = fmt::format("demo-service-{}", ++service_requests);
      cs::ClientServerData data{id, now, {}, std::move(*then)};
      link.send(types::network::WireEnvelope{id, now, types::network::WireKind::Request, types::encode_to_bytes(data)},
                SendOptions{.delay = 300ms});
    }
  }

  // Under mutex: the heartbeat answer, with the seat's session while one runs.
  cs::ClientRuntimeSync runtime_sync() const {
    cs::ClientRuntimeSync sync;
    sync.kiosk_mode = true;
    sync.display_mode = options.desktop_mode ? types::client_menu::ClientDisplayMode::Desktop
                                             : types::client_menu::ClientDisplayMode::Game;
    if (options.holds_admin) {
      sync.admin_username = options.admin_name;
      sync.admin_fingerprint = types::crypto::to_hex(types::crypto::sha256(options.admin_password));
    }
    sync.display_name = "Demo seat";
    sync.server_time = static_cast<std::int64_t>(now_unix());
    sync.file_port = options.file_port != 0 ? options.file_port : (assets ? assets->port() : std::uint16_t{0});
    if (session) {
      cs::SessionInfo info = *session;
      const std::uint64_t now = now_unix();
      info.last_ping = now;
      info.used_seconds = used_seconds(now);
      info.remaining_seconds = info.total_seconds > info.used_seconds ? info.total_seconds - info.used_seconds : 0;
      sync.session = info;
    }
    return sync;
  }

  // Under mutex: the session's time so far, the stretches spent paused left out.
  std::uint32_t used_seconds(std::uint64_t now) const {
    if (!session) return 0;
    const std::uint64_t start = session->start_time.value_or(now);
    std::uint64_t paused = paused_seconds;
    if (paused_since) paused += now - *paused_since;
    const std::uint64_t running = now - start;
    return static_cast<std::uint32_t>(running > paused ? running - paused : 0);
  }

  // Under mutex: the seat's session and menu after the server sent `command`.
  void follow(const cs::Command& command) {
    if (const auto* pushed = command.get_if<cs::commands::ClientMenu>()) menu = *pushed->value;
    if (!session) return;
    const std::uint64_t now = now_unix();
    if (command.is<cs::commands::Pause>() && !paused_since) {
      paused_since = now;
      session->status = cs::ClientStatus::Paused;
    } else if (command.is<cs::commands::Resume>() && paused_since) {
      paused_seconds += now - *paused_since;
      paused_since.reset();
      session->status = cs::ClientStatus::Online;
    } else if (const auto* add = command.get_if<cs::commands::AddTime>()) {
      // Summed in 64 bits as value × 60 seconds and clamped to [0, UINT32_MAX]: a total of 600
      // with a value of -20 gives 0 rather than wrapping.
      const std::int64_t total = std::int64_t{session->total_seconds} + std::int64_t{add->value} * 60;
      session->total_seconds = static_cast<std::uint32_t>(std::clamp<std::int64_t>(total, 0, UINT32_MAX));
    } else if (command.is<cs::commands::Logout>()) {
      session.reset();
    }
  }

  // A new session for the member, as the login answer carries it.
  cs::LoginData open_session() {
    types::general::Member member;
    member.id = "m-1";
    member.username = options.member_name;
    member.display_name = "Demo Member";
    member.active = true;
    member.can_login = true;
    const std::uint64_t now = now_unix();

    cs::LoginData login;
    login.total_seconds = options.session_seconds;
    login.user_type = cs::UserType::Member;
    login.username = options.member_name;
    login.member = member;
    login.session_id = fmt::format("demo-{}", ++sessions);
    login.payment_type = cs::PaymentType::PrePaid;
    login.payment_method = "cash";
    login.start_time = now;
    login.currency = "EUR";
    login.fraction_digits = 2;

    cs::SessionInfo info;
    info.session_id = login.session_id;
    info.start_time = now;
    info.active_from = now;
    info.total_seconds = options.session_seconds;
    info.remaining_seconds = options.session_seconds;
    info.status = cs::ClientStatus::Online;
    info.user_type = cs::UserType::Member;
    info.member = member;
    info.payment_type = cs::PaymentType::PrePaid;
    info.payment_method = "cash";
    info.currency = "EUR";
    info.fraction_digits = 2;
    session = info;
    paused_seconds = 0;
    paused_since.reset();
    return login;
  }

  DemoCafeOptions options;
  mutable std::mutex mutex;
  mutable std::condition_variable changed;
  std::vector<Request> requests;  // under mutex
  std::uint64_t seq = 0;          // under mutex
  std::optional<cs::SessionInfo> session;
  types::client_menu::ClientMenuData menu;  // under mutex: the answer to GetClientMenu
  std::uint64_t paused_seconds = 0;           // under mutex: earlier pauses of the session
  std::optional<std::uint64_t> paused_since;  // under mutex: while paused
  std::uint64_t sessions = 0;
  // Atomic because send_command numbers its ids outside the lock.
  std::atomic<std::uint64_t> commands_sent{0};
  bool drop_on_login = false;
  // Declared after options, whose member_qr_approval_poll this initializer reads.
  DemoServices services{[this] { return open_session(); }, options.member_qr_approval_poll};  // under mutex
  std::atomic<std::uint64_t> service_requests{0};
  std::uint64_t pings_answered = 0;  // under mutex
  std::atomic<std::size_t> icons_served{0};
  // The menu's icons, when the cafe serves a menu and no other file port.
  std::unique_ptr<FilePortServer> assets;
  // Last, so that its thread (which calls on_envelope) ends first.
  CafeServer server;
};

// Fails only when the server cannot bind or the menu's file port cannot start; the port is copied
// first because options is moved into Impl. The envelope hook is installed last, after assets
// exists, since ping answers read its port.
Expected<std::unique_ptr<DemoCafe>, std::string> DemoCafe::start(DemoCafeOptions options) {
  const std::uint16_t port = options.port;
  std::unique_ptr<Impl> impl;
  try {
    impl = std::make_unique<Impl>(std::move(options));
  } catch (const asio::system_error& e) {
    return unexpected(fmt::format("cannot listen on 127.0.0.1:{}: {}", port, e.code().message()));
  }
  if (!impl->options.menu_app_path.empty() && impl->options.file_port == 0) {
    try {
      impl->assets = std::make_unique<FilePortServer>();
    } catch (const std::exception& e) {
      return unexpected(fmt::format("cannot start the menu's file port: {}", e.what()));
    }
    // Answers only kind "menu" with an icon demo_menu_icon knows, as SVG, counting each one
    // served; anything else is refused with "not found". raw stays valid because assets belongs to
    // Impl.
    impl->assets->on_request([raw = impl.get()](const types::client_server::FileDownloadRequest& request) {
      auto icon = request.kind == "menu" ? demo_menu_icon(request.asset_id) : std::nullopt;
      if (!icon) return FilePortReply::refuse("not found");
      ++raw->icons_served;
      return FilePortReply::file(types::Bytes(icon->begin(), icon->end()), "image/svg+xml");
    });
  }
  // The raw Impl pointer stays valid as long as the server that calls this hook, since both live
  // in the Impl the DemoCafe owns.
  impl->server.on_envelope([raw = impl.get()](ServerLink& link, const types::network::WireEnvelope& envelope) {
    raw->on_envelope(link, envelope);
  });
  return std::unique_ptr<DemoCafe>(new DemoCafe(std::move(impl)));
}

DemoCafe::DemoCafe(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
DemoCafe::~DemoCafe() = default;

std::uint16_t DemoCafe::port() const {
  return impl_->server.port();
}
const DemoCafeOptions& DemoCafe::options() const {
  return impl_->options;
}

std::vector<DemoCafe::Request> DemoCafe::requests() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->requests;
}

// The first logged request of that command with seq above after, in log order, or none at the
// limit; passing last_seq() taken before an action limits it to requests logged after that point.
std::optional<DemoCafe::Request> DemoCafe::wait_for_request(std::string_view command, std::uint64_t after,
                                                            std::chrono::milliseconds limit) const {
  std::unique_lock lock(impl_->mutex);
  std::optional<Request> found;
  impl_->changed.wait_for(lock, limit, [&] {
    for (const auto& r : impl_->requests) {
      if (r.seq > after && r.command == command) {
        found = r;
        return true;
      }
    }
    return false;
  });
  return found;
}

std::uint64_t DemoCafe::last_seq() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->seq;
}

std::optional<std::string> DemoCafe::session() const {
  std::lock_guard lock(impl_->mutex);
  if (!impl_->session) return std::nullopt;
  // A session with no member gives an empty name rather than none.
  return impl_->session->member ? impl_->session->member->username : std::string();
}

// Reports the used seconds as of now; the session itself is dropped by follow inside send_command.
bool DemoCafe::send_logout() {
  cs::LogoutData logout;
  {
    std::lock_guard lock(impl_->mutex);
    logout.used_seconds = impl_->used_seconds(now_unix());
  }
  return send_command(cs::commands::Logout{logout});
}

// Sends to the most recently accepted link and returns false only when no client ever connected;
// follow updates the session under the lock before the command is queued.
bool DemoCafe::send_command(cs::Command command) {
  const std::size_t links = impl_->server.link_count();
  if (links == 0) return false;
  // Found at once, as links only grow and index links - 1 already exists.
  auto link = impl_->server.wait_for_link(links - 1);
  if (!link) return false;
  {
    std::lock_guard lock(impl_->mutex);
    impl_->follow(command);
  }
  const std::uint64_t now = now_unix();
  const std::string id = fmt::format("demo-command-{}", ++impl_->commands_sent);
  cs::ClientServerData data{id, now, {}, std::move(command)};
  link->send(types::network::WireEnvelope{id, now, types::network::WireKind::Request, types::encode_to_bytes(data)});
  return true;
}

void DemoCafe::serve_menu(types::client_menu::ClientMenuData menu) {
  std::lock_guard lock(impl_->mutex);
  impl_->menu = std::move(menu);
}

// Copies the menu under the lock and sends it outside it; follow then stores that same menu again.
bool DemoCafe::push_menu() {
  types::client_menu::ClientMenuData menu;
  {
    std::lock_guard lock(impl_->mutex);
    menu = impl_->menu;
  }
  return send_command(cs::commands::ClientMenu{std::move(menu)});
}

// Queues a graceful close on the newest link; frames queued before it still go out first.
bool DemoCafe::drop_link() {
  const std::size_t links = impl_->server.link_count();
  if (links == 0) return false;
  auto link = impl_->server.wait_for_link(links - 1);
  if (!link) return false;
  link->close();
  return true;
}

void DemoCafe::drop_link_on_login(bool drop) {
  std::lock_guard lock(impl_->mutex);
  impl_->drop_on_login = drop;
}

std::size_t DemoCafe::link_count() const {
  return impl_->server.link_count();
}

std::size_t DemoCafe::menu_icons_served() const {
  return impl_->icons_served.load();
}

// Lines for a person running the demo, with the credentials in plain text.
std::vector<std::string> DemoCafe::describe() const {
  const auto& o = impl_->options;
  return {
      fmt::format("demo cafe server on 127.0.0.1:{}", port()),
      fmt::format("member: name \"{}\", password \"{}\"", o.member_name, o.member_password),
      fmt::format("member card: {} (typed as a card reader types it: fast, then Enter)", o.card_uid),
      o.holds_admin ? fmt::format("server administrator: name \"{}\", password \"{}\"", o.admin_name, o.admin_password)
                    : std::string("server administrator: none (the client asks for a local one)"),
  };
}

}  // namespace quorvanta::test_support
