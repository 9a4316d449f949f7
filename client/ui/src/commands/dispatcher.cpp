#include "quorvanta/ui/commands/dispatcher.hpp"

#include <fmt/format.h>

#include <exception>
#include <nlohmann/json.hpp>
#include <thread>

#include "quorvanta/logging/log.hpp"
#include "quorvanta/ui/webview/app_handle.hpp"

namespace quorvanta::ui::commands {

bool ThreadSpawner::spawn(std::function<void()> task) {
  try {
    std::thread(std::move(task)).detach();
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

std::string state_not_managed(std::string_view command) {
  return fmt::format(
      "state not managed for field `state` on command `{}`. You must call `.manage()` before using this command",
      command);
}

void answer(const webview::Responder& responder, const Expected<std::string, std::string>& result) {
  if (result) {
    responder.resolve(*result);
  } else {
    responder.reject(result.error());
  }
}

Dispatcher::Dispatcher(webview::AppPtr app, std::shared_ptr<TaskSpawner> spawner)
    : app_(std::move(app)), spawner_(std::move(spawner)) {}

bool Dispatcher::register_body(std::string_view name, CommandBody body) {
  const CommandSpec* spec = find_command(name);
  if (spec == nullptr) return false;
  bodies_[spec->name] = std::move(body);
  return true;
}

bool Dispatcher::invoke(const std::string& name, const nlohmann::json& args, webview::Responder responder) {
  const CommandSpec* spec = find_command(name);
  if (spec == nullptr) return false;
  if (spec->runs == Runs::Sync) {
    run(*spec, args, responder);
    return true;
  }
  // The task owns its copy of the arguments; the invocation is handled now.
  if (!spawner_->spawn([this, spec, args_copy = args, responder] { run(*spec, args_copy, responder); })) {
    responder.reject("failed to start the command's task");
  }
  return true;
}

void Dispatcher::run(const CommandSpec& spec, const nlohmann::json& args, const webview::Responder& responder) {
  CommandContext context;
  context.app = app_.lock();
  if (!context.app) {
    responder.reject(webview::kMainThreadGone);
    return;
  }
  if ((spec.supplied & kState) != 0) {
    context.state = context.app->state().get<AppState>();
    if (!context.state) {
      responder.reject(state_not_managed(spec.name));
      return;
    }
  }
  auto taken = take_args(spec, args);
  if (!taken) {
    responder.reject(taken.error());
    return;
  }
  auto body = bodies_.find(spec.name);
  if (body == bodies_.end()) {
    responder.reject(kNotImplemented);
    return;
  }
  // A body's broken invariant must not take the invocation (or the thread
  // that delivered it) down with it.
  try {
    body->second(context, *taken, responder);
  } catch (const std::exception& e) {
    QV_LOG_ERROR("quorvanta_ui::commands", "command {} failed: {}", spec.name, e.what());
    responder.reject(e.what());
  }
}

}  // namespace quorvanta::ui::commands
