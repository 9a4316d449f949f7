// The one place where a record or an enumeration says what it is made of.
//
// Every wire and domain record lists its fields once, in declaration order:
//
//   struct WireEnvelope {
//     std::string id;
//     std::uint64_t timestamp = 0;
//     WireKind kind = WireKind::Request;
//     Bytes payload;
//     QV_RECORD(WireEnvelope, id, timestamp, kind, payload)
//   };
//
// That list drives the binary size and write passes, the binary reader, the
// JSON writer and reader, the log text form and equality. A field that needs
// more than its name (a JSON key spelled otherwise, a secret to redact in logs)
// is declared with the explicit form:
//
//   static constexpr std::string_view type_name = "ClientServerInfo";
//   static constexpr auto fields() {
//     return std::make_tuple(field("client_version", &ClientServerInfo::client_version),
//                            field("protocol_password", &ClientServerInfo::protocol_password).secret());
//   }
//
// Enumerations without data are plain `enum class` types whose names are given
// once with QV_ENUM_NAMES; enumerations with data are `DataEnum`s whose
// alternatives are `Unit`, `Newtype` or record types that name themselves.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "quorvanta/types/detail/for_each.hpp"

namespace quorvanta::types {

using Bytes = std::vector<std::uint8_t>;

// ---------------------------------------------------------------------------
// Fields

template <class Owner, class T>
struct Field {
  using owner_type = Owner;
  using value_type = T;

  std::string_view name;
  T Owner::*member;
  std::string_view json_key_override{};
  bool is_secret = false;          // redacted in the log text form
  bool omit_when_absent = false;   // JSON: an absent optional leaves its key out
  bool default_when_missing = false;  // JSON: a missing key takes the default value

  constexpr std::string_view json_key() const {
    return json_key_override.empty() ? name : json_key_override;
  }
  constexpr Field json(std::string_view key) const {
    Field f = *this;
    f.json_key_override = key;
    return f;
  }
  constexpr Field secret() const {
    Field f = *this;
    f.is_secret = true;
    return f;
  }
  constexpr Field omit_if_absent() const {
    Field f = *this;
    f.omit_when_absent = true;
    return f;
  }
  constexpr Field default_if_missing() const {
    Field f = *this;
    f.default_when_missing = true;
    return f;
  }

  constexpr T& of(Owner& owner) const { return owner.*member; }
  constexpr const T& of(const Owner& owner) const { return owner.*member; }
};

template <class Owner, class T>
constexpr Field<Owner, T> field(std::string_view name, T Owner::*member) {
  return Field<Owner, T>{name, member};
}

template <class T>
concept Record = requires {
  { T::type_name } -> std::convertible_to<std::string_view>;
  T::fields();
};

// The field list of a record, built once at compile time rather than on
// every walk.
template <Record T>
inline constexpr auto record_fields = T::fields();

// Calls fn(field) for every field of a record in declaration order.
template <Record T, class Fn>
constexpr void for_each_field(Fn&& fn) {
  std::apply([&](const auto&... f) { (fn(f), ...); }, record_fields<T>);
}

// Calls fn(field) in declaration order until it returns false; returns
// whether every call returned true.
template <Record T, class Fn>
constexpr bool all_fields(Fn&& fn) {
  return std::apply([&](const auto&... f) { return (fn(f) && ...); }, record_fields<T>);
}

template <Record T>
constexpr std::size_t field_count() {
  return std::tuple_size_v<decltype(T::fields())>;
}

// Records compare field by field; a record opts in with QV_RECORD or by
// defaulting its own operator==.
template <Record T>
bool fields_equal(const T& a, const T& b) {
  return all_fields<T>([&](const auto& f) { return f.of(a) == f.of(b); });
}

// ---------------------------------------------------------------------------
// Compile-time text, for names carried in template arguments.

template <std::size_t N>
struct FixedString {
  char chars[N]{};
  constexpr FixedString(const char (&text)[N]) { std::copy_n(text, N, chars); }  // NOLINT
  constexpr std::string_view view() const { return std::string_view(chars, N - 1); }
};

// ---------------------------------------------------------------------------
// Boxed value: owns a heap value, copies deeply, has the form of the value.

template <class T>
class Box {
 public:
  Box() : value_(std::make_unique<T>()) {}
  Box(T value) : value_(std::make_unique<T>(std::move(value))) {}  // NOLINT: implicit by design
  Box(const Box& other) : value_(std::make_unique<T>(*other.value_)) {}
  Box(Box&&) noexcept = default;
  Box& operator=(const Box& other) {
    if (this != &other) value_ = std::make_unique<T>(*other.value_);
    return *this;
  }
  Box& operator=(Box&&) noexcept = default;
  ~Box() = default;

