/*
 * Tests decide_gpu, which asks a GL renderer probe once and turns its answer into a decision. The
 * decision drives both the log line that describe gives and the gpu flag that page_info_script
 * reports to the page. A hardware renderer name turns the GPU on, while a software renderer or a
 * probe error turns it off.
 */
#include <gtest/gtest.h>

#include "quorvanta/platform/fake_gl_renderer.hpp"
#include "quorvanta/ui/webview/gpu.hpp"
#include "quorvanta/ui/webview/page_info.hpp"

namespace quorvanta::ui::webview {
namespace {

using platform::fakes::FakeGlRendererProbe;

TEST(GpuDecision, HardwareSoftwareAndNoEgl) {
  struct Case {
    const char* what;
    Expected<std::string, std::string> answer;
    bool gpu;
    const char* logged;
  };
  // Each case gives the probe's answer, the expected decision and the exact log line; a probe
  // error is quoted after the words no GL renderer.
  const Case cases[] = {
      {"hardware", std::string("AMD Radeon RX 6600 (radeonsi, navi23, LLVM 15.0.6, DRM 3.49)"), true,
       R"x([webview] GPU found (renderer "AMD Radeon RX 6600 (radeonsi, navi23, LLVM 15.0.6, DRM 3.49)"): )x"
       "hardware acceleration on demand, WebGL on"},
      {"software", std::string("llvmpipe (LLVM 15.0.6, 256 bits)"), false,
       R"x([webview] no GPU (software renderer "llvmpipe (LLVM 15.0.6, 256 bits)"): hardware acceleration off, WebGL off)x"},
      {"no EGL", unexpected(std::string("no EGL display")), false,
       "[webview] no GPU (no GL renderer: no EGL display): hardware acceleration off, WebGL off"},
  };
  for (const auto& c : cases) {
    FakeGlRendererProbe probe(c.answer);
    const auto decision = decide_gpu(probe);
    // The probe must be asked exactly once per decision.
    EXPECT_EQ(probe.calls, 1) << c.what;
    EXPECT_EQ(decision.gpu, c.gpu) << c.what;
    EXPECT_EQ(describe(decision), c.logged) << c.what;
    // What the page is told follows the decision.
    EXPECT_NE(page_info_script("en-GB", decision.gpu).find(c.gpu ? R"("gpu":true)" : R"("gpu":false)"),
              std::string::npos)
        << c.what;
  }
}

// The lists fix the boundary both ways. A software renderer behind zink still counts as software,
// while D3D12 and virgl naming a hardware card, and Mesa-named Intel graphics, count as hardware.
TEST(GpuDecision, SoftwareRendererNames) {
  for (const char* name :
       {"llvmpipe (LLVM 15.0.6, 256 bits)", "softpipe", "Software Rasterizer", "swrast", "Google SwiftShader",
        "SwiftShader Device (Subzero)", "zink (lavapipe)", "Apple Software Renderer"}) {
    EXPECT_TRUE(is_software_renderer(name)) << name;
  }
  for (const char* name : {"Mesa Intel(R) UHD Graphics 620 (KBL GT2)", "NVIDIA GeForce GTX 1660/PCIe/SSE2",
                           "AMD Radeon RX 6600 (radeonsi, navi23, LLVM 15.0.6, DRM 3.49)",
                           "D3D12 (NVIDIA GeForce RTX 3080)", "virgl (NVIDIA GeForce RTX 3080)"}) {
    EXPECT_FALSE(is_software_renderer(name)) << name;
  }
}

}  // namespace
}  // namespace quorvanta::ui::webview
