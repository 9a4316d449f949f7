// Per-target level filters written as directive lists, the form the file filter
// and the console's environment variable use:
//
//   "warn,client_update=info,geometry_guard=info"
//
// A directive is a level ("warn"), a target with a level ("client_update=info")
// or a bare target, which enables every level for it. A target directive covers
// the target itself and every target below it ("engine" covers "engine::login"
// but not "engine_extra"); the longest matching target wins, else the bare level,
// else nothing. "off" disables.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "quorvanta/logging/log.hpp"

namespace quorvanta::logging {

class LevelFilter {
 public:
  // Nothing enabled.
  LevelFilter() = default;

  // The directive list, or nothing when any directive is malformed (an unknown
  // level word, an empty target, a span selector).
  static std::optional<LevelFilter> parse(std::string_view directives);
  // parse(), falling back to `fallback` (which must itself be valid).
  static LevelFilter parse_or(std::string_view directives, std::string_view fallback);

  bool enabled(Level level, std::string_view target) const;
  // The most verbose level any directive allows; with none, Error (and
  // enabled() is false for everything).
  Level max_level() const { return max_level_; }
  bool allows_nothing() const { return !any_; }

 private:
  struct Directive {
    std::string target;
    std::optional<Level> level;  // none: "off"
  };

  std::optional<Level> level_for(std::string_view target) const;

  bool has_default_ = false;
  std::optional<Level> default_level_;  // none: "off"
  std::vector<Directive> targets_;               // longest target first
  Level max_level_ = Level::Error;
  bool any_ = false;
};

}  // namespace quorvanta::logging
