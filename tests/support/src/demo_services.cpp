#include "demo_services.hpp"

#include <cmath>

#include "quorvanta/types/client_server/shop_chat.hpp"
#include "quorvanta/types/codec.hpp"
#include "quorvanta/types/general/member_dashboard.hpp"
#include "quorvanta/types/general/shop.hpp"
#include "quorvanta/types/general/shop_orders.hpp"
#include "quorvanta/types/oauth/member_sign_in.hpp"

namespace quorvanta::test_support {
namespace {

namespace cs = types::client_server;
namespace cmd = types::client_server::commands;
using types::Bytes;
using PollStatus = types::oauth::MemberQrPollStatus;

cs::ServerResponse ok(const std::string& id, std::optional<Bytes> payload = std::nullopt) {
  return cs::ServerResponse{id, cs::ResponseStatus(), std::move(payload)};
}

types::general::Product product(std::uint32_t id, std::string name, std::string category, std::int64_t price) {
  types::general::Product p;
  p.id = id;
  p.name = std::move(name);
  p.category = std::move(category);
  p.unit = "pcs";
  p.in_stock = 20;
  p.sale_price = price;
  p.vat = 0.2f;
  return p;
}

}  // namespace

std::optional<DemoServiceAnswer> DemoServices::answer(const std::string& id, const cs::Command& command) {
  if (command.is<cmd::GetProducts>()) {
    const std::vector<types::general::Product> products = {product(1, "Cola", "Drinks", 250),
                                                           product(2, "Coffee", "Drinks", 300),
                                                           product(3, "Chips", "Snacks", 180)};
    return DemoServiceAnswer{ok(id, types::encode_to_bytes(products)), std::nullopt};
  }
  if (command.is<cmd::GetProductPhotos>()) {
    return DemoServiceAnswer{ok(id, types::encode_to_bytes(std::vector<types::general::ProductPhotoRef>{})),
                             std::nullopt};
  }
  if (const auto* order = command.get_if<cmd::PlaceOrder>()) {
    double total = 0;
    for (const auto& item : order->value.items) total += static_cast<double>(item.unit_price) * item.qty;
    types::general::Order placed;
    placed.id = ++next_order_;
    placed.status = "pending";
    placed.total_amount = static_cast<std::int64_t>(std::llround(total));
    placed.note = order->value.note;
    open_orders_total_ += placed.total_amount;
    return DemoServiceAnswer{ok(id, types::encode_to_bytes(placed)), std::nullopt};
  }
  if (command.is<cmd::GetOpenOrdersTotal>()) {
    return DemoServiceAnswer{ok(id, types::encode_to_bytes(open_orders_total_)), std::nullopt};
  }
  if (command.is<cmd::GetGuestLoginOptions>()) {
    cs::GuestLoginOptionsData options{true, "EUR", 2, {cs::GuestLoginOption{30, 250}, cs::GuestLoginOption{60, 450}}};
    return DemoServiceAnswer{ok(id, types::encode_to_bytes(options)), std::nullopt};
  }
  if (command.is<cmd::GetMemberDashboard>()) {
    types::general::ClientMemberDashboardData dashboard;
    return DemoServiceAnswer{ok(id, types::encode_to_bytes(dashboard)), std::nullopt};
  }
  if (command.is<cmd::MemberQrStart>()) {
    polls_ = 0;
    types::oauth::MemberQrStartResult start{"demo-poll-token", "demo-qr", 120};
    return DemoServiceAnswer{ok(id, types::encode_to_bytes(start)), std::nullopt};
  }
  if (command.is<cmd::MemberClaimStart>()) {
    types::oauth::MemberClaimStartResult claim{"DEMO42", "demo-claim", 120};
    return DemoServiceAnswer{ok(id, types::encode_to_bytes(claim)), std::nullopt};
  }
  if (command.is<cmd::MemberQrPoll>()) {
    ++polls_;
    if (qr_approval_poll_ <= 0 || polls_ < qr_approval_poll_) {
      return DemoServiceAnswer{ok(id, types::encode_to_bytes(PollStatus(PollStatus::Waiting{}))),
                               std::nullopt};
    }
    Bytes payload = types::encode_to_bytes(PollStatus(PollStatus::Approved{}));
    const Bytes login = types::encode_to_bytes(open_session_());
    payload.insert(payload.end(), login.begin(), login.end());
    return DemoServiceAnswer{ok(id, std::move(payload)), std::nullopt};
  }
  if (command.is<cmd::GetAiChatInfo>()) {
    cs::AiChatInfoData info{true, 10, "EUR", 5000};
    return DemoServiceAnswer{ok(id, types::encode_to_bytes(info)), std::nullopt};
  }
  if (const auto* question = command.get_if<cmd::AiChatMessage>()) {
    cs::AiChatReplyData reply;
    reply.request_id = question->value.request_id;
    reply.text = "The demo assistant heard: " + question->value.text;
    reply.charged_minor = 10;
    reply.currency = "EUR";
    reply.balance_minor = 4990;
    return DemoServiceAnswer{ok(id), cs::Command(cmd::AiChatReply{reply})};
  }
  return std::nullopt;
}

}  // namespace quorvanta::test_support
