/*
 * Turns the text of one JSON row into an EvalRow, and checks byte strings for UTF-8. The text is
 * first parsed whole into a tree of nodes; a reader then walks that tree from the row through its
 * candidates down to their colour clusters, converting the leaves on the way. One shared routine
 * maps object keys or array positions to slot numbers, so both spellings of a record run the same
 * field code. The walk stops at the first fault: syntax errors and the reader's own refusals both
 * reach the caller as RowParseError, and no partly filled row is returned.
 */
#include "eval_row.hpp"

#include <algorithm>
#include <cstddef>
#include <limits>

#include <fmt/format.h>

#include "core/json_tree.hpp"

namespace pickscore {
namespace {

using lumora::json_tree::describe;
using lumora::json_tree::Node;
using Kind = Node::Kind;

// Keeps a view of the text, not a copy, because a failure needs it to turn a node's offset into a
// line and column. The text must therefore outlive the reader.
class Reader {
public:
  explicit Reader(std::string_view text) : text_(text) {}

  EvalRow row(const Node& n) {
    EvalRow r;
    static constexpr std::array<std::string_view, 5> kKeys = {"row_id", "image_path", "bbox_norm",
                                                              "ground_truth_sid", "candidates"};
    // A slot is a position in kKeys, so the numbers below must follow any change to that list. Its
    // order is also the order the array form expects.
    record(n, "EvalRow", kKeys, [&](std::size_t slot, const Node& v) {
      if (slot == 0) r.row_id = string(v);
      if (slot == 1) r.image_path = string(v);
      if (slot == 2) r.bbox_norm = box(v);
      if (slot == 3) r.ground_truth_sid = i64(v);
      if (slot == 4) r.candidates = candidates(v);
    });
    return r;
  }

  [[noreturn]] void fail(std::string_view what, std::size_t end) const {
    throw RowParseError(lumora::json_tree::at_place(text_, what, end));
  }

private:
  // An object whose keys may come in any order (others ignored, none twice),
  // or an array of exactly the values in the order of keys.
  template <std::size_t N, class ReadSlot>
  void record(const Node& n, std::string_view name, const std::array<std::string_view, N>& keys,
              ReadSlot&& read) {
    if (n.kind == Kind::kObject) {
      std::array<bool, N> seen{};
      for (std::size_t i = 0; i < n.items.size(); ++i) {
        auto it = std::find(keys.begin(), keys.end(), n.keys[i]);
        // Unknown keys are skipped before the duplicate test, so they may repeat. A known key
        // given twice fails at its second appearance, before that value is read.
        if (it == keys.end()) continue;
        auto slot = static_cast<std::size_t>(it - keys.begin());
        if (seen[slot]) fail(fmt::format("duplicate field `{}`", keys[slot]), n.key_ends[i]);
        seen[slot] = true;
        read(slot, n.items[i]);
      }
      // When several keys are absent, the first in the order of keys is reported, with the end of
      // the object as its place.
      for (std::size_t slot = 0; slot < N; ++slot)
        if (!seen[slot]) fail(fmt::format("missing field `{}`", keys[slot]), n.end);
      return;
    }
    if (n.kind == Kind::kArray) {
      // Values are read before the length is judged, so a wrong type in an early slot is reported
      // ahead of a wrong count. A row given as an array of two strings fills slots 0 and 1, then
      // fails with "invalid length 2, expected struct EvalRow with 5 elements".
      for (std::size_t slot = 0; slot < std::min(N, n.items.size()); ++slot)
        read(slot, n.items[slot]);
      if (n.items.size() < N)
        fail(fmt::format("invalid length {}, expected struct {} with {} elements", n.items.size(),
                         name, N),
             n.end);
      if (n.items.size() > N)
        fail(fmt::format("invalid length {}, expected fewer elements in array", n.items.size()),
             n.end);
      return;
    }
    invalid_type(n, fmt::format("struct {}", name));
  }

  std::array<double, 4> box(const Node& n) {
    if (n.kind != Kind::kArray) invalid_type(n, "an array of length 4");
    std::array<double, 4> out{};
    // The bound keeps a longer array from writing past out; its surplus items are not converted,
    // only counted for the error below.
    for (std::size_t i = 0; i < std::min<std::size_t>(4, n.items.size()); ++i)
      out[i] = f64(n.items[i]);
    if (n.items.size() != 4)
      fail(fmt::format("invalid length {}, expected an array of length 4", n.items.size()), n.end);
    return out;
  }

  std::vector<EvalCandidate> candidates(const Node& n) {
    if (n.kind != Kind::kArray) invalid_type(n, "a sequence");
    std::vector<EvalCandidate> out;
    out.reserve(n.items.size());
    for (const Node& item : n.items)
      out.push_back(candidate(item));
    return out;
  }

  EvalCandidate candidate(const Node& n) {
    EvalCandidate c;
    static constexpr std::array<std::string_view, 3> kKeys = {"sid", "category_id", "clusters"};
    record(n, "EvalCandidate", kKeys, [&](std::size_t slot, const Node& v) {
      if (slot == 0) c.sid = i64(v);
      if (slot == 1) c.category_id = i64(v);
      if (slot == 2) c.clusters = clusters(v);
    });
    return c;
  }

