// A renderer probe for tests: answers the name or the failure a test sets.
#pragma once

#include <string>

#include "quorvanta/platform/gl_renderer.hpp"

namespace quorvanta::platform::fakes {

class FakeGlRendererProbe final : public GlRendererProbe {
 public:
  explicit FakeGlRendererProbe(Expected<std::string, std::string> answer) : answer_(std::move(answer)) {}

  Expected<std::string, std::string> renderer_name() override {
    ++calls;
    return answer_;
  }
  int calls = 0;

 private:
  Expected<std::string, std::string> answer_;
};

}  // namespace quorvanta::platform::fakes
