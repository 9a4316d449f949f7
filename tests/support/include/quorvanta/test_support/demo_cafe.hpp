// A small cafe on the test cafe server: one seat, one member with a name,
// a password and a card, and a server administrator. It answers what a
// client sends on its own (heartbeats, logins, the menu, logouts), keeps the
// seat's session for the heartbeat answers, and can end that session from the
// server's side or send the client any other command. The end-to-end tests drive the real program against it, and
// qv_test_cafe_server runs it on its own beside the client for a demo.
//
//   auto cafe = DemoCafe::start({});
//   ... point a client at 127.0.0.1:(*cafe)->port() ...
//   (*cafe)->wait_for_request("UserLogin", 0, 10s);
//   (*cafe)->send_logout();
//   (*cafe)->send_command(Command(commands::AddTime{30}));
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "quorvanta/base/expected.hpp"
#include "quorvanta/types/client_menu/client_menu_data.hpp"
#include "quorvanta/types/client_server/command.hpp"

namespace quorvanta::test_support {

struct DemoCafeOptions {
  std::uint16_t port = 0;                       // on 127.0.0.1; 0 takes a free one
  std::string protocol_password = "vexdarlum";  // a fresh client's own default
  std::string member_name = "demo";
  std::string member_password = "demo-pass";
  std::string card_uid = "04A1B2C3D4";  // as a card reader types it, normalised
  std::string admin_name = "cafe-admin";
  std::string admin_password = "cafe-admin-pass";
  std::uint32_t session_seconds = 3600;  // the prepaid time of each login
  bool desktop_mode = true;              // else the game layout
  // The design of the game layout that the menu names.
  types::client_menu::OnlineTheme theme = types::client_menu::OnlineTheme::NeonArena;
  // Whether the cafe holds an administrator account for the seat: its
  // heartbeat answers name it (admin_name, admin_password); else they name none.
  bool holds_admin = true;
  // The first heartbeat answer leaves this much later (later ones at once):
  // shows what a client does before the server has answered.
  std::chrono::milliseconds first_answer_delay{0};
  // The file port the heartbeat answers name (a test file port on
  // 127.0.0.1); 0 names none, or the cafe's own when it serves a menu.
  std::uint16_t file_port = 0;
  // The member approves a phone QR sign-in before this poll (0: never).
  int member_qr_approval_poll = 2;
  // The program the menu's applications start. Empty: the cafe serves an
  // empty menu. Set: three applications in two categories (the games' with an
  // emoji for its icon), each application with an icon of its own colour
  // (kDemoMenuIconColours) that a file port of the cafe's serves unless
  // file_port names another, two announcements, an event, and ordering of its
  // products.
  std::string menu_app_path;
};

// The demo menu's applications, in menu order, and the colours of their
// icons (plain squares filling the icon): what a test looks for on screen.
inline constexpr std::string_view kDemoMenuApps[] = {"Notes", "Arena", "Racer"};
struct DemoIconColour {
  int r, g, b;
};
inline constexpr DemoIconColour kDemoMenuIconColours[] = {{255, 0, 204}, {255, 136, 0}, {0, 170, 255}};

// The reason a wrong name or password is refused with, as servers word it.
inline constexpr std::string_view kDemoWrongPasswordReason = "invalidUsernameOrPassword";
inline constexpr std::string_view kDemoUnknownCardReason = "cardNotRecognized";

class DemoCafe {
 public:
  // Listens on 127.0.0.1, or the reason it could not (a port in use).
  static Expected<std::unique_ptr<DemoCafe>, std::string> start(DemoCafeOptions options);
  ~DemoCafe();
  DemoCafe(const DemoCafe&) = delete;
  DemoCafe& operator=(const DemoCafe&) = delete;

  std::uint16_t port() const;
  const DemoCafeOptions& options() const;

  // One request a client sent, in arrival order (seq from 1).
  struct Request {
    std::uint64_t seq = 0;
    std::string command;  // the command's name: "Ping", "UserLogin", "CardLogin", ...
    // The user name of a UserLogin, the UID of a CardLogin, the status of a
    // Ping, the state of a FileTransferStatus, the licence id and reason of a
    // ReleaseGameLicense ("7 process_died"), the licence id of a GameLicenseHeartbeat,
    // the minutes and quoted amount of a GuestLoginRequest ("60 450"),
    // the lines of a PlaceOrder ("Cola x2, Chips x1"), the question of an AiChatMessage.
    std::string detail;
    bool answered = false;
  };
  std::vector<Request> requests() const;
  // The first request named `command` after seq `after`, waiting up to limit.
  std::optional<Request> wait_for_request(std::string_view command, std::uint64_t after,
                                          std::chrono::milliseconds limit) const;
  std::uint64_t last_seq() const;

  // The session the seat holds, if any: the member's name.
  std::optional<std::string> session() const;

  // Ends the seat's session from the server's side: a Logout request on the
  // newest link. False when no client is linked.
  bool send_logout();
  // Sends any command on the newest link, as a request of the server's. The
  // seat's session follows what the server decided: Pause and Resume stop and
  // restart its time, AddTime adds minutes to it, Logout ends it; a pushed
  // ClientMenu is the menu later GetClientMenu requests are answered with.
  // False when no client is linked.
  bool send_command(types::client_server::Command command);
  // The menu later GetClientMenu requests are answered with (not pushed).
  void serve_menu(types::client_menu::ClientMenuData menu);
  // Pushes the menu it serves to the newest link, as a ClientMenu request.
  // False when no client is linked.
  bool push_menu();
  // Ends the newest link's stream, as a restarting server or a broken network
  // would; the client reconnects on its own. False when no client is linked.
  bool drop_link();
  // While set, a login request is not answered: the link drops instead.
  void drop_link_on_login(bool drop);
  std::size_t link_count() const;
  // The menu icons the cafe's own file port has served.
  std::size_t menu_icons_served() const;

  // Lines for a person: where it listens and how to log in (never the
  // protocol password).
  std::vector<std::string> describe() const;

  struct Impl;

 private:
  explicit DemoCafe(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace quorvanta::test_support
