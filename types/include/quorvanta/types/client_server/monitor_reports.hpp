// What the client's monitors report to the server: security findings (USB
// devices, blocked features), print jobs and copies to removable drives.
// Binary form only.
#pragma once

#include <cstdint>
#include <string>

#include "quorvanta/types/record.hpp"

namespace quorvanta::types::client_server {

enum class TamperSeverity : std::uint32_t { Info, Warn, Critical };
QV_ENUM_NAMES(TamperSeverity, Info, Warn, Critical)

struct TamperReport {
  std::string category;  // snake_case code: "usb_attach", "usb_detach", "feature_blocked", ...
  std::string detail;
  TamperSeverity severity = TamperSeverity::Info;
  QV_RECORD(TamperReport, category, detail, severity)
};

struct PrintJobReport {
  std::string job_id;
  std::string document;
  std::uint32_t color_pages = 0;
  std::uint32_t bw_pages = 0;
  QV_RECORD(PrintJobReport, job_id, document, color_pages, bw_pages)
};

struct UsbCopyReport {
  std::string transfer_id;
  std::string label;  // the removable drive's label
  std::uint64_t bytes = 0;
  QV_RECORD(UsbCopyReport, transfer_id, label, bytes)
};

}  // namespace quorvanta::types::client_server
