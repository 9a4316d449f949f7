/*
 * Decides whether the web view gets hardware acceleration by probing the GL renderer name and
 * rejecting known software renderers, and turns that decision into a log line.
 */
#include "quorvanta/ui/webview/gpu.hpp"

#include <algorithm>
#include <array>
#include <cctype>

namespace quorvanta::ui::webview {

bool is_software_renderer(std::string_view name) {
  std::string lower(name);
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  // Mesa's llvmpipe, softpipe and swrast (also under zink, whose name holds lavapipe's), Google's
  // SwiftShader, and names that say so ("Software Rasterizer", "Apple Software Renderer").
  constexpr std::array<std::string_view, 6> kSoftware = {"llvmpipe",    "softpipe", "swrast",
                                                         "swiftshader", "lavapipe", "software"};
  // The match is a substring search on the lowercased name, so "Some Software Rasterizer" matches
  // "software".
  return std::any_of(kSoftware.begin(), kSoftware.end(),
                     [&](std::string_view word) { return lower.find(word) != std::string::npos; });
}

GpuDecision decide_gpu(platform::GlRendererProbe& probe) {
  auto name = probe.renderer_name();
  // A failed probe counts as no GPU; the error text goes into renderer so describe can show why,
  // and probed=false tells this case apart from a software renderer.
  if (!name) return GpuDecision{false, name.error(), false};
  const bool hardware = !is_software_renderer(*name);
  return GpuDecision{hardware, std::move(*name), true};
}

std::string describe(const GpuDecision& decision) {
  if (!decision.probed) {
    return "[webview] no GPU (no GL renderer: " + decision.renderer + "): hardware acceleration off, WebGL off";
  }
  if (!decision.gpu) {
    return "[webview] no GPU (software renderer \"" + decision.renderer + "\"): hardware acceleration off, WebGL off";
  }
  return "[webview] GPU found (renderer \"" + decision.renderer + "\"): hardware acceleration on demand, WebGL on";
}

}  // namespace quorvanta::ui::webview
