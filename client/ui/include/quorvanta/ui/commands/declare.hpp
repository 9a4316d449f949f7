// How an interface command is declared: its name, an arguments record whose
// JSON keys are the keys the page sends, the shape of its answer, where the
// body runs, how it uses the engine lock and which parameters the webview
// layer supplies.
//
//   struct CardLoginArgs {
//     std::string uid;
//     QV_RECORD(CardLoginArgs, uid)
//   };
//   using CardLogin = Command<"card_login", CardLoginArgs, PageType<"LoginAttemptResult">,
//                             Runs::Async, EngineLock::Exchange, kState>;
//
// The dispatcher's table rows (`CommandSpec` with its `ArgSpec` list) and the
// page's TypeScript wrappers are both derived from these declarations.
//
// Argument fields: std::string (text), std::int64_t, std::uint32_t, bool, a
// record (object) or a std::vector of records (array); std::optional<T> for a
// key that may be absent or null.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "quorvanta/types/record.hpp"
#include "quorvanta/ui/commands/command_table.hpp"

namespace quorvanta::ui::commands {

using types::FixedString;

// ---------------------------------------------------------------------------
// Answers

struct NullAnswer {};  // JSON null
struct TrueAnswer {};  // always the JSON value true on success
struct NoAnswer {};    // the invocation never gets an answer (the process ends)

// A record whose JSON form the page types by hand (src/lib/types.ts).
template <FixedString Name>
struct PageType {
  static constexpr std::string_view page_name = Name.view();
};

// A record the page passes on without reading its keys.
template <FixedString Name>
struct Opaque {
  static constexpr std::string_view record_name = Name.view();
};

// Plain answers: bool, std::int64_t, std::string; std::optional<T> for "T or
// null"; std::vector<T> for a list.

// ---------------------------------------------------------------------------
// Declarations

template <FixedString Name, types::Record ArgsT, class AnswerT, Runs R, EngineLock L, std::uint8_t S>
struct Command {
  static constexpr std::string_view name = Name.view();
  using Args = ArgsT;
  using Answer = AnswerT;
  static constexpr Runs runs = R;
  static constexpr EngineLock lock = L;
  static constexpr std::uint8_t supplied = S;
};

// Arguments of a command that takes none.
struct NoArgs {
  QV_EMPTY_RECORD(NoArgs)
};

template <class... Commands>
struct CommandList {
  static constexpr std::size_t size = sizeof...(Commands);
};

// ---------------------------------------------------------------------------
// Argument fields as table rows

template <class T>
struct IsOptional : std::false_type {};
template <class T>
struct IsOptional<std::optional<T>> : std::true_type {
  using value_type = T;
};

template <class T>
struct IsVector : std::false_type {};
template <class T>
struct IsVector<std::vector<T>> : std::true_type {
  using value_type = T;
};

template <class T>
constexpr ArgSpec arg_spec_of(std::string_view key, bool optional = false) {
  if constexpr (IsOptional<T>::value) {
    static_assert(!IsOptional<typename IsOptional<T>::value_type>::value, "nested optional argument");
    return arg_spec_of<typename IsOptional<T>::value_type>(key, true);
  } else if constexpr (std::is_same_v<T, std::string>) {
    return {key, ArgType::Text, optional};
  } else if constexpr (std::is_same_v<T, bool>) {
    return {key, ArgType::Bool, optional};
  } else if constexpr (std::is_same_v<T, std::int64_t>) {
    return {key, ArgType::I64, optional};
  } else if constexpr (std::is_same_v<T, std::uint32_t>) {
    return {key, ArgType::U32, optional};
  } else if constexpr (IsVector<T>::value) {
    using Element = typename IsVector<T>::value_type;
    static_assert(types::Record<Element>, "a list argument holds records");
    return {key, ArgType::RecordList, optional, Element::type_name};
  } else {
    static_assert(types::Record<T>, "argument of an unsupported type");
    return {key, ArgType::Record, optional, T::type_name};
  }
}

template <types::Record A>
constexpr auto make_arg_specs() {
  std::array<ArgSpec, types::field_count<A>()> out{};
  std::size_t i = 0;
  types::for_each_field<A>(
      [&](const auto& f) { out[i++] = arg_spec_of<typename std::decay_t<decltype(f)>::value_type>(f.json_key()); });
  return out;
}

// The argument rows of one arguments record, in its field order.
template <types::Record A>
inline constexpr auto arg_specs = make_arg_specs<A>();

template <class D>
constexpr CommandSpec spec_of() {
  return CommandSpec{D::name, arg_specs<typename D::Args>, D::runs, D::lock, D::supplied};
}

template <class List>
struct TableOf;
template <class... D>
struct TableOf<CommandList<D...>> {
  static constexpr std::array<CommandSpec, sizeof...(D)> rows{spec_of<D>()...};
};

// Calls fn(D{}) for every declaration of a list, in order. The declarations
// are empty types: the call only carries the type.
template <class... D, class Fn>
constexpr void for_each_command(CommandList<D...>, Fn&& fn) {
  (fn(D{}), ...);
}

}  // namespace quorvanta::ui::commands
