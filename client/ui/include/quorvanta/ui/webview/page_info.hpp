// What a page may read synchronously at start: the host platform's name, the
// operating system's locale and whether the shell found a GPU, injected before
// any page script runs as window.__qv_native_info = {platform, locale, gpu}.
#pragma once

#include <functional>
#include <optional>
#include <string>

namespace quorvanta::ui::webview {

// The locale of LC_ALL, LC_MESSAGES or LANG (the first one set) as a BCP 47
// tag: "de_AT.UTF-8" gives "de-AT", "sr_RS@latin" gives "sr-RS"; "C", "POSIX"
// and anything that is not a plain tag give none.
std::optional<std::string> os_locale(const std::function<std::optional<std::string>(const char*)>& env);

// The script that sets window.__qv_native_info.
std::string page_info_script(const std::optional<std::string>& locale, bool gpu);

}  // namespace quorvanta::ui::webview
