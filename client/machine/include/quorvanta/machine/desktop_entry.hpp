// The freedesktop "desktop entry" files (.desktop) that describe installed
// applications and autostart items, and the same key-file syntax of systemd
// units: one group's keys, the value escapes and the Exec key's quoting.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorvanta::machine {

class DesktopEntry {
 public:
  // The group's keys with their values as written (escapes kept). Localised
  // variants ("Name[de]") are left out; of a repeated key the first counts.
  std::map<std::string, std::string, std::less<>> values;

  // The value with the escapes \s \n \t \r \\ resolved; none when absent.
  std::optional<std::string> string(std::string_view key) const;
  // "true" or "false"; none when absent or anything else.
  std::optional<bool> boolean(std::string_view key) const;
  // A ';'-separated list ("\;" stands for a ';' inside an item); empty items
  // are dropped.
  std::vector<std::string> list(std::string_view key) const;
};

// The keys of `group` ("[Desktop Entry]" by default); none when the text has
// no such group. Comments, blank lines and other groups are passed over.
std::optional<DesktopEntry> parse_desktop_entry(std::string_view text, std::string_view group = "Desktop Entry");

// Splits an Exec value (already unescaped by `string`) into its arguments:
// words separated by spaces, double-quoted words with \" \` \$ \\ escapes.
// With `field_codes`, the codes %f %F %u %U %i %c %k and the deprecated
// %d %D %n %N %v %m are removed (a word that was only a code disappears) and
// %% becomes %. None when a quote is left open.
std::optional<std::vector<std::string>> split_exec(std::string_view exec, bool field_codes = true);

// The program an Exec value starts: its first argument, past a leading "env"
// with its NAME=value assignments. None when there is none.
std::optional<std::string> exec_program(std::string_view exec, bool field_codes = true);

}  // namespace quorvanta::machine
