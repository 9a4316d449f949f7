#include "quorvanta/machine/foreground.hpp"

#include <charconv>
#include <string>
#include <vector>

#include "quorvanta/logging/mask.hpp"
#include "quorvanta/types/text.hpp"

namespace quorvanta::machine {

namespace cs = types::client_server;

const std::string_view kForegroundScript =
    "\n"
    "        tell application \"System Events\"\n"
    "            set frontProcess to first application process whose frontmost is true\n"
    "            set appName to name of frontProcess\n"
    "            set appPid to unix id of frontProcess\n"
    "            try\n"
    "                set appTitle to name of window 1 of frontProcess\n"
    "            on error\n"
    "                set appTitle to \"\"\n"
    "            end try\n"
    "            try\n"
    "                set appPath to posix path of application file of frontProcess\n"
    "            on error\n"
    "                set appPath to \"\"\n"
    "            end try\n"
    "            return appName & \"||\" & appPid & \"||\" & appTitle & \"||\" & appPath\n"
    "        end tell\n"
    "        ";

namespace {

std::uint32_t parse_pid(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  std::uint32_t value = 0;
  const auto result = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || result.ec != std::errc() || result.ptr != text.data() + text.size()) return 0;
  return value;
}

}  // namespace

std::optional<cs::AppInfo> parse_foreground_answer(std::string_view output) {
  const std::string decoded = logging::to_valid_utf8(output);
  std::string_view text = types::trim_white_space(decoded);
  std::vector<std::string_view> parts;
  for (;;) {
    const auto at = text.find("||");
    parts.push_back(text.substr(0, at));
    if (at == std::string_view::npos) break;
    text.remove_prefix(at + 2);
  }
  if (parts.size() < 4) return std::nullopt;
  cs::AppInfo info;
  info.name = std::string(parts[0]);
  info.pid = parse_pid(parts[1]);
  info.title = std::string(parts[2]);
  info.path = std::string(parts[3]);
  return info;
}

std::optional<cs::AppInfo> foreground_app(platform::DesktopWindows& windows) {
  auto active = windows.active_window();
  if (!active || !*active) return std::nullopt;
  const platform::DesktopWindow& window = **active;
  cs::AppInfo info;
  info.name = logging::to_valid_utf8(window.app_name);
  info.path = logging::is_valid_utf8(window.app_path) ? window.app_path : std::string();
  info.title = logging::to_valid_utf8(window.title);
  info.pid = window.pid;
  return info;
}

}  // namespace quorvanta::machine
