/*
 * Serves the pages' files from a table of Brotli-compressed embedded assets. create indexes the
 * table by path and refuses relative paths, duplicate paths and a table without /index.html. find
 * maps a request path to an asset by trying the exact path, then that folder's index.html, then
 * /index.html with the flag set. read decompresses one asset to its recorded size, and
 * content_type_for picks a MIME type from the file's extension.
 */
#include "quorvanta/ui/webview/assets.hpp"

#include <brotli/decode.h>

#include <array>
#include <utility>

namespace quorvanta::ui::webview {

std::string_view content_type_for(std::string_view path) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 27> kTypes{{
      {".html", "text/html"},
      {".htm", "text/html"},
      {".js", "text/javascript"},
      {".mjs", "text/javascript"},
      {".css", "text/css"},
      {".json", "application/json"},
      {".map", "application/json"},
      {".webmanifest", "application/manifest+json"},
      {".svg", "image/svg+xml"},
      {".png", "image/png"},
      {".jpg", "image/jpeg"},
      {".jpeg", "image/jpeg"},
      {".gif", "image/gif"},
      {".webp", "image/webp"},
      {".avif", "image/avif"},
      {".ico", "image/x-icon"},
      {".woff2", "font/woff2"},
      {".woff", "font/woff"},
      {".ttf", "font/ttf"},
      {".otf", "font/otf"},
      {".mp3", "audio/mpeg"},
      {".wav", "audio/wav"},
      {".ogg", "audio/ogg"},
      {".mp4", "video/mp4"},
      {".webm", "video/webm"},
      {".txt", "text/plain"},
      {".wasm", "application/wasm"},
  }};
  // Only the last name's last dot counts: "/a.b/c" has no extension, "x.tar.gz" gives ".gz", and
  // ".PNG" matches ".png" because the comparison folds ASCII case.
  const auto slash = path.rfind('/');
  const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  const auto dot = name.rfind('.');
  if (dot == std::string_view::npos) return "application/octet-stream";
  const std::string_view ext = name.substr(dot);
  for (const auto& [suffix, type] : kTypes) {
    if (ext.size() != suffix.size()) continue;
    bool same = true;
    for (std::size_t i = 0; i < ext.size() && same; ++i) {
      char c = ext[i];
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
      same = c == suffix[i];
    }
    if (same) return type;
  }
  return "application/octet-stream";
}

Expected<AssetResolver, std::string> AssetResolver::create(AssetTable table) {
  AssetResolver resolver(table);
  for (const EmbeddedAsset& asset : table.files) {
    if (asset.path.empty() || asset.path.front() != '/') {
      return unexpected("embedded asset path does not start with \"/\": " + std::string(asset.path));
    }
    // emplace reports false for a key already present, which is how duplicate paths are caught.
    if (!resolver.by_path_.emplace(asset.path, &asset).second) {
      return unexpected("embedded asset listed twice: " + std::string(asset.path));
    }
  }
  if (!resolver.by_path_.contains(std::string_view("/index.html"))) {
    return unexpected(std::string("embedded assets have no /index.html"));
  }
  return resolver;
}

AssetResolver::Lookup AssetResolver::find(std::string_view path) const {
  // The query and fragment are cut first: "/app.js?v=2" looks up "/app.js", and a bare "?x"
  // becomes "/".
  if (auto cut = path.find_first_of("?#"); cut != std::string_view::npos) path = path.substr(0, cut);
  if (path.empty()) path = "/";
  if (auto it = by_path_.find(path); it != by_path_.end()) return {it->second, false};
  // "/settings" and "/settings/" both try "/settings/index.html".
  std::string with_index(path);
  if (with_index.back() != '/') with_index += '/';
  with_index += "index.html";
  if (auto it = by_path_.find(std::string_view(with_index)); it != by_path_.end()) return {it->second, false};
  // Any other path gets /index.html with the second field set to true. create guarantees this
  // entry exists, so dereferencing the lookup is sound.
  return {by_path_.find(std::string_view("/index.html"))->second, true};
}

Expected<std::string, std::string> AssetResolver::read(const EmbeddedAsset& asset) {
  // The buffer is sized from the recorded uncompressed size. The decoder fails if the data would
  // exceed it, and a shorter result is refused as damaged too.
  std::string out(asset.size, '\0');
  std::size_t decoded = out.size();
  auto* target = reinterpret_cast<std::uint8_t*>(out.data());
  if (BrotliDecoderDecompress(asset.compressed_size, asset.data, &decoded, target) != BROTLI_DECODER_RESULT_SUCCESS ||
      decoded != asset.size) {
    return unexpected("embedded asset is damaged: " + std::string(asset.path));
  }
  return out;
}

}  // namespace quorvanta::ui::webview
