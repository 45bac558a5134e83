#pragma once
// Reading record arguments (the `payload` of a create or update, the items of
// a bulk list): required fields must be present, optional ones may be absent
// or null, keys that are not fields are ignored and a field given twice is
// refused. Failures carry the reader texts the front end knows
// ("missing field `name`", "duplicate field `id`").
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "commands/args.hpp"
#include "core/json.hpp"

namespace lumora::records {

// The fields of one JSON object, read by name.
class Fields {
public:
  // Throws ArgTypeError unless v is an object ("expected struct {name}").
  Fields(const json& v, std::string_view record_name);

  template <class T> T required(std::string_view field) const {
    auto it = object_.find(std::string(field));
    if (it == object_.end()) throw ArgTypeError(fmt::format("missing field `{}`", field));
    return ArgReader<T>::read(*it);
  }
  template <class T> std::optional<T> optional(std::string_view field) const {
    auto it = object_.find(std::string(field));
    if (it == object_.end() || it->is_null()) return std::nullopt;
    return ArgReader<T>::read(*it);
  }

private:
  const json& object_;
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
