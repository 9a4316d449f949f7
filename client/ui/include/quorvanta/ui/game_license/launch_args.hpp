// The pieces of a lent game's start that need no process: the credentials'
// plain text, the launch-argument template filled in, the launcher an
// executable calls for, and the names a game's processes are looked up by.
//
// The template is split into arguments first and the placeholders are filled
// inside each argument afterwards, in one pass: a value never adds, removes
// or splits an argument, whatever quotes, blanks or shell characters it
// holds, and a value that itself contains a placeholder ("{PASSWORD}" in a
// user name) stays that text.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "quorvanta/base/expected.hpp"

namespace quorvanta::ui::game_license {

// The decrypted account. Never logged; it has no text form.
struct Credentials {
  std::string username;
  std::string password;
};

// The plain text of a grant's credentials: a JSON object with the text members
// "username" and "password" (others ignored; a repeated or missing member, a
// value of another type or anything but white space after the object is
// malformed), or an array of exactly two texts, the user name first. The one
// failure is "parse_credentials_malformed".
Expected<Credentials, std::string> parse_credentials(std::string_view text);

// What the five placeholders stand for.
struct LaunchValues {
  std::string username;    // "{USERNAME}"
  std::string password;    // "{PASSWORD}"
  std::string executable;  // "{EXECUTABLE}"
  std::string app_id;      // "{APP_ID}"
  std::string launch_uri;  // "{LAUNCH_URI}"
};

// A value as it goes into an argument: double quotes removed, line feeds and
// carriage returns turned into blanks.
std::string clean_launch_value(std::string_view value);

// Splits the template into arguments (white space outside quotes separates;
// double and single quotes group and are dropped; an unclosed quote runs to
// the end; no escape character), then fills the placeholders of each
// argument with the cleaned values. Arguments that end up empty are dropped.
std::vector<std::string> build_launch_args(std::string_view launch_template, const LaunchValues& values);

// How an executable is started, by its ending (ASCII case-insensitive).
enum class LauncherKind : std::uint8_t {
  Refused,  // ".bat", ".cmd"
  Shell,    // ".sh": /bin/sh with the script and the arguments
  Bundle,   // ".desktop", ".app", ".app/": the desktop's application opener
  Program,  // anything else: the executable itself
};
LauncherKind launcher_kind(std::string_view executable);

// The last component of a path: trailing "/" and "\" dropped, then what
// follows the last remaining separator; empty for a path of separators only.
std::string last_path_component(std::string_view path);

// --- the names a lent game's processes are found by

// A running process (its name, and the kernel's name cut to 15 bytes) bears
// the name a watcher looks for: equal ignoring ASCII case, the name exactly
// as given (no extension dropped), or its first 15 bytes for a kernel name
// that the cut may have shortened.
bool watched_name_matches(std::string_view name, std::string_view comm, std::string_view watched);

// Drops one trailing ".exe", ".EXE", ".app" or ".APP" from a name longer than
// three bytes, then trims white space.
std::string normalize_process_name(std::string_view name);
// The system's, the desktop's and the product's own programs: never a
// candidate, never matched. The kernel's 15-byte name of a longer protected
// name counts as that name.
bool is_dangerous_process_name(std::string_view name);
// Appends the trimmed value (trailing separators dropped) and its normalized
// form, each unless present already (ASCII case-insensitive) or protected.
void push_process_candidate(std::vector<std::string>& candidates, std::string_view value);
// A running process (its name, and the kernel's name cut to 15 bytes) is one
// of the candidates: never when either name is protected.
bool process_name_matches_any_candidate(std::string_view name, std::string_view comm,
                                        const std::vector<std::string>& candidates);

// A requested heartbeat interval in seconds, clamped to 5..120.
std::int64_t clamp_heartbeat_seconds(std::int64_t requested);

}  // namespace quorvanta::ui::game_license
