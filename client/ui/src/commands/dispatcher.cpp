#include "quorvanta/ui/commands/dispatcher.hpp"

#include <fmt/format.h>

#include <atomic>
#include <exception>
#include <nlohmann/json.hpp>
#include <optional>

#include "quorvanta/async/task.hpp"
#include "quorvanta/logging/log.hpp"
#include "quorvanta/ui/webview/app_handle.hpp"

namespace quorvanta::ui::commands {
namespace {

constexpr std::string_view kDispatcherTarget = "quorvanta_client_ui::commands";

// A table entry's body: one of the two forms.
struct Body {
  CommandBody plain;
  AsyncCommandBody coroutine;
};

// What a body needs once the arguments are taken; none when the invocation
// has been answered already (a rejection).
struct Prepared {
  CommandContext context;
  Args args;
  std::shared_ptr<const Body> body;
};

}  // namespace

struct Dispatcher::Core {
  // The application owns the dispatcher (as its invocation handler).
  std::weak_ptr<webview::AppHandle> app;
  asio::any_io_executor executor;
  // Filled before the first invocation; read only afterwards.
  std::map<std::string_view, std::shared_ptr<const Body>, std::less<>> bodies;
  std::atomic<bool> closed{false};
  std::atomic<std::size_t> running{0};
};

namespace {

// A task's share of the core, passed as a parameter so that the task's frame
// owns it from its creation: the task is counted from its start until its
// frame is gone, whether it ended or was destroyed before it ever ran.
class TaskToken {
 public:
  explicit TaskToken(std::shared_ptr<Dispatcher::Core> core) : core_(std::move(core)) { core_->running.fetch_add(1); }
  TaskToken(TaskToken&& other) noexcept = default;
  TaskToken& operator=(TaskToken&&) = delete;
  TaskToken(const TaskToken&) = delete;
  TaskToken& operator=(const TaskToken&) = delete;
  ~TaskToken() {
    if (core_) core_->running.fetch_sub(1);
  }
  Dispatcher::Core& core() const { return *core_; }

 private:
  std::shared_ptr<Dispatcher::Core> core_;
};

std::optional<Prepared> prepare(const std::weak_ptr<webview::AppHandle>& weak_app,
                                const std::shared_ptr<const Body>& body, const CommandSpec& spec,
                                const nlohmann::json& args, const webview::Responder& responder) {
  Prepared prepared;
  prepared.context.app = weak_app.lock();
  if (!prepared.context.app) {
    responder.reject(webview::kMainThreadGone);
    return std::nullopt;
  }
  if ((spec.supplied & kState) != 0) {
    prepared.context.state = prepared.context.app->state().get<AppState>();
    if (!prepared.context.state) {
      responder.reject(state_not_managed(spec.name));
      return std::nullopt;
    }
  }
  auto taken = take_args(spec, args);
  if (!taken) {
    responder.reject(taken.error());
    return std::nullopt;
  }
  if (!body) {
    responder.reject(kNotImplemented);
    return std::nullopt;
  }
  prepared.args = std::move(*taken);
  prepared.body = body;
  return prepared;
}

// A body's broken invariant must not take the invocation (or the thread that
// delivered it) down with it: it becomes the invocation's failure.
void reject_failure(const CommandSpec& spec, const webview::Responder& responder, std::exception_ptr error) {
  try {
    std::rethrow_exception(std::move(error));
  } catch (const std::exception& e) {
    QV_LOG_ERROR(kDispatcherTarget, "command {} failed: {}", spec.name, e.what());
    responder.reject(e.what());
  } catch (...) {
    QV_LOG_ERROR(kDispatcherTarget, "command {} failed", spec.name);
    responder.reject("command failed");
  }
}

// One asynchronous invocation, from its arguments to its answer. It holds what
// it uses (its share of the core, its copy of the arguments, the responder),
// so it may outlive the dispatcher; the runtime owns it while it waits.
asio::awaitable<void> run_task(TaskToken token, std::shared_ptr<const Body> body, const CommandSpec* spec,
                               nlohmann::json args, webview::Responder responder) {
  std::exception_ptr failure;
  try {
    std::optional<Prepared> prepared = prepare(token.core().app, body, *spec, args, responder);
    if (prepared) {
      if (prepared->body->coroutine) {
        asio::awaitable<void> work =
            prepared->body->coroutine(std::move(prepared->context), std::move(prepared->args), responder);
        co_await std::move(work);
      } else {
        prepared->body->plain(prepared->context, prepared->args, responder);
      }
    }
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) reject_failure(*spec, responder, failure);
}

}  // namespace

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

Dispatcher::Dispatcher(webview::AppPtr app, asio::any_io_executor executor) : core_(std::make_shared<Core>()) {
  core_->app = app;
  core_->executor = std::move(executor);
}

Dispatcher::~Dispatcher() = default;

bool Dispatcher::register_body(std::string_view name, CommandBody body) {
  const CommandSpec* spec = find_command(name);
  if (spec == nullptr) return false;
  auto entry = std::make_shared<Body>();
  entry->plain = std::move(body);
  core_->bodies[spec->name] = std::move(entry);
  return true;
}

bool Dispatcher::register_async(std::string_view name, AsyncCommandBody body) {
  const CommandSpec* spec = find_command(name);
  if (spec == nullptr || spec->runs != Runs::Async) return false;
  auto entry = std::make_shared<Body>();
  entry->coroutine = std::move(body);
  core_->bodies[spec->name] = std::move(entry);
  return true;
}

bool Dispatcher::invoke(const std::string& name, const nlohmann::json& args, webview::Responder responder) {
  const CommandSpec* spec = find_command(name);
  if (spec == nullptr) return false;
  if (core_->closed.load(std::memory_order_acquire)) {
    responder.reject(webview::kNoAnswer);
    return true;
  }
  std::shared_ptr<const Body> body;
  if (auto found = core_->bodies.find(spec->name); found != core_->bodies.end()) body = found->second;

  if (spec->runs == Runs::Sync) {
    std::optional<Prepared> prepared = prepare(core_->app, body, *spec, args, responder);
    if (!prepared) return true;
    try {
      if (prepared->body->plain) {
        prepared->body->plain(prepared->context, prepared->args, responder);
      } else {
        responder.reject(kNotImplemented);
      }
    } catch (...) {
      reject_failure(*spec, responder, std::current_exception());
    }
    return true;
  }
  // The task owns its copy of the arguments (the keys its entry lists); the
  // invocation is handled now.
  auto copied = task_args(*spec, args);
  if (!copied) {
    responder.reject(copied.error());
    return true;
  }
  try {
    async::spawn(core_->executor, run_task(TaskToken(core_), std::move(body), spec, std::move(*copied), responder),
                 [spec](std::exception_ptr error) {
                   if (error) QV_LOG_ERROR(kDispatcherTarget, "command {} task failed", spec->name);
                 });
  } catch (const std::exception& e) {
    QV_LOG_ERROR(kDispatcherTarget, "command {} not started: {}", spec->name, e.what());
    responder.reject("failed to start the command's task");
  }
  return true;
}

void Dispatcher::close() { core_->closed.store(true, std::memory_order_release); }

std::size_t Dispatcher::running() const { return core_->running.load(); }

}  // namespace quorvanta::ui::commands
