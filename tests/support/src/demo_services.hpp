// The demo cafe's services: products and orders, guest requests, the member
// dashboard, phone QR sign-in (approved at a chosen poll) and an assistant
// that answers every question. Called under the demo cafe's lock.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "quorvanta/test_support/demo_cafe.hpp"
#include "quorvanta/types/client_menu/client_menu_data.hpp"
#include "quorvanta/types/client_server/command.hpp"
#include "quorvanta/types/client_server/response.hpp"
#include "quorvanta/types/client_server/session.hpp"

namespace quorvanta::test_support {

struct DemoServiceAnswer {
  types::client_server::ServerResponse response;
  // A request the server sends after its answer (the assistant's reply).
  std::optional<types::client_server::Command> then;
};

// The menu the demo cafe serves (see DemoCafeOptions::menu_app_path).
types::client_menu::ClientMenuData demo_menu(const DemoCafeOptions& options);
// The SVG of a demo menu icon by its asset id, or none for another id.
std::optional<std::string> demo_menu_icon(std::string_view asset_id);

class DemoServices {
 public:
  // `open_session` opens the member's session for an approved QR sign-in;
  // the member approves on the phone before poll `qr_approval_poll` (0: never).
  DemoServices(std::function<types::client_server::LoginData()> open_session, int qr_approval_poll)
      : open_session_(std::move(open_session)), qr_approval_poll_(qr_approval_poll) {}

  // None for a command these services do not answer.
  std::optional<DemoServiceAnswer> answer(const std::string& id, const types::client_server::Command& command);

 private:
  std::function<types::client_server::LoginData()> open_session_;
  std::int64_t open_orders_total_ = 0;
  std::int64_t next_order_ = 1000;
  int qr_approval_poll_;
  int polls_ = 0;
};

}  // namespace quorvanta::test_support
