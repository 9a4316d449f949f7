/*
 * Turns a game's launch settings into a command line and into rules for spotting the game's
 * processes. parse_credentials reads a username and password from JSON text. build_launch_args
 * first splits a launch template into arguments, then fills the placeholders with values cleaned
 * by clean_launch_value. launcher_kind sorts the executable by its extension. The process-name
 * helpers normalize names, refuse any name on the protected list (including its 15-byte kernel
 * forms), collect candidate names without duplicates and match a running process against them,
 * ignoring ASCII case.
 */
#include "quorvanta/ui/game_license/launch_args.hpp"

#include <algorithm>
#include <array>
#include <set>

#include <nlohmann/json.hpp>

#include "quorvanta/machine/process_names.hpp"
#include "quorvanta/machine/termination.hpp"
#include "quorvanta/types/text.hpp"

namespace quorvanta::ui::game_license {
namespace {

// The one error text that parse_credentials returns for every kind of bad input, so a caller
// cannot tell the failures apart.
constexpr std::string_view kMalformed = "parse_credentials_malformed";
// The length at which a process's kernel name is treated as possibly cut from a longer one.
constexpr std::size_t kCommLength = 15;

// The bytes of the Unicode white space character at `at`, 0 when there is none.
std::size_t white_space_at(std::string_view text, std::size_t at) {
  // byte(0) is read without a bounds check, so callers must pass at < text.size(); every longer
  // sequence is checked against `left` before its later bytes are read.
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[at + i]); };
  const std::size_t left = text.size() - at;
  const unsigned char c = byte(0);
  // The ASCII tab-to-carriage-return range and space are each one byte long.
  if ((c >= 0x09 && c <= 0x0D) || c == 0x20) return 1;
  if (c == 0xC2 && left >= 2 && (byte(1) == 0x85 || byte(1) == 0xA0)) return 2;
  if (c == 0xE1 && left >= 3 && byte(1) == 0x9A && byte(2) == 0x80) return 3;  // U+1680
  if (c == 0xE2 && left >= 3) {
    const unsigned char b1 = byte(1);
    const unsigned char b2 = byte(2);
    if (b1 == 0x80 && ((b2 >= 0x80 && b2 <= 0x8A) || b2 == 0xA8 || b2 == 0xA9 || b2 == 0xAF)) return 3;
    if (b1 == 0x81 && b2 == 0x9F) return 3;  // U+205F
  }
  if (c == 0xE3 && left >= 3 && byte(1) == 0x80 && byte(2) == 0x80) return 3;  // U+3000
  return 0;
}

// ASCII case-insensitive equality; strings of different lengths are never equal, so "Game" matches
// "GAME" but not "Game ".
bool iequal(std::string_view a, std::string_view b) {
  const auto same = [](char x, char y) { return types::ascii_lower(x) == types::ascii_lower(y); };
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), same);
}

// Removes a whole run of trailing slashes or backslashes, e.g. "games/run//" becomes "games/run";
// a string made only of separators becomes empty.
std::string_view drop_trailing_separators(std::string_view text) {
  while (!text.empty() && (text.back() == '/' || text.back() == '\\')) text.remove_suffix(1);
  return text;
}

// Grouped by length only for reading.
constexpr std::array<std::string_view, 55> kProtectedNames = {
    "lsm", "dwm", "smss", "init", "kwin", "xorg", "csrss", "lsass", "system", "sihost", "ctfmon", "nissrv", "wininit",
    "svchost", "spoolsv", "audiodg", "conhost", "dllhost", "msmpeng", "systemd", "wayland", "registry", "winlogon",
    "services", "explorer", "searchui", "wudfhost", "wmiprvse", "pipewire", "quorvanta", "taskhostw", "searchapp",
    "searchhost", "pulseaudio", "fontdrvhost", "gnome-shell", "secure system", "runtimebroker", "textinputhost",
    "searchindexer", "webview2loader", "msedgewebview2", "quorvanta-client", "quorvanta client", "quorvanta server",
    "quorvanta-server", "quorvanta-watchdog", "quorvanta watchdog", "memory compression", "system idle process",
    "shellexperiencehost", "applicationframehost", "securityhealthservice", "securityhealthsystray",
    "startmenuexperiencehost"};

// An exact match, so the caller must lowercase the name first.
bool in_protected_list(std::string_view lowered) {
  return std::find(kProtectedNames.begin(), kProtectedNames.end(), lowered) != kProtectedNames.end();
}

// A kernel name of exactly 15 bytes may be the cut form of a longer name.
bool protected_cut_name(std::string_view lowered) {
  // For example "quorvanta-watch" (the first 15 bytes of "quorvanta-watchdog") counts as
  // protected, while a 14-byte prefix never does.
  if (lowered.size() != kCommLength) return false;
  return std::any_of(kProtectedNames.begin(), kProtectedNames.end(), [&](std::string_view name) {
    return name.size() > kCommLength && name.substr(0, kCommLength) == lowered;
  });
}

}  // namespace

