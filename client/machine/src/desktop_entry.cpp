#include "quorvanta/machine/desktop_entry.hpp"

namespace quorvanta::machine {
namespace {

std::string_view trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r')) text.remove_suffix(1);
  return text;
}

}  // namespace

std::optional<DesktopEntry> parse_desktop_entry(std::string_view text, std::string_view group) {
  std::optional<DesktopEntry> entry;
  bool inside = false;
  while (!text.empty()) {
    const auto end = text.find('\n');
    const std::string_view line = trim(text.substr(0, end));
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    if (line.empty() || line.front() == '#') continue;
    if (line.front() == '[') {
      // A group appears once; a second header of the same name is passed over.
      inside = line.back() == ']' && line.substr(1, line.size() - 2) == group && !entry;
      if (inside) entry.emplace();
      continue;
    }
    if (!inside) continue;
    const auto equals = line.find('=');
    if (equals == std::string_view::npos) continue;
    const std::string_view key = trim(line.substr(0, equals));
    if (key.empty() || key.find('[') != std::string_view::npos) continue;
    entry->values.emplace(std::string(key), std::string(trim(line.substr(equals + 1))));
  }
  return entry;
}

std::optional<std::string> DesktopEntry::string(std::string_view key) const {
  const auto it = values.find(key);
  if (it == values.end()) return std::nullopt;
  const std::string& raw = it->second;
  std::string out;
  out.reserve(raw.size());
  for (std::size_t i = 0; i < raw.size(); ++i) {
    if (raw[i] != '\\' || i + 1 == raw.size()) {
      out += raw[i];
      continue;
    }
    switch (raw[++i]) {
      case 's': out += ' '; break;
      case 'n': out += '\n'; break;
      case 't': out += '\t'; break;
      case 'r': out += '\r'; break;
      case '\\': out += '\\'; break;
      default:
        // Not an escape of the value syntax (a list's "\;", say): kept whole.
        out += '\\';
        out += raw[i];
    }
  }
  return out;
}

std::optional<bool> DesktopEntry::boolean(std::string_view key) const {
  const auto it = values.find(key);
  if (it == values.end()) return std::nullopt;
  if (it->second == "true") return true;
  if (it->second == "false") return false;
  return std::nullopt;
}

std::vector<std::string> DesktopEntry::list(std::string_view key) const {
  std::vector<std::string> items;
  const auto value = string(key);
  if (!value) return items;
  std::string item;
  for (std::size_t i = 0; i < value->size(); ++i) {
    const char c = (*value)[i];
    if (c == '\\' && i + 1 < value->size() && (*value)[i + 1] == ';') {
      item += ';';
      ++i;
    } else if (c == ';') {
      if (!item.empty()) items.push_back(std::move(item));
      item.clear();
    } else {
      item += c;
    }
  }
  if (!item.empty()) items.push_back(std::move(item));
  return items;
}

std::optional<std::vector<std::string>> split_exec(std::string_view exec, bool field_codes) {
  std::vector<std::string> args;
  std::string word;
  bool in_word = false;    // something was written for the current word
  bool only_codes = true;  // the word so far consists of field codes only
  bool quoted = false;
  const auto finish = [&] {
    if (in_word && !(only_codes && word.empty())) args.push_back(word);
    word.clear();
    in_word = false;
    only_codes = true;
  };
  for (std::size_t i = 0; i < exec.size(); ++i) {
    const char c = exec[i];
    if (quoted) {
      if (c == '"') {
        quoted = false;
      } else if (c == '\\' && i + 1 < exec.size() &&
                 std::string_view("\"`$\\").find(exec[i + 1]) != std::string_view::npos) {
        word += exec[++i];
      } else {
        word += c;
      }
      continue;
    }
    if (c == ' ' || c == '\t' || c == '\n') {
      finish();
      continue;
    }
    if (c == '"') {
      quoted = true;
      in_word = true;
      only_codes = false;
      continue;
    }
    in_word = true;
    if (field_codes && c == '%' && i + 1 < exec.size()) {
      const char code = exec[i + 1];
      if (code == '%') {
        word += '%';
        only_codes = false;
        ++i;
        continue;
      }
      if (std::string_view("fFuUickdDnNvm").find(code) != std::string_view::npos) {
        ++i;
        continue;
      }
    }
    word += c;
    only_codes = false;
  }
  if (quoted) return std::nullopt;
  finish();
  return args;
}

std::optional<std::string> exec_program(std::string_view exec, bool field_codes) {
  const auto args = split_exec(exec, field_codes);
  if (!args || args->empty()) return std::nullopt;
  std::size_t i = 0;
  if ((*args)[0] == "env" || (*args)[0].ends_with("/env")) {
    i = 1;
    while (i < args->size() && (*args)[i].find('=') != std::string::npos && !(*args)[i].starts_with('-')) ++i;
    if (i == args->size()) return std::nullopt;
    if ((*args)[i].starts_with('-')) i = 0;  // options of env: keep env itself
  }
  if ((*args)[i].empty()) return std::nullopt;
  return (*args)[i];
}

}  // namespace quorvanta::machine
