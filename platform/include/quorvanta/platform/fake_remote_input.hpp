// Fakes of the input simulator and the clipboard: they record each call as a
// line of text ("move 720 450", "button Left down", "scroll v -2",
// "key Return down", "key U+0061 up", "clipboard hello") and fail where a
// test asks them to. Nothing reaches a real desktop.
#pragma once

#include <cstdio>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "quorvanta/platform/remote_input.hpp"

namespace quorvanta::platform::fakes {

struct InputLog {
  std::mutex mutex;
  std::vector<std::string> lines;
  DisplaySize size{1440, 900};
  bool fail_open = false;
  bool fail_size = false;
  bool fail_scroll = false;
  bool fail_clipboard = false;
  std::optional<std::string> clipboard;  // what read() answers
  int opened = 0;

  void note(std::string line) {
    std::lock_guard lock(mutex);
    lines.push_back(std::move(line));
  }
  std::vector<std::string> taken() {
    std::lock_guard lock(mutex);
    return std::exchange(lines, {});
  }
};

inline const char* name_of(NamedKey key) {
  static const char* const kNames[] = {"Return", "Shift",   "Escape",    "Up",   "Down", "Left",
                                       "Right",  "Control", "Backspace", "Meta", "Tab",  "Alt"};
  return kNames[static_cast<int>(key)];
}

class FakeInput final : public InputSimulator {
 public:
  explicit FakeInput(std::shared_ptr<InputLog> log) : log_(std::move(log)) {}
  Expected<DisplaySize, std::string> display_size() override {
    std::lock_guard lock(log_->mutex);
    if (log_->fail_size) return unexpected(std::string("no size"));
    return log_->size;
  }
  Expected<void, std::string> move_pointer(std::int32_t x, std::int32_t y) override {
    log_->note("move " + std::to_string(x) + " " + std::to_string(y));
    return {};
  }
  Expected<void, std::string> button(PointerButtonId button, bool down) override {
    static const char* const kButtons[] = {"Left", "Right", "Middle"};
    log_->note(std::string("button ") + kButtons[static_cast<int>(button)] + (down ? " down" : " up"));
    return {};
  }
  Expected<void, std::string> scroll(ScrollAxis axis, std::int32_t notches) override {
    log_->note(std::string("scroll ") + (axis == ScrollAxis::Vertical ? "v " : "h ") + std::to_string(notches));
    std::lock_guard lock(log_->mutex);
    if (log_->fail_scroll) return unexpected(std::string("scroll failed"));
    return {};
  }
  Expected<void, std::string> key(KeyInput key, bool down) override {
    std::string name;
    if (const auto* named = std::get_if<NamedKey>(&key)) {
      name = name_of(*named);
    } else {
      char text[16];
      std::snprintf(text, sizeof text, "U+%04X", static_cast<unsigned>(std::get<char32_t>(key)));
      name = text;
    }
    log_->note("key " + name + (down ? " down" : " up"));
    return {};
  }

 private:
  std::shared_ptr<InputLog> log_;
};

// Opens a FakeInput on `log`, or fails when the log says so.
inline Expected<InputSimulatorPtr, std::string> open_fake_input(const std::shared_ptr<InputLog>& log) {
  std::lock_guard lock(log->mutex);
  if (log->fail_open) return unexpected(std::string("cannot open"));
  ++log->opened;
  return InputSimulatorPtr(std::make_unique<FakeInput>(log));
}

class FakeClipboard final : public ClipboardText {
 public:
  explicit FakeClipboard(std::shared_ptr<InputLog> log) : log_(std::move(log)) {}
  Expected<std::optional<std::string>, std::string> read() override {
    std::lock_guard lock(log_->mutex);
    if (log_->fail_clipboard) return unexpected(std::string("clipboard broke"));
    return log_->clipboard;
  }
  Expected<void, std::string> write(std::string text) override {
    {
      std::lock_guard lock(log_->mutex);
      if (log_->fail_clipboard) return unexpected(std::string("clipboard broke"));
      log_->clipboard = text;
    }
    log_->note("clipboard " + text);
    return {};
  }

 private:
  std::shared_ptr<InputLog> log_;
};

}  // namespace quorvanta::platform::fakes
