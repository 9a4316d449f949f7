/*
 * Keeps an XDG autostart desktop entry that starts this program at login. exec_value turns an
 * absolute executable path into a quoted, escaped Exec value, and desktop_entry builds the entry
 * text around it. XdgAutostart compares the file on disk with that value and writes it through a
 * temporary file renamed into place. ensure_enabled rewrites the entry whenever the check fails or
 * finds it off, and spawn_guard repeats that on a detached thread at a fixed interval for the rest
 * of the process.
 */
#include "quorvanta/ui/autostart.hpp"

#include <fstream>
#include <sstream>
#include <system_error>
#include <thread>

#include <unistd.h>

#include "quorvanta/logging/log.hpp"
#include "quorvanta/ui/panic.hpp"

namespace quorvanta::ui::autostart {
namespace fs = std::filesystem;

namespace {

constexpr std::string_view kAutostartTarget = "quorvanta_client_ui::autostart";

// Strips spaces, tabs and carriage returns at both ends, e.g. " a b\r" becomes "a b"; all-blank
// input gives an empty string.
std::string trim(std::string_view text) {
  const auto first = text.find_first_not_of(" \t\r");
  if (first == std::string_view::npos) return {};
  const auto last = text.find_last_not_of(" \t\r");
  return std::string(text.substr(first, last - first + 1));
}

// The value of `key` in the [Desktop Entry] group, if present.
std::optional<std::string> entry_value(const std::string& text, std::string_view key) {
  std::istringstream in(text);
  std::string line;
  // Keys count only below a "[Desktop Entry]" header; any other header turns them off until that
  // header appears again, and the first match wins.
  bool in_group = false;
  while (std::getline(in, line)) {
    const std::string trimmed = trim(line);
    if (trimmed.empty() || trimmed.front() == '#') continue;
    if (trimmed.front() == '[') {
      in_group = trimmed == "[Desktop Entry]";
      continue;
    }
    if (!in_group) continue;
    const auto eq = trimmed.find('=');
    if (eq == std::string::npos) continue;
    // Key and value are each trimmed, so "Exec = x" yields "x" for key Exec.
    if (trim(std::string_view(trimmed).substr(0, eq)) == key) return trim(std::string_view(trimmed).substr(eq + 1));
  }
  return std::nullopt;
}

}  // namespace

Expected<std::string, std::string> exec_value(const fs::path& executable) {
  const std::string& path = executable.native();
  // Empty or relative paths are refused.
  if (path.empty() || path.front() != '/') return unexpected(std::string("autostart: program path is not absolute"));
  std::string quoted = "\"";
  for (char c : path) {
    // These characters cannot be carried in a one-line entry value, so the whole path is refused.
    if (c == '\n' || c == '\r' || c == '\0') {
      return unexpected(std::string("autostart: program path cannot be written in a desktop entry"));
    }
    // Inside a quoted argument `"`, `` ` ``, `$` and `\` take a backslash; "%" is
    // a field code and doubles.
    if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
    if (c == '%') quoted += '%';
    quoted += c;
  }
  quoted += '"';
  // The value is a desktop-entry string too, whose own escape is the backslash.
  std::string escaped;
  // Every backslash is doubled; e.g. /opt/q$ becomes "/opt/q\$" above and "/opt/q\\$" here.
  for (char c : quoted) {
    if (c == '\\') escaped += '\\';
    escaped += c;
  }
  return escaped;
}

Expected<std::string, std::string> desktop_entry(std::string_view app_name, const fs::path& executable) {
  auto exec = exec_value(executable);
  if (!exec) return unexpected(exec.error());
  return fmt::format(
      "[Desktop Entry]\n"
      "Type=Application\n"
      "Version=1.0\n"
      "Name={}\n"
      "Exec={}\n"
      "Terminal=false\n"
      "NoDisplay=true\n"
      "Hidden=false\n"
      "X-GNOME-Autostart-enabled=true\n",
      app_name, *exec);
}

XdgAutostart::XdgAutostart(fs::path autostart_dir, std::string file_name, std::string app_name, fs::path executable)
    : dir_(std::move(autostart_dir)),
      entry_(dir_ / file_name),
      app_name_(std::move(app_name)),
      executable_(std::move(executable)) {}

Expected<bool, std::string> XdgAutostart::is_enabled() {
  std::error_code ec;
  // A missing file simply means disabled; only a failing existence check is an error.
  if (!fs::exists(entry_, ec)) {
    if (ec) return unexpected(ec.message());
    return false;
  }
  std::ifstream in(entry_);
  if (!in) return unexpected("cannot read " + entry_.string());
  std::stringstream buffer;
  buffer << in.rdbuf();
  const std::string text = buffer.str();
  auto exec = exec_value(executable_);
  if (!exec) return unexpected(exec.error());
  // Enabled only if Exec equals exactly what enable() would write, so a moved executable or an
  // edited entry reads as disabled and gets rewritten.
  if (entry_value(text, "Exec") != *exec) return false;
  if (entry_value(text, "Hidden") == "true") return false;
  if (entry_value(text, "X-GNOME-Autostart-enabled") == "false") return false;
  return true;
}

Expected<void, std::string> XdgAutostart::enable() {
  auto text = desktop_entry(app_name_, executable_);
  if (!text) return unexpected(text.error());
  std::error_code ec;
  fs::create_directories(dir_, ec);
  if (ec) return unexpected(fmt::format("cannot create {}: {}", dir_.string(), ec.message()));
  // Written beside the entry and renamed over it, so a crash never leaves half an entry.
  const fs::path temporary = entry_.string() + ".tmp";
  {
    // Truncation also overwrites a .tmp left behind by an earlier failed attempt.
    std::ofstream out(temporary, std::ios::trunc);
    out << *text;
    out.flush();
    // Checked after the flush so write failures surface; the stream closes at the end of this
    // block, before the rename.
    if (!out) {
      fs::remove(temporary, ec);
      return unexpected("cannot write " + temporary.string());
    }
  }
  fs::rename(temporary, entry_, ec);
  if (ec) {
    std::error_code ignored;
    fs::remove(temporary, ignored);
    return unexpected(fmt::format("cannot write {}: {}", entry_.string(), ec.message()));
  }
  return {};
}

void ensure_enabled(AutostartManager& manager) {
  auto enabled = manager.is_enabled();
  // Enabled returns at once; a clean false rewrites the entry; a failed check is logged and the
  // entry is still written.
  if (enabled && *enabled) return;
  if (enabled) {
    if (auto status = manager.enable(); status) {
      QV_LOG_DEBUG(kAutostartTarget, "[autostart] entry re-enabled");
    } else {
      QV_LOG_ERROR(kAutostartTarget, "[autostart] enable failed: {}", status.error());
    }
    return;
  }
  QV_LOG_ERROR(kAutostartTarget, "[autostart] is_enabled check failed: {}", enabled.error());
  if (auto status = manager.enable(); !status) {
    QV_LOG_ERROR(kAutostartTarget, "[autostart] enable fallback failed: {}", status.error());
  }
}

void ensure_enabled(webview::AppHandle& app) {
  auto manager = app.state().get<AutostartManager>();
  if (!manager) {
    // A missing manager is logged like a failed check and nothing is written.
    QV_LOG_ERROR(kAutostartTarget, "[autostart] is_enabled check failed: {}", "no autostart manager registered");
    return;
  }
  ensure_enabled(*manager);
}

void spawn_guard(std::shared_ptr<AutostartManager> manager, std::chrono::milliseconds interval) {
  try {
    std::thread([manager = std::move(manager), interval] {
      // Deadlines advance by the interval from a steady clock, so slow checks do not push later
      // ones back; the first check comes one interval after the start.
      auto next = std::chrono::steady_clock::now();
      for (;;) {
        next += interval;
        std::this_thread::sleep_until(next);
        ensure_enabled(*manager);
      }
    }).detach();
  } catch (const std::system_error&) {
    // std::thread throws std::system_error when the thread cannot be started.
    panic("failed to spawn thread");
  }
}

}  // namespace quorvanta::ui::autostart
