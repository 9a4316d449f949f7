// The compact binary form of Command, writing side: the tag as a varint, then
// the payload of that variant, driven by the catalogue's alternatives. The
// reading side is in command_decode.cpp; the two are apart because each
// instantiates the codec of every record of the protocol.
#include "quorvanta/types/client_server/command.hpp"

namespace quorvanta::types {

namespace {

using client_server::Command;

template <class Sink>
void encode_command(Sink& sink, const Command& value) {
  sink.varint(value.index());
  value.visit([&](const auto& alternative) { codec_detail::encode_record(sink, alternative); });
}

}  // namespace

template <>
void encode_value<codec_detail::SizeSink, Command>(codec_detail::SizeSink& sink, const Command& value) {
  encode_command(sink, value);
}

template <>
void encode_value<codec_detail::WriteSink, Command>(codec_detail::WriteSink& sink, const Command& value) {
  encode_command(sink, value);
}

}  // namespace quorvanta::types
