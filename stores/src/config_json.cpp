#include "quorvanta/stores/config_json.hpp"

#include <fmt/format.h>

#include <array>
#include <limits>
#include <nlohmann/json.hpp>

namespace quorvanta::stores {
namespace {

using nlohmann::json;

constexpr std::array<std::string_view, 5> kKeys{"server_host", "server_tcp_port", "protocol_password",
                                                "auto_discover", "discovered_cafe_id"};

// A JSON text literal; throws on text that is not valid UTF-8.
std::string quoted(const std::string& text, json::error_handler_t on_error) {
  return json(text).dump(-1, ' ', false, on_error);
}

std::string write_json(const ClientConfig& c, bool pretty, json::error_handler_t on_error) {
  const std::array<std::string, 5> values{
      quoted(c.server_host, on_error),
      std::to_string(c.server_tcp_port),
      quoted(c.protocol_password, on_error),
      c.auto_discover ? "true" : "false",
      c.discovered_cafe_id ? quoted(*c.discovered_cafe_id, on_error) : "null",
  };
  std::string out = pretty ? "{\n" : "{";
  for (std::size_t i = 0; i < kKeys.size(); ++i) {
    if (pretty) out += "  ";
    out += '"';
    out += kKeys[i];
    out += pretty ? "\": " : "\":";
    out += values[i];
    if (i + 1 < kKeys.size()) out += ',';
    if (pretty) out += '\n';
  }
  out += '}';
  return out;
}

// Reads the top level of the text event by event, so that a repeated key is
// seen (a parsed tree keeps only one of them).
class ConfigReader final : public nlohmann::json_sax<json> {
 public:
  ClientConfig config{default_host(), 5001, default_protocol_password(), false, std::nullopt};
  std::string error;

  bool null() override { return value("null", Kind::Null); }
  bool boolean(bool v) override {
    bool_ = v;
    return value(fmt::format("boolean `{}`", v), Kind::Bool);
  }
  bool number_integer(number_integer_t v) override {
    if (v >= 0) return number_unsigned(static_cast<number_unsigned_t>(v));
    return value(fmt::format("integer `{}`", v), Kind::Negative);
  }
  bool number_unsigned(number_unsigned_t v) override {
    unsigned_ = v;
    return value(fmt::format("integer `{}`", v), Kind::Unsigned);
  }
  bool number_float(number_float_t v, const string_t&) override {
    return value(fmt::format("floating point `{}`", v), Kind::Other);
  }
  bool string(string_t& v) override {
    string_ = std::move(v);
    return value(fmt::format("string {}", quoted(string_, json::error_handler_t::replace)), Kind::String);
  }
  bool binary(binary_t&) override { return value("bytes", Kind::Other); }

  bool start_object(std::size_t) override { return open(Container::Object, "map"); }
  bool start_array(std::size_t) override { return open(Container::Array, "sequence"); }
  bool end_object() override { return close(); }
  bool end_array() override { return close(); }

  bool key(string_t& k) override {
    if (depth_ != 1) return true;
    field_ = -1;
    for (std::size_t i = 0; i < kKeys.size(); ++i) {
      if (k == kKeys[i]) field_ = static_cast<int>(i);
    }
    if (field_ < 0) return true;
    if (seen_[static_cast<std::size_t>(field_)]) return fail(fmt::format("duplicate field `{}`", k));
    seen_[static_cast<std::size_t>(field_)] = true;
    return true;
  }

  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& e) override {
    if (error.empty()) {
      // "[json.exception.parse_error.101] parse error at ...": keep the readable part.
      std::string text = e.what();
      if (const auto end = text.find("] "); text.starts_with("[json.exception") && end != std::string::npos) {
        text.erase(0, end + 2);
      }
      error = std::move(text);
    }
    return false;
  }

 private:
  enum class Kind { Null, Bool, Unsigned, Negative, String, Other };
  enum class Container { None, Object, Array };

  bool fail(std::string text) {
    error = std::move(text);
    return false;
  }

  // Which field the value at the top level belongs to, -1 for none.
  std::optional<int> target_field() {
    if (top_ == Container::Object) return field_;
    const std::size_t index = position_++;
    if (index >= kKeys.size()) return std::nullopt;
    return static_cast<int>(index);
  }

  bool value(const std::string& shown, Kind kind) {
    if (depth_ == 0) return fail(fmt::format("invalid type: {}, expected struct ClientConfig", shown));
    if (depth_ > 1) return true;  // inside a skipped value
    const auto field = target_field();
    if (!field) return fail(fmt::format("invalid length {}, expected fewer elements in array", position_));
    switch (*field) {
      case 0:
        if (kind != Kind::String) return fail(fmt::format("invalid type: {}, expected a string", shown));
        config.server_host = std::move(string_);
        return true;
      case 1:
        if (kind == Kind::Negative || (kind == Kind::Unsigned && unsigned_ > std::numeric_limits<std::uint32_t>::max())) {
          return fail(fmt::format("invalid value: {}, expected u32", shown));
        }
        if (kind != Kind::Unsigned) return fail(fmt::format("invalid type: {}, expected u32", shown));
        config.server_tcp_port = static_cast<std::uint32_t>(unsigned_);
        return true;
      case 2:
        if (kind != Kind::String) return fail(fmt::format("invalid type: {}, expected a string", shown));
        config.protocol_password = std::move(string_);
        return true;
      case 3:
        if (kind != Kind::Bool) return fail(fmt::format("invalid type: {}, expected a boolean", shown));
        config.auto_discover = bool_;
        return true;
      case 4:
        if (kind == Kind::Null) {
          config.discovered_cafe_id.reset();
          return true;
        }
        if (kind != Kind::String) return fail(fmt::format("invalid type: {}, expected a string", shown));
        config.discovered_cafe_id = std::move(string_);
        return true;
      default:
        return true;  // an unknown key: skipped
    }
  }

  bool open(Container kind, const char* shown) {
    if (depth_ == 0) {
      top_ = kind;
      depth_ = 1;
      return true;
    }
    if (depth_ == 1) {
      const auto field = target_field();
      if (!field) return fail(fmt::format("invalid length {}, expected fewer elements in array", position_));
      if (*field >= 0) {
        const char* expected = *field == 1 ? "u32" : *field == 3 ? "a boolean" : "a string";
        return fail(fmt::format("invalid type: {}, expected {}", shown, expected));
      }
    }
    ++depth_;  // a nested value of an unknown key: skipped
    return true;
  }

  bool close() {
    --depth_;
    return true;
  }

  Container top_ = Container::None;
  int depth_ = 0;
  int field_ = -1;
  std::size_t position_ = 0;
  std::array<bool, 5> seen_{};
  bool bool_ = false;
  std::uint64_t unsigned_ = 0;
  std::string string_;
};

}  // namespace

Expected<std::string, std::string> to_pretty_json(const ClientConfig& config) {
  try {
    return write_json(config, true, json::error_handler_t::strict);
  } catch (const json::exception& e) {
    return unexpected(std::string(e.what()));
  }
}

std::string to_compact_json(const ClientConfig& config) {
  return write_json(config, false, json::error_handler_t::replace);
}

std::string ClientConfig::body() const { return to_compact_json(*this); }

Expected<ClientConfig, std::string> read_client_config(std::string_view text) {
  ConfigReader reader;
  const bool ok = json::sax_parse(text, &reader, json::input_format_t::json, true, false);
  if (!ok) return unexpected(reader.error.empty() ? std::string("invalid JSON") : reader.error);
  return std::move(reader.config);
}

}  // namespace quorvanta::stores
