// The security settings the cafe server sent last, read once at start-up from
// "security_config.json" in the application's local data folder, so they hold
// before any connection exists. Every problem is logged and answered with the
// record's default (security disabled).
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "quorvanta/stores/atomic_file.hpp"
#include "quorvanta/stores/paths.hpp"
#include "quorvanta/stores/security_record.hpp"
#include "quorvanta/base/expected.hpp"

namespace quorvanta::stores::security_cache {

using SecurityConfig = security_record::ClientSecurityConfig;

inline constexpr const char* kCacheFileName = "security_config.json";
inline constexpr std::size_t kMaxCacheFileSize = 1 << 20;

// Resolves the application's local data folder (the shell's path resolver).
using DataDirResolver = std::function<Expected<std::filesystem::path, std::string>()>;

// Never fails. Logs (target "quorvanta_client_ui::shell::security_cache"):
//   error "[security-cache] cannot resolve app_local_data_dir: {}"
//   warn  "[security-cache] no cache file yet — using default (disabled)"
//   error "[security-cache] read error: {} — using default (disabled)"
//   error "[security-cache] parse error: {} — using default (disabled)"
//   debug "[security-cache] loaded from disk (enabled={})"
SecurityConfig load_security_config(const DataDirResolver& app_local_data_dir);
// Over app_local_data_dir() of paths.hpp.
SecurityConfig load_security_config();

// Replaces the cache file in `folder` with `text` (the record's JSON) through
// a temporary sibling and a rename: a reader at start-up sees the old file or
// the new one, never half of one. A temporary left by an earlier crash is
// removed first. The error text is the system's. `before_rename` is the test
// seam of write_file_atomically.
Expected<void, std::string> write_cache_text(const std::filesystem::path& folder, std::string_view text,
                                             const BeforeRename& before_rename = {});

}  // namespace quorvanta::stores::security_cache
