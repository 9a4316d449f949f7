#include "quorvanta/machine/process_names.hpp"

#include <cstddef>

namespace quorvanta::machine {
namespace {

constexpr std::size_t kCommLength = 15;

char ascii_lower(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

bool ascii_iequal(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
  }
  return true;
}

}  // namespace

std::string_view strip_exe_suffix(std::string_view name) {
  if (name.ends_with(".exe") || name.ends_with(".EXE")) name.remove_suffix(4);
  return name;
}

bool process_names_equal(std::string_view a, std::string_view b) {
  return ascii_iequal(strip_exe_suffix(a), strip_exe_suffix(b));
}

bool comm_matches_name(std::string_view comm, std::string_view name) {
  name = strip_exe_suffix(name);
  if (name.size() > kCommLength) name = name.substr(0, kCommLength);
  return ascii_iequal(strip_exe_suffix(comm), name);
}

}  // namespace quorvanta::machine
