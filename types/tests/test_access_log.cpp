/*
 * Checks the access-log records: the byte forms of the three client-config versions and the three
 * connection-entry versions, conversion between versions, batches that carry entries, and the text
 * form. Each newer entry version encodes as the older one with its added trailing strings
 * appended, so the expected bytes are built by extending the previous version's bytes. Helpers
 * from the test namespace compare exact bytes and decode errors, check that truncated input fails,
 * and round-trip random values of every config and batch type.
 */
#include <gtest/gtest.h>

#include "golden_bytes.hpp"
#include "quorvanta/types/access_log/access_log.hpp"
#include "quorvanta/types/text_form.hpp"

namespace quorvanta::types::access_log {
namespace {

using test::decode_err;
using test::expect_golden;

TEST(AccessLog, ConfigGoldenBytes) {
  // Each config version adds one boolean byte to the previous one. 30 fits in the single byte
  // 0x1E, but 300 (0x012C) is written as the marker 0xFB followed by its two bytes low first, 2C
  // 01.
  expect_golden(AccessLogClientConfigV3{true, 30, 300, false, false}, Bytes{0x01, 0x1E, 0xFB, 0x2C, 0x01, 0x00, 0x00});
  expect_golden(AccessLogClientConfigV2{true, 30, 300, true}, Bytes{0x01, 0x1E, 0xFB, 0x2C, 0x01, 0x01});
  expect_golden(AccessLogClientConfig{true, 30, 300}, Bytes{0x01, 0x1E, 0xFB, 0x2C, 0x01});
}

TEST(AccessLog, ConfigsWidenWithAttributionOff) {
  // Widening copies every field the source has and sets the fields it lacks to false. The V2 flag
  // therefore lands in the fourth position and the fifth is false.
  EXPECT_EQ((AccessLogClientConfig{true, 30, 300}.to_v3()), (AccessLogClientConfigV3{true, 30, 300, false, false}));
  EXPECT_EQ((AccessLogClientConfigV2{false, 1, 2, true}.to_v3()), (AccessLogClientConfigV3{false, 1, 2, true, false}));
}

TEST(AccessLog, EntryGoldenBytes) {
  // 443 needs the 16-bit form, 80 fits one byte.
  const AccessConnectionEntry v1{1, "TCP", "1.2.3.4", 443, 80};
  // observed_at 1 is zigzag-encoded as 0x02. Each string is a one-byte length followed by its
  // characters. Port 443 is written as FB BB 01.
  const Bytes v1_bytes = {0x02, 0x03, 0x54, 0x43, 0x50, 0x07, 0x31, 0x2E, 0x32,
                          0x2E, 0x33, 0x2E, 0x34, 0xFB, 0xBB, 0x01, 0x50};
  expect_golden(v1, v1_bytes);

  Bytes v2_bytes = v1_bytes;
  v2_bytes.insert(v2_bytes.end(), {0x01, 0x61});  // domain "a"
  expect_golden(AccessConnectionEntryV2{1, "TCP", "1.2.3.4", 443, 80, "a"}, v2_bytes);

  Bytes v3_bytes = v2_bytes;
  v3_bytes.insert(v3_bytes.end(), {0x01, 0x62});  // process "b"
  expect_golden(AccessConnectionEntryV3{1, "TCP", "1.2.3.4", 443, 80, "a", "b"}, v3_bytes);
  // Cutting these bytes at any shorter length must fail to decode, so a short record is never read
  // as a whole entry with its last strings left empty.
  test::expect_every_prefix_fails<AccessConnectionEntryV3>(v3_bytes);

  // A port wider than 16 bits on the wire is refused, not truncated.
  Bytes wide_port = v1_bytes;
  // Index 13 holds the remote-port marker. Changing it to 0xFC and inserting two zero bytes at
  // index 16, after BB 01, makes a four-byte port, and the decoder rejects it with an error citing
  // U16 and U32.
  wide_port[13] = 0xFC;
  wide_port.insert(wide_port.begin() + 16, {0x00, 0x00});
  EXPECT_EQ(decode_err<AccessConnectionEntry>(wide_port),
            DecodeError::invalid_integer_type(IntegerType::U16, IntegerType::U32));
}

TEST(AccessLog, EntriesNarrowKeepingTheirValues) {
  // The long strings (300 and 70 characters) show that narrowing carries lengths above one byte
  // through intact. Each narrowing step drops the newest field: first process, then domain.
  const AccessConnectionEntryV3 full{-5, "UDP", "::1", 53, 5353, std::string(300, 'd'), std::string(70, 'p')};
  const AccessConnectionEntryV2 v2 = full.to_v2();
  EXPECT_EQ(v2, (AccessConnectionEntryV2{-5, "UDP", "::1", 53, 5353, std::string(300, 'd')}));
  EXPECT_EQ(v2.to_v1(), (AccessConnectionEntry{-5, "UDP", "::1", 53, 5353}));
  EXPECT_EQ(full.process, std::string(70, 'p'));  // the source is left alone

  const AccessConnectionEntryV3 bare{7, "TCP", "10.0.0.1", 1, 2, "", ""};
  // An entry narrowed from empty extra strings must encode exactly like a V1 built directly.
  EXPECT_EQ(encode_to_bytes(bare.to_v2().to_v1()), encode_to_bytes(AccessConnectionEntry{7, "TCP", "10.0.0.1", 1, 2}));
}

TEST(AccessLog, BatchGoldenBytes) {
  // The signed field 9 is zigzagged to 0x12, and the empty entry list is a single zero count.
  expect_golden(AccessConnectionBatch{"aa-active", "aa", "10.0.0.2", 9, {}},
                Bytes{0x09, 0x61, 0x61, 0x2D, 0x61, 0x63, 0x74, 0x69, 0x76, 0x65, 0x02, 0x61,
                      0x61, 0x08, 0x31, 0x30, 0x2E, 0x30, 0x2E, 0x30, 0x2E, 0x32, 0x12, 0x00});
  AccessConnectionBatchV3 batch{"s", "m", "ip", 1, {}};
  batch.entries = {{1, "TCP", "a", 1, 2, "d", "p"}, {2, "UDP", "b", 3, 4, "", ""}};
  const Bytes bytes = encode_to_bytes(batch);
  // "s" takes bytes 0-1, "m" 2-3, "ip" 4-6 and the signed 1 is 0x02 at 7, so the count of two
  // entries sits at 8.
  EXPECT_EQ(bytes[8], 0x02);  // the entry count follows "s", "m", "ip" and 1
  EXPECT_TRUE(test::decode_ok<AccessConnectionBatchV3>(bytes) == batch);
  test::expect_every_prefix_fails<AccessConnectionBatchV3>(bytes);
}

TEST(AccessLog, TextForm) {
  // Text form prints the type name, then every field in declaration order with booleans as true or
  // false.
  EXPECT_EQ(to_text_form(AccessLogClientConfigV3{true, 30, 300, false, true}),
            "AccessLogClientConfigV3 { collect_connections: true, snapshot_interval_secs: 30, "
            "dedup_window_secs: 300, resolve_domains: false, resolve_processes: true }");
  EXPECT_EQ(to_text_form(AccessConnectionEntryV2{1, "TCP", "::1", 443, 80, ""}),
            R"(AccessConnectionEntryV2 { observed_at: 1, protocol: "TCP", remote_ip: "::1", remote_port: 443, )"
            R"(local_port: 80, domain: "" })");
}

TEST(AccessLog, RandomValuesRoundTrip) {
  // Entries are not listed here on their own; they are reached through the batches' entry lists.
  test::random_round_trips<AccessLogClientConfig, AccessLogClientConfigV2, AccessLogClientConfigV3,
                           AccessConnectionBatch, AccessConnectionBatchV2, AccessConnectionBatchV3>(15, 200);
}

}  // namespace
}  // namespace quorvanta::types::access_log
