// Opening things on this desktop: a URI or a document with the desktop's
// default handler, an application by its desktop entry, or a program with an
// argument vector. Never through a shell; the target is always one argument,
// and a target that begins with "-" (it could be read as an option) is
// refused. Started processes are never waited for, and none is left behind
// as a zombie.
//
//   auto opened = platform::open_with_default_handler("https://cafe.example/menu");
//   if (!opened) log(opened.error());  // "open failed: ..."
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "quorvanta/base/expected.hpp"

namespace quorvanta::platform {

// Failures begin with "open failed: " (the handler or the refusal follows).
Expected<void, std::string> open_with_default_handler(const std::string& target);
// A desktop entry by its file path ("/usr/share/applications/x.desktop") or
// its id ("x.desktop"). Failures begin with "launch failed: ".
Expected<void, std::string> launch_desktop_entry(const std::string& path_or_id);
// A desktop entry by its file path, with `args` handed to the entry's field
// codes (or after its command when it has none), as GIO does for the files
// of an "open with". Answers the started process's id, a child of ours that
// the caller reaps; 0 when the entry is started through D-Bus activation,
// which gives none.
Expected<std::uint32_t, std::string> launch_desktop_entry_with_args(const std::string& path,
                                                                   const std::vector<std::string>& args);
// argv[0] is the program (a path, or a name found on the search path).
// Failures begin with "spawn failed: ".
Expected<void, std::string> spawn_program(const std::vector<std::string>& argv);

// The three as a seam, so the commands' tests can watch what was opened.
class Launcher {
 public:
  virtual ~Launcher() = default;
  virtual Expected<void, std::string> open_with_default_handler(const std::string& target) = 0;
  virtual Expected<void, std::string> launch_desktop_entry(const std::string& path_or_id) = 0;
  virtual Expected<void, std::string> spawn_program(const std::vector<std::string>& argv) = 0;
};

// The functions above.
std::shared_ptr<Launcher> system_launcher();

}  // namespace quorvanta::platform
