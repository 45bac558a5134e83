#include "templates/template_set.hpp"

#include <algorithm>
#include <cstddef>
#include <iterator>
#include <limits>
#include <optional>

#include <fmt/format.h>

namespace lumora::templates {
namespace {

struct TargetInfo {
  FieldTarget target;
  std::string_view name;
  std::string_view tag;
};

constexpr std::array<TargetInfo, 4> kTargets = {{
    {FieldTarget::kUserComment, "UserComment", "EXIF:UserComment"},
    {FieldTarget::kKeywords, "Keywords", "IPTC:Keywords"},
    {FieldTarget::kCaptionAbstract, "Caption-Abstract", "IPTC:Caption-Abstract"},
    {FieldTarget::kPersonInImage, "PersonInImage", "XMP-iptcExt:PersonInImage"},
}};

std::optional<FieldTarget> find_target(std::string_view name) {
  for (const auto& info : kTargets)
    if (info.name == name) return info.target;
  return std::nullopt;
}

std::string unknown_variant_text(std::string_view name) {
  return fmt::format("unknown variant `{}`, expected one of `UserComment`, `Keywords`, "
                     "`Caption-Abstract`, `PersonInImage`",
                     name);
}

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
  const char** cursor_ = nullptr;
};

std::string strip_library_prefix(std::string_view text) {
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
    if (open_.size() + 1 >= kKeptDepth)
      skipped_ = 1;
    else
      open_.push_back(added);
    return true;
  }
  bool close() {
    if (skipped_ > 0) {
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
  std::vector<Node*> open_; // containers being filled, innermost last
  std::size_t skipped_ = 0; // depth inside a container kept as its kind only
  std::string error_;
};

std::string float_text(double d) {
  std::string s = fmt::format("{}", d);
  if (s.find_first_not_of("-0123456789") == std::string::npos) s += ".0";
  return s;
}

std::string describe(const Node& n) {
  switch (n.kind) {
  case Node::Kind::kNull: return "null";
  case Node::Kind::kBool: return fmt::format("boolean `{}`", n.boolean);
  case Node::Kind::kInt: return fmt::format("integer `{}`", n.integer);
  case Node::Kind::kUint: return fmt::format("integer `{}`", n.unsigned_integer);
  case Node::Kind::kFloat: return fmt::format("floating point `{}`", float_text(n.floating));
  case Node::Kind::kString: return "string " + json(n.text).dump();
  case Node::Kind::kArray: return "sequence";
  case Node::Kind::kObject: return "map";
  }
  return "value";
}

bool is_json_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Reads the records out of a tree; every failure names its place in the text.
class Reader {
public:
  explicit Reader(std::string_view text) : text_(text) {}

  TemplateSet set(const Node& n) {
    TemplateSet out;
    record(n, "TemplateSet", {"version", "joiner", "fields"}, [&](std::size_t slot, const Node& v) {
      if (slot == 0)
        out.version = u32(v);
      else if (slot == 1)
        out.joiner = string(v);
      else
        out.fields = fields(v);
    });
    return out;
  }

  [[noreturn]] void fail(std::string_view what, std::size_t end) const {
    std::size_t line =
        1 + static_cast<std::size_t>(std::count(text_.begin(), text_.begin() + end, '\n'));
    std::size_t line_start = end == 0 ? std::string_view::npos : text_.rfind('\n', end - 1);
    std::size_t column = line_start == std::string_view::npos ? end : end - line_start - 1;
    throw TemplateParseError(fmt::format("{} at line {} column {}", what, line, column));
  }

private:
  template <class ReadSlot>
  void record(const Node& n, std::string_view name, const std::array<std::string_view, 3>& keys,
              ReadSlot&& read) {
    if (n.kind == Node::Kind::kObject) {
      std::array<bool, 3> seen{};
      for (std::size_t i = 0; i < n.items.size(); ++i) {
        auto it = std::find(keys.begin(), keys.end(), n.keys[i]);
        if (it == keys.end()) continue;
        auto slot = static_cast<std::size_t>(it - keys.begin());
        if (seen[slot]) fail(fmt::format("duplicate field `{}`", keys[slot]), n.key_ends[i]);
        seen[slot] = true;
        read(slot, n.items[i]);
      }
      for (std::size_t slot = 0; slot < keys.size(); ++slot)
        if (!seen[slot]) fail(fmt::format("missing field `{}`", keys[slot]), n.end);
      return;
    }
    if (n.kind == Node::Kind::kArray) {
      for (std::size_t slot = 0; slot < std::min<std::size_t>(3, n.items.size()); ++slot)
        read(slot, n.items[slot]);
      if (n.items.size() != 3)
        fail(fmt::format("invalid length {}, expected struct {} with 3 elements", n.items.size(),
                         name),
             n.end);
      return;
    }
    invalid_type(n, fmt::format("struct {}", name));
  }

  std::vector<FieldTemplate> fields(const Node& n) {
    if (n.kind != Node::Kind::kArray) invalid_type(n, "a sequence");
    std::vector<FieldTemplate> out;
    out.reserve(n.items.size());
    for (const Node& item : n.items)
      out.push_back(field(item));
    return out;
  }

  FieldTemplate field(const Node& n) {
    FieldTemplate out;
    record(n, "FieldTemplate", {"target", "template", "enabled"},
           [&](std::size_t slot, const Node& v) {
             if (slot == 0)
               out.target = target(v);
             else if (slot == 1)
               out.template_text = string(v);
             else
               out.enabled = boolean(v);
           });
    return out;
  }

  // A name, or a map whose single key is the name and whose value is null.
  FieldTarget target(const Node& n) {
    if (n.kind == Node::Kind::kString) return target_name(n.text, n.end);
    if (n.kind != Node::Kind::kObject) invalid_type(n, "a field target name");
    if (n.items.empty()) invalid_type(n, "a map with a single key naming the field target");
    FieldTarget t = target_name(n.keys[0], n.key_ends[0]);
    if (n.items[0].kind != Node::Kind::kNull) invalid_type(n.items[0], "unit");
    if (n.items.size() > 1)
      fail("expected a map with a single key naming the field target", n.key_ends[1]);
    return t;
  }

  FieldTarget target_name(std::string_view name, std::size_t end) {
    auto t = find_target(name);
    if (!t) fail(unknown_variant_text(name), end);
    return *t;
  }

  std::uint32_t u32(const Node& n) {
    constexpr std::uint64_t kMax = std::numeric_limits<std::uint32_t>::max();
    if (n.kind == Node::Kind::kUint) {
      if (n.unsigned_integer > kMax)
        fail(fmt::format("invalid value: {}, expected u32", describe(n)), n.end);
      return static_cast<std::uint32_t>(n.unsigned_integer);
    }
    if (n.kind == Node::Kind::kInt) {
      if (n.integer < 0 || static_cast<std::uint64_t>(n.integer) > kMax)
        fail(fmt::format("invalid value: {}, expected u32", describe(n)), n.end);
      return static_cast<std::uint32_t>(n.integer);
    }
    invalid_type(n, "u32");
  }

  std::string string(const Node& n) {
    if (n.kind != Node::Kind::kString) invalid_type(n, "a string");
    return n.text;
  }

  bool boolean(const Node& n) {
    if (n.kind != Node::Kind::kBool) invalid_type(n, "a boolean");
    return n.boolean;
  }

  [[noreturn]] void invalid_type(const Node& n, std::string_view expected) {
    fail(fmt::format("invalid type: {}, expected {}", describe(n), expected), n.end);
  }

  std::string_view text_;
};

} // namespace

std::string_view field_target_name(FieldTarget target) {
  return kTargets[static_cast<std::size_t>(target)].name;
}

std::string_view field_target_tag(FieldTarget target) {
  return kTargets[static_cast<std::size_t>(target)].tag;
}

FieldTarget parse_field_target(std::string_view name) {
  auto t = find_target(name);
  if (!t) throw TemplateParseError(unknown_variant_text(name));
  return *t;
}

TemplateSet builtin_template_set() {
  return TemplateSet{
      1,
      "; ",
      {
          {FieldTarget::kUserComment, "{event_id}", true},
          {FieldTarget::kKeywords, "{person_name}, {team}, {organization}", true},
          {FieldTarget::kCaptionAbstract, "{person_name} - {team} - {shoot_date}", false},
          {FieldTarget::kPersonInImage, "{person_name}", true},
      }};
}

TemplateSet parse_template_set(std::string_view text) {
  Reader reader(text);
  // The library would skip a byte-order mark; a stored set never starts with one.
  if (text.starts_with("\xEF\xBB\xBF")) reader.fail("expected value", 1);

  const char* cursor = text.data();
  TreeBuilder builder(text, &cursor);
  CountingIterator first(text.data(), &cursor);
  CountingIterator last(text.data() + text.size(), &cursor);
  // Not strict: the library would word trailing text as a syntax error of its own.
  if (!json::sax_parse(first, last, &builder, json::input_format_t::json, false))
    throw TemplateParseError(builder.error());

  TemplateSet set = reader.set(builder.root());
  for (std::size_t i = builder.root().end; i < text.size(); ++i)
    if (!is_json_space(text[i])) reader.fail("trailing characters", i + 1);
  return set;
}

json to_json(const TemplateSet& set) {
  json fields = json::array();
  for (const FieldTemplate& f : set.fields)
    fields.push_back(json{{"target", field_target_name(f.target)},
                          {"template", f.template_text},
                          {"enabled", f.enabled}});
  return json{{"version", set.version}, {"joiner", set.joiner}, {"fields", std::move(fields)}};
}

std::string write_template_set(const TemplateSet& set) { return to_json(set).dump(); }

} // namespace lumora::templates
