#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <filesystem>
#include <string_view>
#include <vector>

#include "quorvanta/platform/display.hpp"

namespace quorvanta::platform {
namespace {

namespace fs = std::filesystem;

// The first line of a small sysfs file.
std::optional<std::string> first_line(const fs::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  char buffer[256];
  ssize_t n = 0;
  do {
    n = ::read(fd, buffer, sizeof buffer);
  } while (n < 0 && errno == EINTR);
  ::close(fd);
  if (n <= 0) return std::nullopt;
  std::string_view text(buffer, static_cast<std::size_t>(n));
  return std::string(text.substr(0, text.find('\n')));
}

class LinuxDisplayInfo final : public DisplayInfo {
 public:
  std::optional<DisplaySize> first_display_size() override {
    std::error_code ec;
    std::vector<fs::path> connectors;
    for (fs::directory_iterator it("/sys/class/drm", ec), end; !ec && it != end; it.increment(ec)) {
      // Connectors are named card<N>-<type>-<M>; the cards themselves have no "-".
      if (it->path().filename().string().find('-') != std::string::npos) connectors.push_back(it->path());
    }
    std::sort(connectors.begin(), connectors.end());
    for (const auto& connector : connectors) {
      if (first_line(connector / "status") != "connected") continue;
      const auto mode = first_line(connector / "modes");
      if (!mode) continue;
      if (auto size = parse_drm_mode(*mode)) return size;
    }
    return std::nullopt;
  }
};

class NoIdleTime final : public IdleTime {
 public:
  std::optional<std::uint64_t> idle_seconds() override { return std::nullopt; }
};

std::optional<std::uint32_t> parse_u32(std::string_view text) {
  std::uint32_t value = 0;
  const auto result = std::from_chars(text.data(), text.data() + text.size(), value);
  if (result.ec != std::errc() || result.ptr == text.data()) return std::nullopt;
  return value;
}

}  // namespace

std::optional<DisplaySize> parse_drm_mode(std::string_view text) {
  const auto x = text.find('x');
  if (x == std::string_view::npos) return std::nullopt;
  // Interlaced modes carry a trailing "i": "1920x1080i".
  std::string_view height_text = text.substr(x + 1);
  while (!height_text.empty() && (height_text.back() < '0' || height_text.back() > '9')) height_text.remove_suffix(1);
  const auto width = parse_u32(text.substr(0, x));
  const auto height = parse_u32(height_text);
  if (!width || !height || *width == 0 || *height == 0) return std::nullopt;
  return DisplaySize{*width, *height};
}

std::unique_ptr<DisplayInfo> make_drm_display_info() {
  return std::make_unique<LinuxDisplayInfo>();
}
std::unique_ptr<IdleTime> make_no_idle_time() {
  return std::make_unique<NoIdleTime>();
}

}  // namespace quorvanta::platform
