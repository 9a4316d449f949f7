#include "quorvanta/ui/webview/invoke.hpp"

#include <nlohmann/json.hpp>

namespace quorvanta::ui::webview {

Responder::Responder(Sink sink) : state_(std::make_shared<State>()) { state_->sink = std::move(sink); }

Responder::State::~State() {
  // Every invocation gets one answer: a body that dropped its responder is
  // answered here rather than leaving the page waiting for ever.
  if (!done.exchange(true) && sink) sink(false, json_string(kNoAnswer));
}

void Responder::resolve(std::string value_json) const {
  if (state_ && !state_->done.exchange(true) && state_->sink) state_->sink(true, std::move(value_json));
}

void Responder::reject(std::string_view text) const {
  if (state_ && !state_->done.exchange(true) && state_->sink) state_->sink(false, json_string(text));
}

void Responder::abandon() const {
  if (state_) state_->done.store(true);
}

bool Responder::answered() const { return state_ && state_->done.load(); }

std::string json_string(std::string_view text) {
  // Invalid UTF-8 becomes U+FFFD rather than failing: an answer must always go out.
  return nlohmann::json(std::string(text)).dump(-1, ' ', true, nlohmann::json::error_handler_t::replace);
}

}  // namespace quorvanta::ui::webview
