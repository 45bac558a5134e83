#pragma once
// Reading a command's arguments: one JSON object whose top-level keys are the
// camelCase parameter names. Every failure carries the exact text the front
// end shows, so a command body reads its arguments with one line each:
//
//   auto job_id = args.required<std::int64_t>("jobId");
//   auto limit = args.optional<std::uint32_t>("limit");   // absent or null: nullopt
//   auto& pool = args.state(app.db, "pool");
//
// A command that must see the arguments exactly as sent (a strict reader that
// reports duplicate keys inside a record, which parsing into json would
// merge) takes raw_member("payload") or raw_text() and runs its own reader.
#include <concepts>
#include <cstdint>
#include <filesystem>
#include <limits>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include <fmt/format.h>

#include "core/error.hpp"
#include "core/json.hpp"

namespace lumora {

// The arguments of one call as the window shell received them: JSON text, or
// a raw bytes payload that no command of this system accepts.
struct ArgsBody {
  enum class Kind { Json, Bytes };
  Kind kind = Kind::Json;
  std::string data; // JSON text, or the raw bytes

  static ArgsBody json_text(std::string text) { return {Kind::Json, std::move(text)}; }
  static ArgsBody from_json(const json& value) { return {Kind::Json, value.dump()}; }
  static ArgsBody bytes(std::string raw) { return {Kind::Bytes, std::move(raw)}; }
};

// How deep the arguments of a call may nest arrays and objects: far above any
// real payload, and low enough that every recursive walk of a parsed tree
// (copying, printing, comparing) stays well inside a thread's stack.
inline constexpr std::size_t kMaxArgsDepth = 256;

// The deepest nesting of arrays and objects in JSON text, counted in one pass
// without recursion (brackets inside strings do not count). Stops counting
// once the depth passes limit, so a hostile text costs no more than its scan.
std::size_t json_nesting_depth(std::string_view text,
                               std::size_t limit = std::numeric_limits<std::size_t>::max());

// "the arguments of {command} are nested deeper than 256 levels"
std::string args_too_deep_text(std::string_view command);

// A value of the wrong type or shape; what() is the reader's description,
// such as "invalid type: string \"yes\", expected a boolean".
class ArgTypeError : public std::runtime_error {
public:
  using std::runtime_error::runtime_error;
};

// "invalid type: {}, expected {}" for value.
[[noreturn]] void throw_invalid_type(const json& value, std::string_view expected);

// The text of a JSON library exception without the library's bracketed prefix.
std::string json_exception_text(const std::exception& e);

// Converts one argument value to T. Record types of later subsystems
// provide `static T from_arg(const json&)` and throw ArgTypeError.
template <class T> struct ArgReader;

template <class T>
concept HasFromArg = requires(const json& v) {
  { T::from_arg(v) } -> std::same_as<T>;
};

template <class T>
requires HasFromArg<T>
struct ArgReader<T> {
  static T read(const json& v) { return T::from_arg(v); }
};

template <> struct ArgReader<bool> {
  static bool read(const json& v) {
    if (!v.is_boolean()) throw_invalid_type(v, "a boolean");
    return v.get<bool>();
  }
};

template <> struct ArgReader<std::string> {
  static std::string read(const json& v) {
    if (!v.is_string()) throw_invalid_type(v, "a string");
    return v.get<std::string>();
  }
};

template <> struct ArgReader<std::filesystem::path> {
  static std::filesystem::path read(const json& v) {
    if (!v.is_string()) throw_invalid_type(v, "a path string");
    return std::filesystem::path(v.get<std::string>());
  }
};

template <> struct ArgReader<json> {
  static json read(const json& v) { return v; }
};

namespace detail {
template <class T> constexpr std::string_view integer_name() {
  if constexpr (std::is_signed_v<T>) {
    if constexpr (sizeof(T) == 1)
      return "i8";
    else if constexpr (sizeof(T) == 2)
      return "i16";
    else if constexpr (sizeof(T) == 4)
      return "i32";
    else
      return "i64";
  } else {
    if constexpr (sizeof(T) == 1)
      return "u8";
    else if constexpr (sizeof(T) == 2)
      return "u16";
    else if constexpr (sizeof(T) == 4)
      return "u32";
    else
      return "u64";
  }
}
} // namespace detail

template <class T>
requires(std::is_integral_v<T> && !std::is_same_v<T, bool>) struct ArgReader<T> {
  static T read(const json& v) {
    constexpr std::string_view name = detail::integer_name<T>();
    if (v.is_number_unsigned()) {
      auto u = v.get<std::uint64_t>();
      if (u > static_cast<std::uint64_t>(std::numeric_limits<T>::max()))
        throw ArgTypeError(fmt::format("invalid value: integer `{}`, expected {}", u, name));
      return static_cast<T>(u);
    }
    if (v.is_number_integer()) {
      auto i = v.get<std::int64_t>();
      bool fits = std::is_signed_v<T>
                      ? i >= static_cast<std::int64_t>(std::numeric_limits<T>::min()) &&
                            i <= static_cast<std::int64_t>(std::numeric_limits<T>::max())
                      : false; // negative, since non-negative integers are stored unsigned
      if (!fits)
        throw ArgTypeError(fmt::format("invalid value: integer `{}`, expected {}", i, name));
      return static_cast<T>(i);
    }
    throw_invalid_type(v, name);
  }
};

template <class T>
requires std::is_floating_point_v<T>
struct ArgReader<T> {
  static T read(const json& v) {
    if (!v.is_number()) throw_invalid_type(v, sizeof(T) == 4 ? "f32" : "f64");
    return static_cast<T>(v.get<double>());
  }
};

template <class T> struct ArgReader<std::vector<T>> {
  static std::vector<T> read(const json& v) {
    if (!v.is_array()) throw_invalid_type(v, "a sequence");
    std::vector<T> out;
    out.reserve(v.size());
    for (const json& item : v)
      out.push_back(ArgReader<T>::read(item));
    return out;
  }
};

// Inside records and lists null is a value of its own: an optional element.
template <class T> struct ArgReader<std::optional<T>> {
  static std::optional<T> read(const json& v) {
    if (v.is_null()) return std::nullopt;
    return ArgReader<T>::read(v);
  }
};

class Args {
public:
  Args(std::string command, ArgsBody body);

