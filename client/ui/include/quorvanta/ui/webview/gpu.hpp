// Whether the pages get a GPU: decided by the GL renderer the web engine would
// draw with. A hardware renderer gets WebGL and accelerated compositing on
// demand; a software one (or none at all) gets neither, since drawing in
// software would keep whole cores busy, and the pages are told which case
// they are in (WebKit names every renderer alike, so they cannot tell).
#pragma once

#include <string>
#include <string_view>

#include "quorvanta/platform/gl_renderer.hpp"

namespace quorvanta::ui::webview {

struct GpuDecision {
  bool gpu = false;
  // The renderer's name, or why none could be read.
  std::string renderer;
  bool probed = false;
};

// llvmpipe, softpipe, swrast, SwiftShader and other renderers that draw with
// the processor (case-insensitive).
bool is_software_renderer(std::string_view name);

// Asks the probe once; a failure counts as no GPU.
GpuDecision decide_gpu(platform::GlRendererProbe& probe);

// The log line of a decision, with the renderer's name.
std::string describe(const GpuDecision& decision);

}  // namespace quorvanta::ui::webview
