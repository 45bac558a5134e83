// The text-recognition helper's side of the jersey reader: running textsight
// and reading its one JSON document strictly.
#include <algorithm>
#include <array>
#include <cmath>
#include <system_error>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "core/error.hpp"
#include "core/text.hpp"
#include "face/local/jersey_detector.hpp"
#include "platform/child_process.hpp"

namespace lumora::face::local {
namespace {

using Json = nlohmann::json;

// More than any answer of the helper; a helper that writes more is stopped.
constexpr std::size_t kMaxHelperOutput = std::size_t(16) << 20;

// A parsed value that keeps what the library's own tree loses: repeated keys.
struct Node {
  // Deep marks a container whose contents were dropped because it lies too far down.
  enum class Kind { Null, Bool, Number, String, Array, Object, Deep };
  static Node of(Kind kind) {
    Node n;
    n.kind = kind;
    return n;
  }
  // Only the member that matches the kind is filled. A boolean keeps no value, since no field of
  // the records takes one and the kind is enough for the error message.
  Kind kind = Kind::Null;
  double number = 0;
  std::string text;
  std::vector<Node> items;       // array elements, or member values
  std::vector<std::string> keys; // member names, parallel to items
};

// Containers nested deeper than any record are kept as their kind only, so
// hostile nesting inside a skipped key costs no recursion.
constexpr std::size_t kKeptDepth = 6;

// Receives the parser's events in document order and builds a Node tree from them; returning false
// from a callback stops the parse. Values go to the innermost open container, or become the root
// when none is open.
class TreeBuilder {
public:
  bool null() { return add(Node{}); }
  bool boolean(bool) { return add(Node::of(Node::Kind::Bool)); }
  bool number_integer(Json::number_integer_t v) { return number(double(v)); }
  bool number_unsigned(Json::number_unsigned_t v) { return number(double(v)); }
  bool number_float(Json::number_float_t v, const Json::string_t&) { return number(v); }
  bool string(Json::string_t& v) {
    Node n = Node::of(Node::Kind::String);
    n.text = std::move(v);
    return add(std::move(n));
  }
  bool binary(Json::binary_t&) { return false; } // JSON text has none
  bool start_object(std::size_t) { return open(Node::Kind::Object); }
  // The key arrives before its value, and the value's add or open then appends to items, which
  // keeps the two lists parallel. Inside a skipped container both are ignored, so they stay in
  // step there too.
  bool key(Json::string_t& name) {
    if (skipped_ == 0) open_.back()->keys.push_back(std::move(name));
    return true;
  }
  bool end_object() { return close(); }
  bool start_array(std::size_t) { return open(Node::Kind::Array); }
  bool end_array() { return close(); }
  // Stores the message instead of throwing; sax_parse then returns false and parse_vision_result
  // raises it.
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& e) {
    error_ = e.what();
    return false;
  }

  Node& root() { return root_; }
  const std::string& error() const { return error_; }

private:
  bool number(double v) {
    Node n = Node::of(Node::Kind::Number);
    n.number = v;
    return add(std::move(n));
  }
  bool add(Node n) {
    if (skipped_ > 0) return true;
    if (open_.empty())
      root_ = std::move(n);
    else
      open_.back()->items.push_back(std::move(n));
    return true;
  }
  bool open(Node::Kind kind) {
    // Inside a skipped container only the nesting is counted, so that the matching close can be
    // told from the inner ones.
    if (skipped_ > 0) {
      ++skipped_;
      return true;
    }
    // The root is level 1, so a container opened while five are open is level 6 and becomes Deep.
    // A record's fields sit inside three levels (the document, its list and the record), well
    // above that.
    const bool deep = open_.size() + 1 >= kKeptDepth;
    add(Node::of(deep ? Node::Kind::Deep : kind));
    // Taken only after add has stored the node, since the pointer has to refer to its place in the
    // tree and not to a temporary.
    Node* added = open_.empty() ? &root_ : &open_.back()->items.back();
    if (deep)
      skipped_ = 1;
    else
      open_.push_back(added);
    return true;
  }
  // Mirrors open: a Deep container sets skipped_ to 1 and was never pushed on open_, so its own
  // end brings the count back to 0 without a pop.
  bool close() {
    if (skipped_ > 0)
      --skipped_;
    else
      open_.pop_back();
    return true;
  }

