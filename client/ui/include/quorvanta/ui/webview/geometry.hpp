// Positions, sizes and monitors as the webview layer reports and takes them.
// Physical values are device pixels; logical values are physical divided by
// the monitor's scale factor.
#pragma once

#include <cstdint>
#include <string>
#include <variant>

namespace quorvanta::ui::webview {

struct PhysicalPosition {
  std::int32_t x = 0;
  std::int32_t y = 0;
  bool operator==(const PhysicalPosition&) const = default;
};

struct PhysicalSize {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool operator==(const PhysicalSize&) const = default;
};

struct LogicalPosition {
  double x = 0;
  double y = 0;
  bool operator==(const LogicalPosition&) const = default;
};

struct LogicalSize {
  double width = 0;
  double height = 0;
  bool operator==(const LogicalSize&) const = default;
};

using Position = std::variant<PhysicalPosition, LogicalPosition>;
using Size = std::variant<PhysicalSize, LogicalSize>;

struct Monitor {
  std::string name;
  PhysicalPosition position;      // origin of the monitor in the virtual screen
  PhysicalSize size;              // whole monitor
  PhysicalPosition work_area_position;  // monitor without panels and docks
  PhysicalSize work_area_size;
  double scale_factor = 1.0;      // physical pixels per logical pixel
  bool operator==(const Monitor&) const = default;
};

}  // namespace quorvanta::ui::webview
