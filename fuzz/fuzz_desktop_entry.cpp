// parse_desktop_entry and the Exec splitting over any text. Keys come out
// trimmed, without '=' or '[' and never starting a comment; an entry written
// back as "key=value" lines reads to the same keys and values; the arguments
// of split_exec, quoted again, split to the same arguments; exec_program is
// one of them.
#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_check.hpp"
#include "quorvanta/machine/desktop_entry.hpp"

namespace {

using namespace quorvanta::machine;

std::string quoted(const std::vector<std::string>& args) {
  std::string out;
  for (const auto& arg : args) {
    if (!out.empty()) out += ' ';
    out += '"';
    for (const char c : arg) {
      if (c == '"' || c == '`' || c == '$' || c == '\\') out += '\\';
      out += c;
    }
    out += '"';
  }
  return out;
}

void check_exec(std::string_view exec) {
  for (const bool field_codes : {false, true}) {
    const auto args = split_exec(exec, field_codes);
    const auto program = exec_program(exec, field_codes);
    if (!args) {
      QV_FUZZ_CHECK(!program);
      continue;
    }
    if (program) {
      QV_FUZZ_CHECK(!program->empty());
      QV_FUZZ_CHECK(std::find(args->begin(), args->end(), *program) != args->end());
    }
    // Quoted words keep '%' as it is only when the codes are not read.
    if (field_codes) continue;
    const auto again = split_exec(quoted(*args), false);
    QV_FUZZ_CHECK(again.has_value());
    QV_FUZZ_CHECK(*again == *args);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // The first line names the group to read; the rest is the file.
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const auto newline = input.find('\n');
  const std::string_view group = newline == std::string_view::npos ? "Desktop Entry" : input.substr(0, newline);
  const std::string_view text = newline == std::string_view::npos ? input : input.substr(newline + 1);

  const auto entry = parse_desktop_entry(text, group);
  if (!entry) return 0;
  std::string written = "[" + std::string(group) + "]\n";
  for (const auto& [key, value] : entry->values) {
    QV_FUZZ_CHECK(!key.empty());
    QV_FUZZ_CHECK(key.find_first_of("=[\n") == std::string::npos);
    QV_FUZZ_CHECK(key.front() != '#' && key.front() != ' ' && key.back() != ' ');
    QV_FUZZ_CHECK(value.find('\n') == std::string::npos);
    written += key + "=" + value + "\n";

    const auto unescaped = entry->string(key);
    QV_FUZZ_CHECK(unescaped.has_value() && unescaped->size() <= value.size());
    for (const auto& item : entry->list(key)) QV_FUZZ_CHECK(!item.empty());
    const auto flag = entry->boolean(key);
    QV_FUZZ_CHECK(flag.has_value() == (value == "true" || value == "false"));
    check_exec(*unescaped);
  }
  const auto again = parse_desktop_entry(written, group);
  QV_FUZZ_CHECK(again.has_value());
  QV_FUZZ_CHECK(again->values == entry->values);
  return 0;
}
