// How the machine side compares process names: ASCII case-insensitively,
// after removing one trailing ".exe" or ".EXE" (only these two spellings).
#pragma once

#include <string>
#include <string_view>

namespace quorvanta::machine {

// "Steam.exe" -> "Steam"; "a.Exe" stays as it is.
std::string_view strip_exe_suffix(std::string_view name);

// True when both names are equal under the rule above.
bool process_names_equal(std::string_view a, std::string_view b);

// The kernel keeps only the first 15 bytes of a process name (/proc's
// "comm"): true when `comm` is `name` (after the rule above) cut to 15.
bool comm_matches_name(std::string_view comm, std::string_view name);

}  // namespace quorvanta::machine