  Node root_;
  // The pointers lead into the items vectors of the parents. They stay valid because only the
  // innermost container grows; a parent's vector can reallocate only once its child has been
  // closed and popped. The first one points at root_, so the builder must not be moved during a
  // parse.
  std::vector<Node*> open_; // containers being filled, innermost last
  std::size_t skipped_ = 0;
  std::string error_;
};

// Being marked noreturn lets callers use the value after a check without an else branch.
[[noreturn]] void fail(const std::string& what) { throw std::runtime_error(what); }

std::string_view kind_name(const Node& n) {
  switch (n.kind) {
  case Node::Kind::Null: return "null";
  case Node::Kind::Bool: return "a boolean";
  case Node::Kind::Number: return "a number";
  case Node::Kind::String: return "a string";
  case Node::Kind::Array: return "a sequence";
  case Node::Kind::Object:
  case Node::Kind::Deep: return "a map";
  }
  return "a value";
}

// Calls read(slot, value) for each of the record's fields: from an object
// (any key order, other keys skipped, each field exactly once) or from an
// array of exactly the fields in order.
template <std::size_t N, class ReadSlot>
void record(const Node& n, std::string_view name, const std::array<std::string_view, N>& fields,
            ReadSlot&& read) {
  if (n.kind == Node::Kind::Object) {
    // Works on repeated keys because Node keeps each occurrence. Repeats of an unknown key are
    // skipped like any other unknown key.
    std::array<bool, N> seen{};
    for (std::size_t i = 0; i < n.items.size(); ++i) {
      const auto it = std::find(fields.begin(), fields.end(), n.keys[i]);
      if (it == fields.end()) continue;
      const auto slot = static_cast<std::size_t>(it - fields.begin());
      if (seen[slot]) fail(fmt::format("duplicate field `{}` in {}", fields[slot], name));
      seen[slot] = true;
      read(slot, n.items[i]);
    }
    for (std::size_t slot = 0; slot < N; ++slot)
      if (!seen[slot]) fail(fmt::format("missing field `{}` in {}", fields[slot], name));
    return;
  }
  if (n.kind == Node::Kind::Array) {
    // The array form has no names to go by, so a surplus or missing element is refused rather than
    // guessed at.
    if (n.items.size() != N)
      fail(fmt::format("invalid length {}, expected {} with {} elements", n.items.size(), name, N));
    for (std::size_t slot = 0; slot < N; ++slot)
      read(slot, n.items[slot]);
    return;
  }
  fail(fmt::format("invalid type: {}, expected {}", kind_name(n), name));
}

// Integers and fractions both arrive as double, so 1 and 1.0 read alike.
double number(const Node& n, std::string_view field) {
  if (n.kind != Node::Kind::Number)
    fail(fmt::format("invalid type: {}, expected a number for `{}`", kind_name(n), field));
  if (!std::isfinite(n.number)) fail(fmt::format("number out of range for `{}`", field));
  return n.number;
}

template <class Item, class ReadItem>
std::vector<Item> sequence(const Node& n, std::string_view field, ReadItem&& read_item) {
  if (n.kind != Node::Kind::Array)
    fail(fmt::format("invalid type: {}, expected a sequence for `{}`", kind_name(n), field));
  std::vector<Item> out;
  out.reserve(n.items.size());
  // An error in one element propagates and rejects the whole answer; no partial list is returned.
  for (const Node& item : n.items)
    out.push_back(read_item(item));
  return out;
}

VisionTextObservation observation(const Node& n) {
  // The position in this list is the slot number: it names the key, gives the place in the array
  // form and selects the member in the switch below. Reordering it means changing the switch too.
  static constexpr std::array<std::string_view, 6> kOrder = {"text", "confidence", "x",
                                                             "y",    "width",      "height"};
  VisionTextObservation o;
  record(n, "VisionTextObservation", kOrder, [&](std::size_t slot, const Node& v) {
    if (slot == 0) {
      if (v.kind != Node::Kind::String)
        fail(fmt::format("invalid type: {}, expected a string for `text`", kind_name(v)));
      o.text = v.text;
      return;
    }
    const double d = number(v, kOrder[slot]);
    switch (slot) {
    case 1: o.confidence = static_cast<float>(d); break;
    case 2: o.x = d; break;
    case 3: o.y = d; break;
    case 4: o.width = d; break;
    default: o.height = d; break;
    }
  });
  return o;
}

VisionPersonRect person(const Node& n) {
  // As in observation, the order here has to match the slot tests in the assignment below.
  static constexpr std::array<std::string_view, 4> kOrder = {"x", "y", "width", "height"};
  VisionPersonRect p;
  record(n, "VisionPersonRect", kOrder, [&](std::size_t slot, const Node& v) {
    const double d = number(v, kOrder[slot]);
    (slot == 0 ? p.x : slot == 1 ? p.y : slot == 2 ? p.width : p.height) = d;
  });
  return p;
}

// A negative status stands for a process that ended without an exit code, while a status of 3
// gives Some(3).
std::string exit_text(const platform::ChildResult& r) {
  return r.exit_status < 0 ? std::string("None") : fmt::format("Some({})", r.exit_status);
}

// Whole seconds are shown as such: 20000 ms reads "20 s", 1500 ms stays "1500 ms".
std::string duration_text(std::chrono::milliseconds d) {
  return d.count() % 1000 == 0 ? fmt::format("{} s", d.count() / 1000)
                               : fmt::format("{} ms", d.count());
}

} // namespace

