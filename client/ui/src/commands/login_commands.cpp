/*
 * Handles the page's login commands and answers each attempt as a JSON object. user_login first
 * asks the engine whether the name belongs to the server administrator, then checks the local
 * administrator store, and only then sends an ordinary member login. The shared admin_throttle
 * records administrator failures and successes and can hold further administrator attempts back
 * for a number of seconds. card_login normalises a card number before sending it, and user_logout
 * forwards to the engine.
 */
#include "quorvanta/ui/commands/login_commands.hpp"

#include <nlohmann/json.hpp>
#include <optional>

#include "quorvanta/stores/local_admin.hpp"
#include "quorvanta/types/member_cards/card_uid.hpp"
#include "quorvanta/types/text.hpp"
#include "quorvanta/ui/commands/admin_commands.hpp"

namespace quorvanta::ui::commands {
namespace {

using engine::UserLoginResult;
namespace store = stores::local_admin;

template <class T>
nlohmann::ordered_json or_null(const std::optional<T>& value) {
  // An empty optional becomes JSON null, so every key is present in each answer.
  return value ? nlohmann::ordered_json(*value) : nlohmann::ordered_json(nullptr);
}

asio::awaitable<UserLoginResult> open_admin_session(EngineHandle& engine) {
  co_await engine.login_admin();
  admin_throttle().record_success();
  co_return UserLoginResult::success(true);
}

UserLoginResult admin_refusal(std::string_view reason) {
  admin_throttle().record_failure();
  return UserLoginResult::fail(std::string(reason));
}

// The throttle's answer to an administrator attempt, none when it may go on.
std::optional<UserLoginResult> throttled() {
  // A zero wait lets the attempt proceed; any other value goes back to the page as a locked
  // failure carrying that many seconds.
  const auto wait = admin_throttle().wait_seconds();
  if (wait == 0) return std::nullopt;
  return UserLoginResult::fail_locked(wait);
}

}  // namespace

std::string login_attempt_json(const UserLoginResult& result) {
  nlohmann::ordered_json out;
  out["ok"] = result.ok;
  out["reasonKey"] = or_null(result.reason_key);
  out["retryAfterSeconds"] = or_null(result.retry_after_seconds);
  out["isAdmin"] = result.is_admin;
  out["reservedInMinutes"] = or_null(result.reserved_in_minutes);
  // Produces compact output, and the replace handler substitutes invalid UTF-8 instead of
  // throwing.
  return out.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

asio::awaitable<Expected<UserLoginResult, std::string>> user_login(const AppState& state, std::string username,
                                                                   std::string password) {
  const std::string user(types::trim_white_space(username));
  const std::string secret(types::trim_white_space(password));
  // Both fields are trimmed first, so an all-space password counts as empty.
  if (user.empty() || secret.empty()) co_return UserLoginResult::fail(std::string(store::kUserOrPwdEmpty));
  // Only administrator attempts are throttled (the server administrator's
  // name, the offline credential's name): a member's login is the server's to
  // judge, and nobody may make every member wait by guessing under another name.
  EngineHandle* engine = state.client.get();
  if (engine) {
    const ServerAdmin server = co_await engine->server_admin();
    // The comparison is exact and made after trimming, so a name differing only in case is not
    // throttled here.
    if (server.present() && user == server.name) {
      if (auto refused = throttled()) co_return *refused;
    }
    // Every name is offered to the engine as a possible server administrator. Only NotServerAdmin
    // lets the attempt continue to the local and member checks.
    const ServerAdminLogin checked = co_await engine->login_server_admin(user, secret);
    switch (checked) {
      case ServerAdminLogin::LoggedIn:
        admin_throttle().record_success();
        co_return UserLoginResult::success(true);
      case ServerAdminLogin::WrongPassword:
        co_return admin_refusal(kInvalidCredentials);
      case ServerAdminLogin::NotServerAdmin:
        break;
    }
  }

  auto folder = admin_folder(state);
  if (!folder) co_return unexpected(folder.error());
  auto check = store::check_local_admin_credentials(*folder, user, secret);
  if (!check) co_return unexpected(check.error());
  const bool has_record = check->stored;
  // A matching local name is throttled even when the password is right. A right password with no
  // engine does not open a session here and falls through to the member login below.
  if (check->name_matches) {
    if (auto refused = throttled()) co_return *refused;
    if (check->ok() && engine) {
      UserLoginResult opened = co_await open_admin_session(*engine);
      co_return opened;
    }
  }
  // The offline administrator's name with another password: a failed
  // administrator attempt, unless the server logs a member of that name in.
  const bool failed_admin_attempt = check->name_matches && !check->password_matches;

  UserLoginResult result;
  bool sent = false;
  // Only a sent request's result is returned; an unsent one leads to the offline answers below.
  if (engine) sent = co_await engine->user_login(user, secret, result);
  if (sent) {
    if (failed_admin_attempt && !result.ok) admin_throttle().record_failure();
    co_return result;
  }
  if (failed_admin_attempt) admin_throttle().record_failure();
  // Offline: with any administrator credential the attempt failed as an
  // administrator login; with none the computer needs its first one. Neither
  // counts as a failed administrator attempt by itself.
  bool server_admin_known = false;
  if (engine) {
    const ServerAdmin server = co_await engine->server_admin();
    server_admin_known = !server.name.empty();
  }
  // For example, no engine and no stored local record give kLocalAdminSetupRequired, while a
  // stored record or a known server administrator name gives kNotConnected.
  if (has_record || server_admin_known) co_return UserLoginResult::fail(std::string(kNotConnected));
  co_return UserLoginResult::fail(std::string(kLocalAdminSetupRequired));
}

asio::awaitable<UserLoginResult> card_login(const AppState& state, std::string uid) {
  // The uid is normalised before the plausibility check, and the normalised form is what gets
  // sent.
  const std::string normalised = types::member_cards::normalize_card_uid(uid);
  if (!types::member_cards::is_plausible_card_uid(normalised)) {
    co_return UserLoginResult::fail(std::string(kCardNotRecognized));
  }
  UserLoginResult result;
  bool sent = false;
  if (state.client) sent = co_await state.client->card_login(normalised, result);
  // An unsent request, including the case of no client at all, answers kNotConnected.
  if (sent) co_return result;
  co_return UserLoginResult::fail(std::string(kNotConnected));
}

void register_login_commands(Dispatcher& dispatcher) {
  dispatcher.register_async("user_login", [](CommandContext context, Args args,
                                             webview::Responder responder) -> asio::awaitable<void> {
    const std::string& username = args.text("username");
    const std::string& password = args.text("password");
    auto result = co_await user_login(*context.state, username, password);
    if (result) {
      responder.resolve(login_attempt_json(*result));
    } else {
      responder.reject(result.error());
    }
  });
  dispatcher.register_async("card_login", [](CommandContext context, Args args,
                                             webview::Responder responder) -> asio::awaitable<void> {
    const std::string& uid = args.text("uid");
    const UserLoginResult result = co_await card_login(*context.state, uid);
    responder.resolve(login_attempt_json(result));
  });
  dispatcher.register_async("user_logout", [](CommandContext context, Args,
                                              webview::Responder responder) -> asio::awaitable<void> {
    if (context.state->client) co_await context.state->client->user_logout();
    // Answers true once the logout call returns, or at once when there is no client.
    responder.resolve("true");
  });
}

}  // namespace quorvanta::ui::commands
