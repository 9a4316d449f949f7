#include "quorvanta/stores/config_json.hpp"

#include "quorvanta/types/json/read.hpp"
#include "quorvanta/types/json/write.hpp"

namespace quorvanta::stores {

ClientConfig ClientConfig::json_defaults() {
  return ClientConfig{default_host(), 5001, default_protocol_password(), false, std::nullopt};
}

Expected<std::string, std::string> to_pretty_json(const ClientConfig& config) {
  std::string text;
  types::TextOutput out(text, types::JsonStyle::Pretty);
  types::write_json_value(out, config);
  // The file keeps what was saved or nothing: a repaired text would read back
  // as another value.
  if (out.replaced_invalid_utf8()) return unexpected(std::string("a text value is not valid UTF-8"));
  return text;
}

std::string to_compact_json(const ClientConfig& config) { return types::to_json_text(config); }

std::string ClientConfig::body() const { return to_compact_json(*this); }

Expected<ClientConfig, std::string> read_client_config(std::string_view text) {
  // The same reader serves the file and the save command's argument, which
  // the web interface hands over as a value: an over-long array is worded as
  // for a value.
  types::TextInput in(text, types::TextInput::ExtraElements::InvalidLength);
  ClientConfig config;
  if (auto read = types::read_json_value(in, config); !read) return unexpected(std::move(read).error().message);
  if (auto end = in.finish(); !end) return unexpected(std::move(end).error().message);
  return config;
}

}  // namespace quorvanta::stores
