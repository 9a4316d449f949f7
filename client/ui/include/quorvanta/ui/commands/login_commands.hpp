// The login and logout commands: "user_login", "card_login" and "user_logout".
// Refusals are answers (a `LoginAttemptResult` with a reason key), not failed
// invocations; only failures of the offline administrator store reject.
#pragma once

#include <string>
#include <string_view>

#include "quorvanta/engine/login_result.hpp"
#include "quorvanta/base/expected.hpp"
#include "quorvanta/ui/app_state.hpp"
#include "quorvanta/ui/commands/dispatcher.hpp"

namespace quorvanta::ui::commands {

inline constexpr std::string_view kNotConnected = "notConnected";
inline constexpr std::string_view kLocalAdminSetupRequired = "localAdminSetupRequired";
inline constexpr std::string_view kCardNotRecognized = "cardNotRecognized";

// {"ok","reasonKey","retryAfterSeconds","isAdmin","reservedInMinutes"}, in
// this order, absent figures and reason as null.
std::string login_attempt_json(const engine::UserLoginResult& result);

// The command bodies, awaited at once on the engine's runtime (the state must
// outlive the call; the texts are the coroutine's own copies).
asio::awaitable<Expected<engine::UserLoginResult, std::string>> user_login(const AppState& state,
                                                                           std::string username,
                                                                           std::string password);
asio::awaitable<engine::UserLoginResult> card_login(const AppState& state, std::string uid);

void register_login_commands(Dispatcher& dispatcher);

}  // namespace quorvanta::ui::commands
