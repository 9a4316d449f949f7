// The one translation unit that compiles Asio's implementation
// (ASIO_SEPARATE_COMPILATION is defined for every user of the library).
#include <asio/impl/src.hpp>
