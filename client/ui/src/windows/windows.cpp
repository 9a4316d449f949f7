/*
 * Switches the app to a named window, either by reusing an existing one or by building a hidden
 * one, then sets its options and geometry, shows it, and clears always-on-top on every other
 * window. Each apply takes a new generation number and stores it with the options and label in a
 * mutex-guarded cell. The first apply starts the geometry guard. Placement looks for a monitor in
 * this order: the window's current monitor, the window's primary, then the app's primary. Kiosk
 * guards block closing and, where asked, take the focus back.
 */
#include "quorvanta/ui/windows/windows.hpp"

#include "quorvanta/logging/log.hpp"
#include "quorvanta/ui/windows/geometry_guard.hpp"

namespace quorvanta::ui::windows {

using webview::AppHandle;
using webview::AppPtr;
using webview::LogicalSize;
using webview::Monitor;
using webview::PhysicalPosition;
using webview::PhysicalSize;
using webview::Window;
using webview::WindowPtr;

// Writes and reads both hold the lock, so a reader never sees a half-replaced target.
void GuardTargetCell::store(GuardTarget target) {
  std::lock_guard lock(mutex_);
  target_ = std::move(target);
}

std::optional<GuardTarget> GuardTargetCell::load() const {
  std::lock_guard lock(mutex_);
  return target_;
}

void GuardTargetCell::clear() {
  std::lock_guard lock(mutex_);
  target_.reset();
}

namespace {

// A failed query and an empty answer both become nullopt, so callers need only one test.
std::optional<Monitor> monitor_or_none(const webview::Result<std::optional<Monitor>>& result) {
  if (!result) return std::nullopt;
  return *result;
}

void place_desktop_bottom_right(AppHandle& app, Window& window, LogicalSize size) {
  auto monitor = resolve_monitor(app, window);
  if (!monitor) {
    QV_LOG_WARN(kLogTarget, "[window-switch] desktop position skipped: no monitor");
    return;
  }
  (void)window.set_position(desktop_bottom_right(*monitor, size));
}

void place_online_in_work_area(AppHandle& app, Window& window, const WindowOpts& opts) {
  auto monitor = resolve_monitor(app, window);
  if (!monitor) {
    QV_LOG_WARN(kLogTarget, "[window-switch] online position skipped: no monitor");
    return;
  }
  // Only FullMonitor gets the whole monitor; every other placement that reaches here gets the
  // right third of the work area.
  const Rect rect = opts.placement == WindowPlacement::FullMonitor ? full_monitor_rect(*monitor)
                                                                   : work_area_right_third(*monitor);
  (void)window.set_size(PhysicalSize{rect.width, rect.height});
  (void)window.set_position(PhysicalPosition{rect.x, rect.y});
}

}  // namespace

std::optional<Monitor> resolve_monitor(AppHandle& app, Window& window) {
  if (auto current = monitor_or_none(window.current_monitor())) return current;
  if (auto primary = monitor_or_none(window.primary_monitor())) return primary;
  return monitor_or_none(app.primary_monitor());
}

// A failed is_visible query counts as not visible. With no visible window, the first window is
// returned, and nullptr only when the app has none.
WindowPtr find_active_window(AppHandle& app) {
  auto all = app.windows();
  for (const auto& window : all) {
    auto visible = window->is_visible();
    if (visible && *visible) return window;
  }
  return all.empty() ? nullptr : all.front();
}

// A failure is logged and the loop goes on, so one failing window doesn't leave the rest on top.
void deactivate_non_target_windows(AppHandle& app, std::string_view target_label) {
  for (const auto& window : app.windows()) {
    if (window->label() == target_label) continue;
    if (auto status = window->set_always_on_top(false); !status) {
      QV_LOG_ERROR(kLogTarget, "[window-switch] set_always_on_top(false) failed [{}]: {}", window->label(),
                   status.error());
    }
  }
}

void attach_kiosk_guards(Window& window, bool refocus) {
  // KIOSK_ENFORCE is read at each Unfocused event, so changing it later takes effect without
  // attaching again.
  window.on_window_event([refocus](Window& target, webview::WindowEvent& event) {
    switch (event.kind()) {
      case webview::WindowEventKind::CloseRequested:
        // Closing is blocked whatever refocus is.
        event.prevent_close();
        break;
      case webview::WindowEventKind::Unfocused:
        if (refocus && KIOSK_ENFORCE.load(std::memory_order_acquire)) {
          (void)target.set_always_on_top(true);
          (void)target.set_focus();
        }
        break;
      default:
        break;
    }
  });
}

// Fullscreen returns early, with no maximize or placement. The later steps override earlier ones:
// centering replaces a Free position, and the idle cover rectangle is applied last.
void apply_window_geometry(AppHandle& app, Window& window, const WindowOpts& opts) {
  (void)window.set_fullscreen(opts.fullscreen);
  if (opts.fullscreen) return;
  (void)(opts.maximized ? window.maximize() : window.unmaximize());

  switch (opts.placement) {
    case WindowPlacement::Free:
      if (opts.size) {
        (void)window.set_size(*opts.size);
        if (opts.label == "desktop") {
          place_desktop_bottom_right(app, window, *opts.size);
        } else if (!opts.maximized && !opts.cover_primary && !opts.center) {
          if (auto monitor = monitor_or_none(window.current_monitor())) {
            (void)window.set_position(free_bottom_right(*monitor, *opts.size));
          }
        }
      }
      break;
    case WindowPlacement::FullMonitor:
    case WindowPlacement::WorkAreaRightThird:
      place_online_in_work_area(app, window, opts);
      break;
  }

  if (opts.center) {
    if (auto monitor = monitor_or_none(window.current_monitor())) {
      (void)window.set_position(centered_position(*monitor, opts.size));
    }
  }

  // cover_primary only has an effect on the window labelled idle.
  if (opts.label == "idle" && opts.cover_primary) {
    if (auto primary = monitor_or_none(window.primary_monitor())) {
      const Rect rect = cover_rect(*primary);
      (void)window.set_position(PhysicalPosition{rect.x, rect.y});
      (void)window.set_size(PhysicalSize{rect.width, rect.height});
    }
  }
}

void apply_window_opts(const AppPtr& app, Window& window, const WindowOpts& opts, bool defer_reveal) {
  // fetch_add returns the old value, so adding 1 gives the new one: a counter at 4 becomes 5, and
  // 5 is stored.
  const std::uint64_t generation = ACTIVE_GENERATION.fetch_add(1, std::memory_order_acq_rel) + 1;
  GUARD_TARGET.store(GuardTarget{opts, window.label(), generation});
  // exchange returns true on every call after the first, so the guard is spawned only once.
  if (!GUARD_STARTED.exchange(true, std::memory_order_acq_rel)) spawn_geometry_guard(app);

  (void)window.set_title(opts.title);
  (void)window.set_always_on_top(opts.always_on_top);
  (void)window.set_decorations(opts.decorations);
  (void)window.set_resizable(opts.resizable);

  apply_window_geometry(*app, window, opts);

  // With defer_reveal set, showing and focusing are left to the caller.
  if (!defer_reveal) {
    if (opts.show) (void)window.show();
    if (opts.focus) (void)window.set_focus();
  }
}

// This acts on whatever find_active_window picks, which need not be the window whose opts are
// passed.
void reveal_active_window(AppHandle& app, const WindowOpts& opts) {
  WindowPtr window = find_active_window(app);
  if (!window) return;
  apply_window_geometry(app, *window, opts);
  (void)window->show();
  (void)window->set_focus();
}

void switch_window(const AppPtr& app, WindowOpts opts) {
  // A reused window is not rebuilt, and its kiosk guards are not attached again.
  if (WindowPtr existing = app->get_window(opts.label)) {
    apply_window_opts(app, *existing, opts, false);
    deactivate_non_target_windows(*app, opts.label);
    return;
  }

  webview::WindowConfig config;
  config.label = opts.label;
  config.url = opts.route;
  config.title = opts.title;
  // The window is built hidden and shown only after apply_window_opts has set its geometry.
  config.visible = false;
  config.resizable = opts.resizable;
  config.decorations = opts.decorations;
  // The lock window is never built in native full screen; the geometry step
  // still applies the flag.
  config.fullscreen = opts.label == "idle" ? false : opts.fullscreen;
  config.transparent = opts.transparent;
  config.always_on_top = opts.always_on_top;
  config.center = opts.center;
  config.inner_size = opts.size;

  auto built = app->build_window(config);
  if (!built) {
    // On failure nothing is applied, and the other windows keep their always-on-top state.
    QV_LOG_ERROR(kLogTarget, "Pencere oluşturulamadı [{}]: {}", opts.label, built.error());
    return;
  }
  Window& window = **built;
  // The idle window takes the focus back only when it is always on top; the online window only
  // blocks closing.
  if (opts.label == "idle" && opts.always_on_top) {
    attach_kiosk_guards(window, true);
  } else if (opts.label == "online") {
    attach_kiosk_guards(window, false);
  }
  apply_window_opts(app, window, opts, false);
  deactivate_non_target_windows(*app, opts.label);
}

}  // namespace quorvanta::ui::windows
