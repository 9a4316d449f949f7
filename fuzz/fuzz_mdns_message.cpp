// decode_message over any datagram. The reader must never read out of
// bounds or loop on compression pointers; whatever it accepts must encode
// again, and that encoding must read back to the same message shape and
// encode to the same bytes once more (the writer's compression may change
// the letter case of a repeated name, nothing else).
#include <cstdint>
#include <span>

#include "fuzz_check.hpp"
#include "quorvanta/types/network/mdns_message.hpp"

namespace {

using namespace quorvanta::types::mdns;

void check_same_shape(const Message& a, const Message& b) {
  QV_FUZZ_CHECK(a.id == b.id);
  QV_FUZZ_CHECK(a.flags == b.flags);
  QV_FUZZ_CHECK(a.questions.size() == b.questions.size());
  QV_FUZZ_CHECK(a.answers.size() == b.answers.size());
  QV_FUZZ_CHECK(a.authorities.size() == b.authorities.size());
  QV_FUZZ_CHECK(a.additionals.size() == b.additionals.size());
  for (std::size_t i = 0; i < a.questions.size(); ++i) {
    QV_FUZZ_CHECK(same_name(a.questions[i].name, b.questions[i].name));
  }
  for (std::size_t i = 0; i < a.answers.size(); ++i) {
    QV_FUZZ_CHECK(same_name(a.answers[i].name, b.answers[i].name));
    QV_FUZZ_CHECK(a.answers[i].type == b.answers[i].type);
    QV_FUZZ_CHECK(a.answers[i].ttl == b.answers[i].ttl);
    QV_FUZZ_CHECK(a.answers[i].data.index() == b.answers[i].data.index());
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto decoded = decode_message(std::span<const std::uint8_t>(data, size));
  if (!decoded) {
    QV_FUZZ_CHECK(!decoded.error().empty());
    return 0;
  }
  auto once = encode_message(*decoded);
  QV_FUZZ_CHECK(once.has_value());
  auto again = decode_message(*once);
  QV_FUZZ_CHECK(again.has_value());
  check_same_shape(*decoded, *again);
  auto twice = encode_message(*again);
  QV_FUZZ_CHECK(twice.has_value());
  QV_FUZZ_CHECK(*twice == *once);
  return 0;
}
