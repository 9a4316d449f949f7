/*
 * Builds canned answers for the demo cafe: a fixed menu, solid-colour SVG icons looked up by asset
 * id, and a DemoServices dispatcher that matches a command's type and encodes a fixed or
 * counter-driven payload into an OK response. DemoServices keeps state between calls: an order
 * counter with a running total, and a poll count that MemberQrStart resets and each MemberQrPoll
 * compares against the approval poll. The icon ids that app() writes into the menu use the same
 * prefix and 1-based numbering that demo_menu_icon parses back.
 */
#include "demo_services.hpp"

#include <fmt/format.h>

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

// Every answer built here carries a default-constructed ResponseStatus and echoes the request id;
// with no payload the response has none.
cs::ServerResponse ok(const std::string& id, std::optional<Bytes> payload = std::nullopt) {
  return cs::ServerResponse{id, cs::ResponseStatus(), std::move(payload)};
}

// Unit, stock (20) and VAT (0.2) are the same for every product; the price goes into sale_price
// unchanged, so 250 stays 250.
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

namespace menu = types::client_menu;

// Shared by app(), which writes icon ids, and demo_menu_icon, which parses them, so both must
// agree on it.
constexpr std::string_view kIconPrefix = "demo-icon-";

// `index` is zero-based and must stay below the size of kDemoMenuApps; ids use index + 1, so index
// 2 gives "demo-app-3" and "demo-icon-3", while sort_order keeps the raw index. Only games are
// hero-eligible.
menu::MenuApp app(std::size_t index, std::string category, menu::MenuAppKind kind, const std::string& path) {
  menu::MenuApp a;
  a.id = fmt::format("demo-app-{}", index + 1);
  a.name = std::string(kDemoMenuApps[index]);
  a.description = fmt::format("{}, a demo application", a.name);
  a.exe_path = path;
  a.linux_path = path;
  a.category_id = std::move(category);
  a.sort_order = static_cast<std::int32_t>(index);
  a.visible = true;
  a.app_kind = kind;
  a.icon_asset_id = fmt::format("{}{}", kIconPrefix, index + 1);
  a.icon_asset_mime = "image/svg+xml";
  a.icon_asset_checksum = "1";
  a.hero_eligible = kind == menu::MenuAppKind::Game;
  return a;
}

menu::ClientMenuAnnouncement announcement(std::string id, std::string title, std::string text, std::int32_t order) {
  menu::ClientMenuAnnouncement a;
  a.id = std::move(id);
  // The title is copied into name before it is moved into title; swapping these two lines would
  // leave name empty or unspecified.
  a.name = title;
  a.title = std::move(title);
  a.text = std::move(text);
  a.active = true;
  a.sort_order = order;
  return a;
}

}  // namespace

// Display mode and theme are always set; without menu_app_path the menu has no categories,
// announcements or events, and ordering stays at its default.
menu::ClientMenuData demo_menu(const DemoCafeOptions& options) {
  menu::ClientMenuData data;
  data.display_mode = options.desktop_mode ? menu::ClientDisplayMode::Desktop : menu::ClientDisplayMode::Game;
  data.theme = options.theme;
  if (options.menu_app_path.empty()) return data;
  menu::MenuCategoryWithApps apps{"demo-apps", "Applications", "", 0, {}};
  apps.apps.push_back(app(0, apps.id, menu::MenuAppKind::App, options.menu_app_path));
  // An emoji for an icon, as servers often send one: the game page shows it in the category bar.
  menu::MenuCategoryWithApps games{"demo-games", "Games", "\U0001F3AE", 1, {}};
  // All three demo entries point at the same executable path, so launching any of them runs the
  // same program.
  games.apps.push_back(app(1, games.id, menu::MenuAppKind::Game, options.menu_app_path));
  games.apps.push_back(app(2, games.id, menu::MenuAppKind::Game, options.menu_app_path));
  data.categories = {std::move(apps), std::move(games)};
  data.announcements = {announcement("demo-news-1", "Tournament on Friday", "Sign up at the counter.", 0),
                        announcement("demo-news-2", "Happy hour", "Every day from 14:00 to 16:00.", 1)};
  menu::ClientMenuEvent event;
  event.id = "demo-event-1";
  // The chained assignment gives name and title the same text.
  event.name = event.title = "Racer cup";
  event.text = "Fastest lap of the month wins a free hour.";
  event.active = true;
  event.form_fields = {menu::MenuEventField{"full_name", "Name", true}};
  data.events = {std::move(event)};
  data.enable_ordering = true;
  data.layout.show_logout_button = true;
  return data;
}

