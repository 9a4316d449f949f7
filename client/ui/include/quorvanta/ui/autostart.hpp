// Starting with every login of the user: an XDG autostart entry that runs the
// program itself with no arguments. `ensure_enabled` checks it at start and a
// guard re-checks it every 15 s, so a removed or disabled entry comes back.
#pragma once

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "quorvanta/base/expected.hpp"
#include "quorvanta/ui/webview/app_handle.hpp"

namespace quorvanta::ui::autostart {

inline constexpr std::chrono::milliseconds kGuardInterval{15000};

// The autostart entry's manager, kept in the application's managed state.
class AutostartManager {
 public:
  virtual ~AutostartManager() = default;
  virtual Expected<bool, std::string> is_enabled() = 0;
  // Creates the entry when missing, switches it on when disabled.
  virtual Expected<void, std::string> enable() = 0;
};

// "<autostart folder>/<file name>": enabled when the file exists, runs our
// executable, is not Hidden and not switched off for GNOME.
class XdgAutostart final : public AutostartManager {
 public:
  XdgAutostart(std::filesystem::path autostart_dir, std::string file_name, std::string app_name,
               std::filesystem::path executable);
  Expected<bool, std::string> is_enabled() override;
  Expected<void, std::string> enable() override;

  const std::filesystem::path& entry_path() const { return entry_; }

 private:
  std::filesystem::path dir_;
  std::filesystem::path entry_;
  std::string app_name_;
  std::filesystem::path executable_;
};

// The desktop entry text that starts `executable` with no arguments.
Expected<std::string, std::string> desktop_entry(std::string_view app_name, const std::filesystem::path& executable);

// The Exec value for one program path, quoted and escaped for a desktop entry.
Expected<std::string, std::string> exec_value(const std::filesystem::path& executable);

// Checks the entry and enables it when needed; never fails (failures are logged).
void ensure_enabled(AutostartManager& manager);
// The same, with the manager from the application's managed state.
void ensure_enabled(webview::AppHandle& app);

// Re-runs `ensure_enabled` every `interval` on a thread of its own, for the
// life of the process; the first check comes one interval after the start.
void spawn_guard(std::shared_ptr<AutostartManager> manager, std::chrono::milliseconds interval = kGuardInterval);

}  // namespace quorvanta::ui::autostart
