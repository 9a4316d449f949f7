// Compiles every record family header under the library's full warning set and
// pins the field counts of the larger records, so a field dropped or added by
// mistake fails the build rather than the wire.
#include "quorvanta/types/client_menu/layout.hpp"
#include "quorvanta/types/client_menu/menu.hpp"

namespace quorvanta::types {
namespace {

static_assert(field_count<client_menu::MenuApp>() == 36);
static_assert(field_count<client_menu::ClientMenuAnnouncement>() == 11);
static_assert(field_count<client_menu::ClientMenuEvent>() == 10);
static_assert(field_count<client_menu::NewMenuEventSubmission>() == 5);
static_assert(field_count<client_menu::OnlineLayoutConfig>() == 15);

}  // namespace
}  // namespace quorvanta::types
