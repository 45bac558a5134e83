/*
 * Builds a Node tree from the JSON library's SAX events and records byte offsets on the way.
 * parse() gives the lexer iterators that write their position to a shared cursor, and TreeBuilder
 * reads that cursor at each event to learn where a key or value ended. The root's end then lets
 * trailing_at look for text after the value, and at_place turns an offset into a line and column.
 */
#include "core/json_tree.hpp"

#include <algorithm>
#include <iterator>
#include <utility>

#include <fmt/format.h>

namespace lumora::json_tree {
namespace {

// Containers nested deeper than any record are kept as their kind only, so
// hostile nesting inside an ignored key costs no recursion.
constexpr std::size_t kKeptDepth = 8;

// Passes the lexer's characters through and notes how far it has read.
class CountingIterator {
public:
  using iterator_category = std::forward_iterator_tag;
  using value_type = char;
  using difference_type = std::ptrdiff_t;
  using pointer = const char*;
  using reference = const char&;

  CountingIterator() = default;
  CountingIterator(const char* p, const char** cursor) : p_(p), cursor_(cursor) {}
  reference operator*() const { return *p_; }
  CountingIterator& operator++() {
    *cursor_ = ++p_;
    return *this;
  }
  CountingIterator operator++(int) {
    CountingIterator before = *this;
    ++*this;
    return before;
  }
  bool operator==(const CountingIterator& other) const { return p_ == other.p_; }

private:
  const char* p_ = nullptr;
  // Iterators are passed and copied by value, so the position is written through a pointer that
  // the copies share.
  const char** cursor_ = nullptr;
};

std::string strip_library_prefix(std::string_view text) {
  // The library's messages start like "[json.exception.parse_error.101] "; everything through the
  // first "] " is dropped.
  if (text.starts_with("[json.exception.")) {
    auto close = text.find("] ");
    if (close != std::string_view::npos) text.remove_prefix(close + 2);
  }
  return std::string(text);
}

class TreeBuilder {
public:
  TreeBuilder(std::string_view text, const char* const* cursor) : text_(text), cursor_(cursor) {}

  bool null() { return add(Node{}); }
  bool boolean(bool v) {
    Node n;
    n.kind = Node::Kind::kBool;
    n.boolean = v;
    return add(std::move(n));
  }
  bool number_integer(json::number_integer_t v) {
    Node n;
    n.kind = Node::Kind::kInt;
    n.integer = v;
    return add_number(std::move(n));
  }
  bool number_unsigned(json::number_unsigned_t v) {
    Node n;
    n.kind = Node::Kind::kUint;
    n.unsigned_integer = v;
    return add_number(std::move(n));
  }
  bool number_float(json::number_float_t v, const json::string_t&) {
    Node n;
    n.kind = Node::Kind::kFloat;
    n.floating = v;
    return add_number(std::move(n));
  }
  bool string(json::string_t& v) {
    Node n;
    n.kind = Node::Kind::kString;
    n.text = std::move(v);
    return add(std::move(n));
  }
  bool binary(json::binary_t&) { return false; } // JSON text has none
  bool start_object(std::size_t) { return open(Node::Kind::kObject); }
  bool key(json::string_t& name) {
    if (skipped_ > 0) return true;
    // A repeated name is appended like any other. Its value is added to items next, which keeps
    // keys, key_ends and items parallel.
    open_.back()->keys.push_back(std::move(name));
    open_.back()->key_ends.push_back(offset());
    return true;
  }
  bool end_object() { return close(); }
  bool start_array(std::size_t) { return open(Node::Kind::kArray); }
  bool end_array() { return close(); }
  bool parse_error(std::size_t, const std::string&, const json::exception& e) {
    error_ = strip_library_prefix(e.what());
    return false;
  }

  const Node& root() const { return root_; }
  const std::string& error() const { return error_; }

private:
  std::size_t offset() const { return static_cast<std::size_t>(*cursor_ - text_.data()); }

