/*
 * Decides whether a download header allows the body to be read, gives a time limit for reading the
 * body based on its size, and works out which SHA-256 hex digest the bytes must match.
 */
#include "quorvanta/types/client_server/file_transfer.hpp"

#include <algorithm>

#include "ascii_text.hpp"

namespace quorvanta::types::client_server {
namespace {

bool is_sha256_hex(std::string_view text) {
  return text.size() == 64 && std::all_of(text.begin(), text.end(), ascii::is_hex_digit);
}

}  // namespace

std::optional<std::string> download_header_refusal(const FileDownloadHeader& header) {
  if (!header.ok) return "server error: " + header.error;
  if (header.size == 0) return std::string("server returned empty asset");
  if (header.size > kMaxDownloadBytes) {
    // The limit is shown in whole MB by shifting out 20 bits, so any fraction of a MB is dropped.
    return "asset too large: " + std::to_string(header.size) + " bytes (max " +
           std::to_string(kMaxDownloadBytes >> 20) + " MB)";
  }
  return std::nullopt;
}

std::uint64_t download_body_deadline_secs(std::uint64_t size) {
  // One second per whole MiB plus 30. A 5 MiB body of 5242880 bytes gets 35 s, and anything under
  // 1 MiB gets 30 s.
  return (size >> 20) + 30;
}

// A digest before the asset id's last period wins over the checksum text. For "<64 hex>.png" those
// 64 characters are returned whatever the checksum says. Returns nullopt when neither holds 64 hex
// digits.
std::optional<std::string> expected_asset_sha256(std::string_view asset_id, std::string_view checksum) {
  const auto period = asset_id.rfind('.');
  if (period != std::string_view::npos && is_sha256_hex(asset_id.substr(0, period))) {
    return std::string(asset_id.substr(0, period));
  }
  const std::string_view trimmed = trim_white_space(checksum);
  if (is_sha256_hex(trimmed)) return std::string(trimmed);
  return std::nullopt;
}

bool same_digest(std::string_view a, std::string_view b) {
  // Hex digits compare without regard to case, so an uppercase and a lowercase digest of the same
  // bytes match.
  return ascii::equals_ignoring_case(a, b);
}

}  // namespace quorvanta::types::client_server
