// The content security policy every HTML page of the "app" scheme is served with.
#pragma once

#include <span>
#include <string>
#include <string_view>

namespace quorvanta::ui::webview {

// Pages load from their own origin; images and media also from the asset
// scheme, data: and blob: URLs; connections and media also from any port of
// 127.0.0.1 (the idle-media server). `script_hashes` (CSP source forms of the
// start files' inline scripts) join the script sources.
std::string content_security_policy(std::span<const std::string_view> script_hashes);

}  // namespace quorvanta::ui::webview
