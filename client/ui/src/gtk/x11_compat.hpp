// GDK's X11 header with the Xlib macros that collide with ordinary C++ names
// (Status, Bool, None...) taken back out. Include it before any header of ours.
#pragma once

#include <gdk/gdkx.h>

#undef Status
#undef Bool
#undef None
#undef Always
#undef Success
#undef True
#undef False
