/*
 * Tests the byte encoding, decode failures and text form of the tamper, print-job and USB-copy
 * reports. It also checks that converting version-3 access log entries down to version 1 keeps
 * their order. Each golden buffer is both encoded and decoded, and a seeded random round-trip run
 * closes the file.
 */
#include <gtest/gtest.h>

#include "quorvanta/types/access_log/access_log.hpp"
#include "quorvanta/types/client_server/monitor_reports.hpp"
#include "quorvanta/types/codec.hpp"
#include "quorvanta/types/text_form.hpp"
#include "record_testing.hpp"

namespace quorvanta::types::client_server {
namespace {

using test::decode_err;
using test::decode_ok;

TEST(MonitorReportsGolden, ByteForms) {
  const TamperReport tamper{"usb_attach", "x", TamperSeverity::Warn};
  // 0x0A is the length of "usb_attach". It is followed by the one-byte "x" and the Warn severity,
  // tag 1.
  const Bytes tamper_bytes{0x0A, 0x75, 0x73, 0x62, 0x5F, 0x61, 0x74, 0x74, 0x61, 0x63, 0x68, 0x01, 0x78, 0x01};
  EXPECT_EQ(encode_to_bytes(tamper), tamper_bytes);
  EXPECT_EQ(decode_ok<TamperReport>(tamper_bytes), tamper);

  const PrintJobReport print{"j", "", 300, 2};
  // Two empty-or-short texts come first, then 300 as FB 2C 01, then 2 in a single byte.
  const Bytes print_bytes{0x01, 0x6A, 0x00, 0xFB, 0x2C, 0x01, 0x02};
  EXPECT_EQ(encode_to_bytes(print), print_bytes);
  EXPECT_EQ(decode_ok<PrintJobReport>(print_bytes), print);

  // 5,000,000,000 = 0x12A05F200.
  const UsbCopyReport copy{"", "", 5'000'000'000ULL};
  // 0xFD marks an eight-byte little-endian value: 00 F2 05 2A 01 00 00 00.
  const Bytes copy_bytes{0x00, 0x00, 0xFD, 0x00, 0xF2, 0x05, 0x2A, 0x01, 0x00, 0x00, 0x00};
  EXPECT_EQ(encode_to_bytes(copy), copy_bytes);
  EXPECT_EQ(decode_ok<UsbCopyReport>(copy_bytes), copy);
}

TEST(MonitorReportsRead, RefusedInputs) {
  // Severity tag 3 is one past the last accepted tag, 2.
  EXPECT_EQ(decode_err<TamperReport>({0x00, 0x00, 0x03}), DecodeError::unexpected_variant("TamperSeverity", 2, 3));
  // The number in unexpected_end is how many bytes were still missing. Here the text announces 2
  // bytes but only 1 follows.
  EXPECT_EQ(decode_err<TamperReport>({0x02, 0x61}), DecodeError::unexpected_end(1));
  EXPECT_EQ(decode_err<PrintJobReport>({0x00, 0x00, 0x01}), DecodeError::unexpected_end(1));
  // After 0xFD only one of the eight value bytes is present, so 7 are missing.
  EXPECT_EQ(decode_err<UsbCopyReport>({0x00, 0x00, 0xFD, 0x00}), DecodeError::unexpected_end(7));
}

TEST(MonitorReportsTextForm, NameAndFields) {
  EXPECT_EQ(to_text_form(TamperReport{"usb_detach", "d", TamperSeverity::Critical}),
            R"(TamperReport { category: "usb_detach", detail: "d", severity: Critical })");
  EXPECT_EQ(to_text_form(UsbCopyReport{"t", "L", 9}), R"(UsbCopyReport { transfer_id: "t", label: "L", bytes: 9 })");
}

// A version-1 batch made from collected version-3 entries keeps their order and
// only the version-1 fields.
TEST(MonitorReports, VersionOneBatchFromVersionThreeEntries) {
  using access_log::AccessConnectionEntry;
  using access_log::AccessConnectionEntryV3;
  // The entries are deliberately out of order by their first field. The result must keep this
  // collected order, not sort it.
  const std::vector<AccessConnectionEntryV3> collected{{3, "TCP", "10.0.0.3", 443, 50000, "c.example", "curl"},
                                                       {1, "UDP", "10.0.0.1", 53, 50001, "", ""},
                                                       {2, "TCP", "::1", 80, 50002, "b.example", "safari"}};
  std::vector<AccessConnectionEntry> v1;
  // There is no direct conversion to version 1, so each entry goes through version 2. The last two
  // version-3 fields are dropped.
  for (const auto& entry : collected) v1.push_back(entry.to_v2().to_v1());
  EXPECT_EQ(v1,
            (std::vector<AccessConnectionEntry>{
                {3, "TCP", "10.0.0.3", 443, 50000}, {1, "UDP", "10.0.0.1", 53, 50001}, {2, "TCP", "::1", 80, 50002}}));
}

TEST(MonitorReportsProperty, RandomRoundTrips) {
  // The fixed seed makes the 300 random values repeatable.
  test::random_round_trips<TamperReport, PrintJobReport, UsbCopyReport>(0x7A3, 300);
}

}  // namespace
}  // namespace quorvanta::types::client_server
