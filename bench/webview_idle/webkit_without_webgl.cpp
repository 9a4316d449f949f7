// Preloaded into the client by scripts/measure-idle.sh (LD_PRELOAD) for
// QV_MEASURE_TIER=reduced: WebGL stays off whatever the client asks, so no
// WebGL context can be created and the session screens pick the render tier
// "reduced" by their own rule (WebKit names every renderer "Apple GPU"). The
// client turns WebGL off itself where it finds no GPU; this keeps it off on a
// machine with one.
#include <dlfcn.h>
#include <webkit2/webkit2.h>

extern "C" void webkit_settings_set_enable_webgl(WebKitSettings* settings, gboolean) {
  using Setter = void (*)(WebKitSettings*, gboolean);
  static const auto real = reinterpret_cast<Setter>(dlsym(RTLD_NEXT, "webkit_settings_set_enable_webgl"));
  if (real != nullptr) real(settings, FALSE);
}
