#pragma once
// Reading record arguments (the `payload` of a create or update, the items of
// a bulk list): required fields must be present, optional ones may be absent
// or null, keys that are not fields are ignored and a field given twice is
// refused. A record may also come as an array of its field values in the
// order of T::kFields. Failures carry the reader texts the front end knows
// ("missing field `name`", "duplicate field `id`", "invalid length 2,
// expected struct NewJob with 6 elements").
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/args.hpp"
#include "core/json.hpp"

namespace lumora::records {

namespace detail {

// The declared fields of the record whose reader runs on this thread: the
// array form needs their order, and each from_arg names only its record.
class DeclaredFields {
public:
  explicit DeclaredFields(std::span<const std::string_view> fields);
  ~DeclaredFields();
  DeclaredFields(const DeclaredFields&) = delete;
  DeclaredFields& operator=(const DeclaredFields&) = delete;

  // The fields, for the first Fields made in this scope only: a record nested
  // in it that declares none must not take the outer record's order.
  static std::optional<std::span<const std::string_view>> take();

private:
  std::optional<std::span<const std::string_view>> previous_;
};

} // namespace detail

// The fields of one record, read by name from an object or by declared
// position from an array.
class Fields {
public:
  // Throws ArgTypeError unless v is an object, or an array with one element
  // per declared field of the record being read ("expected struct {name}").
  Fields(const json& v, std::string_view record_name);

  template <class T> T required(std::string_view field) const {
    const json* v = find(field);
    if (v == nullptr) throw ArgTypeError(fmt::format("missing field `{}`", field));
    return ArgReader<T>::read(*v);
  }
  template <class T> std::optional<T> optional(std::string_view field) const {
    const json* v = find(field);
    if (v == nullptr || v->is_null()) return std::nullopt;
    return ArgReader<T>::read(*v);
  }

private:
  const json* find(std::string_view field) const;

  const json& value_;
  std::span<const std::string_view> order_; // the declared fields, for the array form
};

// A record type: read through from_arg, its fields named in order by kFields.
template <class T>
concept Record = HasFromArg<T> && requires {
  std::span<const std::string_view>(T::kFields);
};

// The first of fields that occurs twice in one object of the JSON text: the
// object itself when depth is 1, each element of a list of objects when 2.
std::optional<std::string> first_duplicate_field(std::string_view text, int depth,
                                                 std::span<const std::string_view> fields);

// Refuses a repeated field in the argument `key` with the argument error text,
// before the argument is read. depth as for first_duplicate_field.
void refuse_duplicate_fields(const Args& args, std::string_view key, int depth,
                             std::span<const std::string_view> fields);

// Reads the argument `key` as the record T, whose kFields (an array of names)
// lists its fields.
template <class T> T required_record(const Args& args, std::string_view key) {
  refuse_duplicate_fields(args, key, 1, T::kFields);
  return args.required<T>(key);
}

// Reads the argument `key` as a list of records T.
template <class T> std::vector<T> required_record_list(const Args& args, std::string_view key) {
  refuse_duplicate_fields(args, key, 2, T::kFields);
  return args.required<std::vector<T>>(key);
}

} // namespace lumora::records

namespace lumora {

// Every read of a record, alone, in a list or inside another record, lends
// Fields the record's declared order.
template <class T>
requires records::Record<T>
struct ArgReader<T> {
  static T read(const json& v) {
    records::detail::DeclaredFields declared(T::kFields);
    return T::from_arg(v);
  }
};

} // namespace lumora
