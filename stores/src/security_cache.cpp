/*
 * Loads the cached security configuration from the local data folder and never fails. An
 * unresolvable folder, a missing or unreadable file, invalid UTF-8 or JSON that does not parse is
 * logged, and a default-constructed SecurityConfig is returned. Only the missing file is logged as
 * a warning; the other cases are errors. Writing runs remove_stale_temporaries on the target, then
 * write_file_atomically with owner-only mode 0600. The resolver parameter lets callers choose the
 * folder.
 */
#include "quorvanta/stores/security_cache.hpp"

#include "quorvanta/logging/log.hpp"
#include "quorvanta/logging/mask.hpp"
#include "quorvanta/stores/atomic_file.hpp"

namespace quorvanta::stores::security_cache {
namespace {

constexpr const char* kTarget = "quorvanta_client_ui::shell::security_cache";
constexpr mode_t kCacheFileMode = 0600;

}  // namespace

SecurityConfig load_security_config(const DataDirResolver& app_local_data_dir) {
  const auto dir = app_local_data_dir();
  if (!dir) {
    QV_LOG_ERROR(kTarget, "[security-cache] cannot resolve app_local_data_dir: {}", dir.error());
    return SecurityConfig{};
  }
  auto text = read_whole_file(*dir / kCacheFileName, kMaxCacheFileSize);
  if (!text) {
    if (text.error().not_found) {
      QV_LOG_WARN(kTarget, "[security-cache] no cache file yet — using default (disabled)");
    } else {
      QV_LOG_ERROR(kTarget, "[security-cache] read error: {} — using default (disabled)", text.error().message);
    }
    return SecurityConfig{};
  }
  if (!logging::is_valid_utf8(*text)) {
    QV_LOG_ERROR(kTarget, "[security-cache] read error: {} — using default (disabled)",
                 "stream did not contain valid UTF-8");
    return SecurityConfig{};
  }
  auto config = security_record::read_json(*text);
  if (!config) {
    QV_LOG_ERROR(kTarget, "[security-cache] parse error: {} — using default (disabled)", config.error());
    return SecurityConfig{};
  }
  QV_LOG_DEBUG(kTarget, "[security-cache] loaded from disk (enabled={})", security_record::enabled(*config));
  return *std::move(config);
}

SecurityConfig load_security_config() {
  return load_security_config([] { return app_local_data_dir(); });
}

Expected<void, std::string> write_cache_text(const std::filesystem::path& folder, std::string_view text,
                                             const BeforeRename& before_rename) {
  const std::filesystem::path target = folder / kCacheFileName;
  remove_stale_temporaries(target);
  return write_file_atomically(target, text, kCacheFileMode, before_rename);
}

}  // namespace quorvanta::stores::security_cache
