/*
 * Parses a comma-separated list of level directives into a LevelFilter and answers whether a level
 * is enabled for a target. Each item is a bare level word that sets the default ("off" meaning
 * none), a bare target enabled up to Trace, or target=level; one malformed item rejects the whole
 * string. After parsing, the last directive for each target wins, and targets are ordered longest
 * first so that the first covering match in level_for is the most specific one. any_ and
 * max_level_ cache the most verbose level any directive allows, so enabled can reject a record
 * before searching the targets.
 */
#include "quorvanta/logging/filter.hpp"

#include <algorithm>

namespace quorvanta::logging {
namespace {

// Only ASCII space, tab, CR and LF are stripped from the ends; any other white space stays part of
// the item and then fails valid_target.
std::string_view trim(std::string_view s) {
  const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  while (!s.empty() && blank(s.front())) s.remove_prefix(1);
  while (!s.empty() && blank(s.back())) s.remove_suffix(1);
  return s;
}

// An ASCII-only case fold: only A-Z are lowered, and every other byte must match exactly.
bool iequals(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           const auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
           return lower(x) == lower(y);
         });
}

struct LevelWord {
  bool valid = false;
  std::optional<Level> level;  // none: "off"
};

// An unknown word gives valid=false; "off" gives valid=true with an empty level, which later
// disables whatever it is set for.
LevelWord parse_level(std::string_view word) {
  if (iequals(word, "off")) return {true, std::nullopt};
  if (iequals(word, "error")) return {true, Level::Error};
  if (iequals(word, "warn")) return {true, Level::Warn};
  if (iequals(word, "info")) return {true, Level::Info};
  if (iequals(word, "debug")) return {true, Level::Debug};
  if (iequals(word, "trace")) return {true, Level::Trace};
  return {};
}

bool valid_target(std::string_view target) {
  if (target.empty()) return false;
  return std::all_of(target.begin(), target.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == ':' ||
           c == '-' || c == '.';
  });
}

// "engine" covers "engine" and "engine::login", not "engine_extra".
bool covers(std::string_view directive, std::string_view target) {
  if (target.size() < directive.size() || target.compare(0, directive.size(), directive) != 0) return false;
  return target.size() == directive.size() || target.substr(directive.size()).starts_with("::");
}

}  // namespace

std::optional<LevelFilter> LevelFilter::parse(std::string_view directives) {
  LevelFilter filter;
  while (true) {
    // With no comma, substr(0, npos) takes the rest of the text and the loop ends after this item;
    // empty items, as in "a,,b" or a trailing comma, are skipped.
    const auto comma = directives.find(',');
    const std::string_view item = trim(directives.substr(0, comma));
    if (!item.empty()) {
      const auto eq = item.find('=');
      if (eq == std::string_view::npos) {
        if (const auto word = parse_level(item); word.valid) {
          filter.has_default_ = true;
          filter.default_level_ = word.level;
        } else if (valid_target(item)) {
          filter.targets_.push_back(Directive{std::string(item), Level::Trace});
        } else {
          return std::nullopt;
        }
      } else {
        const std::string_view target = trim(item.substr(0, eq));
        const auto word = parse_level(trim(item.substr(eq + 1)));
        if (!valid_target(target) || !word.valid) return std::nullopt;
        filter.targets_.push_back(Directive{std::string(target), word.level});
      }
    }
    if (comma == std::string_view::npos) break;
    directives.remove_prefix(comma + 1);
  }
  // Later directives for the same target replace earlier ones; then longest first.
  std::vector<Directive> unique;
  // Walking backwards keeps the last directive per target, so "a=info,a=debug" leaves only
  // a=debug. Two distinct targets of equal length can never both cover one target, so their
  // relative order after the sort does not matter.
  for (auto it = filter.targets_.rbegin(); it != filter.targets_.rend(); ++it) {
    const bool seen = std::any_of(unique.begin(), unique.end(), [&](const Directive& d) { return d.target == it->target; });
    if (!seen) unique.push_back(*it);
  }
  std::stable_sort(unique.begin(), unique.end(),
                   [](const Directive& a, const Directive& b) { return a.target.size() > b.target.size(); });
  filter.targets_ = std::move(unique);

  const auto widen = [&filter](std::optional<Level> level) {
    if (!level) return;
    // Off directives add nothing; if every directive is off, any_ stays false and enabled rejects
    // every level.
    if (!filter.any_ || *level > filter.max_level_) filter.max_level_ = *level;
    filter.any_ = true;
  };
  if (filter.has_default_) widen(filter.default_level_);
  for (const auto& d : filter.targets_) widen(d.level);
  return filter;
}

LevelFilter LevelFilter::parse_or(std::string_view directives, std::string_view fallback) {
  // A string that fails to parse falls back to fallback, which is parsed again on each call.
  if (auto parsed = parse(directives)) return *std::move(parsed);
  if (auto parsed = parse(fallback)) return *std::move(parsed);
  return LevelFilter{};
}

std::optional<Level> LevelFilter::level_for(std::string_view target) const {
  for (const auto& d : targets_) {
    if (covers(d.target, target)) return d.level;
  }
  // A target with no covering directive and no default gets no level, so enabled returns false for
  // it.
  return has_default_ ? default_level_ : std::nullopt;
}

bool LevelFilter::enabled(Level level, std::string_view target) const {
  if (!any_ || level > max_level_) return false;
  const auto allowed = level_for(target);
  return allowed && level <= *allowed;
}

}  // namespace quorvanta::logging