  T& operator*() { return *value_; }
  const T& operator*() const { return *value_; }
  T* operator->() { return value_.get(); }
  const T* operator->() const { return value_.get(); }
  friend bool operator==(const Box& a, const Box& b) { return *a.value_ == *b.value_; }

 private:
  // Never null: a moved-from Box is only assigned to or destroyed.
  std::unique_ptr<T> value_;
};

template <class T>
struct IsBox : std::false_type {};
template <class T>
struct IsBox<Box<T>> : std::true_type {};

// ---------------------------------------------------------------------------
// Enumerations without data.
//
//   enum class WireKind : std::uint32_t { Request, Response, Event };
//   QV_ENUM_NAMES(WireKind, Request, Response, Event)
//
// Values must be 0, 1, 2, ... in declaration order: the value is the index.
// JSON names default to the declared names; an enumeration whose JSON names
// differ declares them with QV_ENUM_JSON_NAMES.

template <std::size_t N>
struct EnumDescription {
  std::string_view type_name;
  std::array<std::string_view, N> names;
};

template <class E>
concept PlainEnum = std::is_enum_v<E> && requires(E e) { describe_enum(e); };

template <PlainEnum E>
constexpr auto enum_description() {
  return describe_enum(E{});
}

template <PlainEnum E>
constexpr std::size_t enum_count() {
  return enum_description<E>().names.size();
}

template <PlainEnum E>
constexpr std::string_view enum_name(E value) {
  constexpr auto d = enum_description<E>();
  const auto index = static_cast<std::size_t>(value);
  return index < d.names.size() ? d.names[index] : std::string_view("?");
}

template <class E>
concept EnumWithJsonNames = PlainEnum<E> && requires(E e) { enum_json_names(e); };

template <PlainEnum E>
constexpr std::string_view enum_json_name(E value) {
  if constexpr (EnumWithJsonNames<E>) {
    constexpr auto names = enum_json_names(E{});
    const auto index = static_cast<std::size_t>(value);
    return index < names.size() ? names[index] : std::string_view("?");
  } else {
    return enum_name(value);
  }
}

// ---------------------------------------------------------------------------
// Enumerations with data.
//
//   struct ResponseStatus : DataEnum<ResponseStatus, Unit<"Ok">, ResponseError> {
//     using DataEnum::DataEnum;
//     static constexpr std::string_view type_name = "ResponseStatus";
//   };
//
// Each alternative names its variant through `variant_name` and says how its
// fields are shaped, which only the JSON and text forms care about:
//   Unit<"Name">            no fields                "Name"
//   Newtype<"Name", T>      one unnamed field        {"Name": T}
//   a record with variant_shape = Tuple               {"Name": [a, b]}
//   a record (default Struct)                         {"Name": {"a": .., "b": ..}}
// An enumeration may declare `json_tag` (for example "type"); its variants are
// then written as one object, the tag key first, followed by the variant's
// fields.

enum class VariantShape : std::uint8_t { Unit, Newtype, Tuple, Struct };

template <FixedString Name>
struct Unit {
  static constexpr std::string_view variant_name = Name.view();
  static constexpr std::string_view type_name = Name.view();
  static constexpr VariantShape variant_shape = VariantShape::Unit;
  static constexpr auto fields() { return std::tuple<>{}; }
  friend bool operator==(const Unit&, const Unit&) = default;
};

template <FixedString Name, class T>
struct Newtype {
  T value{};
  static constexpr std::string_view variant_name = Name.view();
  static constexpr std::string_view type_name = Name.view();
  static constexpr VariantShape variant_shape = VariantShape::Newtype;
  static constexpr auto fields() { return std::make_tuple(field("0", &Newtype::value)); }
  friend bool operator==(const Newtype&, const Newtype&) = default;
};

template <class Alt>
constexpr std::string_view variant_name_of() {
  if constexpr (requires { Alt::variant_name; }) {
    return Alt::variant_name;
  } else {
    return Alt::type_name;
  }
}

template <class Alt>
constexpr VariantShape variant_shape_of() {
  if constexpr (requires { Alt::variant_shape; }) {
    return Alt::variant_shape;
  } else {
    return VariantShape::Struct;
  }
}

template <class Self, class... Alternatives>
struct DataEnum : std::variant<Alternatives...> {
  using Variant = std::variant<Alternatives...>;
  using Variant::Variant;
  using Variant::operator=;
  static constexpr std::size_t variant_count = sizeof...(Alternatives);
  static constexpr std::array<std::string_view, sizeof...(Alternatives)> variant_names{
      variant_name_of<Alternatives>()...};

