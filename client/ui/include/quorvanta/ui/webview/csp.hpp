// The content security policy every file of the "app" scheme is served with.
#pragma once

#include <filesystem>
#include <span>
#include <string>
#include <string_view>

namespace quorvanta::ui::webview {

// Pages load from their own origin; images and media also from the asset
// scheme, data: and blob: URLs; connections and media also from any port of
// 127.0.0.1 (the idle-media server). `script_hashes` (CSP source forms of the
// start files' inline scripts) join the script sources. A `local_media_folder`
// (absolute) lets media, and nothing else, load from file: URLs below it:
// WebKitGTK's media player takes no custom scheme, so the idle-screen videos
// play from their cached files there rather than through the asset scheme.
// No frame and no <object> may nest a document.
std::string content_security_policy(std::span<const std::string_view> script_hashes,
                                    const std::filesystem::path& local_media_folder = {});

// The CSP source of every file: URL below `folder` ("file://*/the/folder/",
// percent-encoded): the wildcard host is the one form WebKit's policy parser
// accepts for a file: URL, whose host is empty.
std::string file_folder_source(const std::filesystem::path& folder);

}  // namespace quorvanta::ui::webview
