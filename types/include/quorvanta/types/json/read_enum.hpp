// Reading lists and enumerations from JSON; included by json/read.hpp.
#pragma once

#include "quorvanta/types/json/read.hpp"

namespace quorvanta::types::json_detail {

// Reads a JSON array into a container that has clear, emplace_back and back. The container is
// cleared only after the array has opened, so input of the wrong type leaves it as it was. Each
// element is default-constructed in place and then read into, so a failure partway keeps the
// elements already read plus one partly read.
template <class T>
JsonStatus read_list(JsonInput& in, T& out) {
  auto kind = in.peek();
  if (!kind) return fail(kind);
  if (*kind != JsonKind::Array) return unexpected(invalid_type(in, "a sequence"));
  QV_JSON_TRY(in.begin_array());
  out.clear();
  for (;;) {
    auto more = in.next_element();
    if (!more) return fail(more);
    // An empty array [] ends here at once and gives an empty container.
    if (!*more) return {};
    out.emplace_back();
    QV_JSON_TRY(read_json_value(in, out.back()));
  }
}

// Requires exactly N elements. Fewer fail with the count read so far, and more fail after the
// N-th.
template <std::size_t N>
JsonStatus read_byte_array(JsonInput& in, std::array<std::uint8_t, N>& out) {
  // Kept as a lambda so the text is built only when an error is reported. For N = 4 it reads "an
  // array of length 4".
  auto expected = [] { return "an array of length " + std::to_string(N); };
  auto kind = in.peek();
  if (!kind) return fail(kind);
  if (*kind != JsonKind::Array) return unexpected(invalid_type(in, expected()));
  QV_JSON_TRY(in.begin_array());
  for (std::size_t i = 0; i < N; ++i) {
    auto more = in.next_element();
    if (!more) return fail(more);
    // i is the number of elements already read, so [1, 2] for N = 4 fails with length 2.
    if (!*more) return unexpected(invalid_length(in, i, expected()));
    QV_JSON_TRY(read_integer(in, out[i]));
  }
  // One more probe must report the end. With N = 4, [1, 2, 3, 4, 5] is refused here as too many
  // elements.
  auto more = in.next_element();
  if (!more) return fail(more);
  if (*more) return unexpected(in.too_many_elements());
  return {};
}

// Indexes 0 to enum_count - 1 are cast to E, so position i holds the JSON name of the enumerator
// whose value is i.
template <class E>
struct EnumNames {
  template <std::size_t... I>
  static constexpr auto make(std::index_sequence<I...>) {
    return std::array<std::string_view, sizeof...(I)>{enum_json_name(static_cast<E>(I))...};
  }
  static constexpr auto names = make(std::make_index_sequence<enum_count<E>()>{});
};

template <class E>
JsonStatus read_plain_enum(JsonInput& in, E& out) {
  auto name = read_variant_name(in, EnumNames<E>::names, enum_description<E>().type_name);
  if (!name) return fail(name);
  // In the object form {"Name": content} a plain enumerator carries no content, so the content
  // must read as a unit and the object must then close.
  if (name->in_object) {
    QV_JSON_TRY(read_unit(in));
    QV_JSON_TRY(end_variant_object(in));
  }
  // The name's index is turned straight into the enumerator value, matching how EnumNames laid out
  // the table.
  out = static_cast<E>(name->index);
  return {};
}

// The content of one variant in the {"Name": content} form.
template <class E, class Alt>
JsonStatus read_variant_content(JsonInput& in, E& out) {
  // The emplace replaces out's previous alternative before any content is read, so a failure
  // leaves the new alternative partly filled.
  auto& alt = out.as_variant().template emplace<Alt>();
  constexpr VariantShape shape = variant_shape_of<Alt>();
  if constexpr (shape == VariantShape::Unit) {
    return read_unit(in);
  } else if constexpr (shape == VariantShape::Newtype) {
    return read_json_value(in, std::get<0>(Alt::fields()).of(alt));
  } else if constexpr (shape == VariantShape::Tuple) {
    const Expecting what{"tuple variant", variant_name_of<Alt>(), E::type_name};
    auto kind = in.peek();
    if (!kind) return fail(kind);
    if (*kind != JsonKind::Array) return unexpected(invalid_type(in, what.text()));
    QV_JSON_TRY(in.begin_array());
    std::size_t index = 0;
    JsonStatus status;
    // index counts the fields visited, so [1] for a three-field tuple fails with length 1. status
    // holds the last field's outcome and is checked after the walk.
    all_fields<Alt>([&](const auto& f) {
      auto more = in.next_element();
      if (!more) {
        status = fail(more);
      } else if (!*more) {
        status = unexpected(invalid_length(in, index, what.with_elements(field_count<Alt>())));
      } else {
        status = read_json_value(in, f.of(alt));
      }
      ++index;
      return status.has_value();
    });
    if (!status) return status;
    // A final probe refuses arrays with more elements than the tuple has fields.
    auto more = in.next_element();
    if (!more) return fail(more);
    if (*more) return unexpected(in.too_many_elements());
    return {};
  } else {
    return read_record(in, alt, Expecting{"struct variant", variant_name_of<Alt>(), E::type_name});
  }
}

// The fields of one variant of a tagged enumeration, from the object that
// also holds the tag (which no field is named after, so it is skipped).
template <class E, class Alt>
JsonStatus read_tagged_content(JsonInput& in, E& out) {
  auto& alt = out.as_variant().template emplace<Alt>();
  constexpr VariantShape shape = variant_shape_of<Alt>();
  // For a newtype variant, the held record's fields are read directly from the object that holds
  // the tag, one level flattened.
  if constexpr (shape == VariantShape::Newtype) {
    auto& inner = std::get<0>(Alt::fields()).of(alt);
    using Inner = std::remove_cvref_t<decltype(inner)>;
    return read_record(in, inner, Expecting{"struct", Inner::type_name});
  } else {
    static_assert(shape != VariantShape::Tuple, "a tagged enumeration cannot hold tuple variants");
    return read_record(in, alt, Expecting{"struct variant", variant_name_of<Alt>(), E::type_name});
  }
}

// Installs a unit alternative without reading anything. Used when the variant arrived as a bare
// string.
template <class E, class Alt>
JsonStatus emplace_unit(JsonInput&, E& out) {
  out.as_variant().template emplace<Alt>();
  return {};
}

// Tables indexed by variant position and built at compile time, so a resolved name reaches its
// shape or reader with one array lookup.
template <class E>
struct VariantTable {
  using Reader = JsonStatus (*)(JsonInput&, E&);
  template <std::size_t... I>
  static constexpr auto make_shapes(std::index_sequence<I...>) {
    return std::array<VariantShape, E::variant_count>{
        variant_shape_of<std::variant_alternative_t<I, typename E::Variant>>()...};
  }
  template <std::size_t... I>
  static constexpr auto make_readers(std::index_sequence<I...>) {
    return std::array<Reader, E::variant_count>{
        &read_variant_content<E, std::variant_alternative_t<I, typename E::Variant>>...};
  }
  template <std::size_t... I>
  static constexpr auto make_tagged_readers(std::index_sequence<I...>) {
    return std::array<Reader, E::variant_count>{
        &read_tagged_content<E, std::variant_alternative_t<I, typename E::Variant>>...};
  }
  template <std::size_t... I>
  static constexpr auto make_units(std::index_sequence<I...>) {
    return std::array<Reader, E::variant_count>{&emplace_unit<E, std::variant_alternative_t<I, typename E::Variant>>...};
  }
  static constexpr auto shapes = make_shapes(std::make_index_sequence<E::variant_count>{});
};

template <class E>
JsonStatus read_data_enum(JsonInput& in, E& out) {
  using Table = VariantTable<E>;
  if constexpr (TaggedDataEnum<E>) {
    static constexpr auto readers = Table::make_tagged_readers(std::make_index_sequence<E::variant_count>{});
    auto kind = in.peek();
    if (!kind) return fail(kind);
    if (*kind != JsonKind::Object) {
      return unexpected(invalid_type(in, Expecting{"internally tagged enum", E::type_name}.text()));
    }
    auto tag = in.find_string_member(E::json_tag);
    if (!tag) return fail(tag);
    if (!*tag) return unexpected(missing_field(in, E::json_tag));
    // A linear search by name. An unknown tag produces an error that carries all the variant
    // names.
    for (std::size_t i = 0; i < E::variant_count; ++i) {
      if (E::variant_names[i] == **tag) return readers[i](in, out);
    }
    return unexpected(unknown_variant(in, **tag, E::variant_names));
  } else {
    static constexpr auto readers = Table::make_readers(std::make_index_sequence<E::variant_count>{});
    auto name = read_variant_name(in, E::variant_names, E::type_name);
    if (!name) return fail(name);
    // A bare string may name only a unit variant. For any other variant, the error reports that
    // variant's actual shape.
    if (!name->in_object) {
      if (Table::shapes[name->index] != VariantShape::Unit) {
        return unexpected(unit_variant_given(in, Table::shapes[name->index]));
      }
      static constexpr auto units = Table::make_units(std::make_index_sequence<E::variant_count>{});
      return units[name->index](in, out);
    }
    // In the object form, the variant's reader consumes the content, and end_variant_object then
    // requires the object to close after its single key.
    QV_JSON_TRY(readers[name->index](in, out));
    return end_variant_object(in);
  }
}

}  // namespace quorvanta::types::json_detail
