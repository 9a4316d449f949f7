// The application context compiled into the program: product data, the
// windows the webview layer creates at start, the content security policy and
// the embedded web interface.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "quorvanta/base/expected.hpp"
#include "quorvanta/ui/webview/assets.hpp"
#include "quorvanta/ui/webview/window.hpp"

namespace quorvanta::ui::webview {

struct AppContext {
  std::string product_name = "Quorvanta Client";
  std::string version = "5.0.15";
  std::string identifier = "com.quorvanta.client";
  // Created when the event loop starts, before the setup hook runs.
  std::vector<WindowConfig> windows;
  std::string csp;
  // The one folder whose files the pages may play as media through file: URLs
  // (absolute, canonical); empty: none.
  std::filesystem::path local_media_folder;
  std::shared_ptr<const AssetResolver> assets;
};

// The start window "main": 1 x 1, centred, hidden, transparent, undecorated,
// not resizable, out of the task bar, at "/index.html".
WindowConfig main_window_config();

// Builds the context from the embedded table; fails on a damaged table. A
// `local_media_folder` joins the policy's media sources (csp.hpp).
Expected<AppContext, std::string> generate_context(AssetTable table,
                                                   std::filesystem::path local_media_folder = {});

}  // namespace quorvanta::ui::webview