  std::vector<lumora::face::KitCluster> clusters(const Node& n) {
    if (n.kind != Kind::kArray) invalid_type(n, "a sequence");
    std::vector<lumora::face::KitCluster> out;
    out.reserve(n.items.size());
    for (const Node& pair : n.items) {
      if (pair.kind != Kind::kArray) invalid_type(pair, "an array of length 2");
      // A pair of one item converts that item, leaves the second value 0, and is then refused by
      // the length test, so the 0 never reaches a cluster.
      std::int64_t values[2] = {0, 0};
      for (std::size_t i = 0; i < std::min<std::size_t>(2, pair.items.size()); ++i)
        values[i] = i64(pair.items[i]);
      if (pair.items.size() != 2)
        fail(fmt::format("invalid length {}, expected an array of length 2", pair.items.size()),
             pair.end);
      // Only the low 24 bits name the colour; the distance masks each channel.
      out.push_back({static_cast<std::uint32_t>(values[0]), values[1]});
    }
    return out;
  }

  std::string string(const Node& n) {
    if (n.kind != Kind::kString) invalid_type(n, "a string");
    return n.text;
  }

  std::int64_t i64(const Node& n) {
    if (n.kind == Kind::kInt) return n.integer;
    if (n.kind == Kind::kUint) {
      // Without this test a value above 9223372036854775807 would turn negative in the cast and
      // pass as another id.
      if (n.unsigned_integer > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
        fail(fmt::format("invalid value: {}, expected i64", describe(n)), n.end);
      return static_cast<std::int64_t>(n.unsigned_integer);
    }
    invalid_type(n, "i64");
  }

  double f64(const Node& n) {
    if (n.kind == Kind::kFloat) return n.floating;
    // Whole numbers are accepted, so a box may be written [0, 0, 1, 1]. Beyond 2^53 the conversion
    // may round.
    if (n.kind == Kind::kInt) return static_cast<double>(n.integer);
    if (n.kind == Kind::kUint) return static_cast<double>(n.unsigned_integer);
    invalid_type(n, "f64");
  }

  // Being noreturn lets i64 and f64 end with this call and no return statement.
  [[noreturn]] void invalid_type(const Node& n, std::string_view expected) {
    fail(fmt::format("invalid type: {}, expected {}", describe(n), expected), n.end);
  }

  std::string_view text_;
};

// The library words a syntax error "parse error at line 1, column 7: what";
// every other message of the reader ends with its place instead.
std::string with_place_last(std::string_view message) {
  constexpr std::string_view kHead = "parse error at line ";
  if (!message.starts_with(kHead)) return std::string(message);
  const std::size_t comma = message.find(", column ", kHead.size());
  const std::size_t colon = message.find(": ", kHead.size());
  if (comma == std::string_view::npos || colon == std::string_view::npos || colon < comma)
    return std::string(message);
  const std::string_view line = message.substr(kHead.size(), comma - kHead.size());
  const std::string_view column = message.substr(comma + 9, colon - comma - 9);
  return fmt::format("{} at line {} column {}", message.substr(colon + 2), line, column);
}

} // namespace

EvalRow parse_eval_row(std::string_view text) {
  Reader reader(text);
  Node root;
  try {
    root = lumora::json_tree::parse(text);
  } catch (const lumora::json_tree::SyntaxError& e) {
    throw RowParseError(with_place_last(e.what()));
  }
  // Fields are read before the tail is checked, so a row with both a bad field and trailing
  // characters reports the field.
  EvalRow row = reader.row(root);
  if (auto at = lumora::json_tree::trailing_at(text, root)) reader.fail("trailing characters", *at);
  return row;
}

bool is_valid_utf8(std::string_view bytes) {
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  const auto* end = p + bytes.size();
  while (p < end) {
    const unsigned char c = *p;
    if (c < 0x80) {
      ++p;
      continue;
    }
    std::size_t len = 0;
    // Only the second byte has a range that depends on the lead byte; later ones are always 80 to
    // BF. ED A0 80, for example, would be the surrogate U+D800 and fails because A0 is above 9F.
    unsigned char lo = 0x80, hi = 0xBF; // allowed range of the second byte
    if (c >= 0xC2 && c <= 0xDF) {
      len = 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
      len = 3;
      if (c == 0xE0) lo = 0xA0; // overlong
      if (c == 0xED) hi = 0x9F; // surrogates
    } else if (c >= 0xF0 && c <= 0xF4) {
      len = 4;
      if (c == 0xF0) lo = 0x90; // overlong
      if (c == 0xF4) hi = 0x8F; // past U+10FFFF
    } else {
      return false;
    }
    // Must come before p[1] is read: a text ending in E2 82 has two bytes left where the lead byte
    // asks for three.
    if (static_cast<std::size_t>(end - p) < len) return false;
    if (p[1] < lo || p[1] > hi) return false;
    for (std::size_t i = 2; i < len; ++i)
      if (p[i] < 0x80 || p[i] > 0xBF) return false;
    p += len;
  }
  return true;
}

} // namespace pickscore
