#include <EGL/egl.h>
#include <EGL/eglext.h>

#include <cstdlib>
#include <string>

#include "quorvanta/platform/gl_renderer.hpp"

namespace quorvanta::platform {
namespace {

constexpr unsigned kGlRenderer = 0x1F01;  // GL_RENDERER
using GetString = const unsigned char* (*)(unsigned);

std::string egl_failure(const char* call) {
  const EGLint code = eglGetError();
  const char* name = nullptr;
  switch (code) {
    case EGL_NOT_INITIALIZED: name = "EGL_NOT_INITIALIZED"; break;
    case EGL_BAD_ALLOC: name = "EGL_BAD_ALLOC"; break;
    case EGL_BAD_ATTRIBUTE: name = "EGL_BAD_ATTRIBUTE"; break;
    case EGL_BAD_CONFIG: name = "EGL_BAD_CONFIG"; break;
    case EGL_BAD_DISPLAY: name = "EGL_BAD_DISPLAY"; break;
    case EGL_BAD_MATCH: name = "EGL_BAD_MATCH"; break;
    case EGL_BAD_PARAMETER: name = "EGL_BAD_PARAMETER"; break;
    default: break;
  }
  return std::string(call) + " failed: " + (name != nullptr ? std::string(name) : "EGL error " + std::to_string(code));
}

// Owns what the probe made, released in reverse order.
struct EglSession {
  EGLDisplay display = EGL_NO_DISPLAY;
  EGLContext context = EGL_NO_CONTEXT;
  EGLSurface surface = EGL_NO_SURFACE;
  bool initialized = false;

  EglSession() = default;
  EglSession(const EglSession&) = delete;
  EglSession& operator=(const EglSession&) = delete;
  ~EglSession() {
    if (display == EGL_NO_DISPLAY) return;
    eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
    if (surface != EGL_NO_SURFACE) eglDestroySurface(display, surface);
    if (context != EGL_NO_CONTEXT) eglDestroyContext(display, context);
    if (initialized) eglTerminate(display);
    eglReleaseThread();
  }
};

class EglRendererProbe final : public GlRendererProbe {
 public:
  Expected<std::string, std::string> renderer_name() override {
    // NOLINTNEXTLINE(concurrency-mt-unsafe): read once at start, before other threads
    const char* x_display = std::getenv("DISPLAY");
    if (x_display == nullptr || *x_display == '\0') return unexpected(std::string("no X display"));
    EglSession egl;
    egl.display = eglGetPlatformDisplay(EGL_PLATFORM_X11_KHR, EGL_DEFAULT_DISPLAY, nullptr);
    if (egl.display == EGL_NO_DISPLAY) return unexpected(std::string("no EGL display"));
    EGLint major = 0;
    EGLint minor = 0;
    if (eglInitialize(egl.display, &major, &minor) == EGL_FALSE) return unexpected(egl_failure("eglInitialize"));
    egl.initialized = true;
    if (eglBindAPI(EGL_OPENGL_ES_API) == EGL_FALSE) return unexpected(egl_failure("eglBindAPI"));
    const EGLint config_attributes[] = {EGL_SURFACE_TYPE, EGL_PBUFFER_BIT, EGL_RENDERABLE_TYPE, EGL_OPENGL_ES2_BIT,
                                        EGL_NONE};
    EGLConfig config = nullptr;
    EGLint configs = 0;
    if (eglChooseConfig(egl.display, config_attributes, &config, 1, &configs) == EGL_FALSE) {
      return unexpected(egl_failure("eglChooseConfig"));
    }
    if (configs == 0) return unexpected(std::string("no EGL configuration for an OpenGL ES 2 pbuffer"));
    const EGLint context_attributes[] = {EGL_CONTEXT_CLIENT_VERSION, 2, EGL_NONE};
    egl.context = eglCreateContext(egl.display, config, EGL_NO_CONTEXT, context_attributes);
    if (egl.context == EGL_NO_CONTEXT) return unexpected(egl_failure("eglCreateContext"));
    const EGLint surface_attributes[] = {EGL_WIDTH, 1, EGL_HEIGHT, 1, EGL_NONE};
    egl.surface = eglCreatePbufferSurface(egl.display, config, surface_attributes);
    if (egl.surface == EGL_NO_SURFACE) return unexpected(egl_failure("eglCreatePbufferSurface"));
    if (eglMakeCurrent(egl.display, egl.surface, egl.surface, egl.context) == EGL_FALSE) {
      return unexpected(egl_failure("eglMakeCurrent"));
    }
    auto get_string = reinterpret_cast<GetString>(eglGetProcAddress("glGetString"));
    if (get_string == nullptr) return unexpected(std::string("no glGetString"));
    const unsigned char* name = get_string(kGlRenderer);
    if (name == nullptr || *name == '\0') return unexpected(std::string("no GL renderer name"));
    return std::string(reinterpret_cast<const char*>(name));
  }
};

}  // namespace

std::unique_ptr<GlRendererProbe> make_egl_renderer_probe() {
  return std::make_unique<EglRendererProbe>();
}

}  // namespace quorvanta::platform
