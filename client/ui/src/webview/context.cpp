/*
 * Builds the startup context for the web view: one hidden, borderless main window, the asset
 * resolver and the content security policy. generate_context checks the asset table before
 * anything is assembled, so a bad table returns only its error text.
 */
#include "quorvanta/ui/webview/context.hpp"

#include "quorvanta/ui/webview/csp.hpp"

namespace quorvanta::ui::webview {

WindowConfig main_window_config() {
  WindowConfig config;
  config.label = "main";
  config.url = "/index.html";
  config.title = "Quorvanta Client";
  config.inner_size = LogicalSize{1, 1};
  config.center = true;
  config.resizable = false;
  config.fullscreen = false;
  config.maximized = false;
  config.focus = true;
  config.transparent = true;
  config.visible = false;
  config.decorations = false;
  config.always_on_top = false;
  config.skip_taskbar = true;
  return config;
}

Expected<AppContext, std::string> generate_context(AssetTable table, std::filesystem::path local_media_folder) {
  auto resolver = AssetResolver::create(table);
  if (!resolver) return unexpected(resolver.error());
  // Every start file must unpack; a damaged table is found here rather than
  // when the window shows a blank page.
  for (std::string_view start : {"/index.html"}) {
    if (auto bytes = AssetResolver::read(*resolver->find(start).asset); !bytes) return unexpected(bytes.error());
  }
  AppContext context;
  context.windows.push_back(main_window_config());
  // This must run before the next line moves local_media_folder away, because the policy embeds
  // that folder as a file source.
  context.csp = content_security_policy(table.script_hashes, local_media_folder);
  context.local_media_folder = std::move(local_media_folder);
  // Copies of the context share one resolver, and none of them can change it.
  context.assets = std::make_shared<const AssetResolver>(std::move(*resolver));
  return context;
}

}  // namespace quorvanta::ui::webview
