// The security settings the cafe server sets for a client computer; cached
// in "security_config.json" so they hold before the server is reached.
#pragma once

#include <cstdint>

#include "quorvanta/types/record.hpp"

namespace quorvanta::types::security {

enum class UsbProtectionMode : std::uint32_t { Off, ReadOnly, Block };
QV_ENUM_NAMES(UsbProtectionMode, Off, ReadOnly, Block)

struct UsbMonitorConfig {
  bool enabled = false;
  bool attach_warning = true;
  bool detach_warning = true;
  UsbProtectionMode protection_mode = UsbProtectionMode::Off;
  std::uint32_t debounce_sec = 5;  // the monitor clamps it to 1..300

  QV_RECORD(UsbMonitorConfig, enabled, attach_warning, detach_warning, protection_mode, debounce_sec)
};

// The two groups of protection settings travel between the overall switch and
// the USB settings. Nothing on this client acts on them yet, so each holds
// only its own switch (off by default); they are carried and cached intact.
struct ProcessProtectionConfig {
  bool enabled = false;

  QV_RECORD(ProcessProtectionConfig, enabled)
};

struct SystemProtectionConfig {
  bool enabled = false;

  QV_RECORD(SystemProtectionConfig, enabled)
};

struct ClientSecurityConfig {
  bool enabled = false;
  ProcessProtectionConfig process_protection;
  SystemProtectionConfig system_protection;
  UsbMonitorConfig usb_monitor;

  static constexpr std::string_view type_name = "ClientSecurityConfig";
  static constexpr auto fields() {
    using C = ClientSecurityConfig;
    return std::make_tuple(field("enabled", &C::enabled), field("process_protection", &C::process_protection),
                           field("system_protection", &C::system_protection),
                           field("usb_monitor", &C::usb_monitor).default_if_missing());
  }
  friend bool operator==(const ClientSecurityConfig&, const ClientSecurityConfig&) = default;
};

}  // namespace quorvanta::types::security