// Accepts either a two-element array ["user", "pass"] or an object with string "username" and
// "password" members; other object members are ignored, and anything else yields kMalformed.
Expected<Credentials, std::string> parse_credentials(std::string_view text) {
  // Repeated members of the top object make the text malformed: the parser
  // reports every key it meets, with its depth.
  bool repeated = false;
  std::set<std::string> top_keys;
  const nlohmann::json::parser_callback_t watch = [&](int depth, nlohmann::json::parse_event_t event,
                                                      nlohmann::json& parsed) {
    // Only depth 1, the keys of the top object, is tracked, so the same key used in two nested
    // objects is not counted as a repeat.
    if (event == nlohmann::json::parse_event_t::key && depth == 1 && parsed.is_string()) {
      if (!top_keys.insert(parsed.get<std::string>()).second) repeated = true;
    }
    // Returning true keeps every value; the callback only watches keys and never filters.
    return true;
  };
  // With exceptions turned off, invalid JSON comes back as a discarded value instead of throwing,
  // and the check below turns it into kMalformed.
  const nlohmann::json value = nlohmann::json::parse(text.begin(), text.end(), watch, false);
  if (value.is_discarded() || repeated) return unexpected(std::string(kMalformed));
  if (value.is_array()) {
    // The array must hold exactly two strings: ["a","b","c"] and ["a",1] are both rejected.
    if (value.size() != 2 || !value[0].is_string() || !value[1].is_string()) return unexpected(std::string(kMalformed));
    return Credentials{value[0].get<std::string>(), value[1].get<std::string>()};
  }
  if (!value.is_object()) return unexpected(std::string(kMalformed));
  const auto username = value.find("username");
  const auto password = value.find("password");
  if (username == value.end() || password == value.end() || !username->is_string() || !password->is_string()) {
    return unexpected(std::string(kMalformed));
  }
  return Credentials{username->get<std::string>(), password->get<std::string>()};
}

// Drops every double quote and turns CR and LF into spaces, so `a"b` followed by a newline and `c`
// becomes "ab c"; single quotes and other bytes pass through, and the result is never longer than
// the input.
std::string clean_launch_value(std::string_view value) {
  std::string cleaned;
  cleaned.reserve(value.size());
  for (const char c : value) {
    if (c == '"') continue;
    cleaned.push_back(c == '\n' || c == '\r' ? ' ' : c);
  }
  return cleaned;
}

// Only the template is split on quotes and white space; the filled-in values are never split
// again, so a username that contains spaces still stays one argument.
std::vector<std::string> build_launch_args(std::string_view launch_template, const LaunchValues& values) {
  // The split, on the template alone.
  std::vector<std::string> pieces;
  std::string current;
  bool in_single = false;
  bool in_double = false;
  for (std::size_t i = 0; i < launch_template.size();) {
    const char c = launch_template[i];
    // A double quote toggles quoting unless it appears inside single quotes, and the quote itself
    // is dropped: `"a b" c` gives the pieces "a b" and "c".
    if (c == '"' && !in_single) {
      in_double = !in_double;
      ++i;
      continue;
    }
    if (c == '\'' && !in_double) {
      in_single = !in_single;
      ++i;
      continue;
    }
    // White space is measured inside quotes too, but it splits only outside them; inside quotes
    // its bytes are copied one at a time by the step below.
    const std::size_t blank = white_space_at(launch_template, i);
    if (blank > 0 && !in_single && !in_double) {
      // Only non-empty pieces are kept, so `""` or a run of blanks produces no argument; an
      // unclosed quote simply runs to the end of the template.
      if (!current.empty()) pieces.push_back(std::move(current));
      current.clear();
      i += blank;
      continue;
    }
    current.push_back(c);
    ++i;
  }
  if (!current.empty()) pieces.push_back(std::move(current));

  // The fill: one left-to-right pass per argument, values copied as they are.
  const std::array<std::pair<std::string_view, std::string>, 5> placeholders = {{
      {"{USERNAME}", clean_launch_value(values.username)},
      {"{PASSWORD}", clean_launch_value(values.password)},
      {"{EXECUTABLE}", clean_launch_value(types::trim_white_space(values.executable))},
      {"{APP_ID}", clean_launch_value(values.app_id)},
      {"{LAUNCH_URI}", clean_launch_value(values.launch_uri)},
  }};
  std::vector<std::string> args;
  args.reserve(pieces.size());
  // Each piece is scanned left to right; at a '{' the known placeholders are tried in turn, and
  // any other text, including an unknown "{X}", is copied byte by byte.
  for (const std::string& piece : pieces) {
    std::string filled;
    std::string_view rest = piece;
    while (!rest.empty()) {
      bool replaced = false;
      if (rest.front() == '{') {
        for (const auto& placeholder : placeholders) {
          // A placeholder's value is appended and then skipped, so it is never scanned again: a
          // password that contains "{USERNAME}" stays literal. For example "--user={USERNAME}"
          // with the value bob becomes "--user=bob".
          if (rest.starts_with(placeholder.first)) {
            filled += placeholder.second;
            rest.remove_prefix(placeholder.first.size());
            replaced = true;
            break;
          }
        }
      }
      if (!replaced) {
        filled.push_back(rest.front());
        rest.remove_prefix(1);
      }
    }
    // A piece that held only a placeholder whose value is empty is dropped rather than passed on
    // as an empty argument.
    if (!filled.empty()) args.push_back(std::move(filled));
  }
  return args;
}