  const std::string& command() const { return command_; }

  // A required argument: absent fails with the missing-key text; null is a
  // value like any other and fails as a wrong type unless T takes null.
  template <class T> T required(std::string_view key) const {
    const json* v = lookup(key);
    if (v == nullptr) throw missing(key);
    return convert<T>(key, *v);
  }

  // An optional argument: absent and null both give nullopt.
  template <class T> std::optional<T> optional(std::string_view key) const {
    const json* v = lookup(key);
    if (v == nullptr || v->is_null()) return std::nullopt;
    return convert<T>(key, *v);
  }

  // A shared state object (a pointer, std::unique_ptr or std::optional) that
  // may never have been registered, as for the engine or the folder watcher.
  template <class Holder> auto& state(Holder& holder, std::string_view param) const {
    if (!holder) throw missing_state(param);
    return *holder;
  }

  // The arguments exactly as sent (JSON text; raw bytes for a bytes payload).
  const std::string& raw_text() const { return body_.data; }
  // The source text of one top-level member's value, exactly as sent (the
  // last one when the key repeats, as for required/optional); nullopt when
  // the key is absent or the arguments are not an object.
  std::optional<std::string_view> raw_member(std::string_view key) const;
  // The missing-key error of key, for a body that reads that value itself.
  CommandError missing_arg(std::string_view key) const { return missing(key); }
  // The "invalid args" error of key, for a body that reads that value itself.
  CommandError invalid_arg(std::string_view key, std::string_view reason) const {
    return invalid(key, reason);
  }

  // Whether key is present (null counts), without copying its value.
  bool has(std::string_view key) const { return lookup(key) != nullptr; }
  // Whether key is present with a value other than null.
  bool has_value(std::string_view key) const {
    const json* v = lookup(key);
    return v != nullptr && !v->is_null();
  }

  // The parsed arguments; null for a bytes payload or unreadable text.
  const json& value() const { return value_; }

private:
  const json* lookup(std::string_view key) const;
  template <class T> T convert(std::string_view key, const json& v) const {
    try {
      return ArgReader<T>::read(v);
    } catch (const ArgTypeError& e) {
      throw invalid(key, e.what());
    }
  }
  CommandError invalid(std::string_view key, std::string_view reason) const;
  CommandError missing(std::string_view key) const;
  CommandError missing_state(std::string_view param) const;

  std::string command_;
  ArgsBody body_;
  json value_;
  std::optional<std::string> parse_error_;
};

} // namespace lumora
