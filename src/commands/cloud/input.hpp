#pragma once
// Reading a record argument (such as `input`) member by member, with the
// argument reader's texts: unknown members are ignored, null is absent.
#include <optional>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "core/args.hpp"
#include "core/json.hpp"

namespace lumora::cloud_commands {

class InputRecord {
public:
  // The argument arg, which must be an object (record names the record).
  InputRecord(const Args& args, std::string_view arg, std::string_view record)
      : args_(args), arg_(arg), value_(args.required<json>(arg)) {
    if (!value_.is_object()) {
      try {
        throw_invalid_type(value_, fmt::format("struct {}", record));
      } catch (const ArgTypeError& e) {
        throw args_.invalid_arg(arg_, e.what());
      }
    }
  }

  // Absent or null: nullopt.
  template <class T> std::optional<T> optional(std::string_view key) const {
    auto it = value_.find(key);
    if (it == value_.end() || it->is_null()) return std::nullopt;
    return read<T>(*it);
  }
  // Absent: "missing field `key`"; null is a wrong type like any other.
  template <class T> T required(std::string_view key) const {
    auto it = value_.find(key);
    if (it == value_.end()) throw args_.invalid_arg(arg_, fmt::format("missing field `{}`", key));
    return read<T>(*it);
  }

private:
  template <class T> T read(const json& v) const {
    try {
      return ArgReader<T>::read(v);
    } catch (const ArgTypeError& e) {
      throw args_.invalid_arg(arg_, e.what());
    }
  }

  const Args& args_;
  std::string_view arg_;
  json value_;
};

} // namespace lumora::cloud_commands
