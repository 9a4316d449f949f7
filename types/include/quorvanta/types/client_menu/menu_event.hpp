// Reading the filled-in form of a menu event from the web interface's
// arguments: the "fields" argument of the participation command, an array
// whose elements are objects with "field_id", "label" and "value" (other keys
// ignored) or arrays of those three texts. The first element that does not
// read fails the whole list; nothing partial is returned.
#pragma once

#include <nlohmann/json_fwd.hpp>
#include <vector>

#include "quorvanta/types/client_menu/menu.hpp"
#include "quorvanta/types/json/error.hpp"

namespace quorvanta::types::client_menu {

JsonResult<std::vector<MenuEventSubmissionField>> read_menu_event_submission_fields(const nlohmann::json& value);
JsonResult<MenuEventSubmissionField> read_menu_event_submission_field(const nlohmann::json& value);

}  // namespace quorvanta::types::client_menu
