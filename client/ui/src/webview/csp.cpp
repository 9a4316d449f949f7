#include "quorvanta/ui/webview/csp.hpp"

namespace quorvanta::ui::webview {

std::string content_security_policy(std::span<const std::string_view> script_hashes) {
  std::string script_src = "script-src 'self'";
  for (std::string_view hash : script_hashes) {
    script_src += ' ';
    script_src += hash;
  }
  return "default-src 'self'; "
         "connect-src 'self' asset: http://127.0.0.1:*; "
         "img-src 'self' asset: data: blob:; "
         "media-src 'self' asset: blob: http://127.0.0.1:*; " +
         script_src;
}

}  // namespace quorvanta::ui::webview
