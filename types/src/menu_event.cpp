/*
 * Thin wrappers that parse a JSON value into one menu event submission field, or a list of them,
 * and return from_json_value's result as is.
 */
#include "quorvanta/types/client_menu/menu_event.hpp"

#include "quorvanta/types/json/value.hpp"

namespace quorvanta::types::client_menu {

JsonResult<std::vector<MenuEventSubmissionField>> read_menu_event_submission_fields(const nlohmann::json& value) {
  return from_json_value<std::vector<MenuEventSubmissionField>>(value);
}

JsonResult<MenuEventSubmissionField> read_menu_event_submission_field(const nlohmann::json& value) {
  return from_json_value<MenuEventSubmissionField>(value);
}

}  // namespace quorvanta::types::client_menu
