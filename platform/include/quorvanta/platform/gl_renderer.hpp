// The name of the GL renderer the web engine would draw with: a small
// off-screen OpenGL ES context made through EGL on the X display, asked for
// its GL_RENDERER string and destroyed again.
#pragma once

#include <memory>
#include <string>

#include "quorvanta/base/expected.hpp"

namespace quorvanta::platform {

class GlRendererProbe {
 public:
  virtual ~GlRendererProbe() = default;
  // The renderer's name ("AMD Radeon RX 6600 (radeonsi, ...)", "llvmpipe
  // (LLVM 15.0.6, 256 bits)"), or why no context could be made ("no EGL
  // display", "eglInitialize failed: EGL_NOT_INITIALIZED", ...).
  virtual Expected<std::string, std::string> renderer_name() = 0;
};

// EGL on the X11 platform of the default display (DISPLAY), the one WebKitGTK
// itself uses on X11.
std::unique_ptr<GlRendererProbe> make_egl_renderer_probe();

}  // namespace quorvanta::platform