// Only ids made of the prefix plus a 1-based number matching an entry of kDemoMenuIconColours give
// an icon: "demo-icon-2" yields a 128x128 square filled with the second colour, while
// "demo-icon-02" or "demo-icon-0" yield none, because the number is compared as text against
// std::to_string output.
std::optional<std::string> demo_menu_icon(std::string_view asset_id) {
  if (!asset_id.starts_with(kIconPrefix)) return std::nullopt;
  const std::string_view number = asset_id.substr(kIconPrefix.size());
  for (std::size_t i = 0; i < std::size(kDemoMenuIconColours); ++i) {
    if (number != std::to_string(i + 1)) continue;
    const auto& c = kDemoMenuIconColours[i];
    return fmt::format(
        R"(<svg xmlns="http://www.w3.org/2000/svg" width="128" height="128" viewBox="0 0 128 128">)"
        R"svg(<rect width="128" height="128" fill="rgb({},{},{})"/></svg>)svg",
        c.r, c.g, c.b);
  }
  // Numbers beyond the colour table also give none.
  return std::nullopt;
}

// Command types are tried in order and the first match answers; a command none of them matches
// gives nullopt so the caller can handle it another way.
std::optional<DemoServiceAnswer> DemoServices::answer(const std::string& id, const cs::Command& command) {
  if (command.is<cmd::GetProducts>()) {
    const std::vector<types::general::Product> products = {
        product(1, "Cola", "Drinks", 250), product(2, "Coffee", "Drinks", 300), product(3, "Chips", "Snacks", 180)};
    return DemoServiceAnswer{ok(id, types::encode_to_bytes(products)), std::nullopt};
  }
  if (command.is<cmd::GetProductPhotos>()) {
    return DemoServiceAnswer{ok(id, types::encode_to_bytes(std::vector<types::general::ProductPhotoRef>{})),
                             std::nullopt};
  }
  // The total sums unit_price times qty as a double and rounds to the nearest whole unit, e.g. two
  // at 250 and one at 180 give 680. The counter starts at 1000 and is pre-incremented, so the
  // first order gets id 1001.
  if (const auto* order = command.get_if<cmd::PlaceOrder>()) {
    double total = 0;
    for (const auto& item : order->value.items) total += static_cast<double>(item.unit_price) * item.qty;
    types::general::Order placed;
    placed.id = ++next_order_;
    placed.status = "pending";
    placed.total_amount = static_cast<std::int64_t>(std::llround(total));
    placed.note = order->value.note;
    // The open total only grows: each placed order adds to it and nothing here subtracts.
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
    dashboard.profile.member_id = "m-1";
    dashboard.profile.username = "demo";
    dashboard.profile.display_name = "Demo Member";
    dashboard.summary.currency = "EUR";
    dashboard.summary.wallet_paid_minor = 2000;
    dashboard.summary.wallet_total_minor = 2000;
    dashboard.summary.balance_minor = 2000;
    dashboard.summary.time_total_minutes = 60;
    return DemoServiceAnswer{ok(id, types::encode_to_bytes(dashboard)), std::nullopt};
  }
  // Starting a QR sign-in resets the poll count, so every start begins a fresh countdown to
  // approval.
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
    // Polls count from 1 after a start: with qr_approval_poll_ at 3, polls 1 and 2 answer Waiting
    // and poll 3 and every later one answer Approved; 0 or less keeps answering Waiting.
    if (qr_approval_poll_ <= 0 || polls_ < qr_approval_poll_) {
      return DemoServiceAnswer{ok(id, types::encode_to_bytes(PollStatus(PollStatus::Waiting{}))),
                               std::nullopt};
    }
    // The approved payload is the encoded status followed directly by the encoded login data, with
    // no separator between them.
    Bytes payload = types::encode_to_bytes(PollStatus(PollStatus::Approved{}));
    // open_session_ is called on every approved poll, so polling again after approval opens
    // another session.
    const Bytes login = types::encode_to_bytes(open_session_());
    payload.insert(payload.end(), login.begin(), login.end());
    return DemoServiceAnswer{ok(id, std::move(payload)), std::nullopt};
  }
  if (command.is<cmd::GetAiChatInfo>()) {
    cs::AiChatInfoData info{true, 10, "EUR", 5000};
    return DemoServiceAnswer{ok(id, types::encode_to_bytes(info)), std::nullopt};
  }
  // The reply echoes the question with a fixed charge and balance; the response itself has no
  // payload, and the reply goes out as the follow-up command in `then`.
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
