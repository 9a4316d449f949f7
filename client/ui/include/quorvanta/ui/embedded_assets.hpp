// The web interface compiled into the program by the build.
#pragma once

#include "quorvanta/ui/webview/assets.hpp"

namespace quorvanta::ui {

webview::AssetTable embedded_assets();

}  // namespace quorvanta::ui
