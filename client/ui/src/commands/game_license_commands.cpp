/*
 * Connects the webview's game-license commands to the GameLicenses service, which the source
 * function supplies on each call. Each asynchronous body first asks service_of for the service,
 * which rejects the invocation itself when there is none, so the body just returns. Otherwise the
 * body builds a request from the arguments and gives the service the engine from engine_of, which
 * is a NoEngine when no client runs. Outcomes are answered as JSON by license_response_json or as
 * null, and service errors reject with their text.
 */
#include "quorvanta/ui/commands/game_license_commands.hpp"

#include <nlohmann/json.hpp>

#include "quorvanta/types/text.hpp"

namespace quorvanta::ui::commands {
namespace {

namespace gl = types::game_license;
using game_license::GameLicenses;

// Stands in for a missing engine: its exchanges fail as an absent link does
// and its launch gate is closed.
class NoEngine final : public EngineHandle {
 public:
  // The one method overridden here: no display mode is known.
  asio::awaitable<std::optional<ClientDisplayMode>> display_mode() override { co_return std::nullopt; }
};

std::shared_ptr<GameLicenses> service_of(const GameLicensesSource& source, const webview::Responder& responder) {
  // An empty source and a source that yields null are treated alike.
  auto service = source ? source() : nullptr;
  // The rejection is made here, so a caller that receives null must send no further answer.
  if (!service) responder.reject(kGameLicensesUnavailable);
  return service;
}

std::shared_ptr<EngineHandle> engine_of(const CommandContext& context) {
  // Either the running client or a fresh NoEngine for this call alone.
  if (context.state && context.state->client) return context.state->client;
  return std::make_shared<NoEngine>();
}

asio::awaitable<void> request_game_license(GameLicensesSource source, CommandContext context, Args args,
                                           webview::Responder responder) {
  const auto service = service_of(source, responder);
  if (!service) co_return;
  gl::GameLicenseRequestData data;
  data.provider_key = args.text("providerKey");
  data.menu_app_id = args.opt_text("menuAppId");
  // Only the path is trimmed of surrounding white space; the other text fields are passed as
  // given.
  data.executable_path = std::string(types::trim_white_space(args.text("executablePath")));
  data.app_label = args.text("appLabel");
  // A missing flag means false.
  data.prefer_own_login = args.opt_boolean("preferOwnLogin").value_or(false);
  auto outcome = co_await service->request(engine_of(context), std::move(data));
  if (!outcome) {
    responder.reject(outcome.error());
    co_return;
  }
  responder.resolve(license_response_json(*outcome));
}

asio::awaitable<void> start_watcher(GameLicensesSource source, CommandContext context, Args args,
                                    webview::Responder responder) {
  const auto service = service_of(source, responder);
  if (!service) co_return;
  game_license::WatchRequest request;
  request.license_id = args.i64("licenseId");
  request.lease_token = args.text("leaseToken");
  request.process_pid = args.i64("processPid");
  request.process_name = args.text("processName");
  request.executable_path = args.text("executablePath");
  request.heartbeat_interval_seconds = args.i64("heartbeatIntervalSeconds");
  // The application is held weakly, so a running watcher does not keep it alive.
  std::weak_ptr<engine::EventSink> events = context.app;
  // The watcher is started and the invocation is answered null at once, without waiting for the
  // process.
  service->spawn_license_watcher(engine_of(context), std::move(events), std::move(request));
  responder.resolve("null");
  co_return;
}

asio::awaitable<void> release_game_license(GameLicensesSource source, CommandContext context, Args args,
                                           webview::Responder responder) {
  const auto service = service_of(source, responder);
  if (!service) co_return;
  gl::GameLicenseReleaseData data{args.i64("licenseId"), args.text("leaseToken"), args.text("reason"),
                                  args.boolean("sessionStillActive")};
  // Resolves null on success; otherwise the service's error text becomes the rejection.
  auto released = co_await service->release(engine_of(context), std::move(data));
  if (released) {
    responder.resolve("null");
  } else {
    responder.reject(released.error());
  }
}

}  // namespace

std::string license_response_json(const game_license::LicenseOutcome& outcome) {
  nlohmann::ordered_json answer;
  // A launch takes precedence over a denial. With neither, the answer stays a null value and dumps
  // as "null".
  if (outcome.launched) {
    const game_license::LaunchedLicense& launched = *outcome.launched;
    answer["kind"] = "launched";
    answer["license_id"] = launched.license_id;
    answer["lease_token"] = launched.lease_token;
    answer["provider_key"] = launched.provider_key;
    answer["username"] = launched.username;
    answer["executable_path"] = launched.executable_path;
    answer["watch_process_name"] = launched.watch_process_name;
    answer["process_pid"] = launched.process_pid;
    answer["suspension_timeout_seconds"] = launched.suspension_timeout_seconds;
    answer["heartbeat_interval_seconds"] = launched.heartbeat_interval_seconds;
  } else if (outcome.denied) {
    const gl::GameLicenseDenialData& denied = *outcome.denied;
    answer["kind"] = "denied";
    answer["provider_key"] = denied.provider_key;
    answer["reason_code"] = denied.reason_code;
    answer["localized_message"] = denied.localized_message;
    answer["allow_user_login_fallback"] = denied.allow_user_login_fallback;
    answer["fallback_executable_path"] = denied.fallback_executable_path;
  }
  // Invalid UTF-8 in any text field is replaced rather than raising an exception.
  return answer.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

void register_game_license_commands(Dispatcher& dispatcher, GameLicensesSource source) {
  // These lambdas are not coroutines: each one forwards its arguments to the coroutine and returns
  // that coroutine's awaitable, holding its own copy of source.
  dispatcher.register_async("request_game_license",
                            [source](CommandContext context, Args args, webview::Responder responder) {
                              return request_game_license(source, std::move(context), std::move(args),
                                                          std::move(responder));
                            });
  dispatcher.register_async("start_game_license_process_watcher",
                            [source](CommandContext context, Args args, webview::Responder responder) {
                              return start_watcher(source, std::move(context), std::move(args), std::move(responder));
                            });
  // Runs synchronously and answers null even when no service is available, while the other
  // commands reject in that case.
  dispatcher.register_body("stop_game_license_process_watcher",
                           [source](const CommandContext&, const Args& args, webview::Responder responder) {
                             auto service = source ? source() : nullptr;
                             if (service) service->stop_watcher(args.i64("licenseId"));
                             responder.resolve("null");
                           });
  dispatcher.register_async("release_game_license",
                            [source](CommandContext context, Args args, webview::Responder responder) {
                              return release_game_license(source, std::move(context), std::move(args),
                                                          std::move(responder));
                            });
}

}  // namespace quorvanta::ui::commands
