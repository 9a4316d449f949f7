/*
 * Connects the JSON reader and writer interfaces to an in-memory JsonValue tree. TreeOutput builds
 * a tree from writer calls, TreeInput walks a tree for the record readers, and write_json_tree
 * replays a tree into any JsonOutput, which to_json_text uses to produce text. TreeOutput keeps a
 * stack of pointers to the open containers and the last key set. TreeInput keeps the value to be
 * read next in current_ and one frame per open container, holding that container and an iterator.
 * Reading a value clears current_ until next_element or next_key selects another.
 */
#include "quorvanta/types/json/value.hpp"

#include <cmath>

namespace quorvanta::types {

// ---------------------------------------------------------------------------
// TreeOutput

JsonValue& TreeOutput::slot() {
  // Finds where the next value goes. With nothing open, it is the root. An array gets a new null
  // element appended, and an object gets the member named by the last key(), which is created or
  // overwritten.
  if (open_.empty()) return root_;
  JsonValue& top = *open_.back();
  if (top.is_array()) {
    top.push_back(JsonValue());
    return top.back();
  }
  return top[key_];
}

void TreeOutput::begin_object() {
  JsonValue& s = slot();
  s = JsonValue::object();
  // Only the innermost open container is ever changed, so the pointers kept for its enclosing
  // containers stay valid while it is open.
  open_.push_back(&s);
}

void TreeOutput::begin_array() {
  JsonValue& s = slot();
  s = JsonValue::array();
  open_.push_back(&s);
}

void TreeOutput::end_object() { open_.pop_back(); }
void TreeOutput::end_array() { open_.pop_back(); }
void TreeOutput::key(std::string_view name) { key_.assign(name); }
void TreeOutput::null() { slot() = nullptr; }
void TreeOutput::boolean(bool value) { slot() = value; }
void TreeOutput::integer(std::int64_t value) { slot() = value; }
void TreeOutput::unsigned_integer(std::uint64_t value) { slot() = value; }

void TreeOutput::f32(float value) {
  // JSON has no NaN or infinity, so a non-finite value is stored as null. The same applies in f64.
  if (std::isfinite(value)) {
    slot() = static_cast<double>(value);
  } else {
    slot() = nullptr;
  }
}

void TreeOutput::f64(double value) {
  if (std::isfinite(value)) {
    slot() = value;
  } else {
    slot() = nullptr;
  }
}

void TreeOutput::string(std::string_view value) { slot() = std::string(value); }

// ---------------------------------------------------------------------------
// TreeInput

JsonResult<JsonKind> TreeInput::peek() {
  // Nothing is current before next_element or next_key selects a child, or after the value has
  // been read.
  if (current_ == nullptr) return unexpected(error("no value to read"));
  switch (current_->type()) {
    case JsonValue::value_t::null: return JsonKind::Null;
    case JsonValue::value_t::boolean: return JsonKind::Bool;
    case JsonValue::value_t::number_integer:
    case JsonValue::value_t::number_unsigned:
    case JsonValue::value_t::number_float: return JsonKind::Number;
    case JsonValue::value_t::string: return JsonKind::String;
    case JsonValue::value_t::array: return JsonKind::Array;
    case JsonValue::value_t::object: return JsonKind::Object;
    // Binary and discarded values have no JSON kind and are refused.
    case JsonValue::value_t::binary:
    case JsonValue::value_t::discarded: break;
  }
  return unexpected(error("invalid type: byte array, expected a JSON value"));
}

JsonStatus TreeInput::read_null() {
  current_ = nullptr;
  return {};
}

JsonResult<bool> TreeInput::read_bool() {
  // Callers check the kind with peek first. This reader and the other scalar readers assume
  // current_ holds that kind.
  const bool value = current_->get<bool>();
  current_ = nullptr;
  return value;
}

JsonResult<JsonNumber> TreeInput::read_number() {
  JsonNumber n;
  if (current_->is_number_unsigned()) {
    n.unsigned_value = current_->get<std::uint64_t>();
    n.float_value = static_cast<double>(n.unsigned_value);
  } else if (current_->is_number_integer()) {
    const auto value = current_->get<std::int64_t>();
    // A non-negative signed value is classed as unsigned, so the same number is classed alike
    // whether it comes from a tree or from text.
    if (value < 0) {
      n.kind = JsonNumber::Kind::Negative;
      n.negative_value = value;
    } else {
      n.unsigned_value = static_cast<std::uint64_t>(value);
    }
    n.float_value = static_cast<double>(value);
  } else {
    n.kind = JsonNumber::Kind::Float;
    n.float_value = current_->get<double>();
  }
  current_ = nullptr;
  return n;
}

JsonStatus TreeInput::read_string(std::string& out) {
  out = current_->get_ref<const std::string&>();
  current_ = nullptr;
  return {};
}

JsonStatus TreeInput::enter() {
  if (frames_.size() >= kJsonDepthLimit) return unexpected(error("recursion limit exceeded"));
  // The frame holds the container and an iterator at its first child. current_ stays empty until
  // advance selects a child.
  frames_.push_back(Frame{current_, current_->cbegin()});
  current_ = nullptr;
  return {};
}

JsonStatus TreeInput::begin_array() { return enter(); }
JsonStatus TreeInput::begin_object() { return enter(); }

JsonResult<bool> TreeInput::advance(std::string* key) {
  Frame& top = frames_.back();
  // Reaching the end pops the frame, which plays the part of the closing bracket. A key is filled
  // only when an object member is requested.
  if (top.next == top.node->cend()) {
    frames_.pop_back();
    return false;
  }
  if (key != nullptr) *key = top.next.key();
  current_ = &top.next.value();
  ++top.next;
  return true;
}

JsonResult<bool> TreeInput::next_element() { return advance(nullptr); }
JsonResult<bool> TreeInput::next_key(std::string& key) { return advance(&key); }

JsonStatus TreeInput::skip_value() {
  // A tree has nothing to step over, so skipping only drops the current value.
  current_ = nullptr;
  return {};
}

JsonResult<std::optional<std::string>> TreeInput::find_string_member(std::string_view key) {
  // This looks the key up directly in the current object without moving, so the reader can still
  // read the whole object afterwards.
  const auto it = current_->find(key);
  if (it == current_->end()) return std::optional<std::string>{};
  if (!it->is_string()) {
    const JsonValue* saved = current_;
    // current_ points at the member only long enough for describe_next to name it, then it is set
    // back.
    current_ = &*it;
    JsonError e = error("invalid type: " + *describe_next() + ", expected a string");
    current_ = saved;
    return unexpected(std::move(e));
  }
  return std::optional<std::string>{it->get<std::string>()};
}

JsonError TreeInput::error(std::string message) const { return JsonError{JsonError::Kind::Data, std::move(message)}; }

JsonResult<std::string> TreeInput::describe_next() {
  std::string text;
  // With nothing current, the description is empty text, not an error.
  if (current_ == nullptr) return text;
  switch (current_->type()) {
    case JsonValue::value_t::null: text = "null"; break;
    case JsonValue::value_t::boolean: text = current_->get<bool>() ? "boolean `true`" : "boolean `false`"; break;
    case JsonValue::value_t::number_unsigned:
      text = "integer `" + std::to_string(current_->get<std::uint64_t>()) + "`";
      break;
    case JsonValue::value_t::number_integer:
      text = "integer `" + std::to_string(current_->get<std::int64_t>()) + "`";
      break;
    case JsonValue::value_t::number_float:
      text = "floating point `";
      append_json_number(text, current_->get<double>());
      text += '`';
      break;
    case JsonValue::value_t::string:
      text = "string ";
      append_json_string(text, current_->get_ref<const std::string&>());
      break;
    case JsonValue::value_t::array: text = "sequence"; break;
    case JsonValue::value_t::object: text = "map"; break;
    case JsonValue::value_t::binary:
    case JsonValue::value_t::discarded: text = "byte array"; break;
  }
  return text;
}

JsonError TreeInput::too_many_elements() const {
  // Uses the size of the whole innermost container, whereas the text input counts elements as it
  // goes.
  return error("invalid length " + std::to_string(frames_.back().node->size()) + ", expected fewer elements in array");
}

// ---------------------------------------------------------------------------
// Writing a tree

void write_json_tree(JsonOutput& out, const JsonValue& tree) {
  switch (tree.type()) {
    case JsonValue::value_t::null:
    // A discarded value is written as null, and a binary value as an array of byte integers, so
    // any tree gives valid JSON.
    case JsonValue::value_t::discarded: out.null(); return;
    case JsonValue::value_t::boolean: out.boolean(tree.get<bool>()); return;
    case JsonValue::value_t::number_integer: out.integer(tree.get<std::int64_t>()); return;
    case JsonValue::value_t::number_unsigned: out.unsigned_integer(tree.get<std::uint64_t>()); return;
    case JsonValue::value_t::number_float: out.f64(tree.get<double>()); return;
    case JsonValue::value_t::string: out.string(tree.get_ref<const std::string&>()); return;
    case JsonValue::value_t::array:
      out.begin_array();
      for (const auto& element : tree) write_json_tree(out, element);
      out.end_array();
      return;
    case JsonValue::value_t::object:
      out.begin_object();
      for (const auto& [name, member] : tree.items()) {
        out.key(name);
        write_json_tree(out, member);
      }
      out.end_object();
      return;
    case JsonValue::value_t::binary:
      out.begin_array();
      for (const auto byte : tree.get_binary()) out.unsigned_integer(byte);
      out.end_array();
      return;
  }
}

std::string to_json_text(const JsonValue& tree, JsonStyle style) {
  std::string text;
  // out writes into text, which is returned once the whole tree has been replayed.
  TextOutput out(text, style);
  write_json_tree(out, tree);
  return text;
}

}  // namespace quorvanta::types
