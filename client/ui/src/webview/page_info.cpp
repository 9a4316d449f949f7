/*
 * Derives the page's locale tag from the usual locale variables and writes it, with the platform
 * and the GPU flag, into a script that sets window.__qv_native_info.
 */
#include "quorvanta/ui/webview/page_info.hpp"

#include <nlohmann/json.hpp>

namespace quorvanta::ui::webview {

std::optional<std::string> os_locale(const std::function<std::optional<std::string>(const char*)>& env) {
  std::string value;
  for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    if (auto text = env(name); text && !text->empty()) {
      value = *text;
      break;
    }
  }
  // "en_US.UTF-8" becomes "en-US" after the loop and "de_DE@euro" becomes "de-DE"; other
  // characters, a leading or trailing dash, C or POSIX give nullopt.
  value = value.substr(0, value.find_first_of(".@"));
  if (value.empty() || value == "C" || value == "POSIX") return std::nullopt;
  for (char& c : value) {
    if (c == '_') c = '-';
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
    if (!plain) return std::nullopt;
  }
  if (value.front() == '-' || value.back() == '-') return std::nullopt;
  return value;
}

std::string page_info_script(const std::optional<std::string>& locale, bool gpu) {
  nlohmann::json info = {{"platform", "linux"}, {"locale", nullptr}, {"gpu", gpu}};
  if (locale) info["locale"] = *locale;
  return "window.__qv_native_info = " + info.dump() + ";";
}

}  // namespace quorvanta::ui::webview
