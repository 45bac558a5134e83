#include "cloud/records.hpp"

#include <limits>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "core/json_tree.hpp"

namespace lumora::cloud {
namespace {

using json_tree::Node;
using Kind = Node::Kind;
using Type = FieldRule::Type;
using Presence = FieldRule::Presence;
using Repeat = FieldRule::Repeat;

class Reader {
public:
  explicit Reader(std::string_view text) : text_(text) {}

  [[noreturn]] void fail(std::string_view what, std::size_t end) const {
    throw RecordReadError(json_tree::at_place(text_, what, end));
  }
  [[noreturn]] void invalid_type(const Node& n, std::string_view expected) const {
    fail(fmt::format("invalid type: {}, expected {}", json_tree::describe(n), expected), n.end);
  }

  json record(const Node& n, const RecordShape& shape) const {
    if (n.kind != Kind::kObject) invalid_type(n, fmt::format("struct {}", shape.name));
    std::vector<const Node*> value(shape.fields.size(), nullptr);
    for (std::size_t i = 0; i < n.items.size(); ++i) {
      for (std::size_t f = 0; f < shape.fields.size(); ++f) {
        const FieldRule& field = shape.fields[f];
        if (field.name != n.keys[i]) continue;
        if (value[f] != nullptr && field.repeat == Repeat::kRefuse)
          fail(fmt::format("duplicate field `{}`", field.name), n.key_ends[i]);
        value[f] = &n.items[i];
      }
    }
    json out = json::object();
    for (std::size_t f = 0; f < shape.fields.size(); ++f) {
      const FieldRule& field = shape.fields[f];
      const Node* v = value[f];
      if (v == nullptr) {
        if (field.presence == Presence::kRequired)
          fail(fmt::format("missing field `{}`", field.name), n.end);
        out[std::string(field.name)] =
            field.presence == Presence::kListOrEmpty ? json::array() : json(nullptr);
        continue;
      }
      if (v->kind == Kind::kNull && field.presence == Presence::kOptional) {
        out[std::string(field.name)] = nullptr;
        continue;
      }
      out[std::string(field.name)] = member(*v, field);
    }
    return out;
  }

  // nullptr when n is no object or has no member key.
  const Node* member_of(const Node& n, std::string_view key) const {
    if (n.kind != Kind::kObject) return nullptr;
    const Node* found = nullptr;
    for (std::size_t i = 0; i < n.items.size(); ++i) {
      if (n.keys[i] != key) continue;
      if (found != nullptr) fail(fmt::format("duplicate field `{}`", key), n.key_ends[i]);
      found = &n.items[i];
    }
    return found;
  }

  json list(const Node& n, const RecordShape& shape) const {
    if (n.kind != Kind::kArray) invalid_type(n, "a sequence");
    json out = json::array();
    for (const Node& item : n.items)
      out.push_back(record(item, shape));
    return out;
  }

private:
  json member(const Node& v, const FieldRule& field) const {
    switch (field.type) {
    case Type::kText:
      if (v.kind != Kind::kString) invalid_type(v, "a string");
      return v.text;
    case Type::kBool:
      if (v.kind != Kind::kBool) invalid_type(v, "a boolean");
      return v.boolean;
    case Type::kInt64:
      if (v.kind == Kind::kInt) return v.integer;
      if (v.kind == Kind::kUint) {
        if (v.unsigned_integer >
            static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
          fail(fmt::format("invalid value: {}, expected i64", json_tree::describe(v)), v.end);
        return static_cast<std::int64_t>(v.unsigned_integer);
      }
      invalid_type(v, "i64");
    case Type::kFloat64:
      // Any JSON number; an integer is written back as a float.
      if (v.kind == Kind::kFloat) return v.floating;
      if (v.kind == Kind::kInt) return static_cast<double>(v.integer);
      if (v.kind == Kind::kUint) return static_cast<double>(v.unsigned_integer);
      invalid_type(v, "f64");
    case Type::kTextList: {
      if (v.kind != Kind::kArray) invalid_type(v, "a sequence");
      json out = json::array();
      for (const Node& item : v.items) {
        if (item.kind != Kind::kString) invalid_type(item, "a string");
        out.push_back(item.text);
      }
      return out;
    }
    case Type::kRecord: return record(v, *field.record);
    case Type::kRecordList: return list(v, *field.record);
    }
    invalid_type(v, "a value");
  }

  std::string_view text_;
};

Node parse_whole(std::string_view text) {
  Node root;
  try {
    root = json_tree::parse(text);
  } catch (const json_tree::SyntaxError& e) {
    throw RecordReadError(e.what());
  }
  if (auto at = json_tree::trailing_at(text, root))
    throw RecordReadError(json_tree::at_place(text, "trailing characters", *at));
  return root;
}

} // namespace

json read_record(std::string_view text, const RecordShape& shape) {
  return Reader(text).record(parse_whole(text), shape);
}

json read_record_list(std::string_view text, const RecordShape& shape) {
  return Reader(text).list(parse_whole(text), shape);
}

std::optional<json> read_member_record(std::string_view text, std::string_view key,
                                       const RecordShape& shape) {
  const Reader reader(text);
  const Node root = parse_whole(text);
  const Node* member = reader.member_of(root, key);
  if (member == nullptr) return std::nullopt;
  return reader.record(*member, shape);
}

std::optional<json> read_member_record_list(std::string_view text, std::string_view key,
                                            const RecordShape& shape) {
  const Reader reader(text);
  const Node root = parse_whole(text);
  const Node* member = reader.member_of(root, key);
  if (member == nullptr) return std::nullopt;
  return reader.list(*member, shape);
}

} // namespace lumora::cloud
