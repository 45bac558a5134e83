/*
 * Reads record fields from a JSON object by name or from an array by declared position, and finds
 * repeated field names in raw JSON text. The declared order reaches Fields through a thread-local
 * slot, which a DeclaredFields scope fills and the first Fields made in it empties. Duplicates are
 * looked for in the raw text because a parsed object keeps one value per key.
 */
#include "core/record.hpp"

#include <set>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "core/error.hpp"

namespace lumora::records {

namespace {

thread_local std::optional<std::span<const std::string_view>> t_declared;

} // namespace

namespace detail {

DeclaredFields::DeclaredFields(std::span<const std::string_view> fields)
    : previous_(std::exchange(t_declared, fields)) {}

// Scopes nest when a record holds another, so each one puts back what it found.
DeclaredFields::~DeclaredFields() { t_declared = previous_; }

std::optional<std::span<const std::string_view>> DeclaredFields::take() {
  return std::exchange(t_declared, std::nullopt);
}

} // namespace detail

Fields::Fields(const json& v, std::string_view record_name) : value_(v) {
  // Taken before the object check, so a record in object form empties the slot too.
  auto declared = detail::DeclaredFields::take();
  if (v.is_object()) return;
  if (!v.is_array() || !declared) throw_invalid_type(v, fmt::format("struct {}", record_name));
  // Equal lengths make each index that find() takes from order_ valid in the array.
  if (v.size() != declared->size())
    throw ArgTypeError(fmt::format("invalid length {}, expected struct {} with {} elements",
                                   v.size(), record_name, declared->size()));
  order_ = *declared;
}

const json* Fields::find(std::string_view field) const {
  if (value_.is_array()) {
    // With declared fields "id" and "name", "name" matches at index 1 and yields the array's
    // second element.
    for (std::size_t i = 0; i < order_.size(); ++i)
      if (order_[i] == field) return &value_[i];
    return nullptr;
  }
  auto it = value_.find(std::string(field));
  return it == value_.end() ? nullptr : &*it;
}

std::optional<std::string> first_duplicate_field(std::string_view text, int depth,
                                                 std::span<const std::string_view> fields) {
  std::optional<std::string> found;
  std::vector<std::set<std::string>> seen; // one set per open object
  try {
    json parsed_whole = json::parse(
        text,
        [&](int d, json::parse_event_t event, json& parsed) {
          // A set per object keeps list elements apart: [{"id":1},{"id":2}] has no duplicate,
          // while [{"id":1,"id":2}] has one at depth 2.
          if (event == json::parse_event_t::object_start) seen.emplace_back();
          if (event == json::parse_event_t::object_end && !seen.empty()) seen.pop_back();
          if (event == json::parse_event_t::key && d == depth && !found && !seen.empty()) {
            std::string name = parsed.get<std::string>();
            bool is_field = false;
            for (std::string_view f : fields)
              is_field = is_field || f == name;
            if (is_field && !seen.back().insert(name).second) found = name;
          }
          return true;
        },
        true);
    (void)parsed_whole;
  } catch (const json::exception&) {
    // Text that did not parse is reported by the argument reader itself.
  }
  return found;
}

void refuse_duplicate_fields(const Args& args, std::string_view key, int depth,
                             std::span<const std::string_view> fields) {
  auto raw = args.raw_member(key);
  if (!raw) return;
  if (auto dup = first_duplicate_field(*raw, depth, fields))
    throw CommandError(fmt::format("invalid args `{}` for command `{}`: duplicate field `{}`", key,
                                   args.command(), *dup));
}

} // namespace lumora::records
