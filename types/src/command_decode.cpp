// The compact binary form of Command, reading side: the tag as a 32-bit
// varint, refused past the last variant, then the payload of that variant.
#include "quorvanta/types/client_server/command.hpp"

namespace quorvanta::types {

namespace {

using client_server::Command;

template <std::size_t I>
DecodeStatus decode_alternative(Reader& reader, Command& value) {
  return codec_detail::decode_record(reader, value.emplace<I>());
}

template <std::size_t... I>
constexpr auto alternative_decoders(std::index_sequence<I...>) {
  using Decode = DecodeStatus (*)(Reader&, Command&);
  return std::array<Decode, sizeof...(I)>{&decode_alternative<I>...};
}

}  // namespace

template <>
DecodeStatus decode_value<Command>(Reader& reader, Command& value) {
  std::uint64_t tag = 0;
  if (auto s = reader.varint(IntegerType::U32, tag); !s) return s;
  if (tag >= Command::variant_count) {
    constexpr auto last = static_cast<std::uint32_t>(Command::variant_count - 1);
    return unexpected(DecodeError::unexpected_variant(Command::type_name, last, tag));
  }
  static constexpr auto decoders = alternative_decoders(std::make_index_sequence<Command::variant_count>{});
  return decoders[static_cast<std::size_t>(tag)](reader, value);
}

}  // namespace quorvanta::types
