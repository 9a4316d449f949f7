// The command dispatcher: the one invocation handler registered with the
// webview layer. It looks the name up in the table, takes and checks the
// arguments, and runs the body at once (sync) or as a task (async).
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "quorvanta/ui/app_state.hpp"
#include "quorvanta/ui/commands/args.hpp"
#include "quorvanta/ui/commands/command_table.hpp"
#include "quorvanta/ui/webview/invoke.hpp"

namespace quorvanta::ui::commands {

// Starts a task and returns without waiting (the asynchronous runtime's spawn).
class TaskSpawner {
 public:
  virtual ~TaskSpawner() = default;
  // False when the task could not be started.
  virtual bool spawn(std::function<void()> task) = 0;
};

// One detached thread per task.
class ThreadSpawner final : public TaskSpawner {
 public:
  bool spawn(std::function<void()> task) override;
};

// What a body receives besides its arguments: the framework-supplied
// parameters its table entry declares.
struct CommandContext {
  std::shared_ptr<AppState> state;  // set when the entry declares it
  webview::AppPtr app;              // alive while the body runs
};

using CommandBody = std::function<void(const CommandContext& context, const Args& args, webview::Responder responder)>;

// The failure of a command whose body this build does not contain yet.
inline constexpr std::string_view kNotImplemented = "notImplemented";

class Dispatcher {
 public:
  Dispatcher(webview::AppPtr app, std::shared_ptr<TaskSpawner> spawner);

  // Registers the body of a table entry; false for a name outside the table.
  bool register_body(std::string_view name, CommandBody body);

  // Handles one invocation; false (not handled) for a name outside the table,
  // which the webview layer then rejects with "Command {} not found".
  bool invoke(const std::string& name, const nlohmann::json& args, webview::Responder responder);

 private:
  void run(const CommandSpec& spec, const nlohmann::json& args, const webview::Responder& responder);

  // The application owns the dispatcher (as its invocation handler).
  std::weak_ptr<webview::AppHandle> app_;
  std::shared_ptr<TaskSpawner> spawner_;
  std::map<std::string_view, CommandBody, std::less<>> bodies_;
};

// The "state not managed" rejection of a command that declares `AppState`.
std::string state_not_managed(std::string_view command);

// Resolves with the value (JSON text) or rejects with the failure text.
void answer(const webview::Responder& responder, const Expected<std::string, std::string>& result);

}  // namespace quorvanta::ui::commands
