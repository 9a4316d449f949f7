// The shared-pointer count code of sanitized builds, without the dynamic type
// check.
//
// The program exports its symbols, so WebKit's libraries, which call the
// standard library's out-of-line shared-pointer release, bind to the
// program's copy of it. They are built without RTTI: the sanitizer's type
// check in that copy cannot recognise their count objects and ends the
// program (the idle screen's video was enough to set it off). This file comes
// first in the program's link, so the link keeps its copy, compiled without
// that one check.
#include <memory>

template class std::_Sp_counted_base<__gnu_cxx::_S_atomic>;
