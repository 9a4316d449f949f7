#include <gtest/gtest.h>

#include "quorvanta/ui/windows/window_opts.hpp"

namespace quorvanta::ui::windows {
namespace {

using webview::LogicalPosition;
using webview::LogicalSize;
using webview::Monitor;
using webview::PhysicalPosition;
using webview::PhysicalSize;

Monitor monitor(PhysicalPosition origin, PhysicalSize size, PhysicalPosition work_origin, PhysicalSize work,
                double scale = 1.0) {
  Monitor m;
  m.position = origin;
  m.size = size;
  m.work_area_position = work_origin;
  m.work_area_size = work;
  m.scale_factor = scale;
  return m;
}

TEST(WindowOpts, PresetsHoldEveryFieldOfTheTable) {
  struct Row {
    WindowOpts opts;
    std::optional<LogicalSize> size;
    const char* label;
    const char* title;
    const char* route;
    bool always_on_top;
    bool cover_primary;
    WindowPlacement placement;
  };
  const Row rows[] = {
      {WindowOpts::idle(), std::nullopt, "idle", "", "/idle", true, true, WindowPlacement::Free},
      {WindowOpts::online_game(), std::nullopt, "online", "Quorvanta Online", "/online", false, false,
       WindowPlacement::FullMonitor},
      {WindowOpts::online_desktop(), LogicalSize{720, 1280}, "online", "Quorvanta Online", "/online", false, false,
       WindowPlacement::WorkAreaRightThird},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.label);
    EXPECT_EQ(row.opts.size, row.size);
    EXPECT_EQ(row.opts.label, row.label);
    EXPECT_EQ(row.opts.title, row.title);
    EXPECT_EQ(row.opts.route, row.route);
    EXPECT_TRUE(row.opts.show);
    EXPECT_TRUE(row.opts.focus);
    EXPECT_TRUE(row.opts.transparent);
    EXPECT_FALSE(row.opts.center);
    EXPECT_FALSE(row.opts.resizable);
    EXPECT_FALSE(row.opts.decorations);
    EXPECT_FALSE(row.opts.fullscreen);
    EXPECT_FALSE(row.opts.maximized);
    EXPECT_EQ(row.opts.always_on_top, row.always_on_top);
    EXPECT_EQ(row.opts.cover_primary, row.cover_primary);
    EXPECT_EQ(row.opts.placement, row.placement);
  }
  EXPECT_EQ(static_cast<int>(WindowPlacement::FullMonitor), 0);
  EXPECT_EQ(static_cast<int>(WindowPlacement::WorkAreaRightThird), 1);
  EXPECT_EQ(static_cast<int>(WindowPlacement::Free), 2);
}

TEST(Placement, WorkAreaRightThird) {
  struct Row {
    const char* name;
    Monitor monitor;
    Rect expected;
  };
  const Row rows[] = {
      {"dock and menu bar", monitor({0, 0}, {1920, 1080}, {0, 25}, {1920, 1055}), {1280, 25, 640, 1055}},
      {"two pixels wide", monitor({0, 0}, {2, 2}, {100, 7}, {2, 9}), {101, 7, 1, 9}},
      {"empty work area", monitor({0, 0}, {0, 0}, {50, 60}, {0, 0}), {49, 60, 1, 1}},
      {"width not divisible by 3", monitor({0, 0}, {1000, 500}, {0, 0}, {1000, 500}), {667, 0, 333, 500}},
      {"second monitor left of the first", monitor({-1280, 0}, {1280, 1024}, {-1280, 0}, {1280, 1000}),
       {-426, 0, 426, 1000}},
      {"coordinates that would overflow", monitor({0, 0}, {1, 1}, {2147483000, 0}, {4000000000U, 10}),
       {2147483647, 0, 1333333333, 10}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(work_area_right_third(row.monitor), row.expected);
  }
}

TEST(Placement, FullMonitorAndCover) {
  const Monitor m = monitor({1920, -100}, {2560, 1440}, {1920, 0}, {2560, 1400});
  EXPECT_EQ(full_monitor_rect(m), (Rect{1920, -100, 2560, 1440}));
  EXPECT_EQ(cover_rect(m), (Rect{1920, -100, 2560, 1440}));
  const Monitor empty = monitor({5, 6}, {0, 0}, {5, 6}, {0, 0});
  EXPECT_EQ(full_monitor_rect(empty), (Rect{5, 6, 1, 1}));  // at least 1
  EXPECT_EQ(cover_rect(empty), (Rect{5, 6, 0, 0}));
}

TEST(Placement, FreeBottomRightRules) {
  const Monitor hidpi = monitor({3000, 0}, {3840, 2160}, {3000, 0}, {3840, 2160}, 2.0);
  // Desktop: 12 and 24 from the edges in logical pixels; the origin is not added.
  EXPECT_EQ(desktop_bottom_right(hidpi, LogicalSize{400, 300}), (LogicalPosition{1920 - 400 - 12, 1080 - 300 - 24}));
  // Raised to 0 when the window is larger than the monitor.
  EXPECT_EQ(desktop_bottom_right(hidpi, LogicalSize{5000, 5000}), (LogicalPosition{0, 0}));
  // Any other label: 12 and 60, negative values kept.
  EXPECT_EQ(free_bottom_right(hidpi, LogicalSize{400, 300}), (LogicalPosition{1920 - 400 - 12, 1080 - 300 - 60}));
  EXPECT_EQ(free_bottom_right(hidpi, LogicalSize{5000, 5000}), (LogicalPosition{1920 - 5000 - 12, 1080 - 5000 - 60}));
}

TEST(Placement, Centring) {
  const Monitor m = monitor({100, 200}, {1920, 1080}, {100, 200}, {1920, 1080}, 1.5);
  // 720 x 1280 logical is 1080 x 1920 physical at 1.5; the height does not fit.
  EXPECT_EQ(centered_position(m, LogicalSize{720, 1280}), (PhysicalPosition{100 + 420, 200}));
  // Half of an odd difference rounds toward zero; fractions of a pixel are cut.
  EXPECT_EQ(centered_position(m, LogicalSize{100.9, 100}), (PhysicalPosition{100 + (1920 - 151) / 2, 200 + 465}));
  EXPECT_EQ(centered_position(m, std::nullopt), (PhysicalPosition{100, 200}));
}

}  // namespace
}  // namespace quorvanta::ui::windows
