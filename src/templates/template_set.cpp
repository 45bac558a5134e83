/*
 * Reads template sets from JSON text strictly and writes them back compactly. parse_template_set
 * builds a node tree, lets a Reader turn it into records, and last checks that nothing follows the
 * value. The set and its fields share one record routine, so both accept the same two shapes and
 * fail in the same order. Syntax errors and record errors alike leave as TemplateParseError, and
 * one table of targets supplies the names for reading and writing.
 */
#include "templates/template_set.hpp"

#include "core/json_tree.hpp"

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

// Rows must follow the enum's numeric order, because field_target_name and field_target_tag use
// the value as an index: kKeywords is 1 and so must be the second row.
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

// The accepted names are written out here and not taken from kTargets, so a new target has to be
// added in both places.
std::string unknown_variant_text(std::string_view name) {
  return fmt::format("unknown variant `{}`, expected one of `UserComment`, `Keywords`, "
                     "`Caption-Abstract`, `PersonInImage`",
                     name);
}

using json_tree::describe;
using json_tree::Node;

// Reads the records out of a tree; every failure names its place in the text.
class Reader {
public:
  explicit Reader(std::string_view text) : text_(text) {}

  TemplateSet set(const Node& n) {
    TemplateSet out;
    // A slot is a position in this key list, so the list and the branches below must keep the same
    // order. That order also defines the array form: [1, "; ", []] reads as version 1, joiner "; "
    // and no fields.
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

  // Being noreturn lets value-returning methods such as u32 finish on a failing call. The end
  // offset is what at_place uses to locate the problem in the text.
  [[noreturn]] void fail(std::string_view what, std::size_t end) const {
    throw TemplateParseError(json_tree::at_place(text_, what, end));
  }

private:
  // Takes an object or a three-element array and calls read with a slot number and its node.
  // Callers only map slots to members; key checks and length checks happen here once for both
  // records.
  template <class ReadSlot>
  void record(const Node& n, std::string_view name, const std::array<std::string_view, 3>& keys,
              ReadSlot&& read) {
    if (n.kind == Node::Kind::kObject) {
      std::array<bool, 3> seen{};
      for (std::size_t i = 0; i < n.items.size(); ++i) {
        auto it = std::find(keys.begin(), keys.end(), n.keys[i]);
        // The value under an unknown key is never looked at, and such a key may repeat.
        if (it == keys.end()) continue;
        auto slot = static_cast<std::size_t>(it - keys.begin());
        // Checked before the value is read, so a repeated key is reported as a duplicate even when
        // its second value is also bad.
        if (seen[slot]) fail(fmt::format("duplicate field `{}`", keys[slot]), n.key_ends[i]);
        seen[slot] = true;
        read(slot, n.items[i]);
      }
      // Runs after all present values were read, so a bad value is reported ahead of a missing
      // key. Among missing keys the first in the key list wins.
      for (std::size_t slot = 0; slot < keys.size(); ++slot)
        if (!seen[slot]) fail(fmt::format("missing field `{}`", keys[slot]), n.end);
      return;
    }
    if (n.kind == Node::Kind::kArray) {
      // Reads the elements that exist before judging the length. A two-element array has slots 0
      // and 1 read first, and if those are good it fails with "invalid length 2"; in a longer one
      // the extra elements are not read.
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
    // The name is checked first, then its value, and only then the number of keys, so the first of
    // several problems in that order is the one reported.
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

  // The tree holds integers in either a signed or an unsigned node, and both are accepted from 0
  // to 4294967295. An integer outside that range is an invalid value, while any other kind of node
  // is an invalid type.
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

  // A view, kept only to place error messages; the text must outlive the reader.
  std::string_view text_;
};

} // namespace

std::string_view field_target_name(FieldTarget target) {
  // The index is not range-checked, so the target must be one of the four declared values.
  return kTargets[static_cast<std::size_t>(target)].name;
}

std::string_view field_target_tag(FieldTarget target) {
  return kTargets[static_cast<std::size_t>(target)].tag;
}

FieldTarget parse_field_target(std::string_view name) {
  auto t = find_target(name);
  // There is only a name here and no surrounding text, so the message carries no place, unlike the
  // reader's.
  if (!t) throw TemplateParseError(unknown_variant_text(name));
  return *t;
}

TemplateSet builtin_template_set() {
  // The ", " in the Keywords template matters: resolve_stamp_fields splits list fields there, so
  // name, team and organization become separate keywords. The caption is present but disabled, so
  // it is not stamped until someone enables it.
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
  json_tree::Node root;
  try {
    root = json_tree::parse(text);
  } catch (const json_tree::SyntaxError& e) {
    // Converted so that callers have a single exception type to catch for a text that does not
    // read.
    throw TemplateParseError(e.what());
  }
  // The records are read before the trailing check, so a bad field is reported ahead of stray text
  // after the value.
  TemplateSet set = reader.set(root);
  if (auto at = json_tree::trailing_at(text, root)) reader.fail("trailing characters", *at);
  return set;
}

json to_json(const TemplateSet& set) {
  // An explicit array makes a set without fields write [], which the reader accepts; it would
  // refuse null.
  json fields = json::array();
  for (const FieldTemplate& f : set.fields)
    fields.push_back(json{{"target", field_target_name(f.target)},
                          {"template", f.template_text},
                          {"enabled", f.enabled}});
  return json{{"version", set.version}, {"joiner", set.joiner}, {"fields", std::move(fields)}};
}

std::string write_template_set(const TemplateSet& set) { return to_json(set).dump(); }

} // namespace lumora::templates
