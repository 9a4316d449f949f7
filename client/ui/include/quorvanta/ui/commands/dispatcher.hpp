// The command dispatcher: the one invocation handler registered with the
// webview layer. It looks the name up in the table, takes and checks the
// arguments, and runs the body at once (sync) or as a coroutine task on the
// engine's runtime (async): no thread of its own per command.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <nlohmann/json_fwd.hpp>

#include "quorvanta/ui/app_state.hpp"
#include "quorvanta/ui/commands/args.hpp"
#include "quorvanta/ui/commands/command_table.hpp"
#include "quorvanta/ui/webview/invoke.hpp"

namespace quorvanta::ui::commands {

// What a body receives besides its arguments: the framework-supplied
// parameters its table entry declares.
struct CommandContext {
  std::shared_ptr<AppState> state;  // set when the entry declares it
  webview::AppPtr app;              // alive while the body runs
};

// A body that runs to its end at once: every synchronous entry's, and an
// asynchronous entry's that never waits (it runs inside the entry's task).
using CommandBody = std::function<void(const CommandContext& context, const Args& args, webview::Responder responder)>;

// The body of an asynchronous entry: a coroutine run on the dispatcher's
// executor. It gets its own copies of everything (no references into the
// caller) and answers through the responder; it waits only by co_await.
using AsyncCommandBody =
    std::function<asio::awaitable<void>(CommandContext context, Args args, webview::Responder responder)>;

// The failure of a command whose body this build does not contain yet.
inline constexpr std::string_view kNotImplemented = "notImplemented";

class Dispatcher {
 public:
  // Asynchronous entries run as tasks on `executor` (the engine's runtime).
  Dispatcher(webview::AppPtr app, asio::any_io_executor executor);
  ~Dispatcher();
  Dispatcher(const Dispatcher&) = delete;
  Dispatcher& operator=(const Dispatcher&) = delete;

  // Registers the body of a table entry; false for a name outside the table.
  bool register_body(std::string_view name, CommandBody body);
  // Registers the coroutine body of an asynchronous entry; false for a name
  // outside the table or a synchronous entry (which must not wait).
  bool register_async(std::string_view name, AsyncCommandBody body);

  // Handles one invocation; false (not handled) for a name outside the table,
  // which the webview layer then rejects with "Command {} not found". An
  // asynchronous entry is started as a task and handled at once.
  bool invoke(const std::string& name, const nlohmann::json& args, webview::Responder responder);

  // Stops taking invocations: each later one is rejected at once with
  // webview::kNoAnswer and starts nothing. Tasks already started keep running
  // until they end or their runtime stops (which destroys them, and their
  // responders then reject with webview::kNoAnswer). Call it before the
  // executor's runtime is stopped: no task may be started on a dead runtime.
  void close();
  // Tasks started and not yet ended or destroyed.
  std::size_t running() const;

  // Opaque outside dispatcher.cpp.
  struct Core;

 private:
  // Shared with every running task, which therefore never refers to the
  // dispatcher itself: the dispatcher may go while its tasks still run.
  std::shared_ptr<Core> core_;
};

// The "state not managed" rejection of a command that declares `AppState`.
std::string state_not_managed(std::string_view command);

// Resolves with the value (JSON text) or rejects with the failure text.
void answer(const webview::Responder& responder, const Expected<std::string, std::string>& result);

}  // namespace quorvanta::ui::commands