  const Variant& as_variant() const { return *this; }
  Variant& as_variant() { return *this; }
  std::string_view variant_name() const { return variant_names[this->index()]; }
  template <class Alt>
  bool is() const {
    return std::holds_alternative<Alt>(as_variant());
  }
  friend bool operator==(const DataEnum& a, const DataEnum& b) {
    return a.as_variant() == b.as_variant();
  }
};

template <class T>
concept DataEnumType = requires {
  typename T::Variant;
  T::variant_count;
  { T::type_name } -> std::convertible_to<std::string_view>;
} && std::is_base_of_v<typename T::Variant, T>;

// A DataEnum written in JSON as one object whose key `json_tag` names the
// variant, followed by the variant's fields:
//   struct Message : DataEnum<Message, Unit<"Ping">, Text> {
//     using DataEnum::DataEnum;
//     static constexpr std::string_view type_name = "Message";
//     static constexpr std::string_view json_tag = "type";
//   };
template <class T>
concept TaggedDataEnum = DataEnumType<T> && requires {
  { T::json_tag } -> std::convertible_to<std::string_view>;
};

}  // namespace quorvanta::types

// ---------------------------------------------------------------------------
// Declaration macros. They only spell the names once; everything they produce
// is ordinary code above.

#define QV_DETAIL_FIELD(Type, member) ::quorvanta::types::field(#member, &Type::member)

// Inside a struct: its type name, its fields in declaration order, equality.
#define QV_RECORD(Type, ...)                                                       \
  static constexpr std::string_view type_name = #Type;                            \
  static constexpr auto fields() {                                                 \
    return std::make_tuple(QV_DETAIL_FOR_EACH(QV_DETAIL_FIELD, Type, __VA_ARGS__)); \
  }                                                                                \
  friend bool operator==(const Type& qv_lhs, const Type& qv_rhs) {                 \
    return ::quorvanta::types::fields_equal(qv_lhs, qv_rhs);                       \
  }

// A record without fields.
#define QV_EMPTY_RECORD(Type)                                   \
  static constexpr std::string_view type_name = #Type;         \
  static constexpr auto fields() { return std::tuple<>{}; }    \
  friend bool operator==(const Type&, const Type&) { return true; }

#define QV_DETAIL_NAME(Type, name) std::string_view(#name)

// Beside an enum class, in the same namespace: its declared variant names.
#define QV_ENUM_NAMES(Type, ...)                                                               \
  constexpr auto describe_enum(Type) {                                                         \
    return ::quorvanta::types::EnumDescription<QV_DETAIL_COUNT(__VA_ARGS__)>{                  \
        #Type, {QV_DETAIL_FOR_EACH(QV_DETAIL_NAME, Type, __VA_ARGS__)}};                       \
  }

// Beside QV_ENUM_NAMES, when the JSON names differ from the declared ones.
#define QV_ENUM_JSON_NAMES(Type, ...) \
  constexpr auto enum_json_names(Type) { return std::array<std::string_view, QV_DETAIL_COUNT(__VA_ARGS__)>{__VA_ARGS__}; }
