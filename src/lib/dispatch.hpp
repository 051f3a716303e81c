#pragma once
// The dispatch machinery of the launcher's own commands: the row form of the command table
// (src/app/command_table.cpp), the lookup that runs a row, and the argument readers.
#include <cstddef>
#include <cstdint>
#include <exception>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>

#include <nlohmann/json.hpp>

#include "lib/app_error.hpp"
#include "lib/command.hpp"
#include "lib/json_reader.hpp"
#include "lib/later.hpp"

namespace ql {

// The shell's rejection texts: plain strings, never an AppError. A command name in them is cut to
// kShownNameLimit bytes: the page's caller chose it and may have made it any length.
inline constexpr std::size_t kShownNameLimit = 256;
std::string shown_command_name(std::string_view name);
std::string command_not_found_text(std::string_view name);
std::string invalid_args_text(std::string_view key, std::string_view command, std::string_view reason);

// inline: answered inside dispatch_request; sync: its body runs there too, on the event-loop thread;
// async: one task on the runtime's task pool owns the request, and dispatch_request returns at once.
enum class CommandMode : std::uint8_t { Inline, Sync, Async };

struct CommandRow {
  std::string_view name;
  CommandMode mode = CommandMode::Sync;
  // Reads the arguments, runs the body and answers the request (inside the task for async rows).
  std::function<void(Request&)> run;
};

// Looks the name up in `table` (exact, byte for byte) and runs its row. True when the name is in the
// table: the request has then been answered, or a task owns it. False when it is not: the request is
// left untouched and the shell answers "not found". A request without an application handle is
// answered with an io error. Called on the event-loop thread, one request at a time.
bool dispatch_request(std::span<const CommandRow> table, Request& request);

// Argument readers, one per argument type of the table. Each reads its key from the request's
// arguments; `value` is null when the key is missing. Optional readers give no value for missing or null.
namespace arg {

struct Text {
  std::string_view key;
  using value_type = std::string;
  json_reader::Read<value_type> read(const nlohmann::json* value) const;
};

struct OptionalText {
  std::string_view key;
  using value_type = std::optional<std::string>;
  json_reader::Read<value_type> read(const nlohmann::json* value) const;
};

struct Boolean {
  std::string_view key;
  using value_type = bool;
  json_reader::Read<value_type> read(const nlohmann::json* value) const;
};

struct OptionalBoolean {
  std::string_view key;
  using value_type = std::optional<bool>;
  json_reader::Read<value_type> read(const nlohmann::json* value) const;
};

// A whole number from 0 to 255 written without a point, or no value.
struct OptionalU8 {
  std::string_view key;
  using value_type = std::optional<std::uint8_t>;
  json_reader::Read<value_type> read(const nlohmann::json* value) const;
};

// A finite number of zero or more, or no value.
struct OptionalNumber {
  std::string_view key;
  using value_type = std::optional<double>;
  json_reader::Read<value_type> read(const nlohmann::json* value) const;
};

inline Text text(std::string_view key) { return {key}; }
inline OptionalText optional_text(std::string_view key) { return {key}; }
inline Boolean boolean(std::string_view key) { return {key}; }
inline OptionalBoolean optional_boolean(std::string_view key) { return {key}; }
inline OptionalU8 optional_u8(std::string_view key) { return {key}; }
inline OptionalNumber optional_number(std::string_view key) { return {key}; }

}  // namespace arg

namespace dispatch_detail {

const nlohmann::json* find_arg(const nlohmann::json& args, std::string_view key);
void reject_invalid_args(Request& request, std::string_view key, const json_reader::Reason& reason);
void reject_app_error(Request& request, const AppError& error);
// A body that threw: an io error carrying the exception's text.
void reject_exception(Request& request, std::exception_ptr error);

template <class T>
struct is_expected : std::false_type {};
template <class T>
struct is_expected<std::expected<T, AppError>> : std::true_type {};

template <class R>
void answer(Request& request, R&& outcome) {
  using T = std::remove_cvref_t<R>;
  if constexpr (is_expected<T>::value) {
    if (!outcome) return reject_app_error(request, outcome.error());
    if constexpr (std::is_void_v<typename T::value_type>) {
      request.resolver.resolve(nullptr);
    } else {
      request.resolver.resolve(PageValue(std::move(*outcome)));
    }
  } else {
    request.resolver.resolve(PageValue(std::forward<R>(outcome)));
  }
}

// Reads the arguments in the readers' order and calls `then` with their values. The first fault
// answers the request with the "invalid args" text naming its key, and `then` does not run.
template <class Then, class... Readers>
void with_args(Request& request, const std::tuple<Readers...>& readers, Then&& then) {
  [&]<std::size_t... I>(std::index_sequence<I...>) {
    [[maybe_unused]] std::tuple<std::optional<typename Readers::value_type>...> values;
    [[maybe_unused]] const auto read_one = [&]<std::size_t K>(std::integral_constant<std::size_t, K>) {
      const auto& reader = std::get<K>(readers);
      auto value = reader.read(find_arg(request.args, reader.key));
      if (!value) {
        reject_invalid_args(request, reader.key, value.error());
        return false;
      }
      std::get<K>(values).emplace(std::move(*value));
      return true;
    };
    if (!(read_one(std::integral_constant<std::size_t, I>{}) && ...)) return;
    then(std::move(*std::get<I>(values))...);
  }
  (std::index_sequence_for<Readers...>{});
}

template <class Body, class... Readers>
void run(Request& request, const Body& body, const std::tuple<Readers...>& readers) {
  with_args(request, readers, [&](typename Readers::value_type&&... values) {
    try {
      AppHandle& app = *request.app;
      using R = std::invoke_result_t<const Body&, AppHandle&, typename Readers::value_type...>;
      if constexpr (std::is_void_v<R>) {
        body(app, std::move(values)...);
        request.resolver.resolve(nullptr);
      } else if constexpr (is_later<R>::value) {
        // The body has started its work and returned; the request is answered when the result is in,
        // on the thread that produces it.
        R later = body(app, std::move(values)...);
        std::move(later).then([owned = std::move(request)](auto outcome) mutable {
          try {
            answer(owned, std::move(outcome));
          } catch (...) {
            reject_exception(owned, std::current_exception());
          }
        });
      } else {
        answer(request, body(app, std::move(values)...));
      }
    } catch (...) {
      reject_exception(request, std::current_exception());
    }
  });
}

template <class Body, class... Readers>
CommandRow make_row(std::string_view name, CommandMode mode, Body body, Readers... readers) {
  static_assert(std::is_invocable_v<const Body&, AppHandle&, typename Readers::value_type...>,
                "a body takes the application handle, then one value per argument reader, in order");
  return CommandRow{
      name, mode, [body = std::move(body), readers = std::tuple<Readers...>(std::move(readers)...)](Request& request) {
        run(request, body, readers);
      }};
}

}  // namespace dispatch_detail

// One row of the table. The body takes the application handle and then one value per reader, in the
// readers' order, and returns void, a JSON-convertible value, Result<T> (Result<void> answers null), or
// Later<T> (answered when it settles).
template <class Body, class... Readers>
CommandRow inline_command(std::string_view name, Body body, Readers... readers) {
  return dispatch_detail::make_row(name, CommandMode::Inline, std::move(body), std::move(readers)...);
}

template <class Body, class... Readers>
CommandRow sync_command(std::string_view name, Body body, Readers... readers) {
  return dispatch_detail::make_row(name, CommandMode::Sync, std::move(body), std::move(readers)...);
}

template <class Body, class... Readers>
CommandRow async_command(std::string_view name, Body body, Readers... readers) {
  return dispatch_detail::make_row(name, CommandMode::Async, std::move(body), std::move(readers)...);
}

}  // namespace ql
