#include "quorvanta/ui/webview/csp.hpp"

namespace quorvanta::ui::webview {

std::string file_folder_source(const std::filesystem::path& folder) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out = "file://*";
  // Everything but unreserved characters and slashes escaped: a space, ";" or
  // "," would end the source or the directive. The policy decodes it again.
  for (char raw : folder.string()) {
    const auto c = static_cast<unsigned char>(raw);
    const bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                       c == '_' || c == '.' || c == '~' || c == '/';
    if (plain) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 0x0F];
    }
  }
  // A trailing slash makes the source a folder: every path below it matches.
  if (out.back() != '/') out += '/';
  return out;
}

std::string content_security_policy(std::span<const std::string_view> script_hashes,
                                    const std::filesystem::path& local_media_folder) {
  std::string script_src = "script-src 'self'";
  for (std::string_view hash : script_hashes) {
    script_src += ' ';
    script_src += hash;
  }
  std::string media_src = "media-src 'self' asset: blob: http://127.0.0.1:*";
  if (!local_media_folder.empty()) media_src += ' ' + file_folder_source(local_media_folder);
  return "default-src 'self'; "
         "connect-src 'self' asset: http://127.0.0.1:*; "
         "img-src 'self' asset: data: blob:; " +
         media_src + "; " + script_src;
}

}  // namespace quorvanta::ui::webview
