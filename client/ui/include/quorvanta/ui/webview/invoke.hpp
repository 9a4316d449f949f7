// One invocation of a command from a page: the means to answer it exactly once.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace quorvanta::ui::webview {

// The text an invocation is answered with when its body ended without answering.
inline constexpr std::string_view kNoAnswer = "command ended without an answer";

class Responder {
 public:
  // Receives the answer: ok with the success value as JSON text, or not ok
  // with the failure as a JSON string. Called once, from any thread.
  using Sink = std::function<void(bool ok, std::string payload_json)>;

  Responder() = default;
  explicit Responder(Sink sink);

  // The success value, already written as JSON text ("null", "true", an object...).
  void resolve(std::string value_json) const;
  // The failure text; delivered to the page as a JSON string.
  void reject(std::string_view text) const;
  // Leaves the invocation unanswered on purpose (the process is ending).
  void abandon() const;
  bool answered() const;

 private:
  struct State {
    Sink sink;
    std::atomic<bool> done{false};
    ~State();
  };
  std::shared_ptr<State> state_;
};

// A JSON string literal holding `text` (quotes and escapes, ASCII only).
std::string json_string(std::string_view text);

}  // namespace quorvanta::ui::webview
