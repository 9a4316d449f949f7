// decode_from_bytes over records of every field kind: the binary round trip
// (fuzz_round_trip.hpp), and a record's text form.
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "fuzz_check.hpp"
#include "fuzz_round_trip.hpp"
#include "quorvanta/types/codec.hpp"
#include "quorvanta/types/network/wire_envelope.hpp"
#include "quorvanta/types/text_form.hpp"
#include "test_records.hpp"

namespace {

using namespace quorvanta::types;

// Every type gets the shared binary check first; only types that satisfy Record also get the
// text-form check, and that check runs only when decoding succeeds, so undecodable input is never
// a failure here.
template <class T>
void check(std::span<const std::uint8_t> input) {
  quorvanta::fuzz::check_binary<T>(input);
  if constexpr (Record<T>) {
    if (auto decoded = decode_from_bytes<T>(input)) QV_FUZZ_CHECK(!to_text_form(decoded->value).empty());
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  // The first byte only picks the type and is left out of the decoded bytes; an empty input
  // returns before this byte is read.
  const std::span<const std::uint8_t> input(data + 1, size - 1);
  // Any selector byte maps to one of six cases; for example, byte 11 gives 11 % 6 = 5, which goes
  // to the default case, the optional vector of strings.
  switch (data[0] % 6) {
    case 0: check<network::WireEnvelope>(input); break;
    case 1: check<test::Sample>(input); break;
    case 2: check<std::vector<test::Shape>>(input); break;
    case 3: check<std::optional<test::Circle>>(input); break;
    case 4: check<std::vector<network::WireEnvelope>>(input); break;
    default: check<std::optional<std::vector<std::string>>>(input); break;
  }
  return 0;
}
