#include "quorvanta/logging/background_writer.hpp"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

namespace quorvanta::logging {
namespace {

using namespace std::chrono_literals;

// Records lines; optionally holds the writer thread inside the first write
// until released, the way a stalled disk would.
class GatedWriter final : public LineWriter {
 public:
  struct State {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::string> lines;
    bool gate_closed = false;
    bool inside_write = false;
    int maintain_calls = 0;
  };

  explicit GatedWriter(std::shared_ptr<State> state) : state_(std::move(state)) {}

  bool write_line(std::string_view line) override {
    std::unique_lock lock(state_->mutex);
    state_->inside_write = true;
    state_->changed.notify_all();
    state_->changed.wait(lock, [&] { return !state_->gate_closed; });
    state_->lines.emplace_back(line);
    state_->inside_write = false;
    return true;
  }
  void maintain() override {
    std::lock_guard lock(state_->mutex);
    ++state_->maintain_calls;
    state_->changed.notify_all();
  }

 private:
  std::shared_ptr<State> state_;
};

// A burst while the disk stalls: the queue fills, NEW lines are dropped, the
// caller never blocks, and every accepted line is written in order.
TEST(BackgroundWriter, DropsNewLinesWhenFull) {
  auto state = std::make_shared<GatedWriter::State>();
  state->gate_closed = true;
  BackgroundWriter writer(std::make_unique<GatedWriter>(state), BackgroundWriter::Options{100, 60s});

  ASSERT_TRUE(writer.try_push("L0"));
  {
    std::unique_lock lock(state->mutex);
    state->changed.wait(lock, [&] { return state->inside_write; });  // L0 is in the stalled write
  }
  std::vector<std::string> accepted;
  for (int i = 1; i <= 150; ++i) {
    std::string line = "L" + std::to_string(i);
    if (writer.try_push(line)) accepted.push_back(line);
  }
  // 100 lines may be held: L0 in the write plus 99 queued.
  ASSERT_EQ(accepted.size(), 99U);
  EXPECT_EQ(accepted.front(), "L1");
  EXPECT_EQ(accepted.back(), "L99");
  EXPECT_EQ(writer.dropped_lines(), 51U);

  {
    std::lock_guard lock(state->mutex);
    state->gate_closed = false;
  }
  state->changed.notify_all();
  writer.flush();

  std::vector<std::string> expected{"L0"};
  expected.insert(expected.end(), accepted.begin(), accepted.end());
  std::lock_guard lock(state->mutex);
  EXPECT_EQ(state->lines, expected);

  // Room again once drained.
  EXPECT_TRUE(writer.try_push("after"));
}

TEST(BackgroundWriter, ShutdownWritesWhatWasAccepted) {
  auto state = std::make_shared<GatedWriter::State>();
  {
    BackgroundWriter writer(std::make_unique<GatedWriter>(state));
    for (int i = 0; i < 5000; ++i) ASSERT_TRUE(writer.try_push(std::to_string(i)));
    writer.shutdown();
    EXPECT_FALSE(writer.try_push("late"));
  }
  ASSERT_EQ(state->lines.size(), 5000U);
  EXPECT_EQ(state->lines.back(), "4999");
}

// Housekeeping (the daily retention) runs while nothing is logged.
TEST(BackgroundWriter, MaintainsWhileIdle) {
  auto state = std::make_shared<GatedWriter::State>();
  BackgroundWriter writer(std::make_unique<GatedWriter>(state), BackgroundWriter::Options{10, 1ms});
  std::unique_lock lock(state->mutex);
  EXPECT_TRUE(state->changed.wait_for(lock, 10s, [&] { return state->maintain_calls >= 3; }));
}

}  // namespace
}  // namespace quorvanta::logging
