// Many slow asynchronous commands at once on a real runtime: they share the
// runtime's threads, every invocation gets exactly one answer, and the
// program's shutdown order (close the dispatcher, join the runtime, release
// the state, destroy the runtime) ends the ones still waiting cleanly.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <vector>

#include "command_fixtures.hpp"
#include "quorvanta/async/runtime.hpp"
#include "quorvanta/async/time.hpp"

namespace quorvanta::ui::commands {
namespace {

using namespace quorvanta::ui::testing;
using namespace std::chrono_literals;
using nlohmann::json;

constexpr std::size_t kInvocations = 1000;
constexpr async::RuntimeOptions kRuntimeOptions{2, 2};
// The runtime's own threads (workers and blocking pool) plus a little room for
// the sanitizer's or the library's helpers; a thread per command would need 1000.
constexpr std::size_t kThreadAllowance = 2 + 2 + 2;

std::size_t thread_count() {
  std::size_t count = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) ++count;
  return count;
}

// The answers of a flood, per invocation, shared with the responders' sinks
// (which may run after the test's locals are gone).
struct Ledger {
  explicit Ledger(std::size_t n) : answers(n), resolved(n) {}

  webview::Responder responder(std::size_t index) {
    return webview::Responder([this, index](bool ok, std::string payload) {
      std::lock_guard lock(mutex);
      ++answers[index];
      resolved[index] = ok;
      if (!ok) failures.push_back(json::parse(payload).get<std::string>());
      ++total;
      changed.notify_all();
    });
  }
  // Waits until every invocation is answered, sampling the thread count meanwhile.
  bool wait_all(std::size_t& most_threads) {
    std::unique_lock lock(mutex);
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (total < answers.size()) {
      most_threads = std::max(most_threads, thread_count());
      if (changed.wait_until(lock, std::min(deadline, std::chrono::steady_clock::now() + 5ms)) ==
              std::cv_status::timeout &&
          std::chrono::steady_clock::now() >= deadline) {
        return false;
      }
    }
    return true;
  }
  std::size_t answered_once() {
    std::lock_guard lock(mutex);
    return static_cast<std::size_t>(std::count(answers.begin(), answers.end(), 1));
  }
  std::size_t resolved_count() {
    std::lock_guard lock(mutex);
    return static_cast<std::size_t>(std::count(resolved.begin(), resolved.end(), true));
  }

  std::mutex mutex;
  std::condition_variable changed;
  std::vector<int> answers;
  std::vector<bool> resolved;
  std::vector<std::string> failures;
  std::size_t total = 0;
};

// "get_products" as a slow exchange: it waits `wait` on the runtime, then answers.
void register_slow(Dispatcher& dispatcher, std::chrono::milliseconds wait) {
  ASSERT_TRUE(dispatcher.register_async(
      "get_products", [wait](CommandContext context, Args, webview::Responder responder) -> asio::awaitable<void> {
        (void)co_await async::sleep_for(wait);
        // The command's own hold on the application and the engine.
        responder.resolve(context.state && context.app ? "[]" : "null");
      }));
}

class CommandFloodTest : public ::testing::Test {
 protected:
  void SetUp() override { app->state().manage(std::make_shared<AppState>(AppState{engine, app})); }

  std::shared_ptr<FakeApp> app = std::make_shared<FakeApp>();
  std::shared_ptr<FakeEngine> engine = std::make_shared<FakeEngine>();
};

TEST_F(CommandFloodTest, AThousandSlowCommandsShareTheRuntimesThreadsAndAllAreAnswered) {
  const std::size_t before = thread_count();
  async::Runtime runtime(kRuntimeOptions);
  auto ledger = std::make_shared<Ledger>(kInvocations);
  auto dispatcher = std::make_unique<Dispatcher>(app, runtime.executor());
  register_slow(*dispatcher, 50ms);

  std::size_t most_threads = thread_count();
  for (std::size_t i = 0; i < kInvocations; ++i) {
    ASSERT_TRUE(dispatcher->invoke("get_products", json::object(), ledger->responder(i)));
    if (i % 50 == 0) most_threads = std::max(most_threads, thread_count());
  }
  // The running tasks need nothing of the dispatcher.
  dispatcher.reset();
  ASSERT_TRUE(ledger->wait_all(most_threads)) << ledger->total << " answered";

  EXPECT_EQ(ledger->answered_once(), kInvocations);
  EXPECT_EQ(ledger->resolved_count(), kInvocations);
  EXPECT_LE(most_threads, before + kThreadAllowance) << "before the runtime: " << before;
  RecordProperty("threads_before", static_cast<int>(before));
  RecordProperty("most_threads", static_cast<int>(most_threads));
}

TEST_F(CommandFloodTest, ShutdownWhileCommandsWaitRejectsEachOnceAndLeavesNothingRunning) {
  auto runtime = std::make_unique<async::Runtime>(kRuntimeOptions);
  auto ledger = std::make_shared<Ledger>(kInvocations + 1);
  auto dispatcher = std::make_shared<Dispatcher>(app, runtime->executor());
  // Long enough that none ends before the shutdown.
  register_slow(*dispatcher, std::chrono::hours(1));
  for (std::size_t i = 0; i < kInvocations; ++i) {
    ASSERT_TRUE(dispatcher->invoke("get_products", json::object(), ledger->responder(i)));
  }
  // Until every task has started waiting, so that the shutdown meets them all suspended.
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  while (dispatcher->running() < kInvocations && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(1ms);
  }
  EXPECT_EQ(dispatcher->running(), kInvocations);

  // The program's order at exit.
  dispatcher->close();
  ASSERT_TRUE(dispatcher->invoke("get_products", json::object(), ledger->responder(kInvocations)));
  runtime->join();
  EXPECT_EQ(ledger->total, 1U) << "nothing answered but the refused late invocation";
  app->state().release<AppState>().reset();
  engine.reset();
  app.reset();
  runtime.reset();

  EXPECT_EQ(dispatcher->running(), 0U) << "every task's frame is gone with the runtime";
  dispatcher.reset();
  EXPECT_EQ(ledger->answered_once(), kInvocations + 1);
  EXPECT_EQ(ledger->resolved_count(), 0U);
  ASSERT_EQ(ledger->failures.size(), kInvocations + 1);
  for (const auto& failure : ledger->failures) ASSERT_EQ(failure, webview::kNoAnswer);
}

}  // namespace
}  // namespace quorvanta::ui::commands
