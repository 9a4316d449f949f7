// WideDataEnum: a DataEnum for enumerations with very many alternatives.
//
// It is declared like a DataEnum (alternatives are Unit, Newtype or record
// types naming themselves; the position is the index) and answers the same
// questions (index, variant_name, is<Alt>), but it is not a std::variant:
// with a hundred and more alternatives, every copy, move, assignment and
// visit of libstdc++'s std::variant costs tens of seconds and gigabytes of
// compiler memory per translation unit. Here each operation is a table of one
// small function per alternative, indexed by the stored tag, so its cost grows
// linearly with the alternatives and is paid where the operation is compiled.
//
// Values live inline, in storage sized for the largest alternative; large
// payloads are kept small with Box.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <new>
#include <string_view>
#include <type_traits>
#include <utility>

#include "quorvanta/types/record.hpp"

namespace quorvanta::types {

namespace wide_enum_detail {

template <class Alt, class... Alts>
constexpr std::size_t index_of() {
  constexpr std::array<bool, sizeof...(Alts)> matches{std::is_same_v<Alt, Alts>...};
  std::size_t found = sizeof...(Alts);
  for (std::size_t i = 0; i < matches.size(); ++i) {
    if (matches[i]) {
      if (found != sizeof...(Alts)) return sizeof...(Alts) + 1;  // listed twice
      found = i;
    }
  }
  return found;
}

// The I-th type of a pack without recursing through the pack: one class
// derives from an (index, type) pair per alternative, and overload resolution
// picks the pair with index I.
template <std::size_t I, class T>
struct Indexed {
  using type = T;
};
template <class Indices, class... Ts>
struct Indexer;
template <std::size_t... I, class... Ts>
struct Indexer<std::index_sequence<I...>, Ts...> : Indexed<I, Ts>... {};
template <std::size_t I, class T>
Indexed<I, T> select(const Indexed<I, T>&);

template <std::size_t I, class... Ts>
using Nth = typename decltype(select<I>(Indexer<std::index_sequence_for<Ts...>, Ts...>{}))::type;

}  // namespace wide_enum_detail

template <class Self, class... Alternatives>
class WideDataEnum {
 public:
  static constexpr std::size_t variant_count = sizeof...(Alternatives);
  static constexpr std::array<std::string_view, variant_count> variant_names{variant_name_of<Alternatives>()...};

  template <class Alt>
  static constexpr std::size_t index_of = wide_enum_detail::index_of<Alt, Alternatives...>();
  template <class Alt>
  static constexpr bool holds_alternative_type = index_of<Alt> < variant_count;
  template <std::size_t I>
  using alternative = wide_enum_detail::Nth<I, Alternatives...>;

  // The first alternative, default-constructed.
  WideDataEnum() { construct<alternative<0>>(); }

  template <class Alt>
  requires holds_alternative_type<std::remove_cvref_t<Alt>> WideDataEnum(
      Alt&& value) {  // NOLINT: implicit like a variant's
    construct<std::remove_cvref_t<Alt>>(std::forward<Alt>(value));
  }

  WideDataEnum(const WideDataEnum& other) : index_(other.index_) { copiers()[index_](storage_, other.storage_); }
  WideDataEnum(WideDataEnum&& other) noexcept : index_(other.index_) { movers()[index_](storage_, other.storage_); }
  WideDataEnum& operator=(const WideDataEnum& other) {
    if (this != &other) {
      WideDataEnum copy(other);  // a throwing copy leaves this value as it was
      *this = std::move(copy);
    }
    return *this;
  }
  WideDataEnum& operator=(WideDataEnum&& other) noexcept {
    if (this != &other) {
      destroyers()[index_](storage_);
      index_ = other.index_;
      movers()[index_](storage_, other.storage_);
    }
    return *this;
  }
  ~WideDataEnum() { destroyers()[index_](storage_); }

  std::size_t index() const { return index_; }
  std::string_view variant_name() const { return variant_names[index_]; }

