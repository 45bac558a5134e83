/*
 * Parses a call's JSON text once and serves the typed readers of Args from the resulting tree,
 * wording each failure with the key and command it concerns. The constructor measures nesting
 * before it parses, and keeps a parse failure instead of throwing it, so the failure appears at
 * the first lookup, under the key asked for. Raw member access walks the original text again and
 * relies on that parse having succeeded.
 */
#include "core/args.hpp"

#include <cctype>

namespace lumora {
namespace {

// A number printed with digits alone gets ".0", so the message still shows a float: "3" becomes
// "3.0", while "2.5" and "1e+20" stay as they are.
std::string float_text(double d) {
  std::string s = fmt::format("{}", d);
  if (s.find_first_not_of("-0123456789") == std::string::npos) s += ".0";
  return s;
}

std::string describe(const json& v) {
  switch (v.type()) {
  case json::value_t::null: return "null";
  case json::value_t::boolean: return fmt::format("boolean `{}`", v.get<bool>());
  case json::value_t::number_integer: return fmt::format("integer `{}`", v.get<std::int64_t>());
  case json::value_t::number_unsigned: return fmt::format("integer `{}`", v.get<std::uint64_t>());
  case json::value_t::number_float:
    return fmt::format("floating point `{}`", float_text(v.get<double>()));
  case json::value_t::string:
    // dump adds the quotes and escapes; the replace handler keeps invalid UTF-8 from throwing
    // while an error text is being built.
    return "string " + v.dump(-1, ' ', false, json::error_handler_t::replace);
  case json::value_t::array: return "sequence";
  case json::value_t::object: return "map";
  case json::value_t::binary: return "byte array";
  case json::value_t::discarded: break;
  }
  return "value";
}

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// A small walker over text that already parsed as JSON, so it checks nothing.
struct Walker {
  std::string_view s;
  // Byte offset of the next unread character; each skip leaves it just past what it consumed.
  std::size_t i = 0;

  void skip_space() {
    while (i < s.size() && is_space(s[i]))
      ++i;
  }
  void skip_string() {
    ++i; // opening quote
    while (i < s.size() && s[i] != '"')
      i += s[i] == '\\' ? 2 : 1;
    ++i;
  }
  void skip_value() {
    if (i >= s.size()) return;
    char c = s[i];
    if (c == '"') return skip_string();
    if (c == '{' || c == '[') {
      // One counter serves both bracket kinds because parsed text pairs them correctly. Strings
      // are skipped whole, so a "}" inside one does not count.
      int depth = 0;
      while (i < s.size()) {
        char d = s[i];
        if (d == '"') {
          skip_string();
          continue;
        }
        if (d == '{' || d == '[') ++depth;
        if (d == '}' || d == ']') --depth;
        ++i;
        if (depth == 0) return;
      }
      return;
    }
    // Numbers, true, false and null have no closing mark; they end at white space, a comma or the
    // bracket of their container.
    while (i < s.size() && !is_space(s[i]) && s[i] != ',' && s[i] != '}' && s[i] != ']')
      ++i;
  }
};

} // namespace

// Runs on text not yet parsed, so a stray closing bracket at depth 0 is ignored. For example,
// [{"a":[]}] gives 3 and a bare number gives 0; once past the limit the answer is limit + 1, not
// the true depth.
std::size_t json_nesting_depth(std::string_view text, std::size_t limit) {
  std::size_t depth = 0, deepest = 0;
  bool in_string = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (in_string) {
      if (c == '\\')
        ++i;
      else if (c == '"')
        in_string = false;
      continue;
    }
    if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      if (++depth > deepest) deepest = depth;
      if (deepest > limit) return deepest;
    } else if ((c == ']' || c == '}') && depth > 0) {
      --depth;
    }
  }
  return deepest;
}

std::string args_too_deep_text(std::string_view command) {
  return fmt::format("the arguments of {} are nested deeper than {} levels", command,
                     kMaxArgsDepth);
}

void throw_invalid_type(const json& value, std::string_view expected) {
  throw ArgTypeError(fmt::format("invalid type: {}, expected {}", describe(value), expected));
}

std::string json_exception_text(const std::exception& e) {
  std::string_view text = e.what();
  if (text.starts_with("[json.exception.")) {
    auto close = text.find("] ");
    if (close != std::string_view::npos) text.remove_prefix(close + 2);
  }
  return std::string(text);
}

Args::Args(std::string command, ArgsBody body)
    : command_(std::move(command)), body_(std::move(body)) {
  // A bytes payload is left unparsed, and lookup refuses it when a key is first asked for.
  if (body_.kind != ArgsBody::Kind::Json) return;
  bool blank = true;
  for (char c : body_.data)
    blank = blank && is_space(c);
  if (blank) return; // no arguments at all: every key is absent
  // The parser itself walks iteratively, but copies and prints of the tree recurse.
  if (json_nesting_depth(body_.data, kMaxArgsDepth) > kMaxArgsDepth)
    throw CommandError(args_too_deep_text(command_));
  try {
    value_ = json::parse(body_.data);
  } catch (const json::exception& e) {
    // Unlike excessive nesting, this does not fail the construction: a command that reads no
    // argument never meets it.
    parse_error_ = json_exception_text(e);
  }
}

// The pointer leads into value_, so it must not outlive this object. Valid JSON that is not an
// object, such as [1], reads as having no keys.
const json* Args::lookup(std::string_view key) const {
  if (body_.kind == ArgsBody::Kind::Bytes)
    throw invalid(key, fmt::format("command {} expected a value for key {} but the IPC call used "
                                   "a bytes payload",
                                   command_, key));
  if (parse_error_) throw invalid(key, *parse_error_);
  if (!value_.is_object()) return nullptr;
  auto it = value_.find(key);
  return it == value_.end() ? nullptr : &*it;
}

// The view points into the text held by this object and is valid only as long as that text.
std::optional<std::string_view> Args::raw_member(std::string_view key) const {
  if (body_.kind != ArgsBody::Kind::Json || parse_error_ || !value_.is_object())
    return std::nullopt;
  Walker w{body_.data};
  std::optional<std::string_view> found;
  w.skip_space();
  ++w.i; // '{'
  for (;;) {
    w.skip_space();
    if (w.i >= w.s.size() || w.s[w.i] == '}') break;
    std::size_t key_start = w.i;
    w.skip_string();
    std::string name = json::parse(w.s.substr(key_start, w.i - key_start)).get<std::string>();
    w.skip_space();
    ++w.i; // ':'
    w.skip_space();
    std::size_t value_start = w.i;
    w.skip_value();
    if (name == key) found = w.s.substr(value_start, w.i - value_start);
    w.skip_space();
    if (w.i < w.s.size() && w.s[w.i] == ',') ++w.i;
  }
  return found;
}

CommandError Args::invalid(std::string_view key, std::string_view reason) const {
  return CommandError(fmt::format("invalid args `{}` for command `{}`: {}", key, command_, reason));
}

// The command and key appear twice in the full message, because this reason goes through invalid,
// which names both as well.
CommandError Args::missing(std::string_view key) const {
  return invalid(key, fmt::format("command {} missing required key {}", command_, key));
}

CommandError Args::missing_state(std::string_view param) const {
  return CommandError(fmt::format(
      "no shared state is registered for parameter `{}` of command `{}`", param, command_));
}

} // namespace lumora
