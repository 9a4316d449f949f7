// Property lists (the XML form and the binary "bplist00" form), as
// application bundles and launch agents keep them, read into a small tree.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "quorvanta/base/expected.hpp"

namespace quorvanta::machine {

struct PlistValue {
  enum class Kind { String, Integer, Real, Boolean, Date, Data, Array, Dictionary };
  Kind kind = Kind::String;
  std::string text;          // String; Date as written ("2024-05-01T12:00:00Z" from the binary form); Data as raw bytes
  std::int64_t integer = 0;  // Integer (a binary archive's UID reads as one)
  double real = 0.0;         // Real; Date in the binary form: seconds since 2001-01-01
  bool boolean = false;
  std::vector<PlistValue> items;  // Array; Dictionary: the values
  std::vector<std::string> keys;  // Dictionary: the keys, beside `items`

  // Dictionary lookups; null when absent or not a dictionary.
  const PlistValue* find(std::string_view key) const;
  // The text of a String entry; null otherwise.
  const std::string* string_at(std::string_view key) const;
};

// Errors name what was wrong ("plist: ..."); never throws.
Expected<PlistValue, std::string> parse_property_list(std::string_view bytes);
// The XML form only: the binary form is refused.
Expected<PlistValue, std::string> parse_xml_property_list(std::string_view bytes);
// None when the file cannot be read or parsed (either form).
std::optional<PlistValue> read_property_list(const std::filesystem::path& file);

// The whole of a regular file of at most `limit` bytes (symbolic links
// followed); none when it cannot be read or is larger.
std::optional<std::string> read_whole_file(const std::filesystem::path& file, std::size_t limit);

}  // namespace quorvanta::machine