VisionResult parse_vision_result(std::string_view text) {
  // The library would skip a byte-order mark; the helper never writes one.
  if (text.starts_with("\xEF\xBB\xBF")) fail("expected value, found a byte-order mark");
  TreeBuilder builder;
  // Strict: only JSON white space may follow the document.
  if (!Json::sax_parse(text.begin(), text.end(), &builder, Json::input_format_t::json, true))
    fail(builder.error());
  // Reached only after a complete parse, so the tree has no half-filled containers. A document
  // that is a bare number or string fails in record with an invalid-type message.
  VisionResult result;
  static constexpr std::array<std::string_view, 2> kOrder = {"observations", "persons"};
  record(builder.root(), "VisionResult", kOrder, [&](std::size_t slot, const Node& v) {
    if (slot == 0)
      result.observations = sequence<VisionTextObservation>(v, "observations", observation);
    else
      result.persons = sequence<VisionPersonRect>(v, "persons", person);
  });
  return result;
}

// Each stage turns its failure into a ChainedError with its own wording, so a log line tells a
// missing helper from one that would not start, ran too long, failed or answered badly.
VisionResult run_ocr_helper(const std::filesystem::path& helper, const std::filesystem::path& photo,
                            std::chrono::milliseconds timeout) {
  // With an error code a failed lookup is reported in ec instead of thrown as a filesystem error.
  std::error_code ec;
  (void)std::filesystem::status(helper, ec);
  if (ec) throw ChainedError(fmt::format("vision_ocr sidecar not found at {}", path_text(helper)));

  platform::ChildOptions options;
  options.timeout = timeout;
  options.max_output = kMaxHelperOutput;
  platform::ChildResult run;
  try {
    // Up to six photos are read at once; with OpenMP's full thread count each
    // the helpers oversubscribe the processor and all of them slow down.
    run = platform::run_child(helper, {photo.string()}, options, {{"OMP_THREAD_LIMIT", "1"}});
  } catch (const std::exception& e) {
    throw ChainedError(fmt::format("spawning {}", path_text(helper)), e);
  }
  // The time and output limits are tested before the exit status, so a helper stopped for either
  // is reported with that cause and not as a plain failed exit.
  if (run.timed_out)
    throw ChainedError(
        fmt::format("vision_ocr exit None: no answer within {}", duration_text(timeout)));
  if (run.output_overflow)
    throw ChainedError(
        fmt::format("vision_ocr exit None: more than {} bytes of output", kMaxHelperOutput));
  // Output is parsed only after a status of 0. The helper's error stream may hold any bytes, so it
  // is made valid UTF-8 before it goes into the message.
  if (run.exit_status != 0)
    throw ChainedError(fmt::format("vision_ocr exit {}: {}", exit_text(run),
                                   trim_unicode_white_space(lossy_utf8(run.err))));
  try {
    return parse_vision_result(run.out);
  } catch (const std::exception& e) {
    throw ChainedError("parsing vision_ocr JSON", e);
  }
}

} // namespace lumora::face::local
