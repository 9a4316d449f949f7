// Building, shaping and guarding the one window. Every operation here runs on
// the main thread; other threads hand the work over with
// `AppHandle::run_on_main_thread` and do not wait.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "quorvanta/ui/webview/app_handle.hpp"
#include "quorvanta/ui/windows/window_opts.hpp"

namespace quorvanta::ui::windows {

// The last applied options, the label of the window they went to (which can
// differ from `opts.label`) and the generation of that application.
struct GuardTarget {
  WindowOpts opts;
  std::string window_label;
  std::uint64_t generation = 0;
};

// A mutex-guarded optional `GuardTarget`, held only to store or copy it.
class GuardTargetCell {
 public:
  void store(GuardTarget target);
  std::optional<GuardTarget> load() const;
  void clear();  // tests only: a fresh process starts empty

 private:
  mutable std::mutex mutex_;
  std::optional<GuardTarget> target_;
};

// While true the lock window takes the front and the focus back when it loses
// focus. Written by the lock-window commands (release), read by the kiosk
// guard on the main thread (acquire).
inline std::atomic<bool> KIOSK_ENFORCE{true};
// Incremented by every application of window options.
inline std::atomic<std::uint64_t> ACTIVE_GENERATION{0};
inline GuardTargetCell GUARD_TARGET;
// Set once the geometry guard thread runs.
inline std::atomic<bool> GUARD_STARTED{false};

inline constexpr std::string_view kLogTarget = "quorvanta_client_ui::windows";

// Makes the window of `opts.label` exist and look as `opts` says.
void switch_window(const webview::AppPtr& app, WindowOpts opts);

// Applies `opts` to an existing window; with `defer_reveal` the window is
// configured and placed but neither shown nor focused.
void apply_window_opts(const webview::AppPtr& app, webview::Window& window, const WindowOpts& opts,
                       bool defer_reveal);

// The full-screen, maximise and placement part of an application.
void apply_window_geometry(webview::AppHandle& app, webview::Window& window, const WindowOpts& opts);

// The window's current monitor, else the primary monitor, else none.
std::optional<webview::Monitor> resolve_monitor(webview::AppHandle& app, webview::Window& window);

// The first visible window, else the first window, else null.
webview::WindowPtr find_active_window(webview::AppHandle& app);

// Places, shows and focuses the active window whatever `show` and `focus` say.
void reveal_active_window(webview::AppHandle& app, const WindowOpts& opts);

// Turns always-on-top off on every window whose label is not `target_label`.
void deactivate_non_target_windows(webview::AppHandle& app, std::string_view target_label);

// Refuses every close request; with `refocus`, a lost focus while
// `KIOSK_ENFORCE` holds brings the window back on top with focus.
void attach_kiosk_guards(webview::Window& window, bool refocus);

}  // namespace quorvanta::ui::windows