  template <class Alt>
  bool is() const {
    static_assert(holds_alternative_type<Alt>, "not an alternative of this enumeration");
    return index_ == index_of<Alt>;
  }
  template <class Alt>
  const Alt* get_if() const {
    return is<Alt>() ? std::launder(reinterpret_cast<const Alt*>(storage_)) : nullptr;
  }
  template <class Alt>
  Alt* get_if() {
    return is<Alt>() ? std::launder(reinterpret_cast<Alt*>(storage_)) : nullptr;
  }

  // Replaces the value with a default-constructed alternative I and returns it.
  template <std::size_t I>
  alternative<I>& emplace() {
    using Alt = alternative<I>;
    Alt fresh{};  // built first: if that throws, the old value stays
    destroyers()[index_](storage_);
    index_ = I;
    return *::new (static_cast<void*>(storage_)) Alt(std::move(fresh));
  }

  // Calls fn with the held alternative. Each call site compiles fn once per
  // alternative, and nothing more.
  template <class Fn>
  void visit(Fn&& fn) const {
    using Call = void (*)(Fn&, const unsigned char*);
    static constexpr Call calls[] = {&call_with<Fn, Alternatives>...};
    calls[index_](fn, storage_);
  }

  friend bool operator==(const WideDataEnum& a, const WideDataEnum& b) {
    return a.index_ == b.index_ && comparers()[a.index_](a.storage_, b.storage_);
  }

 private:
  template <class Alt>
  static const Alt& as(const unsigned char* p) {
    return *std::launder(reinterpret_cast<const Alt*>(p));
  }
  template <class Alt>
  static Alt& as(unsigned char* p) {
    return *std::launder(reinterpret_cast<Alt*>(p));
  }

  template <class Alt, class... Args>
  void construct(Args&&... args) {
    ::new (static_cast<void*>(storage_)) Alt(std::forward<Args>(args)...);
    index_ = static_cast<std::uint32_t>(index_of<Alt>);
  }

  template <class Alt>
  static void copy_one(unsigned char* to, const unsigned char* from) {
    ::new (static_cast<void*>(to)) Alt(as<Alt>(from));
  }
  template <class Alt>
  static void move_one(unsigned char* to, unsigned char* from) {
    static_assert(std::is_nothrow_move_constructible_v<Alt>);
    ::new (static_cast<void*>(to)) Alt(std::move(as<Alt>(from)));
  }
  template <class Alt>
  static void destroy_one(unsigned char* p) {
    as<Alt>(p).~Alt();
  }
  template <class Alt>
  static bool equal_one(const unsigned char* a, const unsigned char* b) {
    return as<Alt>(a) == as<Alt>(b);
  }
  template <class Fn, class Alt>
  static void call_with(Fn& fn, const unsigned char* p) {
    fn(as<Alt>(p));
  }

  // One function per alternative, indexed by the tag. The tables are built
  // inside functions so that only the operations a file uses are compiled
  // there, never all of them by merely naming the type.
  static const auto& copiers() {
    static constexpr std::array<void (*)(unsigned char*, const unsigned char*), variant_count> table{
        &copy_one<Alternatives>...};
    return table;
  }
  static const auto& movers() {
    static constexpr std::array<void (*)(unsigned char*, unsigned char*), variant_count> table{
        &move_one<Alternatives>...};
    return table;
  }
  static const auto& destroyers() {
    static constexpr std::array<void (*)(unsigned char*), variant_count> table{&destroy_one<Alternatives>...};
    return table;
  }
  static const auto& comparers() {
    static constexpr std::array<bool (*)(const unsigned char*, const unsigned char*), variant_count> table{
        &equal_one<Alternatives>...};
    return table;
  }

  static constexpr std::size_t kSize = std::max({sizeof(Alternatives)...});
  static constexpr std::size_t kAlign = std::max({alignof(Alternatives)...});

  alignas(kAlign) unsigned char storage_[kSize];
  std::uint32_t index_ = 0;
};

}  // namespace quorvanta::types
