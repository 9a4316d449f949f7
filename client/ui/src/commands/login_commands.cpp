#include "quorvanta/ui/commands/login_commands.hpp"

#include <nlohmann/json.hpp>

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
  return value ? nlohmann::ordered_json(*value) : nlohmann::ordered_json(nullptr);
}

UserLoginResult admin_session(EngineHandle& engine) {
  engine.login_admin();
  admin_throttle().record_success();
  return UserLoginResult::success(true);
}

UserLoginResult admin_refusal(std::string_view reason) {
  admin_throttle().record_failure();
  return UserLoginResult::fail(std::string(reason));
}

}  // namespace

std::string login_attempt_json(const UserLoginResult& result) {
  nlohmann::ordered_json out;
  out["ok"] = result.ok;
  out["reasonKey"] = or_null(result.reason_key);
  out["retryAfterSeconds"] = or_null(result.retry_after_seconds);
  out["isAdmin"] = result.is_admin;
  out["reservedInMinutes"] = or_null(result.reserved_in_minutes);
  return out.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

Expected<UserLoginResult, std::string> user_login(const AppState& state, std::string_view username,
                                                   std::string_view password) {
  const std::string user(types::trim_white_space(username));
  const std::string secret(types::trim_white_space(password));
  if (user.empty() || secret.empty()) return UserLoginResult::fail(std::string(store::kUserOrPwdEmpty));
  // Repeated wrong administrator passwords make the computer wait natively,
  // whatever the page does.
  if (const auto wait = admin_throttle().wait_seconds(); wait > 0) return UserLoginResult::fail_locked(wait);

  EngineHandle* engine = state.client.get();
  if (engine) {
    switch (engine->login_server_admin(user, secret)) {
      case ServerAdminLogin::LoggedIn:
        admin_throttle().record_success();
        return UserLoginResult::success(true);
      case ServerAdminLogin::WrongPassword:
        return admin_refusal(kInvalidCredentials);
      case ServerAdminLogin::NotServerAdmin:
        break;
    }
  }

  auto folder = admin_folder(state);
  if (!folder) return unexpected(folder.error());
  auto loaded = store::load_with_auto_heal(*folder);
  if (!loaded) return unexpected(loaded.error());
  const bool has_record = loaded->has_value();
  if (has_record) {
    auto verified = store::verify_local_admin_credentials(*folder, user, secret);
    if (!verified) return unexpected(verified.error());
    if (*verified && engine) return admin_session(*engine);
  }

  UserLoginResult result;
  if (engine && engine->user_login(user, secret, result)) return result;
  // Offline: with any administrator credential the attempt failed as an
  // administrator login; with none the computer needs its first one.
  const bool server_admin_known = engine && !engine->server_admin().name.empty();
  if (has_record || server_admin_known) return admin_refusal(kNotConnected);
  return UserLoginResult::fail(std::string(kLocalAdminSetupRequired));
}

UserLoginResult card_login(const AppState& state, std::string_view uid) {
  const std::string normalised = types::member_cards::normalize_card_uid(uid);
  if (!types::member_cards::is_plausible_card_uid(normalised)) return UserLoginResult::fail(std::string(kCardNotRecognized));
  UserLoginResult result;
  if (state.client && state.client->card_login(normalised, result)) return result;
  return UserLoginResult::fail(std::string(kNotConnected));
}

void register_login_commands(Dispatcher& dispatcher) {
  dispatcher.register_body("user_login", [](const CommandContext& context, const Args& args,
                                            webview::Responder responder) {
    auto result = user_login(*context.state, args.text("username"), args.text("password"));
    if (result) {
      responder.resolve(login_attempt_json(*result));
    } else {
      responder.reject(result.error());
    }
  });
  dispatcher.register_body("card_login", [](const CommandContext& context, const Args& args,
                                            webview::Responder responder) {
    responder.resolve(login_attempt_json(card_login(*context.state, args.text("uid"))));
  });
  dispatcher.register_body("user_logout", [](const CommandContext& context, const Args&, webview::Responder responder) {
    if (context.state->client) context.state->client->user_logout();
    responder.resolve("true");
  });
}

}  // namespace quorvanta::ui::commands
