// from_json_text over records that use every part of the JSON reader (renamed,
// omitted and defaulted fields, records as arrays, tagged and untagged
// enumerations, every number kind) and over the records the program reads
// from JSON it did not write (the security configuration, a game licence
// grant). The first byte picks the record; the rest is the text. Whatever
// reads writes back, in both styles and as a value tree, to the same value.
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "fuzz_round_trip.hpp"
#include "quorvanta/types/game_license/lending.hpp"
#include "quorvanta/types/security/security_config.hpp"
#include "test_json_records.hpp"
#include "test_records.hpp"

namespace {

using namespace quorvanta::types;
using quorvanta::fuzz::check_json;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
  switch (data[0] % 10) {
    case 0: check_json<test::Doc>(text); break;
    case 1: check_json<test::Options>(text); break;
    case 2: check_json<test::Switches>(text); break;
    case 3: check_json<test::Numbers>(text); break;
    case 4: check_json<std::vector<test::Message>>(text); break;
    case 5: check_json<test::Sample>(text); break;
    case 6: check_json<std::optional<std::vector<test::Shape>>>(text); break;
    case 7: check_json<test::Layout>(text); break;
    case 8: check_json<security::ClientSecurityConfig>(text); break;
    default: check_json<game_license::GameLicenseGrantData>(text); break;
  }
  return 0;
}
