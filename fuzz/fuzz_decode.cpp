// decode_from_bytes over records of every field kind. Whatever decodes must
// encode in at most the bytes it was read from (the writer picks the shortest
// forms), and read back to the same bytes.
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "fuzz_check.hpp"
#include "quorvanta/types/codec.hpp"
#include "quorvanta/types/network/wire_envelope.hpp"
#include "quorvanta/types/text_form.hpp"
#include "test_records.hpp"

namespace {

using namespace quorvanta::types;

template <class T>
void check(std::span<const std::uint8_t> input) {
  auto decoded = decode_from_bytes<T>(input);
  if (!decoded) {
    QV_FUZZ_CHECK(!decoded.error().describe().empty());
    return;
  }
  QV_FUZZ_CHECK(decoded->consumed <= input.size());
  const Bytes once = encode_to_bytes(decoded->value);
  QV_FUZZ_CHECK(once.size() == encoded_size(decoded->value));
  QV_FUZZ_CHECK(once.capacity() == once.size());
  QV_FUZZ_CHECK(once.size() <= decoded->consumed);
  auto again = decode_from_bytes<T>(once);
  QV_FUZZ_CHECK(again.has_value());
  QV_FUZZ_CHECK(again->consumed == once.size());
  QV_FUZZ_CHECK(encode_to_bytes(again->value) == once);
  if constexpr (Record<T>) QV_FUZZ_CHECK(!to_text_form(decoded->value).empty());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::span<const std::uint8_t> input(data + 1, size - 1);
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
