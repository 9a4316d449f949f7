// Preloaded into the client by scripts/measure-idle.sh (LD_PRELOAD): the
// client's choice of WebKit's hardware acceleration policy is dropped, so the
// same program can be measured with WebKit's default beside its own choice.
#include <webkit2/webkit2.h>

extern "C" void webkit_settings_set_hardware_acceleration_policy(WebKitSettings*, WebKitHardwareAccelerationPolicy) {}
