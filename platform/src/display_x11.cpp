// The X server's screen size (RandR) and input idleness (screen-saver
// extension).
#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>
#include <X11/extensions/scrnsaver.h>

#include <mutex>

#include "quorvanta/platform/display.hpp"
#include "x11_connection.hpp"

namespace quorvanta::platform {
namespace {

// The primary output's mode, else the first connected output with a mode.
std::optional<DisplaySize> randr_size(Display* display) {
  int event_base = 0;
  int error_base = 0;
  if (XRRQueryExtension(display, &event_base, &error_base) == 0) return std::nullopt;
  const Window root = DefaultRootWindow(display);
  XRRScreenResources* resources = XRRGetScreenResourcesCurrent(display, root);
  if (resources == nullptr) return std::nullopt;
  const RROutput primary = XRRGetOutputPrimary(display, root);
  std::optional<DisplaySize> first;
  std::optional<DisplaySize> chosen;
  for (int i = 0; i < resources->noutput && !chosen; ++i) {
    XRROutputInfo* output = XRRGetOutputInfo(display, resources, resources->outputs[i]);
    if (output == nullptr) continue;
    if (output->connection == RR_Connected && output->crtc != None) {
      XRRCrtcInfo* crtc = XRRGetCrtcInfo(display, resources, output->crtc);
      if (crtc != nullptr) {
        if (crtc->width > 0 && crtc->height > 0) {
          const DisplaySize size{crtc->width, crtc->height};
          if (!first) first = size;
          if (resources->outputs[i] == primary) chosen = size;
        }
        XRRFreeCrtcInfo(crtc);
      }
    }
    XRRFreeOutputInfo(output);
  }
  XRRFreeScreenResources(resources);
  return chosen ? chosen : first;
}

class X11DisplayInfo final : public DisplayInfo {
 public:
  explicit X11DisplayInfo(std::string display_name)
      : connection_(std::move(display_name)), drm_(make_drm_display_info()) {}

  std::optional<DisplaySize> first_display_size() override {
    {
      std::lock_guard lock(mutex_);
      if (Display* display = connection_.get()) {
        auto size = randr_size(display);
        if (!size) {
          const int screen = DefaultScreen(display);
          const int width = DisplayWidth(display, screen);
          const int height = DisplayHeight(display, screen);
          if (width > 0 && height > 0)
            size = DisplaySize{static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height)};
        }
        connection_.drop_if_broken();
        if (size) return size;
      }
    }
    return drm_->first_display_size();
  }

 private:
  std::mutex mutex_;
  x11::Connection connection_;
  std::unique_ptr<DisplayInfo> drm_;
};

class X11IdleTime final : public IdleTime {
 public:
  explicit X11IdleTime(std::string display_name) : connection_(std::move(display_name)) {}

  std::optional<std::uint64_t> idle_seconds() override {
    std::lock_guard lock(mutex_);
    Display* display = connection_.get();
    if (display == nullptr) return std::nullopt;
    int event_base = 0;
    int error_base = 0;
    std::optional<std::uint64_t> seconds;
    if (XScreenSaverQueryExtension(display, &event_base, &error_base) != 0) {
      XScreenSaverInfo* info = XScreenSaverAllocInfo();
      if (info != nullptr) {
        if (XScreenSaverQueryInfo(display, DefaultRootWindow(display), info) != 0) seconds = info->idle / 1000;
        XFree(info);
      }
    }
    connection_.drop_if_broken();
    return seconds;
  }

 private:
  std::mutex mutex_;
  x11::Connection connection_;
};

}  // namespace

std::unique_ptr<DisplayInfo> make_linux_display_info(std::string display_name) {
  return std::make_unique<X11DisplayInfo>(std::move(display_name));
}

std::unique_ptr<IdleTime> make_linux_idle_time(std::string display_name) {
  return std::make_unique<X11IdleTime>(std::move(display_name));
}

}  // namespace quorvanta::platform