// Matches the lowercased extension, so "Run.BAT" is Refused, "start.sh" is Shell, "Game.app/" is
// Bundle and everything else is Program.
LauncherKind launcher_kind(std::string_view executable) {
  const std::string lowered = types::ascii_lowercase(executable);
  const std::string_view name = lowered;
  if (name.ends_with(".bat") || name.ends_with(".cmd")) return LauncherKind::Refused;
  if (name.ends_with(".sh")) return LauncherKind::Shell;
  if (name.ends_with(".desktop") || name.ends_with(".app") || name.ends_with(".app/")) return LauncherKind::Bundle;
  return LauncherKind::Program;
}

// For example "C:\\games\\x.exe" gives "x.exe", "dir/" gives "dir", and a path with no separator
// is returned whole.
std::string last_path_component(std::string_view path) {
  path = drop_trailing_separators(path);
  const auto separator = path.find_last_of("/\\");
  return std::string(separator == std::string_view::npos ? path : path.substr(separator + 1));
}

// Strips one ".exe" or ".app" suffix, in all-lower or all-upper case only (so ".Exe" stays),
// before trimming; a trailing blank therefore hides the suffix unless the caller trims first, as
// push_process_candidate does.
std::string normalize_process_name(std::string_view name) {
  if (name.size() > 3) {
    const std::string_view tail = name.substr(name.size() - 4);
    if (tail == ".exe" || tail == ".EXE" || tail == ".app" || tail == ".APP") name.remove_suffix(4);
  }
  return std::string(types::trim_white_space(name));
}

// An empty name is never dangerous. The two local lists use the lowercased name, while the machine
// check receives the normalized name with its case unchanged.
bool is_dangerous_process_name(std::string_view name) {
  const std::string normalized = normalize_process_name(name);
  if (normalized.empty()) return false;
  const std::string lowered = types::ascii_lowercase(normalized);
  return in_protected_list(lowered) || protected_cut_name(lowered) || machine::is_protected_proc_name(normalized);
}

// Trims the value and drops trailing separators, then checks both the raw and the normalized form,
// because the suffix may hide a protected name: "explorer.exe" normalizes to "explorer" and is
// refused. "Game.exe" adds "Game.exe" and "Game", each only if no candidate already matches it
// ignoring case.
void push_process_candidate(std::vector<std::string>& candidates, std::string_view value) {
  value = drop_trailing_separators(types::trim_white_space(value));
  if (value.empty() || is_dangerous_process_name(value)) return;
  const std::string normalized = normalize_process_name(value);
  if (normalized.empty() || is_dangerous_process_name(normalized)) return;
  const auto push_unique = [&](std::string_view entry) {
    const bool present = std::any_of(candidates.begin(), candidates.end(),
                                     [&](const std::string& existing) { return iequal(existing, entry); });
    if (!present) candidates.emplace_back(entry);
  };
  push_unique(value);
  push_unique(normalized);
}

// An empty watched name never matches. Otherwise the name or the kernel name must equal it
// ignoring case, or a 15-byte kernel name must equal the first 15 bytes of a longer watched name.
bool watched_name_matches(std::string_view name, std::string_view comm, std::string_view watched) {
  if (watched.empty()) return false;
  if (iequal(name, watched) || iequal(comm, watched)) return true;
  return comm.size() == kCommLength && watched.size() > kCommLength && iequal(comm, watched.substr(0, kCommLength));
}

bool process_name_matches_any_candidate(std::string_view name, std::string_view comm,
                                        const std::vector<std::string>& candidates) {
  // A protected process never matches, whatever the candidates are; an empty kernel name is not
  // checked.
  if (is_dangerous_process_name(name) || (!comm.empty() && is_dangerous_process_name(comm))) return false;
  const std::string normalized = normalize_process_name(name);
  return std::any_of(candidates.begin(), candidates.end(), [&](const std::string& candidate) {
    if (iequal(candidate, name) || iequal(candidate, normalized)) return true;
    // The kernel's name is all a process may show: it matches the candidate
    // cut to 15 bytes.
    return comm.size() == kCommLength && machine::comm_matches_name(comm, candidate);
  });
}

// Bounds the interval to 5 through 120 seconds: 2 becomes 5, 600 becomes 120 and 30 stays 30.
std::int64_t clamp_heartbeat_seconds(std::int64_t requested) { return std::clamp<std::int64_t>(requested, 5, 120); }

}  // namespace quorvanta::ui::game_license