  bool add(Node n) {
    if (skipped_ > 0) return true;
    // Numbers arrive with their end already set. A container gets a provisional end here, which
    // close() overwrites.
    if (n.end == 0) n.end = offset();
    if (open_.empty())
      root_ = std::move(n);
    else
      open_.back()->items.push_back(std::move(n));
    return true;
  }
  // The lexer reads one character past a number to see where it ends.
  bool add_number(Node n) {
    std::size_t end = offset();
    // For "12," the cursor stands at 3 and the character before it is the comma, so end becomes 2.
    // For "12" at the end of the text there was nothing more to read, and end stays 2.
    if (end > 0 && (text_[end - 1] < '0' || text_[end - 1] > '9')) --end;
    n.end = end;
    return add(std::move(n));
  }
  bool open(Node::Kind kind) {
    if (skipped_ > 0) {
      ++skipped_;
      return true;
    }
    Node n;
    n.kind = kind;
    add(std::move(n));
    Node* added = open_.empty() ? &root_ : &open_.back()->items.back();
    // With seven containers open, the eighth is added as a node without contents and skipped_
    // becomes 1. Events inside it then only move that count, until its own close brings it back to
    // 0. The root is never skipped, so a skipped container has a parent in open_.
    if (open_.size() + 1 >= kKeptDepth)
      skipped_ = 1;
    else
      open_.push_back(added);
    return true;
  }
  bool close() {
    if (skipped_ > 0) {
      // Nothing was added while skipping, so the skipped container is still its parent's last
      // item.
      if (--skipped_ == 0) open_.back()->items.back().end = offset();
      return true;
    }
    open_.back()->end = offset();
    open_.pop_back();
    return true;
  }

  std::string_view text_;
  const char* const* cursor_;
  Node root_;
  // These pointers point into the parents' items vectors. They stay valid because a parent's items
  // grow only after the open child has been closed and popped.
  std::vector<Node*> open_; // containers being filled, innermost last
  std::size_t skipped_ = 0; // depth inside a container kept as its kind only
  std::string error_;
};

std::string double_text(double d) {
  std::string s = fmt::format("{}", d);
  // Text made only of digits and a minus sign would read as an integer, so "3" becomes "3.0";
  // "1e+30" and "1.5" contain other characters and stay as they are.
  if (s.find_first_not_of("-0123456789") == std::string::npos) s += ".0";
  return s;
}

bool is_json_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

} // namespace

Node parse(std::string_view text) {
  if (text.starts_with("\xEF\xBB\xBF")) throw SyntaxError(at_place(text, "expected value", 1));
  const char* cursor = text.data();
  TreeBuilder builder(text, &cursor);
  CountingIterator first(text.data(), &cursor);
  CountingIterator last(text.data() + text.size(), &cursor);
  // Not strict: the library would word trailing text as a syntax error of its own.
  if (!json::sax_parse(first, last, &builder, json::input_format_t::json, false))
    throw SyntaxError(builder.error());
  return builder.root();
}

std::optional<std::size_t> trailing_at(std::string_view text, const Node& root) {
  // In "1 x" the root ends at 1; the space is skipped and x at index 2 gives 3, which at_place
  // reports as column 3.
  for (std::size_t i = root.end; i < text.size(); ++i)
    if (!is_json_space(text[i])) return i + 1;
  return std::nullopt;
}

std::string at_place(std::string_view text, std::string_view what, std::size_t end) {
  std::size_t line =
      1 + static_cast<std::size_t>(std::count(text.begin(), text.begin() + end, '\n'));
  std::size_t line_start = end == 0 ? std::string_view::npos : text.rfind('\n', end - 1);
  std::size_t column = line_start == std::string_view::npos ? end : end - line_start - 1;
  return fmt::format("{} at line {} column {}", what, line, column);
}

std::string describe(const Node& n) {
  switch (n.kind) {
  case Node::Kind::kNull: return "null";
  case Node::Kind::kBool: return fmt::format("boolean `{}`", n.boolean);
  case Node::Kind::kInt: return fmt::format("integer `{}`", n.integer);
  case Node::Kind::kUint: return fmt::format("integer `{}`", n.unsigned_integer);
  case Node::Kind::kFloat: return fmt::format("floating point `{}`", double_text(n.floating));
  case Node::Kind::kString: return "string " + json(n.text).dump();
  case Node::Kind::kArray: return "sequence";
  case Node::Kind::kObject: return "map";
  }
  return "value";
}

} // namespace lumora::json_tree
