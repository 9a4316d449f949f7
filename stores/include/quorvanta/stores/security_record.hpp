// What the security-settings cache needs of the ClientSecurityConfig record:
// its type, its default value and its JSON reader.
//
// Stand-in: a minimal local declaration (the overall switch and the USB
// settings) until the domain record with its own reader is on main; then this
// header maps the same three names onto it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "quorvanta/types/expected.hpp"

namespace quorvanta::stores::security_record {

enum class UsbProtectionMode : std::uint32_t { Off, ReadOnly, Block };

struct UsbMonitorConfig {
  bool enabled = false;
  bool attach_warning = true;
  bool detach_warning = true;
  UsbProtectionMode protection_mode = UsbProtectionMode::Off;
  std::uint32_t debounce_sec = 5;
  friend bool operator==(const UsbMonitorConfig&, const UsbMonitorConfig&) = default;
};

struct ClientSecurityConfig {
  bool enabled = false;
  UsbMonitorConfig usb_monitor;
  friend bool operator==(const ClientSecurityConfig&, const ClientSecurityConfig&) = default;
};

// The record from the cache file's JSON text, or the reader's error text.
Expected<ClientSecurityConfig, std::string> read_json(std::string_view text);
inline bool enabled(const ClientSecurityConfig& config) { return config.enabled; }

}  // namespace quorvanta::stores::security_record
