// What the security-settings cache needs of the ClientSecurityConfig record:
// its type (with its default value) and its JSON reader, in one place so the
// cache does not depend on how the record family is laid out.
#pragma once

#include <string>
#include <string_view>

#include "quorvanta/base/expected.hpp"
#include "quorvanta/types/security/security_config.hpp"

namespace quorvanta::stores::security_record {

using types::security::ClientSecurityConfig;
using types::security::UsbMonitorConfig;
using types::security::UsbProtectionMode;

// The record from the cache file's JSON text, or the reader's error text
// ("missing field `enabled` at line 1 column 2").
Expected<ClientSecurityConfig, std::string> read_json(std::string_view text);
inline bool enabled(const ClientSecurityConfig& config) { return config.enabled; }

}  // namespace quorvanta::stores::security_record
