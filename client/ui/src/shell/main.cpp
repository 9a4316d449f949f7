#include <cstdio>
#include <cstdlib>

#include "quorvanta/ui/client_ui.hpp"
#include "quorvanta/ui/embedded_assets.hpp"

int main() {
  const int status =
      quorvanta::ui::client_ui::run(quorvanta::ui::client_ui::program_hooks(), quorvanta::ui::embedded_assets());
  // Threads of the engine and the guards run until the end: no static
  // destructor may run under them.
  std::fflush(nullptr);
  std::_Exit(status);
}
