#pragma once
// A JSON text read into a tree that keeps what the library's own DOM loses:
// repeated keys, member order and where each key and value ended in the text.
// Strict record readers (template sets, send records) build on it to report
// missing and duplicate fields with their line and column.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.hpp"

namespace lumora::json_tree {

// A parsed JSON value that keeps what the library's own DOM loses: repeated
// keys, member order and where each key and value ended in the text.
struct Node {
  enum class Kind { kNull, kBool, kInt, kUint, kFloat, kString, kArray, kObject };
  Kind kind = Kind::kNull;
  bool boolean = false;
  std::int64_t integer = 0;
  std::uint64_t unsigned_integer = 0;
  double floating = 0;
  std::string text;
  std::vector<Node> items;           // array elements, or member values
  std::vector<std::string> keys;     // member names, parallel to items
  std::vector<std::size_t> key_ends; // offset just past each member name
  std::size_t end = 0;               // offset just past the value
};

// Text that is not JSON; what() is the library's message without its prefix.
class SyntaxError : public std::runtime_error {
public:
  using std::runtime_error::runtime_error;
};

// The tree of the first JSON value of text. A leading byte-order mark, which
// the library would skip, is a syntax error. Text after the value is left to
// trailing_at, so a reader can report its own errors first.
Node parse(std::string_view text);

// The 1-based offset of the first character after root that is not white
// space, for "trailing characters" at that place; nullopt when none.
std::optional<std::size_t> trailing_at(std::string_view text, const Node& root);

// "{what} at line {l} column {c}" for the place just before offset end.
std::string at_place(std::string_view text, std::string_view what, std::size_t end);

// The value as the readers' type errors name it: "null", "integer `5`",
// "floating point `1.5`", "string \"x\"", "sequence", "map".
std::string describe(const Node& n);

} // namespace lumora::json_tree
