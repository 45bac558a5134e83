#pragma once
// The field type every metadata writer takes, and the result shape of the
// package's fallible functions.
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace vyn {

using Bytes = std::vector<unsigned char>;

// One metadata field to write: `tag` in ExifTool group:name form.
struct WriteField {
  std::string tag;
  std::string value;
  bool list = false;
  // A list's separate values, each written whole (a name may hold ", ");
  // when empty, the list is value split at ", ".
  std::vector<std::string> items = {};

  bool operator==(const WriteField&) const = default;
};

// A failure as a short lower-case hyphenated code ("not-jpeg", ...).
struct Error {
  std::string code;
  bool operator==(const Error&) const = default;
};

template <class T> class Expected {
public:
  Expected(T value) : v_(std::move(value)) {}
  Expected(Error error) : v_(std::move(error)) {}

  bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }
  T& value() { return std::get<0>(v_); }
  const T& value() const { return std::get<0>(v_); }
  T& operator*() { return value(); }
  const T& operator*() const { return value(); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }
  // The code of a failure; empty on success.
  const std::string& error() const {
    static const std::string kNone;
    return ok() ? kNone : std::get<1>(v_).code;
  }

private:
  std::variant<T, Error> v_;
};

} // namespace vyn
