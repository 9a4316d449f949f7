// Decoding the payload of a server reply for an interface command: the
// record from the front of the bytes (what follows it is ignored), or the
// failure text "decode <Type>: <the decoder's reason>".
//
//   auto products = decode_reply<std::vector<Product>>(*payload, "Vec<Product>");
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "quorvanta/base/expected.hpp"
#include "quorvanta/types/codec.hpp"

namespace quorvanta::engine {

template <class T>
Expected<T, std::string> decode_reply(std::span<const std::uint8_t> payload, std::string_view type_name) {
  auto decoded = types::decode_from_bytes<T>(payload);
  if (!decoded) {
    std::string text = "decode ";
    text += type_name;
    text += ": ";
    text += decoded.error().describe();
    return unexpected(std::move(text));
  }
  return std::move(decoded->value);
}

}  // namespace quorvanta::engine
