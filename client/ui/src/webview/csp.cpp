#include "quorvanta/ui/webview/csp.hpp"

#include "quorvanta/base/percent.hpp"

namespace quorvanta::ui::webview {

std::string file_folder_source(const std::filesystem::path& folder) {
  // Everything but unreserved characters and slashes escaped: a space, ";" or
  // "," would end the source or the directive. The policy decodes it again.
  std::string out = "file://*" + base::percent_encoded(folder.string(), "-_.~/");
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
  // No frame and no <object>: the interface nests no document, and a nested one of its own
  // (local) origin could reach local files as far as its policy lets it.
  return "default-src 'self'; "
         "connect-src 'self' asset: http://127.0.0.1:*; "
         "img-src 'self' asset: data: blob:; " +
         media_src + "; " + script_src + "; frame-src 'none'; object-src 'none'";
}

}  // namespace quorvanta::ui::webview
