#include "quorvanta/stores/security_record.hpp"

#include <nlohmann/json.hpp>

namespace quorvanta::stores::security_record {
namespace {

using nlohmann::json;

template <class T>
Expected<T, std::string> take(const json& object, const char* key) {
  const auto it = object.find(key);
  if (it == object.end()) return unexpected(std::string("missing field `") + key + "`");
  try {
    return it->get<T>();
  } catch (const json::exception& e) {
    return unexpected(std::string(e.what()));
  }
}

Expected<UsbProtectionMode, std::string> read_mode(const json& value) {
  if (value == "Off") return UsbProtectionMode::Off;
  if (value == "ReadOnly") return UsbProtectionMode::ReadOnly;
  if (value == "Block") return UsbProtectionMode::Block;
  return unexpected(std::string("unknown variant `") + value.dump() + "`, expected one of `Off`, `ReadOnly`, `Block`");
}

Expected<UsbMonitorConfig, std::string> read_usb(const json& value) {
  if (!value.is_object()) return unexpected(std::string("invalid type, expected struct UsbMonitorConfig"));
  UsbMonitorConfig usb;
  auto enabled = take<bool>(value, "enabled");
  if (!enabled) return unexpected(enabled.error());
  auto attach = take<bool>(value, "attach_warning");
  if (!attach) return unexpected(attach.error());
  auto detach = take<bool>(value, "detach_warning");
  if (!detach) return unexpected(detach.error());
  if (!value.contains("protection_mode")) return unexpected(std::string("missing field `protection_mode`"));
  auto mode = read_mode(value.at("protection_mode"));
  if (!mode) return unexpected(mode.error());
  auto debounce = take<std::uint32_t>(value, "debounce_sec");
  if (!debounce) return unexpected(debounce.error());
  return UsbMonitorConfig{*enabled, *attach, *detach, *mode, *debounce};
}

}  // namespace

Expected<ClientSecurityConfig, std::string> read_json(std::string_view text) {
  const json root = json::parse(text, nullptr, false);
  if (root.is_discarded()) return unexpected(std::string("invalid JSON"));
  if (!root.is_object()) return unexpected(std::string("invalid type, expected struct ClientSecurityConfig"));
  ClientSecurityConfig config;
  auto enabled = take<bool>(root, "enabled");
  if (!enabled) return unexpected(enabled.error());
  config.enabled = *enabled;
  if (root.contains("usb_monitor")) {
    auto usb = read_usb(root.at("usb_monitor"));
    if (!usb) return unexpected(usb.error());
    config.usb_monitor = *usb;
  }
  return config;
}

}  // namespace quorvanta::stores::security_record
